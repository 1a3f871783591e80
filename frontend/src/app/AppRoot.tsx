import { SessionProvider } from '../features/session/components/SessionProvider';
import { AppContent } from './AppContent';

/** The root of the pages: the one session poller, and under it everything that reads the session. */
export function AppRoot() {
  return (
    <SessionProvider>
      <AppContent />
    </SessionProvider>
  );
}
