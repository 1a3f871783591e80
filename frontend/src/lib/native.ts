// The only door to the native half. The shell's page runtime (`window.zovarez`) exists only on the
// program's own origin; in a plain browser every call rejects and every registration is a no-op, so the
// pages still render. Answers are checked here, so callers can trust the types they get.

export interface LoggedResponse {
  Initialized: boolean;
  Logged: boolean;
}

export interface DroneSelectPayload {
  Dir: string;
  DroneUUID: string;
}

export const DRONE_SELECT = 'DRONE_SELECT';
export const DRONE_SELECTED = 'DRONE_SELECTED';
/** Emitted by the shell when the user closes the window while a run is under way. */
export const CLOSE_REQUESTED = 'close-requested';

export type RunState = 'scanning' | 'uploading' | 'paused' | 'finished' | 'cancelled' | 'failed';

/** The current (or last) hand-off as `App.GetRun` reports it. */
export interface Run {
  id: string;
  state: RunState;
  /** Why a hand-off failed to start ('' otherwise). */
  reason: string;
  /** The native text that goes with the reason "other". */
  detail: string;
  folder: string;
  total: number;
  /** Files handled: uploaded, failed and skipped. */
  current: number;
  failed: number;
  skipped: number;
  totalBytes: number;
  sentBytes: number;
  /** Hand-offs refused because this run was under way. */
  refusals: number;
  lastRefusal: string;
}

export interface SkippedFile {
  path: string;
  reason: string;
}

export interface FailedFile {
  path: string;
  step: string;
  cause: string;
}

/** What a finished run did with each file, as `App.GetRunOutcome` reports it. */
export interface RunOutcome {
  id: string;
  state: RunState;
  folder: string;
  total: number;
  uploaded: number;
  skipped: SkippedFile[];
  failed: FailedFile[];
  /** Files a cancel left unsent. */
  notUploaded: number;
}

type BoundMethod = (...args: unknown[]) => Promise<unknown>;

interface PageRuntime {
  app?: { App?: Record<string, BoundMethod | undefined> };
  runtime?: {
    on?: (name: string, callback: (...values: unknown[]) => void, count?: number) => unknown;
    off?: (name: string) => void;
    emit?: (name: string, ...values: unknown[]) => void;
    onFileDrop?: (callback: ((x: number, y: number, paths: string[]) => void) | null, useDropTarget: boolean) => void;
    offFileDrop?: () => void;
    openURL?: (url: string) => void;
  };
}

export class NativeUnavailableError extends Error {
  constructor(what: string) {
    super(`page runtime unavailable: ${what}`);
    this.name = 'NativeUnavailableError';
  }
}

function pageRuntime(): PageRuntime | undefined {
  const candidate = (globalThis as { zovarez?: unknown }).zovarez;
  return typeof candidate === 'object' && candidate !== null ? (candidate as PageRuntime) : undefined;
}

async function call(method: string, ...args: unknown[]): Promise<unknown> {
  const bound = pageRuntime()?.app?.App?.[method];
  if (typeof bound !== 'function') throw new NativeUnavailableError(`App.${method}`);
  return bound(...args);
}

function expect<T>(method: string, answer: unknown, valid: (value: unknown) => value is T): T {
  if (!valid(answer)) throw new TypeError(`App.${method} answered an unexpected value`);
  return answer;
}

const isBoolean = (value: unknown): value is boolean => typeof value === 'boolean';
const isString = (value: unknown): value is string => typeof value === 'string';
const isCount = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const RUN_STATES: readonly string[] = ['scanning', 'uploading', 'paused', 'finished', 'cancelled', 'failed'];
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const hasFields = (value: Record<string, unknown>, check: (value: unknown) => boolean, names: string[]) =>
  names.every((name) => check(value[name]));
const isRunState = (value: unknown): value is RunState => typeof value === 'string' && RUN_STATES.includes(value);
const isRun = (value: unknown): value is Run =>
  isRecord(value) &&
  isRunState(value.state) &&
  hasFields(value, isString, ['id', 'reason', 'detail', 'folder', 'lastRefusal']) &&
  hasFields(value, isCount, ['total', 'current', 'failed', 'skipped', 'totalBytes', 'sentBytes', 'refusals']);
const isListOf = (check: (value: unknown) => boolean) => (value: unknown) => Array.isArray(value) && value.every(check);
const isSkippedFile = (value: unknown): value is SkippedFile =>
  isRecord(value) && hasFields(value, isString, ['path', 'reason']);
const isFailedFile = (value: unknown): value is FailedFile =>
  isRecord(value) && hasFields(value, isString, ['path', 'step', 'cause']);
const isRunOutcome = (value: unknown): value is RunOutcome =>
  isRecord(value) &&
  isRunState(value.state) &&
  hasFields(value, isString, ['id', 'folder']) &&
  hasFields(value, isCount, ['total', 'uploaded', 'notUploaded']) &&
  isListOf(isSkippedFile)(value.skipped) &&
  isListOf(isFailedFile)(value.failed);
const orNull =
  <T>(check: (value: unknown) => value is T) =>
  (value: unknown): value is T | null =>
    value === null || check(value);
const isLoggedResponse = (value: unknown): value is LoggedResponse =>
  typeof value === 'object' &&
  value !== null &&
  isBoolean((value as LoggedResponse).Initialized) &&
  isBoolean((value as LoggedResponse).Logged);

async function callExpecting<T>(method: string, valid: (value: unknown) => value is T, ...args: unknown[]): Promise<T> {
  return expect(method, await call(method, ...args), valid);
}

