import Chip from '@mui/material/Chip';
import CircularProgress from '@mui/material/CircularProgress';
import { useTranslation } from 'react-i18next';

/**
 * A small note while the session's token cannot be renewed: it covers nothing, so the user menu (and its
 * Logout) and the page stay usable.
 */
export function ReconnectingNotice() {
  const { t } = useTranslation();
  return (
    <Chip
      role="status"
      color="warning"
      icon={<CircularProgress color="inherit" size={14} />}
      label={t('session.reconnecting')}
      sx={{ position: 'fixed', bottom: 16, right: 16, zIndex: (theme) => theme.zIndex.snackbar }}
    />
  );
}
