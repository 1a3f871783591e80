import { createTheme } from '@mui/material/styles';
import { red } from '@mui/material/colors';

export const theme = createTheme({
  palette: {
    primary: { main: '#1771F1', contrastText: '#fff' },
    secondary: { main: '#FFAA00' },
    error: { main: red[500] },
  },
});
