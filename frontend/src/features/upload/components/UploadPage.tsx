import { useRef } from 'react';
import Box from '@mui/material/Box';
import { useTranslation } from 'react-i18next';
import { useUploadStatus } from '../hooks/useUploadStatus';
import { DropZone, type DropZoneProps } from './DropZone';
import { UploadNotice, type UploadNoticeProps } from './UploadNotice';
import { UploadProgress } from './UploadProgress';

type NoticeContent = Pick<UploadNoticeProps, 'title' | 'message' | 'type'>;

export type UploadPageProps = Pick<DropZoneProps, 'renderDroneDialog'>;

/**
 * The drop zone while nothing is uploaded, the progress while an upload runs, and the notice at its end.
 * Reads the upload state of the UploadStatusProvider above it.
 */
export function UploadPage({ renderDroneDialog }: UploadPageProps) {
  const { t } = useTranslation();
  const { uploading, showNotification, clearNotification, uploadStatus, errorMessage, totalMedia } = useUploadStatus();
  const completed = uploadStatus === 'completed';
  const content: NoticeContent = {
    title: completed ? t('upload.completedTitle') : t('upload.errorTitle'),
    message: completed
      ? t('upload.completedMessage', { count: totalMedia })
      : errorMessage || t('upload.defaultErrorMessage'),
    type: completed ? 'success' : 'error',
  };
  // Closing sets the status back to idle and the counters to 0 while the notice still fades out; it keeps
  // what it showed instead of turning into an error notice on the way.
  const shown = useRef(content);
  if (showNotification) shown.current = content;

  return (
    <Box sx={{ height: 'calc(100% - 64px)' }}>
      {uploading ? <UploadProgress /> : <DropZone renderDroneDialog={renderDroneDialog} />}
      <UploadNotice open={showNotification} onClose={clearNotification} {...shown.current} />
    </Box>
  );
}
