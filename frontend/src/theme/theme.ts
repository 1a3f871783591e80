import { createTheme, type ThemeOptions } from '@mui/material/styles';
import { red } from '@mui/material/colors';

// What the theme sets; everything else is the component library's default.
export const themeOptions: ThemeOptions = {
  palette: {
    primary: { main: '#1771F1', contrastText: '#fff' },
    secondary: { main: '#FFAA00' },
    error: { main: red[500] },
  },
};

export const theme = createTheme(themeOptions);
