import { useEffect, useState } from 'react';
import Box from '@mui/material/Box';
import LinearProgress from '@mui/material/LinearProgress';
import Typography from '@mui/material/Typography';
import { useTranslation } from 'react-i18next';
import { useUploadStatus } from '../hooks/useUploadStatus';
import { remainingSeconds, remainingTimeText, uploadPercentage } from '../lib/remainingTime';

// Stands in for the estimate until the first file has finished.
const NO_ESTIMATE_YET = '…';

/** Progress of the running upload, with an estimate of the time still needed. */
export function UploadProgress() {
  const { t } = useTranslation();
  const { totalMedia, uploadedMedia } = useUploadStatus();
  const [elapsed, setElapsed] = useState(0);

  useEffect(() => {
    const start = Date.now();
    const timer = setInterval(() => setElapsed(Date.now() - start), 1000);
    return () => clearInterval(timer);
  }, []);

  const percentage = uploadPercentage(uploadedMedia, totalMedia);
  const seconds = remainingSeconds(elapsed, uploadedMedia, totalMedia);
  const time = seconds === null ? NO_ESTIMATE_YET : remainingTimeText(seconds, t);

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
      <Typography variant="body2" color="textSecondary">
        {t('upload.estimatedTime', { time })}
      </Typography>
    </Box>
  );
}
