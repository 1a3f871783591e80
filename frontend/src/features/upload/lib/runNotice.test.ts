import { describe, expect, it } from 'vitest';
import { makeOutcome, makeRun } from '../../../test/fakeNative';
import { canRetry, hasEnded, runNotice } from './runNotice';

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
    expect(runNotice(run, outcome)).toEqual({ kind: 'completed', runId: 'r-1', uploaded: 4, skipped: [{ path: 'x', reason: 'empty' }] });
  });

  it.each([
    ['failed files', runNotice(makeRun({ state: 'finished', total: 2, current: 2, failed: 1 }), null), true],
    ['a cancel with files left', runNotice(makeRun({ state: 'cancelled', total: 2, current: 1 }), null), true],
    ['a cancel after the last file', runNotice(makeRun({ state: 'cancelled', total: 2, current: 2 }), null), false],
    ['a success', runNotice(makeRun({ state: 'finished', total: 2, current: 2 }), null), false],
    ['a hand-off that never started', runNotice(makeRun({ state: 'failed', reason: 'no-images' }), null), false],
  ])('offers a retry after %s: %s', (_case, notice, offered) => {
    expect(canRetry(notice)).toBe(offered);
  });
});
