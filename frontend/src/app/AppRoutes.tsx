import { Route, Routes } from 'react-router-dom';
import { MainLayout } from './MainLayout';
import { UploadPage } from '../features/upload/components/UploadPage';

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<MainLayout />}>
        <Route index element={<UploadPage />} />
      </Route>
    </Routes>
  );
}
