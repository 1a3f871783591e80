// Stand-in for src/lib/native.ts: tests replace that one module with this one
// (`vi.mock('<path>/lib/native', () => import('<path>/test/fakeNative'))`) and script the answers.
import { vi } from 'vitest';
import type { HistoryEntry, ImageCheck, JournalStatus, LoggedResponse, ResumeOffer, Run, RunOutcome } from '../lib/native';

export type {
  LoggedResponse, DroneSelectPayload, Run, RunOutcome, RunState, SkippedFile, FailedFile, ResumeOffer, HistoryEntry,
  HistoryState, HistoryAction, JournalStatus, JournalMode, ImageCheck, CheckedFlight, ProblemFile, ImageProblem,
  ProblemKind, CheckState,
} from '../lib/native';
// Not re-exported from the real module: that module is the one this file replaces.
export const DRONE_SELECT = 'DRONE_SELECT';
export const DRONE_SELECTED = 'DRONE_SELECTED';
export const CLOSE_REQUESTED = 'close-requested';
export class NativeUnavailableError extends Error {}

/** What the fake native half answers to GetCheck unless a test says otherwise: no check made. */
export const NO_CHECK: ImageCheck = {
  state: 'none',
  folder: '',
  checked: 0,
  total: 0,
  flights: [],
  problems: [],
  problemFiles: 0,
  problemCounts: { 'no-position': 0, 'no-time': 0, damaged: 0, duplicate: 0 },
};

/** What the fake native half answers to GetSignInURL unless a test says otherwise. */
export const SIGN_IN_URL = 'http://127.0.0.1:5556/?ticket=test-ticket';

export const App = {
  IsLoggedIn: vi.fn<() => Promise<LoggedResponse>>(),
  Logout: vi.fn<() => Promise<void>>(),
  SetOrganizationUUID: vi.fn<(uuid: string) => Promise<boolean>>(),
  GetAccessToken: vi.fn<() => Promise<string>>(),
  IsReconnecting: vi.fn<() => Promise<boolean>>(),
  GetUserEmail: vi.fn<() => Promise<string>>(),
  GetUserName: vi.fn<() => Promise<string>>(),
  GetSignInURL: vi.fn<() => Promise<string>>(),
  GetSignInError: vi.fn<() => Promise<string>>(),
  GetSignInRetry: vi.fn<() => Promise<number>>(),
  SetLanguage: vi.fn<(code: string) => Promise<void>>(),
  RetrySignIn: vi.fn<() => Promise<boolean>>(),
  IsUploading: vi.fn<() => Promise<boolean>>(),
  TotalMedia: vi.fn<() => Promise<number>>(),
  CurrentMedia: vi.fn<() => Promise<number>>(),
  FailedMedia: vi.fn<() => Promise<number>>(),
  Reset: vi.fn<() => Promise<boolean>>(),
  ResetRun: vi.fn<(id: string) => Promise<boolean>>(),
  GetRun: vi.fn<() => Promise<Run | null>>(),
  GetRunOutcome: vi.fn<(id: string) => Promise<RunOutcome | null>>(),
  CancelRun: vi.fn<(id: string) => Promise<boolean>>(),
  RetryRun: vi.fn<(id: string) => Promise<string>>(),
  Quit: vi.fn<() => Promise<void>>(),
  SelectFolder: vi.fn<() => Promise<void>>(),
  GetResumeOffer: vi.fn<() => Promise<ResumeOffer | null>>(),
  ResumeRun: vi.fn<(id: string) => Promise<string>>(),
  DiscardRun: vi.fn<(id: string) => Promise<boolean>>(),
  GetHistory: vi.fn<() => Promise<HistoryEntry[]>>(),
  ForgetHistory: vi.fn<() => Promise<boolean>>(),
  GetJournalStatus: vi.fn<() => Promise<JournalStatus>>(),
  GetCheck: vi.fn<() => Promise<ImageCheck>>(),
  CancelCheck: vi.fn<() => Promise<void>>(),
};

export const eventsOn = vi.fn<(name: string, callback: (...values: unknown[]) => void, count?: number) => () => void>();
export const eventsOff = vi.fn<(name: string) => void>();
export const eventsEmit = vi.fn<(name: string, ...values: unknown[]) => void>();
export const onFileDrop = vi.fn();
export const offFileDrop = vi.fn<() => void>();
export const openURL = vi.fn<(url: string) => void>();

export interface SignedInUser {
  token?: string;
  name?: string;
  email?: string;
}

/** Answers as a native half with a session in which this user is signed in. */
export function signIn({ token = 'token-1', name = 'Test Pilot', email = 'pilot@example.test' }: SignedInUser = {}) {
  App.IsLoggedIn.mockImplementation(async () => ({ Initialized: true, Logged: true }));
  App.GetAccessToken.mockResolvedValue(token);
  App.GetUserName.mockResolvedValue(name);
  App.GetUserEmail.mockResolvedValue(email);
}

/** A run as GetRun reports it: an upload of nothing under way, changed by `fields`. */
export function makeRun(fields: Partial<Run> = {}): Run {
  return {
    id: 'r-1', state: 'uploading', reason: '', detail: '', folder: 'flights', total: 0, current: 0, failed: 0,
    skipped: 0, totalBytes: 0, sentBytes: 0, refusals: 0, lastRefusal: '', alreadyUploaded: 0, resumable: true, ...fields,
  };
}

