import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, NO_CHECK, resetFakeNative } from '../../../test/fakeNative';
import { useImageCheck } from './useImageCheck';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

describe('useImageCheck', () => {
  beforeEach(() => {
    resetFakeNative();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('asks at once, then once a second while the check runs, and stops when it has ended', async () => {
    App.GetCheck.mockResolvedValueOnce({ ...NO_CHECK, state: 'running', folder: '/f', checked: 1, total: 4 })
      .mockResolvedValueOnce({ ...NO_CHECK, state: 'running', folder: '/f', checked: 3, total: 4 })
      .mockResolvedValue({ ...NO_CHECK, state: 'done', folder: '/f', checked: 4, total: 4 });
    const { result } = renderHook(() => useImageCheck(true));
    await advance(0);
    expect(result.current?.checked).toBe(1);
    await advance(1000);
    expect(result.current?.checked).toBe(3);
    await advance(1000);
    expect(result.current?.state).toBe('done');
    await advance(5000);
    expect(App.GetCheck).toHaveBeenCalledTimes(3);
  });

  it('asks nothing while inactive and forgets the check when it becomes inactive', async () => {
    App.GetCheck.mockResolvedValue({ ...NO_CHECK, state: 'running', folder: '/f' });
    const { result, rerender } = renderHook(({ active }) => useImageCheck(active), { initialProps: { active: false } });
    await advance(3000);
    expect(App.GetCheck).not.toHaveBeenCalled();
    rerender({ active: true });
    await advance(0);
    expect(result.current?.state).toBe('running');
    rerender({ active: false });
    await advance(3000);
    expect(result.current).toBeNull();
    expect(App.GetCheck).toHaveBeenCalledTimes(1);
  });

  it('asks again after a failed call', async () => {
    App.GetCheck.mockRejectedValueOnce(new Error('gone')).mockResolvedValue({ ...NO_CHECK, state: 'done' });
    const { result } = renderHook(() => useImageCheck(true));
    await advance(0);
    expect(result.current).toBeNull();
    await advance(1000);
    expect(result.current?.state).toBe('done');
  });
});
