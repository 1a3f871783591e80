import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, SIGN_IN_URL, resetFakeNative, signIn, type LoggedResponse } from '../../../test/fakeNative';
import { i18n } from '../../../lib/i18n';
import { navigateTo, reloadPage } from '../../../lib/location';
import { SessionProvider } from '../components/SessionProvider';
import { useSession } from './useSession';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));
vi.mock('../../../lib/location');

// Lets the answers of the calls made so far land.
const settle = () => act(async () => {});
const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
// Where the web view goes to sign in: the native half's address with the pages' language.
const SIGN_IN = `${SIGN_IN_URL}&lng=en`;
// The hook reads the session its provider polls.
const renderSession = () => renderHook(() => useSession(), { wrapper: SessionProvider });

describe('useSession', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetFakeNative();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('asks once a second: IsLoggedIn once and each getter twice per tick', async () => {
    signIn();
    const { unmount } = renderSession();
    await settle();
    expect(App.IsLoggedIn).toHaveBeenCalledTimes(1);
    expect(App.GetAccessToken).toHaveBeenCalledTimes(2);
    await advance(1000);
    await settle();
    expect(App.IsLoggedIn).toHaveBeenCalledTimes(2);
    for (const getter of [App.GetUserEmail, App.GetUserName, App.GetAccessToken]) {
      expect(getter).toHaveBeenCalledTimes(4);
    }
    unmount();
    await advance(3000);
    expect(App.IsLoggedIn).toHaveBeenCalledTimes(2);
  });

  it('holds null until the first answers, then the answers, and follows a renewed token within a tick', async () => {
    signIn({ token: 'first', name: 'Pilot Two', email: 'two@example.test' });
    const { result } = renderSession();
    expect(result.current).toMatchObject({ isLoggedIn: undefined, userName: null, userEmail: null, accessToken: null });
    await settle();
    expect(result.current).toMatchObject({
      isLoggedIn: { Initialized: true, Logged: true },
      userName: 'Pilot Two',
      userEmail: 'two@example.test',
      accessToken: 'first',
    });
    App.GetAccessToken.mockResolvedValue('renewed');
    await advance(1000);
    expect(result.current.accessToken).toBe('renewed');
  });

  it('keeps the last values when calls reject', async () => {
    signIn({ token: 'kept' });
    const { result } = renderSession();
    await settle();
    App.IsLoggedIn.mockRejectedValue(new Error('gone'));
    App.GetAccessToken.mockRejectedValue(new Error('gone'));
    await advance(2000);
    expect(result.current.accessToken).toBe('kept');
    expect(result.current.isLoggedIn).toEqual({ Initialized: true, Logged: true });
  });

  it.each<[string, LoggedResponse | Error, boolean]>([
    ['no session record yet', { Initialized: false, Logged: false }, false],
    ['a session without claims', { Initialized: true, Logged: false }, true],
    ['a signed-in session', { Initialized: true, Logged: true }, false],
    ['a rejected call', new Error('no runtime'), false],
  ])('with %s navigates to the sign-in: %s', async (_case, answer, navigates) => {
    if (answer instanceof Error) App.IsLoggedIn.mockRejectedValue(answer);
    else App.IsLoggedIn.mockResolvedValue(answer);
    renderSession();
    expect(navigateTo).not.toHaveBeenCalled();
    await settle();
    await advance(3000);
    if (navigates) {
      // Once: navigating again while the sign-in page loads would restart it.
      expect(navigateTo).toHaveBeenCalledTimes(1);
      expect(navigateTo).toHaveBeenCalledWith(SIGN_IN);
    } else {
      expect(navigateTo).not.toHaveBeenCalled();
    }
  });

  it.each([
    ['en', 'en'],
    ['it-IT', 'it'],
    ['de', 'en'],
  ])('in %s passes the language %s with the sign-in and to the native half', async (language, resolved) => {
    await i18n.changeLanguage(language);
    App.IsLoggedIn.mockResolvedValue({ Initialized: true, Logged: false });
    renderSession();
    await advance(1000);
    expect(navigateTo).toHaveBeenCalledWith(`${SIGN_IN_URL}&lng=${resolved}`);
    expect(App.SetLanguage).toHaveBeenCalledWith(resolved);
    await act(() => i18n.changeLanguage('en'));
  });

  it('starts the sign-in once the session record appears', async () => {
    renderSession();
    await advance(2000);
    expect(navigateTo).not.toHaveBeenCalled();
    App.IsLoggedIn.mockResolvedValue({ Initialized: true, Logged: false });
    await advance(1000);
    expect(navigateTo).toHaveBeenCalledWith(SIGN_IN);
  });

  it('navigates to the address the native half gives, asking again while it has none', async () => {
    App.IsLoggedIn.mockImplementation(async () => ({ Initialized: true, Logged: false }));
    App.GetSignInURL.mockResolvedValueOnce('').mockRejectedValueOnce(new Error('busy')).mockResolvedValue(SIGN_IN_URL);
    renderSession();
    await settle();
    expect(navigateTo).not.toHaveBeenCalled();
    await advance(5000);
    // Asked until it had an address, then never again: the navigation is under way.
    expect(App.GetSignInURL).toHaveBeenCalledTimes(3);
    expect(navigateTo).toHaveBeenCalledTimes(1);
    expect(navigateTo).toHaveBeenCalledWith(SIGN_IN);
  });

  it('asks for the start-up error only until the session is there', async () => {
    App.GetSignInError.mockResolvedValue('oidc: discovery failed: unexpected status code: 503');
    const { result } = renderSession();
    await settle();
    expect(result.current.signInError).toBe('oidc: discovery failed: unexpected status code: 503');
    const first = App.GetSignInError.mock.calls.length;
    await advance(2000);
    const asked = App.GetSignInError.mock.calls.length;
    expect(asked).toBeGreaterThan(first);
    signIn();
    await advance(1000);
    expect(result.current.signInError).toBe('');
    await advance(3000);
    expect(App.GetSignInError.mock.calls.length).toBeLessThanOrEqual(asked + 1);
  });

  it('logs out, then reloads the page after the answer', async () => {
    signIn();
    let answer!: () => void;
    App.Logout.mockReturnValue(new Promise<void>((resolve) => (answer = resolve)));
    const { result } = renderSession();
    await settle();
    act(() => result.current.logout());
    await settle();
    expect(App.Logout).toHaveBeenCalledTimes(1);
    expect(reloadPage).not.toHaveBeenCalled();
    await act(async () => answer());
    expect(reloadPage).toHaveBeenCalledTimes(1);
  });

  it('retries SetOrganizationUUID once a second until it answers true', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    App.SetOrganizationUUID.mockResolvedValueOnce(false)
      .mockRejectedValueOnce(new Error('bridge busy'))
      .mockResolvedValueOnce(false)
      .mockResolvedValue(true);
    const { result } = renderSession();
    let finished = false;
    void result.current.setOrganization('org-1').then(() => (finished = true));
    await settle();
    expect(App.SetOrganizationUUID).toHaveBeenCalledTimes(1);
    await advance(1000);
    expect(App.SetOrganizationUUID).toHaveBeenCalledTimes(2);
    expect(error).toHaveBeenCalledTimes(1);
    await advance(1000);
    expect(finished).toBe(false);
    await advance(1000);
    expect(App.SetOrganizationUUID).toHaveBeenCalledTimes(4);
    expect(App.SetOrganizationUUID.mock.calls.every(([uuid]) => uuid === 'org-1')).toBe(true);
    expect(finished).toBe(true);
  });

  it('passes the empty string on like any identifier', async () => {
    const { result } = renderSession();
    await act(() => result.current.setOrganization(''));
    expect(App.SetOrganizationUUID).toHaveBeenCalledWith('');
  });

  it('polls once for every view that reads it: two readers, the calls of one', async () => {
    signIn({ token: 'shared' });
    function Reader({ name }: { name: string }) {
      return <p>{`${name}: ${useSession().accessToken}`}</p>;
    }
    const { unmount } = render(
      <SessionProvider>
        <Reader name="bar" />
        <Reader name="menu" />
      </SessionProvider>,
    );
    await settle();
    expect(App.IsLoggedIn).toHaveBeenCalledTimes(1);
    expect(App.GetAccessToken).toHaveBeenCalledTimes(2);
    await advance(1000);
    expect(App.IsLoggedIn).toHaveBeenCalledTimes(2);
    for (const getter of [App.GetUserEmail, App.GetUserName, App.GetAccessToken]) {
      expect(getter).toHaveBeenCalledTimes(4);
    }
    expect(screen.getByText('bar: shared')).toBeInTheDocument();
    expect(screen.getByText('menu: shared')).toBeInTheDocument();
    unmount();
    await advance(3000);
    expect(App.IsLoggedIn).toHaveBeenCalledTimes(2);
  });

  it('is read under its provider only', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useSession())).toThrow('useSession needs a SessionProvider above it');
  });
});