/** The outcome of a run, as GetRunOutcome reports it: nothing done, changed by `fields`. */
export function makeOutcome(fields: Partial<RunOutcome> = {}): RunOutcome {
  return {
    id: 'r-1', state: 'finished', folder: 'flights', total: 0, uploaded: 0, skipped: [], failed: [], notUploaded: 0,
    alreadyUploaded: 0, ...fields,
  };
}

/** An offer to resume, as GetResumeOffer reports it: 3 of 10 files of "survey" uploaded, changed by `fields`. */
export function makeOffer(fields: Partial<ResumeOffer> = {}): ResumeOffer {
  return { id: 'r-7', folder: '/data/survey', folderName: 'survey', drone: 'd-1', files: 10, uploaded: 3, missing: false, ...fields };
}

/** A run of the history, as GetHistory reports it: a completed upload of 10 files, changed by `fields`. */
export function makeHistoryEntry(fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id: 'r-7', folder: '/data/survey', folderName: 'survey', drone: 'd-1', organization: 'o-1',
    startedAt: Date.UTC(2026, 5, 1, 9, 30), endedAt: Date.UTC(2026, 5, 1, 9, 45), files: 10, uploaded: 10, skipped: 0,
    failed: 0, state: 'completed', action: '', ...fields,
  };
}

/** The native runs as the pages read them: the current (or last) run and the outcomes by id. */
export interface NativeRuns {
  run: Run | null;
  outcomes: Record<string, RunOutcome>;
}

const UNDER_WAY = ['scanning', 'uploading', 'paused'];

/**
 * Sets `runs` to "no run yet" and makes the run methods answer from it, read anew on every call (every answer
 * a new record, as from the real wrapper). ResetRun forgets the last run when it is the one named and it has
 * ended; a stale id changes nothing, as in the native half; Reset forgets it when it has ended. Tests then
 * change `runs` to script a run.
 */
export function answerRunsFrom(runs: NativeRuns) {
  Object.assign(runs, { run: null, outcomes: {} });
  App.GetRun.mockImplementation(async () => runs.run && structuredClone(runs.run));
  App.GetRunOutcome.mockImplementation(async (id) => (runs.outcomes[id] ? structuredClone(runs.outcomes[id]) : null));
  App.ResetRun.mockImplementation(async (id) => {
    if (!runs.run || runs.run.id !== id || UNDER_WAY.includes(runs.run.state)) return false;
    runs.run = null;
    return true;
  });
  App.Reset.mockImplementation(async () => {
    if (runs.run && !UNDER_WAY.includes(runs.run.state)) runs.run = null;
    return true;
  });
  App.CancelRun.mockImplementation(async (id) => runs.run?.id === id && UNDER_WAY.includes(runs.run.state));
}

/** Answers as a native half before the start-up tasks have run. */
export function resetFakeNative() {
  for (const method of Object.values(App)) method.mockReset();
  // Like the real wrapper, every answer is a new record.
  App.IsLoggedIn.mockImplementation(async () => ({ Initialized: false, Logged: false }));
  App.Logout.mockResolvedValue(undefined);
  App.SetOrganizationUUID.mockResolvedValue(true);
  App.GetAccessToken.mockResolvedValue('');
  App.IsReconnecting.mockResolvedValue(false);
  App.GetUserEmail.mockResolvedValue('');
  App.GetUserName.mockResolvedValue('');
  App.GetSignInURL.mockResolvedValue(SIGN_IN_URL);
  App.GetSignInError.mockResolvedValue('');
  App.GetSignInRetry.mockResolvedValue(0);
  App.SetLanguage.mockResolvedValue(undefined);
  App.RetrySignIn.mockResolvedValue(true);
  App.IsUploading.mockResolvedValue(false);
  App.TotalMedia.mockResolvedValue(0);
  App.CurrentMedia.mockResolvedValue(0);
  App.FailedMedia.mockResolvedValue(0);
  App.Reset.mockResolvedValue(true);
  App.ResetRun.mockResolvedValue(true);
  App.GetRun.mockResolvedValue(null);
  App.GetRunOutcome.mockResolvedValue(null);
  App.CancelRun.mockResolvedValue(true);
  App.RetryRun.mockResolvedValue('');
  App.Quit.mockResolvedValue(undefined);
  App.SelectFolder.mockResolvedValue(undefined);
  App.GetResumeOffer.mockResolvedValue(null);
  App.ResumeRun.mockResolvedValue('');
  App.DiscardRun.mockResolvedValue(true);
  App.GetHistory.mockImplementation(async () => []);
  App.ForgetHistory.mockResolvedValue(true);
  App.GetJournalStatus.mockImplementation(async () => ({ mode: 'on', reason: '' }));
  App.GetCheck.mockImplementation(async () => NO_CHECK);
  App.CancelCheck.mockResolvedValue(undefined);
  for (const fn of [eventsOff, eventsEmit, onFileDrop, offFileDrop, openURL]) fn.mockReset();
  eventsOn.mockReset();
  eventsOn.mockReturnValue(() => {});
}

resetFakeNative();
