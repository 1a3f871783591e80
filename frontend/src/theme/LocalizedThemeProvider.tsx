import { useMemo, type ReactNode } from 'react';
import { createTheme, ThemeProvider } from '@mui/material/styles';
import { enUS, itIT } from '@mui/material/locale';
import { useTranslation } from 'react-i18next';
import { themeOptions } from './theme';

// The component library's own texts ("No options", "Close", ...) in the pages' language.
const LOCALES = { en: enUS, it: itIT } as const;

/** The theme, with the component library's texts following the language the pages show. */
export function LocalizedThemeProvider({ children }: { children: ReactNode }) {
  const { i18n } = useTranslation();
  const language = i18n.resolvedLanguage === 'it' ? 'it' : 'en';
  // From the options, as the library asks: a finished theme passed in again is processed twice.
  const localized = useMemo(() => createTheme(themeOptions, LOCALES[language]), [language]);
  return <ThemeProvider theme={localized}>{children}</ThemeProvider>;
}