// Copies only the known fields, so that nothing else of a native answer travels further.
function copyRun(run: Run): Run {
  const { id, state, reason, detail, folder, total, current, failed, skipped, totalBytes, sentBytes, refusals, lastRefusal } = run;
  return { id, state, reason, detail, folder, total, current, failed, skipped, totalBytes, sentBytes, refusals, lastRefusal };
}

function copyOutcome(outcome: RunOutcome): RunOutcome {
  const { id, state, folder, total, uploaded, notUploaded } = outcome;
  return {
    id,
    state,
    folder,
    total,
    uploaded,
    notUploaded,
    skipped: outcome.skipped.map(({ path, reason }) => ({ path, reason })),
    failed: outcome.failed.map(({ path, step, cause }) => ({ path, step, cause })),
  };
}

// Every method of the bound object `App`.
export const App = {
  IsLoggedIn: async (): Promise<LoggedResponse> => {
    const answer = await callExpecting('IsLoggedIn', isLoggedResponse);
    return { Initialized: answer.Initialized, Logged: answer.Logged };
  },
  Logout: async (): Promise<void> => {
    await call('Logout');
  },
  SetOrganizationUUID: (uuid: string): Promise<boolean> => callExpecting('SetOrganizationUUID', isBoolean, uuid),
  GetAccessToken: (): Promise<string> => callExpecting('GetAccessToken', isString),
  /** True while the session stays but its token cannot be renewed for now (the native half keeps trying). */
  IsReconnecting: (): Promise<boolean> => callExpecting('IsReconnecting', isBoolean),
  GetUserEmail: (): Promise<string> => callExpecting('GetUserEmail', isString),
  GetUserName: (): Promise<string> => callExpecting('GetUserName', isString),
  /** The callback server's start address with this run's ticket; '' until it serves. */
  GetSignInURL: (): Promise<string> => callExpecting('GetSignInURL', isString),
  /** Why the sign-in service could not be reached at start-up (the native half keeps trying); '' when nothing failed. */
  GetSignInError: (): Promise<string> => callExpecting('GetSignInError', isString),
  IsUploading: (): Promise<boolean> => callExpecting('IsUploading', isBoolean),
  TotalMedia: (): Promise<number> => callExpecting('TotalMedia', isCount),
  CurrentMedia: (): Promise<number> => callExpecting('CurrentMedia', isCount),
  FailedMedia: (): Promise<number> => callExpecting('FailedMedia', isCount),
  /** Clears the notice state of that run only; a stale id changes nothing and answers false. */
  Reset: (id: string): Promise<boolean> => callExpecting('Reset', isBoolean, id),
  /** The current (or last) run, or null when there was none. */
  GetRun: async (): Promise<Run | null> => {
    const run = await callExpecting('GetRun', orNull(isRun));
    return run && copyRun(run);
  },
  /** The outcome of a run by id; null for an unknown one. */
  GetRunOutcome: async (id: string): Promise<RunOutcome | null> => {
    const outcome = await callExpecting('GetRunOutcome', orNull(isRunOutcome), id);
    return outcome && copyOutcome(outcome);
  },
  CancelRun: (id: string): Promise<boolean> => callExpecting('CancelRun', isBoolean, id),
  /** Starts a new run with what the given one left undone; answers its id, '' when refused. */
  RetryRun: (id: string): Promise<string> => callExpecting('RetryRun', isString, id),
  /** Cancels a run under way cleanly, then ends the program. */
  Quit: async (): Promise<void> => {
    await call('Quit');
  },
  SelectFolder: async (): Promise<void> => {
    await call('SelectFolder');
  },
};

// A misbehaving runtime must not take a view down with it.
function guarded(what: string, action: () => void): void {
  try {
    action();
  } catch (error) {
    console.error(`page runtime ${what} failed`, error);
  }
}

/** Listens to a named event; `count` -1 means no limit. Returns a function that removes this listener. */
export function eventsOn(name: string, callback: (...values: unknown[]) => void, count = -1): () => void {
  const on = pageRuntime()?.runtime?.on;
  if (typeof on !== 'function') return () => {};
  let remove: unknown;
  guarded('on', () => {
    remove = on(name, callback, count);
  });
  return () => {
    if (typeof remove === 'function') guarded('listener removal', () => (remove as () => void)());
  };
}

/** Removes every page listener of the name. */
export function eventsOff(name: string): void {
  const off = pageRuntime()?.runtime?.off;
  if (typeof off === 'function') guarded('off', () => off(name));
}

export function eventsEmit(name: string, ...values: unknown[]): void {
  const emit = pageRuntime()?.runtime?.emit;
  if (typeof emit === 'function') guarded('emit', () => emit(name, ...values));
}

/** Registers the page for dropped files; they reach the native side whatever the callback does. */
export function onFileDrop(
  callback: ((x: number, y: number, paths: string[]) => void) | null = null,
  useDropTarget = false,
): void {
  const register = pageRuntime()?.runtime?.onFileDrop;
  if (typeof register === 'function') guarded('onFileDrop', () => register(callback, useDropTarget));
}

export function offFileDrop(): void {
  const release = pageRuntime()?.runtime?.offFileDrop;
  if (typeof release === 'function') guarded('offFileDrop', () => release());
}

/** Opens an address in the system browser; failures are only logged by the shell. */
export function openURL(url: string): void {
  const open = pageRuntime()?.runtime?.openURL;
  if (typeof open === 'function') guarded('openURL', () => open(url));
}
