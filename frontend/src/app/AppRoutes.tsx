import { Route, Routes } from 'react-router-dom';
import { JournalProvider } from '../features/journal/components/JournalProvider';
import { MainLayout } from './MainLayout';
import { UploadRoute } from './UploadRoute';

// The behaviour of the next major version of the router, taken now (it also keeps the console quiet).
export const ROUTER_FUTURE = { v7_startTransition: true, v7_relativeSplatPath: true } as const;

export function AppRoutes() {
  return (
    <Routes>
      <Route
        path="/"
        element={
          // Above the layout: its user menu forgets the history that the upload page lists.
          <JournalProvider>
            <MainLayout />
          </JournalProvider>
        }
      >
        <Route index element={<UploadRoute />} />
      </Route>
    </Routes>
  );
}
