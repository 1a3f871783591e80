import Alert from '@mui/material/Alert';
import { useTranslation } from 'react-i18next';
import { useJournal } from '../hooks/useJournal';

/** Says what the pilot loses while the journal cannot be written; nothing while it works. */
export function JournalStatusNotice() {
  const { t } = useTranslation();
  const { status } = useJournal();
  if (status.mode === 'read-only') return <Alert severity="info">{t('journal.readOnly')}</Alert>;
  if (status.mode === 'off') return <Alert severity="warning">{t('journal.off', { reason: status.reason || t('journal.unknownReason') })}</Alert>;
  return null;
}
