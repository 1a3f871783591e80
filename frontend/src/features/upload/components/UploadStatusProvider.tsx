import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { App, type Run } from '../../../lib/native';
import { UploadStatusContext, type UploadState } from '../hooks/useUploadStatus';
import { isClosedRun, rememberClosedRun } from '../lib/closedRuns';
import { hasEnded, runNotice, type RunNotice } from '../lib/runNotice';

export const POLL_INTERVAL_MS = 1000;

// A rejected call keeps the last value; the next tick asks again.
const ignore = () => {};

const REFUSED_DURING_RUN = 'upload-in-progress';

/**
 * Follows the native run once a second and takes up the end of every run it sees, for every useUploadStatus
 * below it: one poller however many views read it. An end is judged by the run's id and its outcome, so a
 * run that starts and ends between two polls still gets its notice.
 */
export function UploadStatusProvider({ children }: { children: ReactNode }) {
  const [tick, setTick] = useState(0);
  const [run, setRun] = useState<Run | null>(null);
  const runRef = useRef<Run | null>(null);
  const [notices, setNotices] = useState<RunNotice[]>([]);
  // Read by clearNotification, so that two quick closes of one notice reset its run once.
  const noticesRef = useRef<RunNotice[]>([]);
  const [refusal, setRefusal] = useState('');
  const [notResumable, setNotResumable] = useState(false);
  // Runs already warned that an interruption would lose them: the warning comes once per run.
  const warnedNotResumable = useRef(new Set<string>());
  // Ends already taken up (asked for, shown or closed), by run id.
  const takenUp = useRef(new Set<string>());
  // Refusals of a run already reported; those before the page's first answer are not news.
  const refusalsSeen = useRef<{ id: string; count: number } | null>(null);
  const answered = useRef(false);
  // Answers are applied in the order asked: a late answer of an earlier poll is dropped.
  const asked = useRef(0);
  const applied = useRef(0);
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

  const updateNotices = useCallback((change: (list: RunNotice[]) => RunNotice[]) => {
    noticesRef.current = change(noticesRef.current);
    setNotices(noticesRef.current);
  }, []);

  const takeUpEnd = useCallback(
    (ended: Run) => {
      takenUp.current.add(ended.id);
      const show = (notice: RunNotice) => {
        if (mounted.current) updateNotices((list) => [...list, notice]);
      };
      if (ended.state === 'failed') {
        show(runNotice(ended, null));
        return;
      }
      App.GetRunOutcome(ended.id).then(
        (outcome) => show(runNotice(ended, outcome)),
        () => takenUp.current.delete(ended.id),
      );
    },
    [updateNotices],
  );

  const noticeRefusals = useCallback((current: Run) => {
    const seen = refusalsSeen.current;
    if (!seen || seen.id !== current.id) {
      refusalsSeen.current = { id: current.id, count: answered.current ? 0 : current.refusals };
    }
    const known = refusalsSeen.current!;
    if (current.refusals > known.count) setRefusal(current.lastRefusal || REFUSED_DURING_RUN);
    known.count = current.refusals;
  }, []);

  useEffect(() => {
    const poll = ++asked.current;
    App.GetRun().then((answer) => {
      if (!mounted.current || poll < applied.current) return;
      applied.current = poll;
      runRef.current = answer;
      setRun(answer);
      if (answer) {
        noticeRefusals(answer);
        if (!answer.resumable && !hasEnded(answer) && !warnedNotResumable.current.has(answer.id)) {
          warnedNotResumable.current.add(answer.id);
          setNotResumable(true);
        }
        if (hasEnded(answer) && !takenUp.current.has(answer.id) && !isClosedRun(answer.id)) takeUpEnd(answer);
      }
      answered.current = true;
    }, ignore);
  }, [tick, noticeRefusals, takeUpEnd]);

  const clearNotification = useCallback(
    (runId: string) => {
      if (!noticesRef.current.some((notice) => notice.runId === runId)) return;
      updateNotices((list) => list.filter((notice) => notice.runId !== runId));
      rememberClosedRun(runId);
      // False for a stale id: another run is under way, and the native half leaves it alone.
      App.ResetRun(runId).catch(ignore);
    },
    [updateNotices],
  );

  const retryRun = useCallback(
    async (runId: string) => {
      const started = await App.RetryRun(runId).catch(() => '');
      if (!started) return false;
      // The new run is the current one now; the old one's notice just goes.
      rememberClosedRun(runId);
      if (mounted.current) updateNotices((list) => list.filter((notice) => notice.runId !== runId));
      return true;
    },
    [updateNotices],
  );

  const cancelRun = useCallback(async () => {
    const current = runRef.current;
    if (!current || hasEnded(current)) return false;
    return App.CancelRun(current.id).catch(() => false);
  }, []);

  const clearRefusal = useCallback(() => setRefusal(''), []);
  const clearNotResumable = useCallback(() => setNotResumable(false), []);

  const notice = notices[0] ?? null;
  const state = useMemo<UploadState>(
    () => ({
      run,
      uploading: run !== null && !hasEnded(run),
      totalMedia: run?.total ?? 0,
      uploadedMedia: run?.current ?? 0,
      failedMedia: run?.failed ?? 0,
      notice,
      showNotification: notice !== null,
      clearNotification,
      retryRun,
      cancelRun,
      refusal,
      clearRefusal,
      notResumable,
      clearNotResumable,
    }),
    [run, notice, clearNotification, retryRun, cancelRun, refusal, clearRefusal, notResumable, clearNotResumable],
  );
  return <UploadStatusContext.Provider value={state}>{children}</UploadStatusContext.Provider>;
}
