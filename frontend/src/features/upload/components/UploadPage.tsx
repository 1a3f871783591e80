import { useRef, type ReactNode } from 'react';
import Box from '@mui/material/Box';
import { useUploadStatus } from '../hooks/useUploadStatus';
import type { RunNotice } from '../lib/runNotice';
import { CloseRequestDialog } from './CloseRequestDialog';
import { DropZone, type DropZoneProps } from './DropZone';
import { NotResumableNotice } from './NotResumableNotice';
import { RefusalNotice } from './RefusalNotice';
import { RunNoticeDialog } from './RunNoticeDialog';
import { UploadProgress } from './UploadProgress';

export type UploadPageProps = Pick<DropZoneProps, 'renderDroneDialog'> & {
  /** Shown below the drop zone while no run is under way. */
  aside?: ReactNode;
};

/**
 * The drop zone while nothing is uploaded, the progress while a run is under way, and the notice at the end
 * of each run. Reads the upload state of the UploadStatusProvider above it.
 */
export function UploadPage({ renderDroneDialog, aside }: UploadPageProps) {
  const {
    uploading, notice, showNotification, clearNotification, retryRun, refusal, clearRefusal, notResumable, clearNotResumable,
  } = useUploadStatus();
  // A closed notice fades out with what it showed, instead of going blank on the way.
  const shown = useRef<RunNotice | null>(null);
  if (notice) shown.current = notice;

  return (
    <Box sx={{ height: 'calc(100% - 64px)' }}>
      {uploading ? (
        <UploadProgress />
      ) : (
        <Box sx={{ height: '100%', display: 'flex', flexDirection: 'column', gap: 2 }}>
          <Box sx={{ flex: '1 1 auto', minHeight: 160 }}>
            <DropZone renderDroneDialog={renderDroneDialog} />
          </Box>
          {aside && <Box sx={{ flex: '0 1 auto', maxHeight: '50%', overflowY: 'auto' }}>{aside}</Box>}
        </Box>
      )}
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
      <NotResumableNotice open={notResumable} onClose={clearNotResumable} />
      <CloseRequestDialog />
    </Box>
  );
}
