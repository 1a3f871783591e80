import { useRef } from 'react';
import Box from '@mui/material/Box';
import { useUploadStatus } from '../hooks/useUploadStatus';
import type { RunNotice } from '../lib/runNotice';
import { CloseRequestDialog } from './CloseRequestDialog';
import { DropZone, type DropZoneProps } from './DropZone';
import { RefusalNotice } from './RefusalNotice';
import { RunNoticeDialog } from './RunNoticeDialog';
import { UploadProgress } from './UploadProgress';

export type UploadPageProps = Pick<DropZoneProps, 'renderDroneDialog'>;

/**
 * The drop zone while nothing is uploaded, the progress while a run is under way, and the notice at the end
 * of each run. Reads the upload state of the UploadStatusProvider above it.
 */
export function UploadPage({ renderDroneDialog }: UploadPageProps) {
  const { uploading, notice, showNotification, clearNotification, retryRun, refusal, clearRefusal } = useUploadStatus();
  // A closed notice fades out with what it showed, instead of going blank on the way.
  const shown = useRef<RunNotice | null>(null);
  if (notice) shown.current = notice;

  return (
    <Box sx={{ height: 'calc(100% - 64px)' }}>
      {uploading ? <UploadProgress /> : <DropZone renderDroneDialog={renderDroneDialog} />}
      {shown.current && (
        <RunNoticeDialog
          key={shown.current.runId}
          notice={shown.current}
          open={showNotification}
          onClose={clearNotification}
          onRetry={retryRun}
        />
      )}
      <RefusalNotice code={refusal} onClose={clearRefusal} />
      <CloseRequestDialog />
    </Box>
  );
}
