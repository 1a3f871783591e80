import { useState, type ReactNode } from 'react';
import Alert from '@mui/material/Alert';
import Button from '@mui/material/Button';
import Typography from '@mui/material/Typography';
import type { TFunction } from 'i18next';
import { useTranslation } from 'react-i18next';
import { allAlreadyUploaded, canRetry, nothingUploaded, type RunNotice } from '../lib/runNotice';
import { RawDetails } from '../../../components/RawDetails';
import { startFailureText } from '../lib/reasonTexts';
import { FailedFileList } from './FailedFileList';
import { SkippedFiles } from './SkippedFiles';
import { UploadNotice, type UploadNoticeProps } from './UploadNotice';

export interface RunNoticeDialogProps {
  notice: RunNotice;
  open: boolean;
  onClose: (runId: string) => void;
  /** Runs again what the notice's run left undone; false when the native half refused. */
  onRetry: (runId: string) => Promise<boolean>;
}

type Texts = Pick<UploadNoticeProps, 'title' | 'message' | 'type'> & { details?: ReactNode };

function AlreadyUploaded({ count }: { count: number }) {
  const { t } = useTranslation();
  if (count === 0) return null;
  return (
    <Typography variant="body2" color="textSecondary" sx={{ mt: 1 }}>
      {t('upload.alreadyUploaded', { count })}
    </Typography>
  );
}

function textsOf(notice: RunNotice, t: TFunction): Texts {
  switch (notice.kind) {
    case 'completed':
      if (allAlreadyUploaded(notice)) {
        return { title: t('upload.completedTitle'), message: t('upload.allAlreadyUploaded', { count: notice.alreadyUploaded }), type: 'success' };
      }
      if (nothingUploaded(notice)) {
        // Not a success: every file was passed over.
        const allEmpty = notice.alreadyUploaded === 0 && notice.skipped.every((file) => file.reason === 'empty');
        const count = notice.skipped.length;
        return {
          title: t('upload.nothingUploadedTitle'),
          message: allEmpty ? t('upload.allEmpty', { count }) : t('upload.nothingUploaded', { count: count + notice.alreadyUploaded }),
          type: 'warning',
          details: (
            <>
              <AlreadyUploaded count={notice.alreadyUploaded} />
              <SkippedFiles files={notice.skipped} />
            </>
          ),
        };
      }
      return {
        title: t('upload.completedTitle'),
        message: t('upload.completedMessage', { count: notice.uploaded }),
        type: 'success',
        details: (
          <>
            <AlreadyUploaded count={notice.alreadyUploaded} />
            <SkippedFiles files={notice.skipped} />
          </>
        ),
      };
    case 'failed-files':
      return {
        title: t('upload.errorTitle'),
        message: t('upload.failedMessage', { failed: notice.failedCount, total: notice.total }),
        type: 'error',
        details: (
          <>
            {notice.failed.length > 0 && <FailedFileList files={notice.failed} />}
            <AlreadyUploaded count={notice.alreadyUploaded} />
            <SkippedFiles files={notice.skipped} />
          </>
        ),
      };
    case 'interrupted':
      // The same text in every language.
      return { title: t('upload.errorTitle'), message: `Upload was interrupted: ${notice.handled}/${notice.total}`, type: 'error' };
    case 'cancelled':
      return {
        title: t('upload.cancelledTitle'),
        message: t('upload.cancelledMessage', { uploaded: notice.uploaded, total: notice.total }),
        type: 'error',
        details: (
          <>
            <AlreadyUploaded count={notice.alreadyUploaded} />
            <SkippedFiles files={notice.skipped} />
          </>
        ),
      };
    case 'not-started':
      return {
        title: t('upload.notStartedTitle'),
        message: startFailureText(notice.reason, t),
        type: 'error',
        details: <RawDetails text={notice.detail} />,
      };
  }
}

/**
 * The notice at the end of a run: what happened to its files, and a retry of those it left undone. Keyed by
 * the run's id where it is rendered, so that a refused retry is not carried over to the next notice.
 */
export function RunNoticeDialog({ notice, open, onClose, onRetry }: RunNoticeDialogProps) {
  const { t } = useTranslation();
  const [retrying, setRetrying] = useState(false);
  const [refused, setRefused] = useState(false);

  const { details, ...texts } = textsOf(notice, t);
  const retry = () => {
    setRetrying(true);
    setRefused(false);
    onRetry(notice.runId).then((started) => {
      setRetrying(false);
      setRefused(!started);
    });
  };
  const retryLabel = notice.kind === 'failed-files' ? t('upload.retryFailed') : t('upload.retry');

  return (
    <UploadNotice
      open={open}
      onClose={() => onClose(notice.runId)}
      {...texts}
      details={
        <>
          {details}
          {refused && (
            <Alert severity="warning" sx={{ mt: 2 }}>
              {t('upload.retryRefused')}
            </Alert>
          )}
        </>
      }
      actions={
        canRetry(notice) && (
          <Button onClick={retry} disabled={retrying || !open}>
            {retryLabel}
          </Button>
        )
      }
    />
  );
}
