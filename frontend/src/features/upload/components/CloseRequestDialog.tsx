import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { App, CLOSE_REQUESTED, eventsOn } from '../../../lib/native';

const ignore = () => {};

/**
 * The shell asks before it closes the window during a run: confirming cancels the run cleanly and quits;
 * anything else keeps the window and the run.
 */
export function CloseRequestDialog() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  useEffect(() => eventsOn(CLOSE_REQUESTED, () => setOpen(true)), []);
  return (
    <ConfirmDialog
      open={open}
      title={t('upload.closeConfirmTitle')}
      message={t('upload.closeConfirmMessage')}
      confirmLabel={t('upload.cancelAndQuit')}
      dismissLabel={t('upload.keepUploading')}
      onConfirm={() => {
        setOpen(false);
        App.Quit().catch(ignore);
      }}
      onDismiss={() => setOpen(false)}
    />
  );
}
