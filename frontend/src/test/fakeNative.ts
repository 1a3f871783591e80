// Stand-in for src/lib/native.ts: tests replace that one module with this one
// (`vi.mock('<path>/lib/native', () => import('<path>/test/fakeNative'))`) and script the answers.
import { vi } from 'vitest';
import type { LoggedResponse } from '../lib/native';

export type { LoggedResponse, DroneSelectPayload } from '../lib/native';
// Not re-exported from the real module: that module is the one this file replaces.
export const DRONE_SELECT = 'DRONE_SELECT';
export const DRONE_SELECTED = 'DRONE_SELECTED';
export class NativeUnavailableError extends Error {}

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
  IsUploading: vi.fn<() => Promise<boolean>>(),
  TotalMedia: vi.fn<() => Promise<number>>(),
  CurrentMedia: vi.fn<() => Promise<number>>(),
  FailedMedia: vi.fn<() => Promise<number>>(),
  IsPaused: vi.fn<() => Promise<boolean>>(),
  Reset: vi.fn<() => Promise<boolean>>(),
  SelectFolder: vi.fn<() => Promise<void>>(),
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

/** The native upload state as the pages read it: the flag and the three counters. */
export interface UploadState {
  uploading: boolean;
  total: number;
  current: number;
  failed: number;
}

/**
 * Sets `state` to idle and makes the upload methods answer from it, read anew on every call, with
 * Reset clearing it as the native half does. Tests then change `state` to script an upload.
 */
export function answerUploadsFrom(state: UploadState) {
  const idle = () => Object.assign(state, { uploading: false, total: 0, current: 0, failed: 0 });
  idle();
  App.IsUploading.mockImplementation(async () => state.uploading);
  App.TotalMedia.mockImplementation(async () => state.total);
  App.CurrentMedia.mockImplementation(async () => state.current);
  App.FailedMedia.mockImplementation(async () => state.failed);
  App.Reset.mockImplementation(async () => {
    idle();
    return true;
  });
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
  App.IsUploading.mockResolvedValue(false);
  App.TotalMedia.mockResolvedValue(0);
  App.CurrentMedia.mockResolvedValue(0);
  App.FailedMedia.mockResolvedValue(0);
  App.IsPaused.mockResolvedValue(false);
  App.Reset.mockResolvedValue(true);
  App.SelectFolder.mockResolvedValue(undefined);
  for (const fn of [eventsOff, eventsEmit, onFileDrop, offFileDrop, openURL]) fn.mockReset();
  eventsOn.mockReset();
  eventsOn.mockReturnValue(() => {});
}

resetFakeNative();
