import type { FailedFile, Run, RunOutcome, SkippedFile } from '../../../lib/native';

/** What the notice at the end of a run reports. */
// `alreadyUploaded`: files skipped because an earlier run uploaded them (not among `skipped`).
export type RunNotice =
  | { kind: 'completed'; runId: string; uploaded: number; skipped: SkippedFile[]; alreadyUploaded: number }
  | {
      kind: 'failed-files';
      runId: string;
      total: number;
      failedCount: number;
      failed: FailedFile[];
      skipped: SkippedFile[];
      alreadyUploaded: number;
    }
  | { kind: 'interrupted'; runId: string; handled: number; total: number }
  | { kind: 'cancelled'; runId: string; uploaded: number; total: number; skipped: SkippedFile[]; alreadyUploaded: number }
  | { kind: 'not-started'; runId: string; reason: string; detail: string };

const ENDED = ['finished', 'cancelled', 'failed'];

export const hasEnded = (run: Run): boolean => ENDED.includes(run.state);

/**
 * The notice of an ended run, from its outcome; from the run's own counters when the native half no longer
 * knows the outcome (then the lists are empty).
 */
export function runNotice(run: Run, outcome: RunOutcome | null): RunNotice {
  const runId = run.id;
  if (run.state === 'failed') return { kind: 'not-started', runId, reason: run.reason, detail: run.detail };
  const skipped = outcome?.skipped ?? [];
  const total = outcome?.total ?? run.total;
  // The run's own `skipped` counts the files already uploaded too; the outcome's list does not.
  const alreadyUploaded = outcome?.alreadyUploaded ?? run.alreadyUploaded;
  if (run.state === 'cancelled') {
    const uploaded = outcome ? outcome.uploaded : Math.max(0, run.current - run.failed - run.skipped);
    return { kind: 'cancelled', runId, uploaded, total, skipped, alreadyUploaded };
  }
  const failedCount = outcome ? outcome.failed.length : run.failed;
  if (failedCount > 0) {
    return { kind: 'failed-files', runId, total, failedCount, failed: outcome?.failed ?? [], skipped, alreadyUploaded };
  }
  const handled = outcome ? outcome.uploaded + outcome.skipped.length + alreadyUploaded : run.current;
  if (handled < total) return { kind: 'interrupted', runId, handled, total };
  const uploaded = outcome ? outcome.uploaded : Math.max(0, run.current - run.skipped);
  return { kind: 'completed', runId, uploaded, skipped, alreadyUploaded };
}

/** Whether the notice offers to run again what its run left undone. */
export const canRetry = (notice: RunNotice): boolean =>
  notice.kind === 'failed-files' ||
  (notice.kind === 'cancelled' && notice.uploaded + notice.alreadyUploaded < notice.total);

/** A run that ended without uploading a file although it had some: all empty, or skipped for other reasons. */
export const nothingUploaded = (notice: RunNotice): boolean =>
  notice.kind === 'completed' && notice.uploaded === 0 && notice.skipped.length > 0;

/** A run that found every one of its files already uploaded. */
export const allAlreadyUploaded = (notice: RunNotice): boolean =>
  notice.kind === 'completed' && notice.alreadyUploaded > 0 && notice.uploaded === 0 && notice.skipped.length === 0;
