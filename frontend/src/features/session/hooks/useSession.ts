import { createContext, useContext } from 'react';
import type { LoggedResponse } from '../../../lib/native';

export interface Session {
  isLoggedIn?: LoggedResponse;
  userEmail: string | null;
  userName: string | null;
  accessToken: string | null;
  /** Why the sign-in service cannot be reached yet (native text); '' once it can (or before the first answer). */
  signInError: string;
  /** Milliseconds until the native half tries the sign-in service again; 0 while no try is planned. */
  signInRetryMs: number;
  /** Tries the sign-in service at once. */
  retrySignIn: () => void;
  /** True while the session stays but its token cannot be renewed for now. */
  reconnecting: boolean;
  logout: () => void;
  setOrganization: (uuid: string) => Promise<void>;
}

export const SessionContext = createContext<Session | null>(null);

/** The native sign-in state as the SessionProvider above follows it; every caller shares that one poller. */
export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw new Error('useSession needs a SessionProvider above it');
  return session;
}
