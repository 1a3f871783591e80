import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../../lib/i18n';
import { App, answerRunsFrom, makeOutcome, makeRun, resetFakeNative, type NativeRuns } from '../../../test/fakeNative';
import { UploadStatusProvider } from '../components/UploadStatusProvider';
import { useUploadStatus } from './useUploadStatus';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

// The native runs the fake answers from.
const native: NativeRuns = { run: null, outcomes: {} };

const settle = () => act(async () => {});
const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
// The hook reads the upload state its provider polls.
const renderStatus = () => renderHook(() => useUploadStatus(), { wrapper: UploadStatusProvider });

/** Mounts the hook while run r-1 uploads `current` of `total` files, and lets it see that. */
async function duringRun(total: number, current: number) {
  native.run = makeRun({ id: 'r-1', total, current });
  const hook = renderStatus();
  await settle();
  expect(hook.result.current).toMatchObject({ uploading: true, totalMedia: total, uploadedMedia: current });
  return hook;
}

/** Ends the current run as `fields` say, with its outcome. */
function endRun(fields: Parameters<typeof makeRun>[0], outcome: Parameters<typeof makeOutcome>[0] = {}) {
  native.run = makeRun({ ...native.run, state: 'finished', ...fields });
  native.outcomes[native.run.id] = makeOutcome({ id: native.run.id, state: native.run.state, total: native.run.total, ...outcome });
}

