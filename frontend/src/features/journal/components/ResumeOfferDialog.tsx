import { useEffect, useId, useState } from 'react';
import Alert from '@mui/material/Alert';
import Button from '@mui/material/Button';
import Dialog from '@mui/material/Dialog';
import DialogActions from '@mui/material/DialogActions';
import DialogContent from '@mui/material/DialogContent';
import DialogContentText from '@mui/material/DialogContentText';
import DialogTitle from '@mui/material/DialogTitle';
import { useTranslation } from 'react-i18next';
import { App, type ResumeOffer } from '../../../lib/native';
import { useJournal } from '../hooks/useJournal';
import { isClosedOffer, rememberClosedOffer } from '../lib/closedOffers';

export interface ResumeOfferDialogProps {
  /** The native half has the session and the organization: only then can it tell which run is offered. */
  ready: boolean;
}

const ignore = () => {};

/**
 * Offers, once the organization is set, to resume the upload an interrupted run left undone, or to discard
 * it. A run whose folder is gone can only be discarded, or left for later.
 */
export function ResumeOfferDialog({ ready }: ResumeOfferDialogProps) {
  const { t } = useTranslation();
  const id = useId();
  const { resumeRun, discardRun } = useJournal();
  const [offer, setOffer] = useState<ResumeOffer | null>(null);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [refused, setRefused] = useState(false);

  useEffect(() => {
    if (!ready) return;
    let current = true;
    App.GetResumeOffer().then((answer) => {
      if (!current || !answer || isClosedOffer(answer.id)) return;
      setOffer(answer);
      setRefused(false);
      setOpen(true);
    }, ignore);
    return () => {
      current = false;
    };
  }, [ready]);

  if (!offer) return null;

  const leave = () => {
    rememberClosedOffer(offer.id);
    setOpen(false);
  };
  const resume = async () => {
    setBusy(true);
    setRefused(false);
    const started = await resumeRun(offer.id);
    setBusy(false);
    if (started) setOpen(false);
    else setRefused(true);
  };
  const discard = async () => {
    setBusy(true);
    await discardRun(offer.id);
    setBusy(false);
    rememberClosedOffer(offer.id);
    setOpen(false);
  };

  const message = offer.missing
    ? t('journal.missingMessage', { folder: offer.folder })
    : t('journal.resumeMessage', { folder: offer.folderName, uploaded: offer.uploaded, count: offer.files });

  return (
    <Dialog open={open} onClose={leave} aria-labelledby={`${id}-title`} aria-describedby={`${id}-message`}>
      <DialogTitle id={`${id}-title`}>{t('journal.resumeTitle')}</DialogTitle>
      <DialogContent>
        <DialogContentText id={`${id}-message`}>{message}</DialogContentText>
        {refused && (
          <Alert severity="warning" sx={{ mt: 2 }}>
            {t('journal.resumeRefused')}
          </Alert>
        )}
      </DialogContent>
      <DialogActions>
        {offer.missing ? (
          <>
            <Button onClick={leave} autoFocus>
              {t('common.close')}
            </Button>
            <Button onClick={discard} disabled={busy} color="error">
              {t('journal.discard')}
            </Button>
          </>
        ) : (
          <>
            <Button onClick={discard} disabled={busy} color="error">
              {t('journal.discard')}
            </Button>
            <Button onClick={resume} disabled={busy} variant="contained" autoFocus>
              {t('journal.resume')}
            </Button>
          </>
        )}
      </DialogActions>
    </Dialog>
  );
}
