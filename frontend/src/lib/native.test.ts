import { afterEach, describe, expect, it, vi } from 'vitest';
import { App, eventsEmit, eventsOff, eventsOn, NativeUnavailableError, offFileDrop, onFileDrop, openURL } from './native';

type Runtime = Record<string, unknown>;

function installRuntime(methods: Record<string, (...args: unknown[]) => unknown>, runtime: Runtime = {}) {
  const fake = { app: { App: methods }, runtime };
  (window as unknown as { zovarez?: unknown }).zovarez = fake;
  return fake;
}

afterEach(() => {
  delete (window as unknown as { zovarez?: unknown }).zovarez;
});

describe('without the page runtime (a plain browser)', () => {
  it.each(Object.keys(App) as (keyof typeof App)[])('App.%s rejects instead of crashing', async (method) => {
    await expect((App[method] as (...args: unknown[]) => Promise<unknown>)('x')).rejects.toBeInstanceOf(
      NativeUnavailableError,
    );
  });

  it('registers and emits nothing, and still hands back a remover', () => {
    const remove = eventsOn('DRONE_SELECT', () => {});
    expect(() => remove()).not.toThrow();
    expect(() => {
      eventsOff('DRONE_SELECT');
      eventsEmit('DRONE_SELECTED', { Dir: '/a', DroneUUID: 'b' });
      onFileDrop();
      offFileDrop();
      openURL('https://example.test/');
    }).not.toThrow();
  });
});

describe('bound methods', () => {
  it('passes the argument through and returns checked answers', async () => {
    const methods = {
      IsLoggedIn: vi.fn(async () => ({ Initialized: true, Logged: false, extra: 1 })),
      SetOrganizationUUID: vi.fn(async () => true),
      GetAccessToken: vi.fn(async () => 'token'),
      TotalMedia: vi.fn(async () => 12),
      FailedMedia: vi.fn(async () => 1),
      Logout: vi.fn(async () => null),
      SelectFolder: vi.fn(async () => null),
    };
    installRuntime(methods);
    await expect(App.IsLoggedIn()).resolves.toEqual({ Initialized: true, Logged: false });
    await expect(App.SetOrganizationUUID('org-1')).resolves.toBe(true);
    expect(methods.SetOrganizationUUID).toHaveBeenCalledWith('org-1');
    await expect(App.GetAccessToken()).resolves.toBe('token');
    await expect(App.TotalMedia()).resolves.toBe(12);
    await expect(App.FailedMedia()).resolves.toBe(1);
    await expect(App.Logout()).resolves.toBeUndefined();
    await expect(App.SelectFolder()).resolves.toBeUndefined();
    expect(methods.Logout).toHaveBeenCalledWith();
  });

  it.each<[keyof typeof App, unknown]>([
    ['IsLoggedIn', null],
    ['IsLoggedIn', 'yes'],
    ['IsLoggedIn', { Initialized: 'true', Logged: false }],
    ['IsLoggedIn', { Initialized: true }],
    ['SetOrganizationUUID', 'true'],
    ['SetOrganizationUUID', 1],
    ['GetAccessToken', null],
    ['GetUserName', 42],
    ['GetUserEmail', {}],
    ['IsUploading', 'false'],
    ['TotalMedia', '3'],
    ['CurrentMedia', Number.NaN],
    ['Reset', null],
  ])('App.%s rejects the odd answer %j', async (method, answer) => {
    installRuntime({ [method]: async () => answer });
    await expect((App[method] as () => Promise<unknown>)()).rejects.toBeInstanceOf(TypeError);
  });

  it('passes a native rejection on', async () => {
    installRuntime({ GetUserName: async () => Promise.reject(new Error('wrong argument count')) });
    await expect(App.GetUserName()).rejects.toThrow('wrong argument count');
  });
});

