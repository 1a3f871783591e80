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
  /** True uploads again the files that already arrived; false (the default) skips them. */
  UploadAgain?: boolean;
  /** True leaves out the files the check before the upload found problems with. */
  SkipProblems?: boolean;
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
  /** Files skipped because they already arrived (counted in total, current and skipped). */
  alreadyUploaded: number;
  /** False when this run could not be recorded, so it cannot be resumed if interrupted. */
  resumable: boolean;
}

export interface SkippedFile {
  path: string;
  reason: string;
}

export interface FailedFile {
  path: string;
  step: string;
  /** The native text of the cause, for the details. */
  cause: string;
  /** What the pages word the cause by: 'status', 'no-reply', 'unreachable', 'unreadable' or 'other'. */
  code: string;
  /** The HTTP status with the code 'status'; 0 otherwise. */
  status: number;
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
  /** Files skipped because they already arrived (not listed in `skipped`). */
  alreadyUploaded: number;
}

/** The interrupted run `App.GetResumeOffer` offers to resume. */
export interface ResumeOffer {
  id: string;
  /** The absolute top folder. */
  folder: string;
  folderName: string;
  drone: string;
  files: number;
  uploaded: number;
  /** The top folder no longer exists (moved or renamed). */
  missing: boolean;
}

export type HistoryState = 'running' | 'completed' | 'failed' | 'cancelled' | 'discarded' | 'taken_over';
export type HistoryAction = 'resume' | 'retry' | '';

/** One run of `App.GetHistory`, most recent first. */
export interface HistoryEntry {
  id: string;
  folder: string;
  folderName: string;
  drone: string;
  organization: string;
  /** Milliseconds since the epoch. */
  startedAt: number;
  endedAt: number | null;
  files: number;
  uploaded: number;
  skipped: number;
  failed: number;
  state: HistoryState;
  action: HistoryAction;
}

export type CheckState = 'none' | 'running' | 'done' | 'failed';
export type ProblemKind = 'no-position' | 'no-time' | 'damaged' | 'duplicate';

/** One folder of the handed-over tree as the check saw it. */
export interface CheckedFlight {
  /** Relative to the handed-over folder; '' for that folder itself. */
  path: string;
  name: string;
  images: number;
  /** Images with at least one problem. */
  problems: number;
  /** Capture times of the first and last image as the camera wrote them ("2024-05-01T10:00:00+02:00"); null without any. */
  start: string | null;
  end: string | null;
  /** [latitude, longitude] in the order flown, at most a few hundred. */
  positions: [number, number][];
}

export interface ImageProblem {
  kind: ProblemKind;
  /** damaged: why ('bad-header', 'no-end-marker', 'bad-structure', 'too-small', 'unreadable'); duplicate: the copy kept. */
  detail: string;
}

export interface ProblemFile {
  path: string;
  problems: ImageProblem[];
}

/** The check of the folder handed over last. */
export interface ImageCheck {
  state: CheckState;
  folder: string;
  checked: number;
  total: number;
  flights: CheckedFlight[];
  /** The first few hundred files with problems; `problemFiles` counts them all. */
  problems: ProblemFile[];
  problemFiles: number;
  problemCounts: Record<ProblemKind, number>;
}

export type JournalMode = 'on' | 'read-only' | 'off';

