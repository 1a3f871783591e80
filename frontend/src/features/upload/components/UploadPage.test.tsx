import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../../lib/i18n';
import { App, answerUploadsFrom, resetFakeNative, type UploadState } from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { UploadNotice } from './UploadNotice';
import { UploadPage } from './UploadPage';
import { UploadStatusProvider } from './UploadStatusProvider';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const native: UploadState = { uploading: false, total: 0, current: 0, failed: 0 };
const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

describe('UploadNotice', () => {
  it.each([
    ['success', 'CheckCircleIcon', 'MuiSvgIcon-colorSuccess'],
    ['error', 'ErrorIcon', 'MuiSvgIcon-colorError'],
  ] as const)('of type %s: ids, icon, focus on Close, and both buttons close it', async (type, icon, colour) => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    renderWithProviders(<UploadNotice open onClose={onClose} title="The title" message="The message" type={type} />);
    const dialog = screen.getByRole('dialog', { name: 'The title', description: 'The message' });
    expect(within(dialog).getByText('The title').closest('#notification-dialog-title')).not.toBeNull();
    expect(within(dialog).getByText('The message')).toHaveAttribute('id', 'notification-dialog-description');
    expect(within(dialog).getByTestId(icon)).toHaveClass(colour);
    expect(within(dialog).getByRole('button', { name: 'Close' })).toHaveFocus();
    await user.click(within(dialog).getByRole('button', { name: 'close' }));
    await user.click(within(dialog).getByRole('button', { name: 'Close' }));
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe('UploadPage', () => {
  beforeEach(async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    resetFakeNative();
    answerUploadsFrom(native);
    await i18n.changeLanguage('en');
  });
  afterEach(async () => {
    vi.useRealTimers();
    await i18n.changeLanguage('en');
  });

  async function uploadThatEnds(total: number, end: { current: number; failed?: number }) {
    renderWithProviders(
      <UploadStatusProvider>
        <UploadPage renderDroneDialog={() => null} />
      </UploadStatusProvider>,
    );
    await advance(100);
    expect(screen.getByText(i18n.t('dropZone.title'))).toBeInTheDocument();
    Object.assign(native, { uploading: true, total, current: 1 });
    await advance(1000);
    expect(screen.queryByText(i18n.t('dropZone.title'))).not.toBeInTheDocument();
    expect(screen.getByText(i18n.t('upload.title'))).toBeInTheDocument();
    Object.assign(native, { uploading: false, current: end.current, failed: end.failed ?? 0 });
    await advance(1000);
    expect(screen.getByText(i18n.t('dropZone.title'))).toBeInTheDocument();
    return screen.getByRole('dialog');
  }

  it.each<[string, string, number, { current: number; failed?: number }, string, string, string]>([
    ['en', 'completed', 10, { current: 10 }, 'Upload Completed', 'Successfully uploaded 10 files', 'CheckCircleIcon'],
    ['en', 'completed', 1, { current: 1 }, 'Upload Completed', 'Successfully uploaded 1 file', 'CheckCircleIcon'],
    ['en', 'interrupted', 10, { current: 7 }, 'Upload Error', 'Upload was interrupted: 7/10', 'ErrorIcon'],
    ['en', 'with failed files', 10, { current: 10, failed: 2 }, 'Upload Error', '2 of 10 files could not be uploaded', 'ErrorIcon'],
    ['it', 'completed', 3, { current: 3 }, 'Caricamento Completato', 'Caricati con successo 3 file', 'CheckCircleIcon'],
    ['it', 'interrupted', 10, { current: 7 }, 'Errore di Caricamento', 'Upload was interrupted: 7/10', 'ErrorIcon'],
    ['it', 'with failed files', 10, { current: 10, failed: 2 }, 'Errore di Caricamento', '2 di 10 file non sono stati caricati', 'ErrorIcon'],
  ])('in %s, an upload that ended %s', async (language, _case, total, end, title, message, icon) => {
    await i18n.changeLanguage(language);
    const dialog = await uploadThatEnds(total, end);
    expect(within(dialog).getByText(title)).toBeInTheDocument();
    expect(within(dialog).getByText(message)).toBeInTheDocument();
    expect(within(dialog).getByTestId(icon)).toBeInTheDocument();
  });

  it('closing the notice resets once and keeps its texts while it fades out', async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const dialog = await uploadThatEnds(10, { current: 10 });
    await user.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(App.Reset).toHaveBeenCalledTimes(1);
    // Still fading out: the success notice does not turn into an error notice.
    expect(within(dialog).getByText('Upload Completed')).toBeInTheDocument();
    expect(within(dialog).getByText('Successfully uploaded 10 files')).toBeInTheDocument();
    expect(within(dialog).queryByTestId('ErrorIcon')).not.toBeInTheDocument();
    await advance(1000);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(App.Reset).toHaveBeenCalledTimes(1);
  });
});