describe('run methods', () => {
  const RUN = {
    id: 'r-1', state: 'uploading', reason: '', detail: '', folder: 'flights', total: 10, current: 4, failed: 1, skipped: 1,
    totalBytes: 5000, sentBytes: 2000, refusals: 0, lastRefusal: '', alreadyUploaded: 1, resumable: false,
  };
  const OUTCOME = {
    id: 'r-1', state: 'finished', folder: 'flights', total: 3, uploaded: 1, notUploaded: 0, alreadyUploaded: 0,
    skipped: [{ path: 'a/empty.jpg', reason: 'empty' }],
    failed: [{ path: 'b/1.jpg', step: 'PUT', cause: 'unexpected status code: 500', code: 'status', status: 500 }],
  };

  it('passes the run id through and keeps only the known fields of the answers', async () => {
    const methods = {
      GetRun: vi.fn(async () => ({ ...RUN, extra: 'x' })),
      GetRunOutcome: vi.fn(async () => ({ ...OUTCOME, failed: [{ ...OUTCOME.failed[0], token: 'secret' }] })),
      Reset: vi.fn(async () => true),
      ResetRun: vi.fn(async () => false),
      CancelRun: vi.fn(async () => true),
      RetryRun: vi.fn(async () => 'r-2'),
      Quit: vi.fn(async () => null),
    };
    installRuntime(methods);
    await expect(App.GetRun()).resolves.toStrictEqual(RUN);
    await expect(App.GetRunOutcome('r-1')).resolves.toStrictEqual(OUTCOME);
    expect(methods.GetRunOutcome).toHaveBeenCalledWith('r-1');
    // Reset keeps the shape the pages were written against: no argument.
    await expect(App.Reset()).resolves.toBe(true);
    expect(methods.Reset).toHaveBeenCalledWith();
    await expect(App.ResetRun('r-0')).resolves.toBe(false);
    expect(methods.ResetRun).toHaveBeenCalledWith('r-0');
    await expect(App.CancelRun('r-1')).resolves.toBe(true);
    expect(methods.CancelRun).toHaveBeenCalledWith('r-1');
    await expect(App.RetryRun('r-1')).resolves.toBe('r-2');
    expect(methods.RetryRun).toHaveBeenCalledWith('r-1');
    await expect(App.Quit()).resolves.toBeUndefined();
  });

  it('reads a native half without the journal keys as nothing already uploaded and resumable', async () => {
    const oldRun: Record<string, unknown> = { ...RUN };
    delete oldRun.alreadyUploaded;
    delete oldRun.resumable;
    const oldOutcome: Record<string, unknown> = { ...OUTCOME };
    delete oldOutcome.alreadyUploaded;
    installRuntime({ GetRun: async () => oldRun, GetRunOutcome: async () => oldOutcome });
    await expect(App.GetRun()).resolves.toStrictEqual({ ...RUN, alreadyUploaded: 0, resumable: true });
    await expect(App.GetRunOutcome('r-1')).resolves.toStrictEqual({ ...OUTCOME, alreadyUploaded: 0 });
  });

  it('answers null for no run and for an unknown id', async () => {
    installRuntime({ GetRun: async () => null, GetRunOutcome: async () => null });
    await expect(App.GetRun()).resolves.toBeNull();
    await expect(App.GetRunOutcome('r-404')).resolves.toBeNull();
  });

  it.each<[keyof typeof App, unknown]>([
    ['GetRun', undefined],
    ['GetRun', { ...RUN, state: 'running' }],
    ['GetRun', { ...RUN, sentBytes: '2000' }],
    ['GetRun', { ...RUN, refusals: undefined }],
    ['GetRun', { ...RUN, detail: null }],
    ['GetRun', [RUN]],
    ['GetRun', { ...RUN, alreadyUploaded: '1' }],
    ['GetRun', { ...RUN, resumable: 'no' }],
    ['GetRunOutcome', { ...OUTCOME, alreadyUploaded: null }],
    ['GetRunOutcome', { ...OUTCOME, skipped: null }],
    ['GetRunOutcome', { ...OUTCOME, failed: [{ path: 'b/1.jpg', cause: 'x' }] }],
    ['GetRunOutcome', { ...OUTCOME, skipped: ['a/empty.jpg'] }],
    ['GetRunOutcome', { ...OUTCOME, notUploaded: Number.POSITIVE_INFINITY }],
    ['CancelRun', 'true'],
    ['RetryRun', null],
  ])('App.%s rejects the odd answer %j', async (method, answer) => {
    installRuntime({ [method]: async () => answer });
    await expect((App[method] as (id?: string) => Promise<unknown>)('r-1')).rejects.toBeInstanceOf(TypeError);
  });
});

