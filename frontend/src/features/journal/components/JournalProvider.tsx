import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { App, type HistoryEntry, type JournalStatus } from '../../../lib/native';
import { JournalContext, type JournalState } from '../hooks/useJournal';

// A rejected read keeps what was shown; the next refresh asks again.
const ignore = () => {};

const WORKING: JournalStatus = { mode: 'on', reason: '' };

/**
 * Reads the upload history and the journal's status for every useJournal below it, when it mounts and on
 * each refresh (after a run ends, and after each change made through it).
 */
export function JournalProvider({ children }: { children: ReactNode }) {
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  const [status, setStatus] = useState<JournalStatus>(WORKING);
  // Only the answer of the latest read is applied: an older one may predate a change.
  const asked = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const refresh = useCallback(() => {
    const read = ++asked.current;
    App.GetHistory().then((entries) => {
      if (mounted.current && read === asked.current) setHistory(entries);
    }, ignore);
    App.GetJournalStatus().then((answer) => {
      if (mounted.current && read === asked.current) setStatus(answer);
    }, ignore);
  }, []);

  useEffect(() => refresh(), [refresh]);

  const resumeRun = useCallback(
    async (id: string) => {
      const started = await App.ResumeRun(id).catch(() => '');
      refresh();
      return started !== '';
    },
    [refresh],
  );

  const discardRun = useCallback(
    async (id: string) => {
      const discarded = await App.DiscardRun(id).catch(() => false);
      refresh();
      return discarded;
    },
    [refresh],
  );

  const forgetHistory = useCallback(async () => {
    const forgotten = await App.ForgetHistory().catch(() => false);
    if (forgotten && mounted.current) {
      asked.current += 1;
      setHistory([]);
    }
    refresh();
    return forgotten;
  }, [refresh]);

  const state = useMemo<JournalState>(
    () => ({ history, status, refresh, resumeRun, discardRun, forgetHistory }),
    [history, status, refresh, resumeRun, discardRun, forgetHistory],
  );
  return <JournalContext.Provider value={state}>{children}</JournalContext.Provider>;
}
