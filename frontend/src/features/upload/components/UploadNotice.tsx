import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import Dialog from '@mui/material/Dialog';
import DialogActions from '@mui/material/DialogActions';
import DialogContent from '@mui/material/DialogContent';
import DialogContentText from '@mui/material/DialogContentText';
import DialogTitle from '@mui/material/DialogTitle';
import IconButton from '@mui/material/IconButton';
import Typography from '@mui/material/Typography';
import CheckCircleIcon from '@mui/icons-material/CheckCircle';
import CloseIcon from '@mui/icons-material/Close';
import ErrorIcon from '@mui/icons-material/Error';
import WarningIcon from '@mui/icons-material/Warning';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

export interface UploadNoticeProps {
  open: boolean;
  onClose: () => void;
  title: string;
  message: string;
  /** 'warning': the run ended, but did not do what the pilot asked (nothing was uploaded). */
  type: 'success' | 'warning' | 'error';
  /** Shown below the message: lists of files, a refused retry. */
  details?: ReactNode;
  /** Buttons before Close. */
  actions?: ReactNode;
}

/** Reports the end of an upload. */
export function UploadNotice({ open, onClose, title, message, type, details, actions }: UploadNoticeProps) {
  const { t } = useTranslation();
  return (
    <Dialog
      open={open}
      onClose={onClose}
      fullWidth
      maxWidth="sm"
      aria-labelledby="notification-dialog-title"
      aria-describedby="notification-dialog-description"
    >
      <DialogTitle
        id="notification-dialog-title"
        sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}
      >
        <Box sx={{ display: 'flex', alignItems: 'center' }}>
          {type === 'success' && <CheckCircleIcon color="success" sx={{ mr: 1 }} />}
          {type === 'warning' && <WarningIcon color="warning" sx={{ mr: 1 }} />}
          {type === 'error' && <ErrorIcon color="error" sx={{ mr: 1 }} />}
          <Typography variant="h6" component="span">
            {title}
          </Typography>
        </Box>
        <IconButton aria-label="close" onClick={onClose}>
          <CloseIcon />
        </IconButton>
      </DialogTitle>
      <DialogContent>
        <DialogContentText id="notification-dialog-description">{message}</DialogContentText>
        {details}
      </DialogContent>
      <DialogActions>
        {actions}
        <Button onClick={onClose} autoFocus>
          {t('common.close')}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
