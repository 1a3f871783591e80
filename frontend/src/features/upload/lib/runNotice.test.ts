import { describe, expect, it } from 'vitest';
import { makeOutcome, makeRun, type Run, type RunOutcome } from '../../../test/fakeNative';
import { allAlreadyUploaded, canRetry, hasEnded, runNotice, type RunNotice } from './runNotice';

describe('runNotice', () => {
  it.each([
    ['scanning', false],
    ['uploading', false],
    ['paused', false],
    ['finished', true],
    ['cancelled', true],
    ['failed', true],
  ] as const)('a run that is %s has ended: %s', (state, ended) => {
    expect(hasEnded(makeRun({ state }))).toBe(ended);
  });

  // Without an outcome (the native half forgot the run), the run's own counters tell what they can.
  it.each([
    ['finished, all handled', { current: 5, skipped: 1 }, { kind: 'completed', uploaded: 4, skipped: [] }],
    ['finished, with failures', { current: 5, failed: 2 }, { kind: 'failed-files', total: 5, failedCount: 2, failed: [] }],
    ['finished short', { current: 3 }, { kind: 'interrupted', handled: 3, total: 5 }],
    ['cancelled', { state: 'cancelled', current: 3, failed: 1 }, { kind: 'cancelled', uploaded: 2, total: 5 }],
  ] as const)('from the counters alone: %s', (_case, fields, notice) => {
    expect(runNotice(makeRun({ state: 'finished', total: 5, ...fields }), null)).toMatchObject(notice);
  });

  it('takes the outcome over the counters of the last poll', () => {
    const run = makeRun({ state: 'finished', total: 5, current: 4 });
    const outcome = makeOutcome({ total: 5, uploaded: 4, skipped: [{ path: 'x', reason: 'empty' }] });
    expect(runNotice(run, outcome)).toEqual({
      kind: 'completed', runId: 'r-1', uploaded: 4, skipped: [{ path: 'x', reason: 'empty' }], alreadyUploaded: 0,
    });
  });

  // Files an earlier run uploaded count as handled: they are in the run's total, never in the outcome's lists.
  it.each<[string, Partial<Run>, Partial<RunOutcome>, Partial<RunNotice>, boolean]>([
    ['every file already uploaded', { current: 6, skipped: 6, alreadyUploaded: 6 }, { uploaded: 0, alreadyUploaded: 6 },
      { kind: 'completed', uploaded: 0, skipped: [], alreadyUploaded: 6 }, true],
    ['some already uploaded', { current: 6, skipped: 2, alreadyUploaded: 2 }, { uploaded: 4, alreadyUploaded: 2 },
      { kind: 'completed', uploaded: 4, alreadyUploaded: 2 }, false],
    ['already uploaded and an empty file', { current: 6, skipped: 6, alreadyUploaded: 5 },
      { uploaded: 0, alreadyUploaded: 5, skipped: [{ path: 'e.jpg', reason: 'empty' }] },
      { kind: 'completed', uploaded: 0, alreadyUploaded: 5 }, false],
    ['short even with those already uploaded', { current: 5, skipped: 2, alreadyUploaded: 2 }, { uploaded: 3, alreadyUploaded: 2 },
      { kind: 'interrupted', handled: 5, total: 6 }, false],
  ])('%s', (_case, run, outcome, notice, all) => {
    const made = runNotice(makeRun({ state: 'finished', total: 6, ...run }), makeOutcome({ total: 6, ...outcome }));
    expect(made).toMatchObject(notice);
    expect(allAlreadyUploaded(made)).toBe(all);
  });

  it.each([
    ['failed files', runNotice(makeRun({ state: 'finished', total: 2, current: 2, failed: 1 }), null), true],
    ['a cancel with files left', runNotice(makeRun({ state: 'cancelled', total: 2, current: 1 }), null), true],
    ['a cancel after the last file', runNotice(makeRun({ state: 'cancelled', total: 2, current: 2 }), null), false],
    ['a cancel with the rest already uploaded',
      runNotice(makeRun({ state: 'cancelled', total: 3 }), makeOutcome({ state: 'cancelled', total: 3, uploaded: 1, alreadyUploaded: 2 })), false],
    ['a success', runNotice(makeRun({ state: 'finished', total: 2, current: 2 }), null), false],
    ['a hand-off that never started', runNotice(makeRun({ state: 'failed', reason: 'no-images' }), null), false],
  ])('offers a retry after %s: %s', (_case, notice, offered) => {
    expect(canRetry(notice)).toBe(offered);
  });
});
