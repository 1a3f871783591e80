import { useEffect } from 'react';
import { useJournal } from '../features/journal/hooks/useJournal';
import { useUploadStatus } from '../features/upload/hooks/useUploadStatus';

/**
 * Reads the history again whenever the run changes state (a run that ends, starts or resumes changes what
 * it lists) and once the native half has taken the organization (its actions depend on it).
 */
export function HistoryFollowsRuns({ organizationSet }: { organizationSet: boolean }) {
  const { run } = useUploadStatus();
  const { refresh } = useJournal();
  const id = run?.id;
  const state = run?.state;
  useEffect(() => {
    refresh();
  }, [id, state, organizationSet, refresh]);
  return null;
}
