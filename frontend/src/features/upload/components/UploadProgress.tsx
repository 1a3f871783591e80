import { useEffect, useState } from 'react';
import Box from '@mui/material/Box';
import Button from '@mui/material/Button';
import LinearProgress from '@mui/material/LinearProgress';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { ConfirmDialog } from '../../../components/ConfirmDialog';
import { useTransferRate } from '../hooks/useTransferRate';
import { useUploadStatus } from '../hooks/useUploadStatus';
import { remainingSeconds, remainingTimeText, uploadPercentage } from '../lib/remainingTime';
import { remainingSecondsFromBytes } from '../lib/transferRate';

// Stands in for the estimate until there is something to base it on.
const NO_ESTIMATE_YET = '…';
const BYTES_PER_MB = 1_000_000;

/** Progress of the running upload: files, bytes, speed and the time still needed; and a way to cancel it. */
export function UploadProgress() {
  const { t, i18n } = useTranslation();
  const { run, totalMedia, uploadedMedia, cancelRun } = useUploadStatus();
  const [elapsed, setElapsed] = useState(0);
  const [confirming, setConfirming] = useState(false);
  const rate = useTransferRate(run);

  useEffect(() => {
    const start = Date.now();
    const timer = setInterval(() => setElapsed(Date.now() - start), 1000);
    return () => clearInterval(timer);
  }, []);

  const state = run?.state;
  const totalBytes = run?.totalBytes ?? 0;
  const sentBytes = run?.sentBytes ?? 0;
  // Numbers are written as in the language of the texts around them.
  const megabytes = new Intl.NumberFormat(i18n.resolvedLanguage ?? 'en', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const percentage = uploadPercentage(uploadedMedia, totalMedia);
  // From the bytes while there is a speed to go by; from the files finished so far before that.
  const seconds =
    remainingSecondsFromBytes(sentBytes, totalBytes, rate) ?? remainingSeconds(elapsed, uploadedMedia, totalMedia);
  const time = seconds === null ? NO_ESTIMATE_YET : remainingTimeText(seconds, t);

  const status =
    state === 'paused'
      ? t('upload.waitingForNetwork')
      : state === 'scanning'
        ? t('upload.scanning')
        : t('upload.estimatedTime', { time });

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column' }}>
      <Typography variant="h6">{t('upload.title')}</Typography>
      <Typography variant="body1">
        {t('upload.totalMedia')}: {totalMedia}
      </Typography>
      <Typography variant="body1">{t('upload.progress', { uploaded: uploadedMedia, total: totalMedia })}</Typography>
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Box sx={{ width: '100%', mr: 1 }}>
          <LinearProgress variant="determinate" value={percentage} />
        </Box>
        <Box sx={{ minWidth: 35 }}>
          <Typography variant="body2" color="textSecondary">{`${Math.round(percentage)}%`}</Typography>
        </Box>
      </Box>
      {totalBytes > 0 && (
        <Typography variant="body2" color="textSecondary">
          {t('upload.bytes', { sent: megabytes.format(sentBytes / BYTES_PER_MB), total: megabytes.format(totalBytes / BYTES_PER_MB) })}
          {state === 'uploading' && rate !== null && ` · ${t('upload.speed', { speed: megabytes.format(rate / BYTES_PER_MB) })}`}
        </Typography>
      )}
      <Typography variant="body2" color="textSecondary" role="status">
        {status}
      </Typography>
      <Box>
        <Button variant="outlined" color="error" sx={{ mt: 2 }} onClick={() => setConfirming(true)}>
          {t('common.cancel')}
        </Button>
      </Box>
      <ConfirmDialog
        open={confirming}
        title={t('upload.cancelConfirmTitle')}
        message={t('upload.cancelConfirmMessage')}
        confirmLabel={t('upload.cancelUpload')}
        dismissLabel={t('upload.keepUploading')}
        onConfirm={() => {
          setConfirming(false);
          void cancelRun();
        }}
        onDismiss={() => setConfirming(false)}
      />
    </Box>
  );
}
