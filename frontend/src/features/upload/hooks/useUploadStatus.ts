import { createContext, useContext } from 'react';
import type { Run } from '../../../lib/native';
import type { RunNotice } from '../lib/runNotice';

export interface UploadState {
  /** The current (or last) run as last polled; null when there was none. */
  run: Run | null;
  /** A run is under way (scanning, uploading or waiting for the network). */
  uploading: boolean;
  totalMedia: number;
  /** Files handled so far: uploaded, failed and skipped. */
  uploadedMedia: number;
  /** Files of the current run that could not be uploaded (they count as handled too). */
  failedMedia: number;
  /** The notice of an ended run, the oldest not yet closed; kept while showNotification falls. */
  notice: RunNotice | null;
  showNotification: boolean;
  /** Closes the notice of that run and makes the native half forget it. */
  clearNotification: (runId: string) => void;
  /** Runs again what that run left undone; true when the native half took it. */
  retryRun: (runId: string) => Promise<boolean>;
  /** Cancels the run under way; true when the native half took it. */
  cancelRun: () => Promise<boolean>;
  /** Why the last hand-off was refused while it is reported ('' otherwise). */
  refusal: string;
  clearRefusal: () => void;
  /** The run under way cannot be resumed if interrupted (the native half could not record it); once per run. */
  notResumable: boolean;
  clearNotResumable: () => void;
}

export const UploadStatusContext = createContext<UploadState | null>(null);

/** The native upload as the UploadStatusProvider above follows it; every caller shares that one poller. */
export function useUploadStatus(): UploadState {
  const state = useContext(UploadStatusContext);
  if (!state) throw new Error('useUploadStatus needs an UploadStatusProvider above it');
  return state;
}