describe('journal methods', () => {
  const OFFER = { id: 'r-7', folder: '/data/survey', folderName: 'survey', drone: 'd-1', files: 40, uploaded: 12, missing: false };
  const ENTRY = {
    id: 'r-7', folder: '/data/survey', folderName: 'survey', drone: 'd-1', organization: 'o-1', startedAt: 1_700_000_000_000,
    endedAt: null, files: 40, uploaded: 12, skipped: 0, failed: 0, state: 'running', action: 'resume',
  };

  it('passes the ids through and keeps only the known fields of the answers', async () => {
    const methods = {
      GetResumeOffer: vi.fn(async () => ({ ...OFFER, secret: 'x' })),
      ResumeRun: vi.fn(async () => 'r-7'),
      DiscardRun: vi.fn(async () => true),
      GetHistory: vi.fn(async () => [{ ...ENTRY, email: 'pilot@example.test' }, { ...ENTRY, id: 'r-6', endedAt: 1_700_000_100_000, state: 'completed', action: '' }]),
      ForgetHistory: vi.fn(async () => false),
      GetJournalStatus: vi.fn(async () => ({ mode: 'off', reason: 'disk full', path: '/home' })),
    };
    installRuntime(methods);
    await expect(App.GetResumeOffer()).resolves.toStrictEqual(OFFER);
    await expect(App.ResumeRun('r-7')).resolves.toBe('r-7');
    expect(methods.ResumeRun).toHaveBeenCalledWith('r-7');
    await expect(App.DiscardRun('r-7')).resolves.toBe(true);
    expect(methods.DiscardRun).toHaveBeenCalledWith('r-7');
    await expect(App.GetHistory()).resolves.toStrictEqual([
      ENTRY,
      { ...ENTRY, id: 'r-6', endedAt: 1_700_000_100_000, state: 'completed', action: '' },
    ]);
    await expect(App.ForgetHistory()).resolves.toBe(false);
    await expect(App.GetJournalStatus()).resolves.toStrictEqual({ mode: 'off', reason: 'disk full' });
  });

  it.each<[keyof typeof App, unknown]>([
    ['GetResumeOffer', undefined],
    ['GetResumeOffer', { ...OFFER, missing: 'false' }],
    ['GetResumeOffer', { ...OFFER, files: '40' }],
    ['GetHistory', null],
    ['GetHistory', [{ ...ENTRY, state: 'paused' }]],
    ['GetHistory', [{ ...ENTRY, action: 'restart' }]],
    ['GetHistory', [{ ...ENTRY, endedAt: undefined }]],
    ['GetHistory', [ENTRY, { ...ENTRY, organization: null }]],
    ['ResumeRun', false],
    ['DiscardRun', 'true'],
    ['ForgetHistory', null],
    ['GetJournalStatus', { mode: 'broken', reason: '' }],
    ['GetJournalStatus', { mode: 'off' }],
  ])('App.%s rejects the odd answer %j', async (method, answer) => {
    installRuntime({ [method]: async () => answer });
    await expect((App[method] as (id?: string) => Promise<unknown>)('r-1')).rejects.toBeInstanceOf(TypeError);
  });
});

describe('events, drops and links', () => {
  it('hands each call to the runtime', () => {
    const removeListener = vi.fn();
    const runtime = {
      on: vi.fn(() => removeListener),
      off: vi.fn(),
      emit: vi.fn(),
      onFileDrop: vi.fn(),
      offFileDrop: vi.fn(),
      openURL: vi.fn(),
    };
    installRuntime({}, runtime);
    const callback = () => {};
    const remove = eventsOn('DRONE_SELECT', callback);
    expect(runtime.on).toHaveBeenCalledWith('DRONE_SELECT', callback, -1);
    remove();
    expect(removeListener).toHaveBeenCalledOnce();
    eventsOff('DRONE_SELECT');
    expect(runtime.off).toHaveBeenCalledWith('DRONE_SELECT');
    const payload = { Dir: '/data/flight', DroneUUID: 'd-1' };
    eventsEmit('DRONE_SELECTED', payload);
    expect(runtime.emit).toHaveBeenCalledWith('DRONE_SELECTED', payload);
    onFileDrop();
    expect(runtime.onFileDrop).toHaveBeenCalledWith(null, false);
    offFileDrop();
    expect(runtime.offFileDrop).toHaveBeenCalledOnce();
    openURL('https://example.test/hub');
    expect(runtime.openURL).toHaveBeenCalledWith('https://example.test/hub');
  });

  it('contains a runtime function that throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const broken = () => {
      throw new Error('broken');
    };
    installRuntime({}, { on: broken, emit: broken, openURL: broken, onFileDrop: broken });
    expect(() => {
      eventsOn('DRONE_SELECT', () => {})();
      eventsEmit('DRONE_SELECTED', {});
      openURL('https://example.test/');
      onFileDrop();
    }).not.toThrow();
    expect(error).toHaveBeenCalledTimes(4);
  });
});
