import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import CssBaseline from '@mui/material/CssBaseline';
// Sets up translation before the first render.
import './lib/i18n';
import { AppRoot } from './app/AppRoot';
import { LocalizedThemeProvider } from './theme/LocalizedThemeProvider';

const container = document.getElementById('root');
if (!container) throw new Error('the page template has no element "root"');

createRoot(container).render(
  <StrictMode>
    <LocalizedThemeProvider>
      <CssBaseline />
      <AppRoot />
    </LocalizedThemeProvider>
  </StrictMode>,
);
