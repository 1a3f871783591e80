import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../../../lib/i18n';
import { i18n } from '../../../lib/i18n';
import { App, answerUploadsFrom, resetFakeNative, type UploadState } from '../../../test/fakeNative';
import { UploadStatusProvider } from '../components/UploadStatusProvider';
import { useUploadStatus } from './useUploadStatus';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

// The native upload state the fake answers from.
const native: UploadState = { uploading: false, total: 0, current: 0, failed: 0 };

const settle = () => act(async () => {});
const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
// The hook reads the upload state its provider polls.
const renderStatus = () => renderHook(() => useUploadStatus(), { wrapper: UploadStatusProvider });
const counts = () => [App.IsUploading, App.TotalMedia, App.CurrentMedia, App.FailedMedia].map((fn) => fn.mock.calls.length);

/** Mounts the hook while an upload of `total` files runs with `current` finished, and lets it see that. */
async function duringUpload(total: number, current: number) {
  Object.assign(native, { uploading: true, total, current, failed: 0 });
  const hook = renderStatus();
  await settle();
  await advance(1000);
  expect(hook.result.current).toMatchObject({ uploading: true, totalMedia: total, uploadedMedia: current });
  return hook;
}

describe('useUploadStatus', () => {
  beforeEach(async () => {
    vi.useFakeTimers();
    resetFakeNative();
    answerUploadsFrom(native);
    await i18n.changeLanguage('en');
  });
  afterEach(() => vi.useRealTimers());

  it('asks at mount and once a second, and stops when unmounted', async () => {
    const { result, unmount } = renderStatus();
    expect(result.current).toMatchObject({
      uploading: false, totalMedia: 0, uploadedMedia: 0, uploadStatus: 'idle', errorMessage: '', showNotification: false,
    });
    await settle();
    expect(counts()).toEqual([1, 1, 1, 1]);
    await advance(1000);
    expect(counts()).toEqual([2, 2, 2, 2]);
    unmount();
    await advance(3000);
    expect(counts()).toEqual([2, 2, 2, 2]);
  });

  it.each<[string, { current: number; failed: number }, object]>([
    ['completed', { current: 10, failed: 0 }, { uploadStatus: 'completed' }],
    ['interrupted', { current: 7, failed: 0 }, { uploadStatus: 'error', errorMessage: 'Upload was interrupted: 7/10' }],
    ['finished with failed files', { current: 10, failed: 3 }, { uploadStatus: 'error', errorMessage: '3 of 10 files could not be uploaded' }],
  ])('reports an upload of 10 files that ended %s', async (_case, end, expected) => {
    const { result } = await duringUpload(10, 4);
    Object.assign(native, { current: end.current, failed: end.failed });
    await advance(1000);
    expect(result.current.showNotification).toBe(false);
    native.uploading = false;
    await advance(1000);
    expect(result.current).toMatchObject({ uploading: false, showNotification: true, ...expected });
  });

  it('judges the end by counters read after the flag fell, not by those of the tick before', async () => {
    const { result } = await duringUpload(10, 9);
    // The last file finishes and the run ends between two ticks.
    Object.assign(native, { uploading: false, current: 10 });
    await advance(1000);
    expect(result.current).toMatchObject({ uploadStatus: 'completed', showNotification: true, uploadedMedia: 10 });
  });

  it('waits for the counters when they cannot be read at the end, and asks again next tick', async () => {
    const { result } = await duringUpload(4, 3);
    Object.assign(native, { uploading: false, current: 4 });
    App.CurrentMedia.mockRejectedValue(new Error('busy'));
    await advance(1000);
    expect(result.current.showNotification).toBe(false);
    App.CurrentMedia.mockImplementation(async () => native.current);
    await advance(1000);
    expect(result.current).toMatchObject({ uploadStatus: 'completed', showNotification: true });
  });

  it('shows nothing when the run finished no file, or when the page loads after the end', async () => {
    const { result } = await duringUpload(0, 0);
    native.uploading = false;
    await advance(3000);
    expect(result.current).toMatchObject({ uploadStatus: 'idle', showNotification: false });

    Object.assign(native, { uploading: false, total: 10, current: 10 });
    const later = renderStatus();
    await advance(3000);
    expect(later.result.current).toMatchObject({ uploadStatus: 'idle', showNotification: false, uploadedMedia: 10 });
  });

  it('keeps the last values when calls reject', async () => {
    const { result } = await duringUpload(8, 3);
    for (const fn of [App.IsUploading, App.TotalMedia, App.CurrentMedia, App.FailedMedia]) fn.mockRejectedValue(new Error('gone'));
    await advance(2000);
    expect(result.current).toMatchObject({ uploading: true, totalMedia: 8, uploadedMedia: 3, showNotification: false });
  });

  it('closing the notice resets the native upload once and returns to idle; the error text stays', async () => {
    const { result } = await duringUpload(10, 7);
    native.uploading = false;
    await advance(1000);
    expect(result.current.uploadStatus).toBe('error');
    act(() => {
      result.current.clearNotification();
      result.current.clearNotification();
    });
    expect(App.Reset).toHaveBeenCalledTimes(1);
    expect(result.current).toMatchObject({ uploadStatus: 'idle', showNotification: false, errorMessage: 'Upload was interrupted: 7/10' });
    await advance(1000);
    expect(result.current).toMatchObject({ totalMedia: 0, uploadedMedia: 0 });
    // Nothing to clear any more.
    act(() => result.current.clearNotification());
    expect(App.Reset).toHaveBeenCalledTimes(1);
  });

  it('survives a rejected Reset', async () => {
    App.Reset.mockRejectedValue(new Error('gone'));
    const { result } = await duringUpload(2, 1);
    Object.assign(native, { uploading: false, current: 2 });
    await advance(1000);
    act(() => result.current.clearNotification());
    await settle();
    expect(result.current.uploadStatus).toBe('idle');
  });

  it('polls once for every view that reads it, and both see the same upload', async () => {
    Object.assign(native, { uploading: true, total: 8, current: 3 });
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
    await advance(1000);
    expect(screen.getByText('page: 3/8')).toBeInTheDocument();
    expect(screen.getByText('progress: 3/8')).toBeInTheDocument();
    for (const fn of [App.IsUploading, App.TotalMedia, App.CurrentMedia, App.FailedMedia]) fn.mockClear();
    await advance(1000);
    expect(counts()).toEqual([1, 1, 1, 1]);
    unmount();
    await advance(3000);
    expect(counts()).toEqual([1, 1, 1, 1]);
  });

  it('is read under its provider only', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useUploadStatus())).toThrow('useUploadStatus needs an UploadStatusProvider above it');
  });
});