export interface JournalStatus {
  mode: JournalMode;
  /** The native text of why the journal is off; '' otherwise. */
  reason: string;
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
// A native half without the upload journal leaves its keys out.
const optional = (value: unknown, check: (value: unknown) => boolean) => value === undefined || check(value);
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
  hasFields(value, isCount, ['total', 'current', 'failed', 'skipped', 'totalBytes', 'sentBytes', 'refusals']) &&
  optional(value.alreadyUploaded, isCount) &&
  optional(value.resumable, isBoolean);
const isListOf = (check: (value: unknown) => boolean) => (value: unknown) => Array.isArray(value) && value.every(check);
const isSkippedFile = (value: unknown): value is SkippedFile =>
  isRecord(value) && hasFields(value, isString, ['path', 'reason']);
const isFailedFile = (value: unknown): value is FailedFile =>
  isRecord(value) &&
  hasFields(value, isString, ['path', 'step', 'cause']) &&
  optional(value.code, isString) &&
  optional(value.status, isCount);
const isRunOutcome = (value: unknown): value is RunOutcome =>
  isRecord(value) &&
  isRunState(value.state) &&
  hasFields(value, isString, ['id', 'folder']) &&
  hasFields(value, isCount, ['total', 'uploaded', 'notUploaded']) &&
  optional(value.alreadyUploaded, isCount) &&
  isListOf(isSkippedFile)(value.skipped) &&
  isListOf(isFailedFile)(value.failed);
const isResumeOffer = (value: unknown): value is ResumeOffer =>
  isRecord(value) &&
  hasFields(value, isString, ['id', 'folder', 'folderName', 'drone']) &&
  hasFields(value, isCount, ['files', 'uploaded']) &&
  isBoolean(value.missing);
const HISTORY_STATES: readonly string[] = ['running', 'completed', 'failed', 'cancelled', 'discarded', 'taken_over'];
const HISTORY_ACTIONS: readonly string[] = ['resume', 'retry', ''];
const isHistoryEntry = (value: unknown): value is HistoryEntry =>
  isRecord(value) &&
  hasFields(value, isString, ['id', 'folder', 'folderName', 'drone', 'organization']) &&
  hasFields(value, isCount, ['startedAt', 'files', 'uploaded', 'skipped', 'failed']) &&
  (value.endedAt === null || isCount(value.endedAt)) &&
  typeof value.state === 'string' &&
  HISTORY_STATES.includes(value.state) &&
  typeof value.action === 'string' &&
  HISTORY_ACTIONS.includes(value.action);
const isHistory = (value: unknown): value is HistoryEntry[] => Array.isArray(value) && value.every(isHistoryEntry);
const JOURNAL_MODES: readonly string[] = ['on', 'read-only', 'off'];
const isJournalStatus = (value: unknown): value is JournalStatus =>
  isRecord(value) && typeof value.mode === 'string' && JOURNAL_MODES.includes(value.mode) && isString(value.reason);
const CHECK_STATES: readonly string[] = ['none', 'running', 'done', 'failed'];
const PROBLEM_KINDS: readonly string[] = ['no-position', 'no-time', 'damaged', 'duplicate'];
const isPosition = (value: unknown): value is [number, number] =>
  Array.isArray(value) && value.length === 2 && value.every(isCount);
const isCheckedFlight = (value: unknown): value is CheckedFlight =>
  isRecord(value) &&
  hasFields(value, isString, ['path', 'name']) &&
  hasFields(value, isCount, ['images', 'problems']) &&
  (value.start === null || isString(value.start)) &&
  (value.end === null || isString(value.end)) &&
  isListOf(isPosition)(value.positions);
const isImageProblem = (value: unknown): value is ImageProblem =>
  isRecord(value) && typeof value.kind === 'string' && PROBLEM_KINDS.includes(value.kind) && isString(value.detail);
const isProblemFile = (value: unknown): value is ProblemFile =>
  isRecord(value) && isString(value.path) && isListOf(isImageProblem)(value.problems);
const isImageCheck = (value: unknown): value is ImageCheck =>
  isRecord(value) &&
  typeof value.state === 'string' &&
  CHECK_STATES.includes(value.state) &&
  isString(value.folder) &&
  hasFields(value, isCount, ['checked', 'total', 'problemFiles']) &&
  isListOf(isCheckedFlight)(value.flights) &&
  isListOf(isProblemFile)(value.problems) &&
  isRecord(value.problemCounts) &&
  hasFields(value.problemCounts, isCount, [...PROBLEM_KINDS]);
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
  return {
    id, state, reason, detail, folder, total, current, failed, skipped, totalBytes, sentBytes, refusals, lastRefusal,
    alreadyUploaded: run.alreadyUploaded ?? 0,
    // Without a journal no run is resumable, but then there is nothing to warn about either.
    resumable: run.resumable ?? true,
  };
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
    alreadyUploaded: outcome.alreadyUploaded ?? 0,
    skipped: outcome.skipped.map(({ path, reason }) => ({ path, reason })),
    failed: outcome.failed.map(({ path, step, cause, code, status }) => ({
      path,
      step,
      cause,
      code: code ?? 'other',
      status: status ?? 0,
    })),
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
  /** The language the pages show, for the few texts the native half shows itself. */
  SetLanguage: async (code: string): Promise<void> => {
    await call('SetLanguage', code);
  },
  /** Milliseconds until the native half tries the sign-in service again; 0 while none is planned. */
  GetSignInRetry: (): Promise<number> => callExpecting('GetSignInRetry', isCount),
  /** Tries the sign-in service at once instead of at the planned time; false when no try is planned. */
  RetrySignIn: (): Promise<boolean> => callExpecting('RetrySignIn', isBoolean),
  IsUploading: (): Promise<boolean> => callExpecting('IsUploading', isBoolean),
  TotalMedia: (): Promise<number> => callExpecting('TotalMedia', isCount),
  CurrentMedia: (): Promise<number> => callExpecting('CurrentMedia', isCount),
  FailedMedia: (): Promise<number> => callExpecting('FailedMedia', isCount),
  /** Ends the notice of the latest run once it has ended (a run under way stays); answers true. */
  Reset: (): Promise<boolean> => callExpecting('Reset', isBoolean),
  /** Clears the notice state of that run only; a stale id or a run under way changes nothing and answers false. */
  ResetRun: (id: string): Promise<boolean> => callExpecting('ResetRun', isBoolean, id),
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
  /** The interrupted run of this user and organization, or null (also while a run is under way). */
  GetResumeOffer: async (): Promise<ResumeOffer | null> => {
    const offer = await callExpecting('GetResumeOffer', orNull(isResumeOffer));
    if (!offer) return null;
    const { id, folder, folderName, drone, files, uploaded, missing } = offer;
    return { id, folder, folderName, drone, files, uploaded, missing };
  },
  /** Resumes (or retries) a journal run under its own id; answers that id, '' when refused. */
  ResumeRun: (id: string): Promise<string> => callExpecting('ResumeRun', isString, id),
  /** Stops offering an interrupted run; it stays in the history. */
  DiscardRun: (id: string): Promise<boolean> => callExpecting('DiscardRun', isBoolean, id),
  /** The most recent runs, newest first. */
  GetHistory: async (): Promise<HistoryEntry[]> => {
    const entries = await callExpecting('GetHistory', isHistory);
    return entries.map((entry) => {
      const { id, folder, folderName, drone, organization, startedAt, endedAt, files, uploaded, skipped, failed, state, action } = entry;
      return { id, folder, folderName, drone, organization, startedAt, endedAt, files, uploaded, skipped, failed, state, action };
    });
  },
  /** Clears the whole history; false while a run is under way. */
  ForgetHistory: (): Promise<boolean> => callExpecting('ForgetHistory', isBoolean),
  /** The check of the folder handed over last, made while the pilot picks the drone. */
  GetCheck: async (): Promise<ImageCheck> => {
    const check = await callExpecting('GetCheck', isImageCheck);
    const { state, folder, checked, total, problemFiles, problemCounts } = check;
    return {
      state,
      folder,
      checked,
      total,
      problemFiles,
      problemCounts: {
        'no-position': problemCounts['no-position'],
        'no-time': problemCounts['no-time'],
        damaged: problemCounts.damaged,
        duplicate: problemCounts.duplicate,
      },
      flights: check.flights.map(({ path, name, images, problems, start, end, positions }) => ({
        path,
        name,
        images,
        problems,
        start,
        end,
        positions: positions.map(([latitude, longitude]) => [latitude, longitude]),
      })),
      problems: check.problems.map(({ path, problems }) => ({
        path,
        problems: problems.map(({ kind, detail }) => ({ kind, detail })),
      })),
    };
  },
  /** Stops the check under way (the drone dialog was dismissed). */
  CancelCheck: async (): Promise<void> => {
    await call('CancelCheck');
  },
  GetJournalStatus: async (): Promise<JournalStatus> => {
    const { mode, reason } = await callExpecting('GetJournalStatus', isJournalStatus);
    return { mode, reason };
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
