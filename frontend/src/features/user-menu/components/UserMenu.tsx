import { useState, type MouseEvent } from 'react';
import DeleteSweepIcon from '@mui/icons-material/DeleteSweep';
import LogoutIcon from '@mui/icons-material/Logout';
import TranslateIcon from '@mui/icons-material/Translate';
import Alert from '@mui/material/Alert';
import Avatar from '@mui/material/Avatar';
import Box from '@mui/material/Box';
import Divider from '@mui/material/Divider';
import IconButton from '@mui/material/IconButton';
import ListItemIcon from '@mui/material/ListItemIcon';
import ListItemText from '@mui/material/ListItemText';
import Menu from '@mui/material/Menu';
import MenuItem from '@mui/material/MenuItem';
import Snackbar from '@mui/material/Snackbar';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { stringAvatar } from '../lib/stringAvatar';
import { PolicyMenuItems } from './PolicyMenuItems';

export const LANGUAGES = [
  { code: 'en', label: 'English', flag: 'gb' },
  { code: 'it', label: 'Italiano', flag: 'it' },
] as const;

export interface UserMenuProps {
  /** The signed-in user's name and e-mail address; null until known. */
  userName: string | null;
  userEmail: string | null;
  onLogout: () => void;
  /** Clears the upload history; false when it was refused. */
  onForgetHistory: () => Promise<boolean>;
}

/** The avatar menu: language, policies, forgetting the upload history and sign-out. */
export function UserMenu({ userName, userEmail, onLogout, onForgetHistory }: UserMenuProps) {
  const { t, i18n } = useTranslation();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [languageAnchor, setLanguageAnchor] = useState<HTMLElement | null>(null);
  const [confirmingForget, setConfirmingForget] = useState(false);
  const [forgetRefused, setForgetRefused] = useState(false);
  const open = Boolean(anchor);
  const label = userName || userEmail || 'User';
  const language = (i18n.language ?? '').toLowerCase();

  const chooseLanguage = (code: string) => {
    try {
      void i18n.changeLanguage(code);
    } catch (error) {
      // Storage that refuses the write stops the change; the menus still close and nothing escapes.
      console.error('the language choice could not be stored', error);
    }
    setLanguageAnchor(null);
    setAnchor(null);
  };

  const askToForget = () => {
    setAnchor(null);
    setConfirmingForget(true);
  };
  const forget = () => {
    setConfirmingForget(false);
    onForgetHistory().then((forgotten) => setForgetRefused(!forgotten), () => setForgetRefused(true));
  };

  return (
    <>
      <IconButton
        size="large"
        color="inherit"
        aria-haspopup="true"
        aria-controls={open ? 'menu-user' : undefined}
        aria-expanded={open ? 'true' : undefined}
        onClick={(event: MouseEvent<HTMLElement>) => setAnchor(event.currentTarget)}
      >
        <Avatar {...stringAvatar(label)} />
      </IconButton>
      <Menu id="menu-user" anchorEl={anchor} open={open} onClose={() => setAnchor(null)}>
        <MenuItem onClick={(event: MouseEvent<HTMLElement>) => setLanguageAnchor(event.currentTarget)}>
          <ListItemIcon>
            <TranslateIcon fontSize="small" />
          </ListItemIcon>
          <ListItemText>{t('common.language')}</ListItemText>
        </MenuItem>
        <Divider />
        <PolicyMenuItems />
        <Divider />
        <MenuItem onClick={askToForget}>
          <ListItemIcon>
            <DeleteSweepIcon fontSize="small" />
          </ListItemIcon>
          <ListItemText>{t('journal.forget')}</ListItemText>
        </MenuItem>
        <MenuItem onClick={onLogout}>
          <ListItemIcon>
            <LogoutIcon fontSize="small" />
          </ListItemIcon>
          <ListItemText>{t('Logout')}</ListItemText>
        </MenuItem>
      </Menu>
      {/* A sibling of the user menu, so its keys and clicks do not reach the user menu's list. */}
      <Menu
        id="language-menu"
        anchorEl={languageAnchor}
        open={Boolean(languageAnchor)}
        onClose={() => setLanguageAnchor(null)}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'left' }}
        transformOrigin={{ vertical: 'top', horizontal: 'left' }}
      >
        {LANGUAGES.map(({ code, label: languageLabel, flag }) => (
          <MenuItem key={code} selected={language.startsWith(code)} onClick={() => chooseLanguage(code)}>
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
              <span className={`fi fi-${flag}`} style={{ fontSize: '1em' }} />
              {languageLabel}
            </Box>
          </MenuItem>
        ))}
      </Menu>
      <ConfirmDialog
        open={confirmingForget}
        title={t('journal.forgetTitle')}
        message={t('journal.forgetMessage')}
        confirmLabel={t('journal.forget')}
        dismissLabel={t('common.cancel')}
        onConfirm={forget}
        onDismiss={() => setConfirmingForget(false)}
      />
      <Snackbar
        open={forgetRefused}
        onClose={(_event, why) => why !== 'clickaway' && setForgetRefused(false)}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'center' }}
      >
        <Alert severity="warning" variant="filled" onClose={() => setForgetRefused(false)} sx={{ width: '100%' }}>
          {t('journal.forgetRefused')}
        </Alert>
      </Snackbar>
    </>
  );
}
