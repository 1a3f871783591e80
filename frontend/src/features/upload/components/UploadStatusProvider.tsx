import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { App } from '../../../lib/native';
import { UploadStatusContext, type UploadState, type UploadStatus } from '../hooks/useUploadStatus';

export const POLL_INTERVAL_MS = 1000;

interface FinalCounts {
  total: number;
  uploaded: number;
  failed: number;
}

// A rejected poll keeps the last value; the next tick asks again.
const keepLastValue = () => {};

/**
 * Follows the native upload once a second and notices its end, for every useUploadStatus below it: one
 * poller however many views read it. The end is judged on counters read after the flag was seen false:
 * counters of the tick before could miss the last files and report a finished upload as interrupted.
 */
export function UploadStatusProvider({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  const [tick, setTick] = useState(0);
  const [uploading, setUploading] = useState(false);
  const [totalMedia, setTotalMedia] = useState(0);
  const [uploadedMedia, setUploadedMedia] = useState(0);
  const [failedMedia, setFailedMedia] = useState(0);
  const [uploadStatus, setUploadStatus] = useState<UploadStatus>('idle');
  // Read by clearNotification, so that two quick closes reset the native upload once.
  const statusRef = useRef<UploadStatus>('idle');
  const setStatus = useCallback((status: UploadStatus) => {
    statusRef.current = status;
    setUploadStatus(status);
  }, []);
  const [errorMessage, setErrorMessage] = useState('');
  const [showNotification, setShowNotification] = useState(false);
  const [finishMark, setFinishMark] = useState(false);
  const [finalCounts, setFinalCounts] = useState<FinalCounts | null>(null);
  // Counts the ends seen, so that a late answer for an earlier end is dropped.
  const endSeen = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    let count = 0;
    const timer = setInterval(() => {
      count += 1;
      setTick(count);
    }, POLL_INTERVAL_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, []);

  const readFinalCounts = useCallback(() => {
    const end = endSeen.current;
    Promise.all([App.TotalMedia(), App.CurrentMedia(), App.FailedMedia()]).then(([total, uploaded, failed]) => {
      if (!mounted.current || end !== endSeen.current) return;
      setTotalMedia(total);
      setUploadedMedia(uploaded);
      setFailedMedia(failed);
      setFinalCounts({ total, uploaded, failed });
    }, keepLastValue);
  }, []);

  // Flag poll.
  useEffect(() => {
    const was = uploading;
    App.IsUploading().then((answer) => {
      if (!mounted.current) return;
      setUploading(answer);
      if (was && !answer) {
        endSeen.current += 1;
        setFinalCounts(null);
        setFinishMark(true);
      }
    }, keepLastValue);
  }, [tick, uploading, uploadedMedia, totalMedia]);

  // Counter polls.
  useEffect(() => {
    App.TotalMedia().then((value) => mounted.current && setTotalMedia(value), keepLastValue);
    App.CurrentMedia().then((value) => mounted.current && setUploadedMedia(value), keepLastValue);
    App.FailedMedia().then((value) => mounted.current && setFailedMedia(value), keepLastValue);
  }, [tick]);

  // After an end, the counts to judge it by: asked at once, and again each tick until they have arrived.
  useEffect(() => {
    if (finishMark && !finalCounts) readFinalCounts();
  }, [tick, finishMark, finalCounts, readFinalCounts]);

  // Finish check.
  useEffect(() => {
    if (!finishMark || uploading || !finalCounts || finalCounts.uploaded <= 0) return;
    const { total, uploaded, failed } = finalCounts;
    if (total > 0 && uploaded === total) {
      if (failed > 0) {
        setStatus('error');
        setErrorMessage(t('upload.failedMessage', { failed, total }));
      } else {
        setStatus('completed');
      }
      setShowNotification(true);
    } else if (total > 0 && uploaded < total) {
      setStatus('error');
      setErrorMessage(`Upload was interrupted: ${uploaded}/${total}`);
      setShowNotification(true);
    }
    setFinishMark(false);
    setFinalCounts(null);
    endSeen.current += 1;
  }, [finishMark, uploading, finalCounts, t, setStatus]);

  const clearNotification = useCallback(() => {
    setShowNotification(false);
    const status = statusRef.current;
    if (status === 'completed' || status === 'error') {
      setStatus('idle');
      App.Reset().catch(keepLastValue);
    }
  }, [setStatus]);

  const state = useMemo<UploadState>(
    () => ({
      uploading,
      totalMedia,
      uploadedMedia,
      failedMedia,
      uploadStatus,
      errorMessage,
      showNotification,
      clearNotification,
    }),
    [uploading, totalMedia, uploadedMedia, failedMedia, uploadStatus, errorMessage, showNotification, clearNotification],
  );
  return <UploadStatusContext.Provider value={state}>{children}</UploadStatusContext.Provider>;
}
