import Alert from '@mui/material/Alert';
import { useTranslation } from 'react-i18next';
import { RawDetails } from '../../../components/RawDetails';
import { useJournal } from '../hooks/useJournal';

/** Says what the pilot loses while the journal cannot be written; nothing while it works. */
export function JournalStatusNotice() {
  const { t } = useTranslation();
  const { status } = useJournal();
  if (status.mode === 'read-only') return <Alert severity="info">{t('journal.readOnly')}</Alert>;
  if (status.mode === 'off') {
    // The native reason is not in the pilot's language: behind "Details".
    return (
      <Alert severity="warning">
        {t('journal.off')}
        <RawDetails text={status.reason} />
      </Alert>
    );
  }
  return null;
}