describe('useUploadStatus', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetFakeNative();
    answerRunsFrom(native);
    sessionStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  it('asks for the run at mount and once a second, once however many views read it, and stops when unmounted', async () => {
    native.run = makeRun({ total: 8, current: 3 });
    function Reader({ name }: { name: string }) {
      const { uploadedMedia, totalMedia } = useUploadStatus();
      return <p>{`${name}: ${uploadedMedia}/${totalMedia}`}</p>;
    }
    const { unmount } = render(
      <UploadStatusProvider>
        <Reader name="page" />
        <Reader name="progress" />
      </UploadStatusProvider>,
    );
    await settle();
    expect(App.GetRun).toHaveBeenCalledTimes(1);
    expect(screen.getByText('page: 3/8')).toBeInTheDocument();
    expect(screen.getByText('progress: 3/8')).toBeInTheDocument();
    await advance(1000);
    await advance(1000);
    expect(App.GetRun).toHaveBeenCalledTimes(3);
    unmount();
    await advance(3000);
    expect(App.GetRun).toHaveBeenCalledTimes(3);
  });

  it('shows the notice of a run that started and finished between two polls', async () => {
    const { result } = renderStatus();
    await settle();
    expect(result.current).toMatchObject({ run: null, uploading: false, showNotification: false });
    native.run = makeRun({ id: 'r-7', state: 'finished', total: 3, current: 3 });
    native.outcomes['r-7'] = makeOutcome({ id: 'r-7', total: 3, uploaded: 3 });
    await advance(1000);
    expect(App.GetRunOutcome).toHaveBeenCalledWith('r-7');
    expect(result.current).toMatchObject({
      uploading: false,
      showNotification: true,
      notice: { kind: 'completed', runId: 'r-7', uploaded: 3, skipped: [] },
    });
    // Taken up once: the next polls see the same ended run and ask nothing more.
    await advance(2000);
    expect(App.GetRunOutcome).toHaveBeenCalledTimes(1);
  });

  it.each<[string, Parameters<typeof makeRun>[0], Parameters<typeof makeOutcome>[0], object]>([
    ['with every file uploaded', { current: 10 }, { uploaded: 10 }, { kind: 'completed', uploaded: 10 }],
    [
      'with files skipped',
      { current: 10, skipped: 2 },
      { uploaded: 8, skipped: [{ path: 'a/empty.jpg', reason: 'empty' }, { path: 'b/fifo.jpg', reason: 'unsupported' }] },
      { kind: 'completed', uploaded: 8, skipped: [{ path: 'a/empty.jpg', reason: 'empty' }, { path: 'b/fifo.jpg', reason: 'unsupported' }] },
    ],
    [
      'with failed files',
      { current: 10, failed: 1 },
      { uploaded: 9, failed: [{ path: 'a/1.jpg', step: 'PUT', cause: 'unexpected status code: 403', code: 'status', status: 403 }] },
      { kind: 'failed-files', total: 10, failedCount: 1, failed: [{ path: 'a/1.jpg', step: 'PUT', cause: 'unexpected status code: 403', code: 'status', status: 403 }] },
    ],
    ['short of files', { current: 7 }, { uploaded: 7 }, { kind: 'interrupted', handled: 7, total: 10 }],
    ['cancelled', { state: 'cancelled', current: 4 }, { state: 'cancelled', uploaded: 4, notUploaded: 6 }, { kind: 'cancelled', uploaded: 4, total: 10 }],
  ])('takes up the end of a run of 10 files %s', async (_case, run, outcome, notice) => {
    const { result } = await duringRun(10, 4);
    endRun(run, outcome);
    await advance(1000);
    expect(result.current).toMatchObject({ uploading: false, showNotification: true, notice: { runId: 'r-1', ...notice } });
  });

  it('reports a hand-off that failed to start with its reason, without asking for an outcome', async () => {
    native.run = makeRun({ id: 'r-2', state: 'failed', reason: 'other', detail: 'disk gone' });
    const { result } = renderStatus();
    await settle();
    expect(result.current.notice).toEqual({ kind: 'not-started', runId: 'r-2', reason: 'other', detail: 'disk gone' });
    expect(App.GetRunOutcome).not.toHaveBeenCalled();
  });

  it('asks again next tick when the outcome cannot be read, and goes by the counters when it is unknown', async () => {
    const { result } = await duringRun(4, 3);
    endRun({ current: 4, failed: 1 });
    App.GetRunOutcome.mockRejectedValueOnce(new Error('busy'));
    await advance(1000);
    expect(result.current.showNotification).toBe(false);
    delete native.outcomes['r-1'];
    await advance(1000);
    expect(App.GetRunOutcome).toHaveBeenCalledTimes(2);
    expect(result.current.notice).toEqual({
      kind: 'failed-files', runId: 'r-1', total: 4, failedCount: 1, failed: [], skipped: [], alreadyUploaded: 0,
    });
  });

  it('keeps the last run when a poll rejects', async () => {
    const { result } = await duringRun(8, 3);
    App.GetRun.mockRejectedValue(new Error('gone'));
    await advance(2000);
    expect(result.current).toMatchObject({ uploading: true, totalMedia: 8, uploadedMedia: 3, showNotification: false });
  });

  it('drops the answer of an earlier poll that arrives after a later one', async () => {
    const { result } = await duringRun(8, 3);
    let answerLate: (run: ReturnType<typeof makeRun>) => void = () => {};
    App.GetRun.mockImplementationOnce(() => new Promise((resolve) => (answerLate = resolve)));
    await advance(1000);
    native.run = makeRun({ id: 'r-1', total: 8, current: 5 });
    await advance(1000);
    expect(result.current.uploadedMedia).toBe(5);
    await act(async () => answerLate(makeRun({ id: 'r-1', total: 8, current: 4 })));
    expect(result.current.uploadedMedia).toBe(5);
  });

  it('closing a notice resets that run once; the run is gone and its notice stays closed after a reload', async () => {
    const { result, unmount } = await duringRun(2, 1);
    endRun({ current: 2 }, { uploaded: 2 });
    // The native half that still reports a closed run after a reload.
    App.ResetRun.mockResolvedValueOnce(true);
    await advance(1000);
    act(() => {
      result.current.clearNotification('r-1');
      result.current.clearNotification('r-1');
    });
    expect(App.ResetRun).toHaveBeenCalledTimes(1);
    expect(App.ResetRun).toHaveBeenCalledWith('r-1');
    expect(result.current).toMatchObject({ showNotification: false, notice: null });
    unmount();
    const reloaded = renderStatus();
    await advance(2000);
    expect(reloaded.result.current).toMatchObject({ run: { id: 'r-1', state: 'finished' }, showNotification: false });
  });

  it('shows the notice of a run that ended before the page loaded and was never closed', async () => {
    native.run = makeRun({ id: 'r-3', state: 'finished', total: 5, current: 5 });
    native.outcomes['r-3'] = makeOutcome({ id: 'r-3', total: 5, uploaded: 5 });
    const { result } = renderStatus();
    await settle();
    expect(result.current.notice).toMatchObject({ kind: 'completed', runId: 'r-3' });
  });

  it('closing the notice of an old run while a new one runs leaves the new run alone', async () => {
    const { result } = await duringRun(2, 1);
    endRun({ current: 2 }, { uploaded: 2 });
    await advance(1000);
    native.run = makeRun({ id: 'r-2', total: 6, current: 1 });
    await advance(1000);
    expect(result.current).toMatchObject({ uploading: true, notice: { runId: 'r-1' } });
    act(() => result.current.clearNotification('r-1'));
    await settle();
    expect(App.ResetRun).toHaveBeenCalledWith('r-1');
    await expect(App.ResetRun.mock.results[0].value).resolves.toBe(false);
    await advance(1000);
    expect(result.current).toMatchObject({ uploading: true, run: { id: 'r-2' }, totalMedia: 6, showNotification: false });
    // The new run's end still gets its own notice.
    endRun({ current: 6 }, { uploaded: 6 });
    await advance(1000);
    expect(result.current.notice).toMatchObject({ kind: 'completed', runId: 'r-2', uploaded: 6 });
  });

  it('queues the notices of two runs that ended while the first was open', async () => {
    const { result } = await duringRun(1, 0);
    endRun({ current: 1 }, { uploaded: 1 });
    await advance(1000);
    native.run = makeRun({ id: 'r-2', state: 'cancelled', total: 4, current: 1 });
    native.outcomes['r-2'] = makeOutcome({ id: 'r-2', state: 'cancelled', total: 4, uploaded: 1, notUploaded: 3 });
    await advance(1000);
    expect(result.current.notice).toMatchObject({ runId: 'r-1' });
    act(() => result.current.clearNotification('r-1'));
    expect(result.current.notice).toMatchObject({ runId: 'r-2', kind: 'cancelled' });
  });

  it('retries a run by its id: a new run takes over and the notice goes; a refusal keeps it', async () => {
    const { result } = await duringRun(3, 1);
    endRun({ current: 3, failed: 1 }, { uploaded: 2, failed: [{ path: 'x.jpg', step: 'complete', cause: 'timeout', code: 'no-reply', status: 0 }] });
    await advance(1000);
    App.RetryRun.mockResolvedValueOnce('');
    await act(async () => expect(await result.current.retryRun('r-1')).toBe(false));
    expect(result.current.notice).toMatchObject({ runId: 'r-1' });
    App.RetryRun.mockImplementationOnce(async () => {
      native.run = makeRun({ id: 'r-2', total: 1 });
      return 'r-2';
    });
    await act(async () => expect(await result.current.retryRun('r-1')).toBe(true));
    expect(App.RetryRun).toHaveBeenLastCalledWith('r-1');
    expect(result.current).toMatchObject({ showNotification: false, notice: null });
    await advance(1000);
    expect(result.current).toMatchObject({ uploading: true, run: { id: 'r-2' } });
    expect(App.ResetRun).not.toHaveBeenCalled();
  });

  it('cancels the run under way by its id, and nothing once it has ended', async () => {
    const { result } = await duringRun(5, 2);
    await act(async () => expect(await result.current.cancelRun()).toBe(true));
    expect(App.CancelRun).toHaveBeenCalledWith('r-1');
    endRun({ state: 'cancelled', current: 2 }, { uploaded: 2 });
    await advance(1000);
    await act(async () => expect(await result.current.cancelRun()).toBe(false));
    expect(App.CancelRun).toHaveBeenCalledTimes(1);
  });

  it('reports a refused hand-off when the count grows, not those from before the page loaded', async () => {
    native.run = makeRun({ id: 'r-1', refusals: 1, lastRefusal: 'upload-in-progress' });
    const { result } = renderStatus();
    await advance(1000);
    expect(result.current.refusal).toBe('');
    native.run = makeRun({ id: 'r-1', refusals: 2, lastRefusal: 'upload-in-progress' });
    await advance(1000);
    expect(result.current.refusal).toBe('upload-in-progress');
    act(() => result.current.clearRefusal());
    await advance(1000);
    expect(result.current.refusal).toBe('');
    // A run first seen later: its refusals are all news, even one in its first second.
    native.run = makeRun({ id: 'r-2', refusals: 1, lastRefusal: '' });
    await advance(1000);
    expect(result.current.refusal).toBe('upload-in-progress');
  });

  it('is read under its provider only', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useUploadStatus())).toThrow('useUploadStatus needs an UploadStatusProvider above it');
  });
});
