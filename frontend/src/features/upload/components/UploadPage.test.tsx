import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../../lib/i18n';
import {
  App,
  CLOSE_REQUESTED,
  answerRunsFrom,
  eventsOn,
  makeOutcome,
  makeRun,
  resetFakeNative,
  type NativeRuns,
  type Run,
  type RunOutcome,
} from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { UploadNotice } from './UploadNotice';
import { UploadPage } from './UploadPage';
import { UploadStatusProvider } from './UploadStatusProvider';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const native: NativeRuns = { run: null, outcomes: {} };
const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

const FAILED = [
  { path: 'north/DJI_0001.JPG', step: 'PUT', cause: 'unexpected status code: 403', code: 'status', status: 403 },
  { path: 'south/DJI_0101.JPG', step: 'create', cause: 'connection refused', code: 'no-reply', status: 0 },
];
const EMPTY = [
  { path: 'a.jpg', reason: 'empty' },
  { path: 'b.jpg', reason: 'empty' },
  { path: 'c/d.jpg', reason: 'empty' },
];
const SKIPPED = [
  { path: 'north/empty.jpg', reason: 'empty' },
  { path: 'south/pipe.jpg', reason: 'unsupported' },
  { path: 'locked', reason: 'unreadable' },
];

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
    answerRunsFrom(native);
    sessionStorage.clear();
    await i18n.changeLanguage('en');
  });
  afterEach(async () => {
    vi.useRealTimers();
    await i18n.changeLanguage('en');
  });

  const renderPage = () =>
    renderWithProviders(
      <UploadStatusProvider>
        <UploadPage renderDroneDialog={() => null} />
      </UploadStatusProvider>,
    );

  /** Shows the progress of run r-1, then ends it as `run` and `outcome` say; answers the notice. */
  async function runThatEnds(run: Partial<Run>, outcome: Partial<RunOutcome> = {}) {
    renderPage();
    await advance(100);
    expect(screen.getByText(i18n.t('dropZone.title'))).toBeInTheDocument();
    native.run = makeRun({ id: 'r-1', total: 10, current: 1 });
    await advance(1000);
    expect(screen.queryByText(i18n.t('dropZone.title'))).not.toBeInTheDocument();
    expect(screen.getByText(i18n.t('upload.title'))).toBeInTheDocument();
    native.run = makeRun({ id: 'r-1', total: 10, current: 10, state: 'finished', ...run });
    native.outcomes['r-1'] = makeOutcome({ id: 'r-1', total: 10, state: native.run.state, ...outcome });
    await advance(1000);
    if (native.run.state !== 'failed') expect(screen.getByText(i18n.t('dropZone.title'))).toBeInTheDocument();
    return screen.getByRole('dialog');
  }

  // Every end a run can have, in both languages: title, message and icon of its notice.
  it.each<[string, string, Partial<Run>, Partial<RunOutcome>, string, string, string]>([
    ['en', 'completed', {}, { uploaded: 10 }, 'Upload Completed', 'Successfully uploaded 10 files', 'CheckCircleIcon'],
    ['en', 'completed with one file', { total: 1, current: 1 }, { total: 1, uploaded: 1 }, 'Upload Completed', 'Successfully uploaded 1 file', 'CheckCircleIcon'],
    ['en', 'short of files', { current: 7 }, { uploaded: 7 }, 'Upload Error', 'Upload was interrupted: 7/10', 'ErrorIcon'],
    ['en', 'with failed files', { failed: 2 }, { uploaded: 8, failed: FAILED }, 'Upload Error', '2 of 10 files could not be uploaded', 'ErrorIcon'],
    ['en', 'cancelled', { state: 'cancelled', current: 4 }, { state: 'cancelled', uploaded: 4, notUploaded: 6 }, 'Upload Cancelled', 'Upload cancelled: 4 of 10 files uploaded', 'ErrorIcon'],
    ['en', 'not started: not a folder', { state: 'failed', reason: 'not-a-folder' }, {}, 'Upload Not Started', 'What you dropped or chose is not a folder.', 'ErrorIcon'],
    ['en', 'not started: unreadable', { state: 'failed', reason: 'unreadable' }, {}, 'Upload Not Started', 'The folder cannot be read.', 'ErrorIcon'],
    ['en', 'not started: no images', { state: 'failed', reason: 'no-images' }, {}, 'Upload Not Started', 'The folder holds no images to upload.', 'ErrorIcon'],
    ['en', 'not started: signed out', { state: 'failed', reason: 'not-signed-in' }, {}, 'Upload Not Started', 'You are not signed in.', 'ErrorIcon'],
    ['en', 'not started: other', { state: 'failed', reason: 'other', detail: 'scan failed: EIO' }, {}, 'Upload Not Started', 'The upload could not start.', 'ErrorIcon'],
    ['en', 'not started: folder missing', { state: 'failed', reason: 'folder-missing', detail: '/data/survey' }, {}, 'Upload Not Started', 'The folder of the upload is missing. It was moved or renamed.', 'ErrorIcon'],
    ['en', 'with every file empty', { skipped: 3 }, { total: 3, uploaded: 0, skipped: EMPTY }, 'Nothing Uploaded', 'No files were uploaded: all 3 were empty', 'WarningIcon'],
    ['en', 'with its one file empty', { total: 1, current: 1, skipped: 1 }, { total: 1, uploaded: 0, skipped: EMPTY.slice(0, 1) }, 'Nothing Uploaded', 'No files were uploaded: the file was empty', 'WarningIcon'],
    ['en', 'with every file skipped', { skipped: 3 }, { total: 3, uploaded: 0, skipped: SKIPPED }, 'Nothing Uploaded', 'No files were uploaded: 3 files were skipped', 'WarningIcon'],
    ['en', 'not started: a code unknown here', { state: 'failed', reason: 'disk-full' }, {}, 'Upload Not Started', 'The upload could not start.', 'ErrorIcon'],
    ['it', 'completed', { total: 3, current: 3 }, { total: 3, uploaded: 3 }, 'Caricamento Completato', 'Caricati con successo 3 file', 'CheckCircleIcon'],
    ['it', 'short of files', { current: 7 }, { uploaded: 7 }, 'Errore di Caricamento', 'Upload was interrupted: 7/10', 'ErrorIcon'],
    ['it', 'with failed files', { failed: 2 }, { uploaded: 8, failed: FAILED }, 'Errore di Caricamento', '2 di 10 file non sono stati caricati', 'ErrorIcon'],
    ['it', 'cancelled', { state: 'cancelled', current: 4 }, { state: 'cancelled', uploaded: 4, notUploaded: 6 }, 'Caricamento Annullato', 'Caricamento annullato: 4 di 10 file caricati', 'ErrorIcon'],
    ['it', 'not started: not a folder', { state: 'failed', reason: 'not-a-folder' }, {}, 'Caricamento Non Avviato', 'Ciò che hai trascinato o scelto non è una cartella.', 'ErrorIcon'],
    ['it', 'not started: unreadable', { state: 'failed', reason: 'unreadable' }, {}, 'Caricamento Non Avviato', 'Impossibile leggere la cartella.', 'ErrorIcon'],
    ['it', 'not started: no images', { state: 'failed', reason: 'no-images' }, {}, 'Caricamento Non Avviato', 'La cartella non contiene immagini da caricare.', 'ErrorIcon'],
    ['it', 'not started: signed out', { state: 'failed', reason: 'not-signed-in' }, {}, 'Caricamento Non Avviato', "Non hai effettuato l'accesso.", 'ErrorIcon'],
    ['it', 'not started: other', { state: 'failed', reason: 'other', detail: 'scan failed: EIO' }, {}, 'Caricamento Non Avviato', 'Impossibile avviare il caricamento.', 'ErrorIcon'],
    ['it', 'with every file empty', { skipped: 3 }, { total: 3, uploaded: 0, skipped: EMPTY }, 'Nessun File Caricato', 'Nessun file è stato caricato: tutti i 3 file erano vuoti', 'WarningIcon'],
    ['it', 'with every file skipped', { skipped: 3 }, { total: 3, uploaded: 0, skipped: SKIPPED }, 'Nessun File Caricato', 'Nessun file è stato caricato: 3 file sono stati saltati', 'WarningIcon'],
  ])('in %s, a run that ended %s', async (language, _case, run, outcome, title, message, icon) => {
    await i18n.changeLanguage(language);
    const dialog = await runThatEnds(run, outcome);
    expect(within(dialog).getByText(title)).toBeInTheDocument();
    expect(within(dialog).getByText(message)).toBeInTheDocument();
    expect(within(dialog).getByTestId(icon)).toBeInTheDocument();
  });

  it.each([
    ['en', 'The upload could not start.', 'Details', 'Hide details'],
    ['it', 'Impossibile avviare il caricamento.', 'Dettagli', 'Nascondi dettagli'],
  ])('in %s, a notice of a run that did not start keeps the native detail behind %j', async (language, message, show, hide) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const dialog = await runThatEnds({ state: 'failed', reason: 'other', detail: 'scan failed: EIO' });
    expect(within(dialog).getByText(message)).toBeInTheDocument();
    expect(dialog).not.toHaveTextContent('EIO');
    await user.click(within(dialog).getByRole('button', { name: show }));
    expect(within(dialog).getByText('scan failed: EIO')).toBeInTheDocument();
    expect(within(dialog).getByRole('button', { name: hide })).toHaveAttribute('aria-expanded', 'true');
  });

  it.each([
    ['en', 'Upload Error', 'Files that could not be uploaded', ['Sending the file: the service refused it (error 403)', 'Registering the file: the service did not answer, after several tries'], 'Copy list', 'Copied', 'Retry failed files', 'Details'],
    ['it', 'Errore di Caricamento', 'File non caricati', ['Invio del file: il servizio lo ha rifiutato (errore 403)', 'Registrazione del file: il servizio non ha risposto, dopo vari tentativi'], 'Copia elenco', 'Copiato', 'Riprova i file non caricati', 'Dettagli'],
  ])('in %s, the error notice lists the failed files with their causes, copies them and retries them', async (language, _title, list, causes, copy, copied, retry, details) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const dialog = await runThatEnds({ failed: 2 }, { uploaded: 8, failed: FAILED });
    const files = within(dialog).getByRole('list', { name: list });
    // In the pilot's language; the native causes only behind the details.
    expect(within(files).getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      `north/DJI_0001.JPG${causes[0]}`,
      `south/DJI_0101.JPG${causes[1]}`,
    ]);
    expect(dialog).not.toHaveTextContent('unexpected status code');
    await user.click(within(dialog).getByRole('button', { name: details }));
    // (whitespace, tabs included, reads as single blanks here)
    expect(dialog).toHaveTextContent('north/DJI_0001.JPG PUT unexpected status code: 403');
    await user.click(within(dialog).getByRole('button', { name: copy }));
    expect(writeText).toHaveBeenCalledWith(
      'north/DJI_0001.JPG\tPUT\tunexpected status code: 403\nsouth/DJI_0101.JPG\tcreate\tconnection refused',
    );
    expect(within(dialog).getByRole('button', { name: copied })).toBeInTheDocument();

    App.RetryRun.mockImplementationOnce(async () => {
      native.run = makeRun({ id: 'r-2', total: 2 });
      return 'r-2';
    });
    await user.click(within(dialog).getByRole('button', { name: retry }));
    expect(App.RetryRun).toHaveBeenCalledWith('r-1');
    await advance(1000);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.getByText(i18n.t('upload.title'))).toBeInTheDocument();
    // The old run's notice went with the retry: nothing to reset.
    expect(App.ResetRun).not.toHaveBeenCalled();
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  it('says so when a retry is refused, and keeps the notice', async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const dialog = await runThatEnds({ state: 'cancelled', current: 4 }, { state: 'cancelled', uploaded: 4, notUploaded: 6 });
    App.RetryRun.mockResolvedValueOnce('');
    await user.click(within(dialog).getByRole('button', { name: 'Retry' }));
    expect(App.RetryRun).toHaveBeenCalledWith('r-1');
    expect(within(dialog).getByRole('alert')).toHaveTextContent('The upload could not start again: another upload is under way.');
    expect(within(dialog).getByRole('button', { name: 'Retry' })).toBeEnabled();
  });

  it.each([
    ['completed', {}, { uploaded: 10 }, false],
    ['not started', { state: 'failed', reason: 'no-images' }, {}, false],
    ['cancelled with every file up', { state: 'cancelled' }, { state: 'cancelled', uploaded: 10 }, false],
    ['cancelled short of files', { state: 'cancelled', current: 3 }, { state: 'cancelled', uploaded: 3, notUploaded: 7 }, true],
  ] as const)('offers a retry only for what is left undone: %s', async (_case, run, outcome, offered) => {
    const dialog = await runThatEnds(run, outcome);
    expect(within(dialog).queryByRole('button', { name: /retry/i }) !== null).toBe(offered);
  });

  it.each([
    ['en', '3 files skipped', 'Details', 'Hide details', ['empty file', 'not a file that can be uploaded', 'cannot be read']],
    ['it', '3 file saltati', 'Dettagli', 'Nascondi dettagli', ['file vuoto', 'non è un file che si possa caricare', 'illeggibile']],
  ])('in %s, a success with skipped files tells how many, and the link lists them with the reasons', async (language, count, show, hide, reasons) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const dialog = await runThatEnds({ skipped: 3 }, { uploaded: 7, skipped: SKIPPED });
    expect(within(dialog).getByTestId('CheckCircleIcon')).toBeInTheDocument();
    expect(within(dialog).getByText(i18n.t('upload.completedMessage', { count: 7 }))).toBeInTheDocument();
    expect(within(dialog).getByText(count, { exact: false })).toBeInTheDocument();
    expect(within(dialog).queryByRole('list')).not.toBeInTheDocument();
    await user.click(within(dialog).getByRole('button', { name: show }));
    const list = within(dialog).getByRole('list', { name: count });
    expect(within(list).getAllByRole('listitem').map((item) => item.textContent)).toEqual(
      SKIPPED.map((file, index) => `${file.path}${reasons[index]}`),
    );
    expect(within(dialog).getByRole('button', { name: hide })).toHaveAttribute('aria-expanded', 'true');
  });

  it.each<[string, Partial<Run>, Partial<RunOutcome>, string, string | null]>([
    ['en', { skipped: 3, alreadyUploaded: 3 }, { uploaded: 7, alreadyUploaded: 3 }, 'Successfully uploaded 7 files', '3 files already uploaded were skipped'],
    ['en', { skipped: 1, alreadyUploaded: 1 }, { uploaded: 9, alreadyUploaded: 1 }, 'Successfully uploaded 9 files', '1 file already uploaded was skipped'],
    ['en', { skipped: 10, alreadyUploaded: 10 }, { uploaded: 0, alreadyUploaded: 10 }, 'All 10 files were already uploaded.', null],
    ['en', { total: 1, current: 1, skipped: 1, alreadyUploaded: 1 }, { total: 1, uploaded: 0, alreadyUploaded: 1 }, 'The file was already uploaded.', null],
    ['it', { skipped: 3, alreadyUploaded: 3 }, { uploaded: 7, alreadyUploaded: 3 }, 'Caricati con successo 7 file', '3 file già caricati sono stati saltati'],
    ['it', { skipped: 1, alreadyUploaded: 1 }, { uploaded: 9, alreadyUploaded: 1 }, 'Caricati con successo 9 file', '1 file già caricato è stato saltato'],
    ['it', { skipped: 10, alreadyUploaded: 10 }, { uploaded: 0, alreadyUploaded: 10 }, 'Tutti i 10 file erano già stati caricati.', null],
  ])('in %s, a success tells how many files had already arrived: %j', async (language, run, outcome, message, line) => {
    await i18n.changeLanguage(language);
    const dialog = await runThatEnds(run, outcome);
    expect(within(dialog).getByTestId('CheckCircleIcon')).toBeInTheDocument();
    expect(within(dialog).getByText(message)).toBeInTheDocument();
    if (line) expect(within(dialog).getByText(line)).toBeInTheDocument();
    // Files that already arrived are not among the skipped ones with a reason.
    expect(within(dialog).queryByRole('button', { name: i18n.t('upload.showDetails') })).not.toBeInTheDocument();
    expect(within(dialog).queryByRole('button', { name: /retry/i })).not.toBeInTheDocument();
  });

  it.each([
    ['en', 'This upload cannot be resumed if it is interrupted.'],
    ['it', 'Questo caricamento non potrà essere ripreso se viene interrotto.'],
  ])('in %s, warns once per run that cannot be recorded that it cannot be resumed', async (language, text) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    native.run = makeRun({ id: 'r-1', total: 10, current: 1, resumable: false });
    renderPage();
    await advance(1000);
    const notice = screen.getByRole('alert');
    expect(notice).toHaveTextContent(text);
    await user.click(within(notice).getByRole('button'));
    native.run = makeRun({ id: 'r-1', total: 10, current: 5, resumable: false });
    await advance(2000);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    // The next run that cannot be recorded is warned about again; one that can is not.
    native.run = makeRun({ id: 'r-2', total: 10, current: 1 });
    await advance(1000);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    native.run = makeRun({ id: 'r-3', total: 10, current: 1, resumable: false });
    await advance(1000);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
  });

  it('closing the notice resets its run once and keeps its texts while it fades out', async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const dialog = await runThatEnds({}, { uploaded: 10 });
    await user.click(within(dialog).getByRole('button', { name: 'Close' }));
    await user.keyboard('{Escape}');
    expect(App.ResetRun).toHaveBeenCalledTimes(1);
    expect(App.ResetRun).toHaveBeenCalledWith('r-1');
    expect(within(dialog).getByText('Upload Completed')).toBeInTheDocument();
    expect(within(dialog).getByText('Successfully uploaded 10 files')).toBeInTheDocument();
    expect(within(dialog).queryByTestId('ErrorIcon')).not.toBeInTheDocument();
    await advance(1000);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(App.ResetRun).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['en', 'upload-in-progress', 'An upload is under way: the folder was not taken. Drop or choose it again when this upload has ended.'],
    ['en', 'queue-full', 'The folder was not taken.'],
    ['it', 'upload-in-progress', 'È in corso un caricamento: la cartella non è stata presa. Trascinala o sceglila di nuovo al termine di questo caricamento.'],
    ['it', 'queue-full', 'La cartella non è stata presa.'],
  ])('in %s, a hand-off refused for %s shows a notice over the running upload', async (language, code, text) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    native.run = makeRun({ total: 10, current: 2 });
    renderPage();
    await advance(1000);
    native.run = makeRun({ total: 10, current: 3, refusals: 1, lastRefusal: code });
    await advance(1000);
    const notice = screen.getByRole('alert');
    expect(notice).toHaveTextContent(text);
    expect(screen.getByText(i18n.t('upload.title'))).toBeInTheDocument();
    await user.click(within(notice).getByRole('button'));
    await advance(1000);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it.each([
    ['en', 'Upload under way', 'An upload is under way. Cancel it and quit?', 'Keep uploading', 'Cancel and quit'],
    ['it', 'Caricamento in corso', 'È in corso un caricamento. Annullarlo e uscire?', 'Continua il caricamento', 'Annulla ed esci'],
  ])('in %s, closing the window during a run asks first, and quits only when confirmed', async (language, title, message, stay, quit) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    native.run = makeRun({ total: 10, current: 2 });
    renderPage();
    await advance(1000);
    const closeRequested = () => {
      const call = eventsOn.mock.calls.filter(([name]) => name === CLOSE_REQUESTED).at(-1);
      if (!call) throw new Error('no close-requested listener');
      act(() => call[1]());
    };

    closeRequested();
    let dialog = screen.getByRole('dialog', { name: title, description: message });
    expect(within(dialog).getByRole('button', { name: stay })).toHaveFocus();
    await user.click(within(dialog).getByRole('button', { name: stay }));
    await advance(1000);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(App.Quit).not.toHaveBeenCalled();

    closeRequested();
    dialog = screen.getByRole('dialog', { name: title });
    await user.click(within(dialog).getByRole('button', { name: quit }));
    expect(App.Quit).toHaveBeenCalledTimes(1);
    expect(App.CancelRun).not.toHaveBeenCalled();
  });

  it('stops listening for the close request when the page goes', () => {
    const remove = vi.fn();
    eventsOn.mockReturnValue(remove);
    const { unmount } = renderPage();
    expect(eventsOn).toHaveBeenCalledWith(CLOSE_REQUESTED, expect.any(Function));
    unmount();
    expect(remove).toHaveBeenCalled();
  });
});
