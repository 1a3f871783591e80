import Alert from '@mui/material/Alert';
import Snackbar from '@mui/material/Snackbar';
import { useTranslation } from 'react-i18next';
import { refusalText } from '../lib/reasonTexts';

export interface RefusalNoticeProps {
  /** The code of the refused hand-off; '' shows nothing. */
  code: string;
  onClose: () => void;
}

/** Tells the pilot that a folder handed over during a run was not taken; the run goes on. */
export function RefusalNotice({ code, onClose }: RefusalNoticeProps) {
  const { t } = useTranslation();
  return (
    <Snackbar
      open={code !== ''}
      onClose={(_event, why) => why !== 'clickaway' && onClose()}
      anchorOrigin={{ vertical: 'bottom', horizontal: 'center' }}
    >
      <Alert severity="warning" onClose={onClose} variant="filled" sx={{ width: '100%' }}>
        {code !== '' && refusalText(code, t)}
      </Alert>
    </Snackbar>
  );
}
