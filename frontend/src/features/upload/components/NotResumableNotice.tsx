import Alert from '@mui/material/Alert';
import Snackbar from '@mui/material/Snackbar';
import { useTranslation } from 'react-i18next';

export interface NotResumableNoticeProps {
  open: boolean;
  onClose: () => void;
}

/** Warns that the run under way would be lost if interrupted; the upload itself goes on. */
export function NotResumableNotice({ open, onClose }: NotResumableNoticeProps) {
  const { t } = useTranslation();
  return (
    <Snackbar
      open={open}
      onClose={(_event, why) => why !== 'clickaway' && onClose()}
      anchorOrigin={{ vertical: 'top', horizontal: 'center' }}
    >
      <Alert severity="info" onClose={onClose} variant="filled" sx={{ width: '100%' }}>
        {t('upload.notResumable')}
      </Alert>
    </Snackbar>
  );
}
