import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import CssBaseline from '@mui/material/CssBaseline';
import { ThemeProvider } from '@mui/material/styles';
// Sets up translation before the first render.
import './lib/i18n';
import { AppRoot } from './app/AppRoot';
import { theme } from './theme/theme';

const container = document.getElementById('root');
if (!container) throw new Error('the page template has no element "root"');

createRoot(container).render(
  <StrictMode>
    <ThemeProvider theme={theme}>
      <CssBaseline />
      <AppRoot />
    </ThemeProvider>
  </StrictMode>,
);
