import AppBar from '@mui/material/AppBar';
import Box from '@mui/material/Box';
import CssBaseline from '@mui/material/CssBaseline';
import Divider from '@mui/material/Divider';
import Drawer from '@mui/material/Drawer';
import List from '@mui/material/List';
import ListItem from '@mui/material/ListItem';
import ListItemButton from '@mui/material/ListItemButton';
import ListItemText from '@mui/material/ListItemText';
import Toolbar from '@mui/material/Toolbar';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { Outlet } from 'react-router-dom';
import logo from '../assets/logo.png';
import { useJournal } from '../features/journal/hooks/useJournal';
import { OrganizationMenu } from '../features/organizations/components/OrganizationMenu';
import { useSession } from '../features/session/hooks/useSession';
import { UserMenu } from '../features/user-menu/components/UserMenu';
import { openURL } from '../lib/native';
import { DOWNLOAD_URL, HUB_URL, VERSION } from '../lib/settings';

const DRAWER_WIDTH = 240;

/** The frame of the page: app bar, drawer with links and version, and the routed content. */
export function MainLayout() {
  const { t } = useTranslation();
  const { userName, userEmail, logout } = useSession();
  const { forgetHistory } = useJournal();
  return (
    <Box sx={{ display: 'flex', width: '100%', height: '100%', overflow: 'hidden' }}>
      <CssBaseline />
      <AppBar position="fixed" color="primary" sx={{ zIndex: (theme) => theme.zIndex.drawer + 1 }}>
        <Toolbar>
          <Typography variant="h6" noWrap component="div" sx={{ flexGrow: 1 }}>
            <Box component="img" src={logo} alt="logo" sx={{ height: 32, width: 'auto', display: 'block' }} />
          </Typography>
          <Box sx={{ display: 'flex' }}>
            <OrganizationMenu />
            <UserMenu userName={userName} userEmail={userEmail} onLogout={logout} onForgetHistory={forgetHistory} />
          </Box>
        </Toolbar>
      </AppBar>
      <Drawer
        variant="permanent"
        sx={{
          width: DRAWER_WIDTH,
          flexShrink: 0,
          '& .MuiDrawer-paper': { width: DRAWER_WIDTH, boxSizing: 'border-box' },
        }}
      >
        <Toolbar />
        <List>
          <ListItemButton onClick={() => openURL(HUB_URL)}>
            <ListItemText primary="Hub" />
          </ListItemButton>
          <Divider />
          <ListItemButton onClick={() => openURL(DOWNLOAD_URL)}>
            <ListItemText primary="Download" />
          </ListItemButton>
          <Divider />
          <List component="nav" sx={{ width: '100%', maxWidth: 270, bgcolor: 'background.paper' }}>
            <ListItem sx={{ alignItems: 'center' }}>
              <ListItemText secondary={`${t('common.version')} ${VERSION}`} />
            </ListItem>
          </List>
        </List>
      </Drawer>
      <Box
        component="main"
        sx={{ flexGrow: 1, height: '100%', overflow: 'hidden', p: '24px', borderRadius: '15px' }}
      >
        <Toolbar />
        <Outlet />
      </Box>
    </Box>
  );
}
