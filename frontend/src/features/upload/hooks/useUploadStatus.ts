import { createContext, useContext } from 'react';

export type UploadStatus = 'idle' | 'completed' | 'error';

export interface UploadState {
  uploading: boolean;
  totalMedia: number;
  uploadedMedia: number;
  /** Files of the current run that could not be uploaded (they count as finished too). */
  failedMedia: number;
  uploadStatus: UploadStatus;
  errorMessage: string;
  showNotification: boolean;
  clearNotification: () => void;
}

export const UploadStatusContext = createContext<UploadState | null>(null);

/** The native upload as the UploadStatusProvider above follows it; every caller shares that one poller. */
export function useUploadStatus(): UploadState {
  const state = useContext(UploadStatusContext);
  if (!state) throw new Error('useUploadStatus needs an UploadStatusProvider above it');
  return state;
}
