import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { App, type LoggedResponse } from '../../../lib/native';
import { navigateTo, reloadPage } from '../../../lib/location';
import { SessionContext, type Session } from '../hooks/useSession';

export const POLL_INTERVAL_MS = 1000;

// A rejected poll keeps the last value; the next tick asks again.
const keepLastValue = () => {};

// A native half without the method, or one that fails, keeps its own language.
async function tellLanguage(code: string) {
  try {
    await App.SetLanguage(code);
  } catch {
    // nothing to do: the system locale stays
  }
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Follows the native sign-in state once a second for every useSession below it: one poller, however many
 * views read it.
 */
export function SessionProvider({ children }: { children: ReactNode }) {
  const { i18n } = useTranslation();
  const language = i18n.resolvedLanguage || 'en';
  // Read when the sign-in starts; a change of language alone must not poll again.
  const languageRef = useRef(language);
  languageRef.current = language;
  const [tick, setTick] = useState(0);
  const [isLoggedIn, setIsLoggedIn] = useState<LoggedResponse>();
  const [userEmail, setUserEmail] = useState<string | null>(null);
  const [userName, setUserName] = useState<string | null>(null);
  const [accessToken, setAccessToken] = useState<string | null>(null);
  const [signInError, setSignInError] = useState('');
  const [signInRetryMs, setSignInRetryMs] = useState(0);
  const [reconnecting, setReconnecting] = useState(false);
  // Navigating again every poll while the sign-in page loads would restart that navigation each time.
  const signInStarted = useRef(false);

  useEffect(() => {
    let count = 0;
    const timer = setInterval(() => {
      count += 1;
      setTick(count);
    }, POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    App.IsLoggedIn().then(setIsLoggedIn, keepLastValue);
  }, [tick]);

  // Only while the session is not there: the reason the native half is still trying to reach the service.
  const initialized = isLoggedIn?.Initialized === true;
  useEffect(() => {
    if (initialized) {
      setSignInError('');
      setSignInRetryMs(0);
    } else {
      App.GetSignInError().then(setSignInError, keepLastValue);
      App.GetSignInRetry().then(setSignInRetryMs, keepLastValue);
    }
  }, [tick, initialized]);

  const retrySignIn = useCallback(() => {
    setSignInRetryMs(0);
    App.RetrySignIn().catch((error: unknown) => console.error('Retrying the sign-in service failed', error));
  }, []);

  useEffect(() => {
    App.GetUserEmail().then(setUserEmail, keepLastValue);
    App.GetUserName().then(setUserName, keepLastValue);
    App.GetAccessToken().then(setAccessToken, keepLastValue);
    App.IsReconnecting().then(setReconnecting, keepLastValue);
    if (isLoggedIn?.Initialized && !isLoggedIn.Logged && !signInStarted.current) {
      signInStarted.current = true;
      // Only the native half knows the server's port and the ticket that lets these pages start a sign-in.
      App.GetSignInURL().then(
        (url) => {
          // With the pages' language, so that the callback server tells a failed sign-in in it.
          if (url) navigateTo(`${url}${url.includes('?') ? '&' : '?'}lng=${encodeURIComponent(languageRef.current)}`);
          else signInStarted.current = false;
        },
        () => {
          signInStarted.current = false;
        },
      );
    }
  }, [tick, isLoggedIn]);

  // The native half shows a few texts of its own (the machine kept awake, the sign-in failure page).
  useEffect(() => {
    void tellLanguage(language);
  }, [language]);

  const logout = useCallback(() => {
    App.Logout().then(reloadPage, (error: unknown) => console.error('Logout failed', error));
  }, []);

  const setOrganization = useCallback(async (uuid: string) => {
    for (;;) {
      try {
        if ((await App.SetOrganizationUUID(uuid)) === true) return;
      } catch (error) {
        console.error(error);
      }
      await wait(POLL_INTERVAL_MS);
    }
  }, []);

  const session = useMemo<Session>(
    () => ({
      isLoggedIn,
      userEmail,
      userName,
      accessToken,
      signInError,
      signInRetryMs,
      retrySignIn,
      reconnecting,
      logout,
      setOrganization,
    }),
    [isLoggedIn, userEmail, userName, accessToken, signInError, signInRetryMs, retrySignIn, reconnecting, logout, setOrganization],
  );
  return <SessionContext.Provider value={session}>{children}</SessionContext.Provider>;
}
