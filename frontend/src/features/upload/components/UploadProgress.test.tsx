import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../../lib/i18n';
import { App, answerRunsFrom, makeRun, resetFakeNative, type NativeRuns } from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { remainingSeconds, remainingTimeText, uploadPercentage } from '../lib/remainingTime';
import { addSample, bytesPerSecond, remainingSecondsFromBytes, type ByteSample } from '../lib/transferRate';
import { UploadProgress } from './UploadProgress';
import { UploadStatusProvider } from './UploadStatusProvider';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
const native: NativeRuns = { run: null, outcomes: {} };
const MB = 1_000_000;

const renderProgress = () =>
  renderWithProviders(
    <UploadStatusProvider>
      <UploadProgress />
    </UploadStatusProvider>,
  );

describe('remaining time', () => {
  it.each<[number, string, string]>([
    [3725, '1 hour(s) 2 minute(s)', '1 ora/e 2 minuto/i'],
    [3600, '1 hour(s) 0 minute(s)', '1 ora/e 0 minuto/i'],
    [125, '2 minute(s)', '2 minuto/i'],
    [60, '1 minute(s)', '1 minuto/i'],
    [59.6, '60 second(s)', '60 secondo/i'],
    [59.4, '59 second(s)', '59 secondo/i'],
    [0, '0 second(s)', '0 secondo/i'],
  ])('%d seconds read "%s" / "%s"', (seconds, en, it_) => {
    expect(remainingTimeText(seconds, i18n.getFixedT('en'))).toBe(en);
    expect(remainingTimeText(seconds, i18n.getFixedT('it'))).toBe(it_);
  });

  it('averages the finished files since the view appeared, and has no estimate before the first one', () => {
    expect(remainingSeconds(30000, 3, 8)).toBe(50);
    expect(remainingSeconds(0, 0, 8)).toBeNull();
    expect(remainingSeconds(5000, 0, 8)).toBeNull();
    // A second run beside the first can raise the finished count past the total.
    expect(remainingSeconds(5000, 9, 8)).toBe(0);
  });

  it.each([
    [3, 8, 37.5],
    [0, 0, 0],
    [0, 8, 0],
    [8, 8, 100],
    [9, 8, 100],
  ])('%d of %d files is %d %%', (uploaded, total, percent) => {
    expect(uploadPercentage(uploaded, total)).toBe(percent);
  });
});

describe('transfer rate', () => {
  const samples = (...pairs: [number, number][]): ByteSample[] => pairs.map(([at, sentBytes]) => ({ at, sentBytes }));
  const fold = (list: ByteSample[], windowMs?: number) =>
    list.reduce<ByteSample[]>((kept, sample) => addSample(kept, sample, windowMs), []);

  it.each<[string, ByteSample[], number | null]>([
    ['no reading', [], null],
    ['one reading', samples([0, 0]), null],
    ['two readings at one time', samples([1000, 0], [1000, 5 * MB]), null],
    ['a steady 2 MB/s', samples([0, 0], [1000, 2 * MB], [2000, 4 * MB]), 2 * MB],
    ['a stall', samples([0, 4 * MB], [1000, 4 * MB]), 0],
    // Only the last 10 s count: 1 MB/s at first, then 3 MB/s.
    ['a change of speed, averaged over the window', samples(...Array.from({ length: 21 }, (_, s): [number, number] => [s * 1000, (s <= 10 ? s : 10 + 3 * (s - 10)) * MB])), 3 * MB],
    ['a counter that went down (another run)', samples([0, 0], [1000, 8 * MB], [2000, 1 * MB], [3000, 3 * MB]), 2 * MB],
  ])('%s', (_case, readings, rate) => {
    expect(bytesPerSecond(fold(readings))).toBe(rate);
  });

  it('keeps only the readings the window needs, and one at or before its start', () => {
    const kept = fold(samples([0, 0], [4000, 1], [8000, 2], [12000, 3], [16000, 4]), 10_000);
    expect(kept.map((sample) => sample.at)).toEqual([4000, 8000, 12000, 16000]);
  });

  it.each<[number, number, number | null, number | null]>([
    [20 * MB, 100 * MB, 2 * MB, 40],
    [100 * MB, 100 * MB, 2 * MB, 0],
    [20 * MB, 100 * MB, 0, null],
    [20 * MB, 100 * MB, null, null],
    [0, 0, 2 * MB, null],
  ])('%d of %d bytes at %s B/s leaves %s seconds', (sent, total, rate, seconds) => {
    expect(remainingSecondsFromBytes(sent, total, rate)).toBe(seconds);
  });
});

describe('UploadProgress', () => {
  beforeEach(async () => {
    vi.useFakeTimers();
    resetFakeNative();
    answerRunsFrom(native);
    await i18n.changeLanguage('en');
  });
  afterEach(async () => {
    vi.useRealTimers();
    await i18n.changeLanguage('en');
  });

  it('3 of 8 files after 30 seconds in view, with no byte counts: 38 % and 50 seconds to go', async () => {
    native.run = makeRun({ total: 8, current: 0 });
    renderProgress();
    await advance(0);
    expect(screen.getByText('Uploading Media')).toHaveClass('MuiTypography-h6');
    expect(screen.getByText('Total Media: 8')).toBeInTheDocument();
    expect(screen.getByText('0 of 8 files uploaded')).toBeInTheDocument();
    expect(screen.getByText('0%')).toBeInTheDocument();
    expect(screen.getByText('Estimated time remaining: …')).toBeInTheDocument();

    native.run = makeRun({ total: 8, current: 3 });
    await advance(30000);
    expect(screen.getByText('3 of 8 files uploaded')).toBeInTheDocument();
    expect(screen.getByText('38%')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '38');
    expect(screen.getByText('Estimated time remaining: 50 second(s)')).toBeInTheDocument();
    expect(document.body.textContent).not.toMatch(/NaN|Infinity|MB/);
  });

  it('shows no NaN or Infinity while the scan still counts the files', async () => {
    native.run = makeRun({ state: 'scanning' });
    renderProgress();
    await advance(0);
    await advance(3000);
    expect(screen.getByText('0%')).toBeInTheDocument();
    expect(screen.getByText('Total Media: 0')).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Looking for images…');
    expect(document.body.textContent).not.toMatch(/NaN|Infinity/);
  });

  it.each([
    ['en', '12.0 of 600.0 MB sent · 4.0 MB/s', 'Estimated time remaining: 2 minute(s)', '32.0 of 600.0 MB sent · 4.0 MB/s'],
    ['it', '12,0 di 600,0 MB inviati · 4,0 MB/s', 'Tempo rimanente stimato: 2 minuto/i', '32,0 di 600,0 MB inviati · 4,0 MB/s'],
  ])('in %s, speed and time to go come from the bytes, whatever the file counts say', async (language, early, estimate, later) => {
    await i18n.changeLanguage(language);
    // 4 MB/s for 600 MB: the first file is still on its way, so the file counts know nothing yet.
    native.run = makeRun({ total: 10, current: 0, totalBytes: 600 * MB, sentBytes: 0 });
    renderProgress();
    await advance(0);
    for (let second = 1; second <= 3; second += 1) {
      native.run = makeRun({ total: 10, current: 0, totalBytes: 600 * MB, sentBytes: 4 * MB * second });
      await advance(1000);
    }
    expect(screen.getByText(early)).toBeInTheDocument();
    // (600 - 12) MB at 4 MB/s is 147 s.
    expect(screen.getByRole('status')).toHaveTextContent(estimate);
    for (let second = 4; second <= 8; second += 1) {
      native.run = makeRun({ total: 10, current: 1, totalBytes: 600 * MB, sentBytes: 4 * MB * second });
      await advance(1000);
    }
    expect(screen.getByText(later)).toBeInTheDocument();
  });

  it.each([
    ['en', 'Waiting for the network…'],
    ['it', 'In attesa della rete…'],
  ])('in %s, a run waiting for the network says so instead of a speed, and starts the average over after', async (language, waiting) => {
    await i18n.changeLanguage(language);
    native.run = makeRun({ total: 4, current: 1, totalBytes: 40 * MB, sentBytes: 0 });
    renderProgress();
    await advance(0);
    native.run = makeRun({ total: 4, current: 1, totalBytes: 40 * MB, sentBytes: 10 * MB });
    await advance(1000);
    expect(screen.getByText(/MB\/s/)).toBeInTheDocument();
    native.run = makeRun({ state: 'paused', total: 4, current: 1, totalBytes: 40 * MB, sentBytes: 10 * MB });
    await advance(1000);
    await advance(1000);
    expect(screen.getByRole('status')).toHaveTextContent(waiting);
    expect(screen.queryByText(/MB\/s/)).not.toBeInTheDocument();
    // Back on line: one reading is no speed yet, so the wait is not averaged in.
    native.run = makeRun({ total: 4, current: 1, totalBytes: 40 * MB, sentBytes: 12 * MB });
    await advance(1000);
    expect(screen.queryByText(/MB\/s/)).not.toBeInTheDocument();
    native.run = makeRun({ total: 4, current: 1, totalBytes: 40 * MB, sentBytes: 14 * MB });
    await advance(1000);
    expect(screen.getByText(/2[.,]0 MB\/s/)).toBeInTheDocument();
  });

  it.each([
    ['en', 'Cancel', 'Cancel the upload?', 'Keep uploading', 'Cancel upload'],
    ['it', 'Annulla', 'Annullare il caricamento?', 'Continua il caricamento', 'Annulla caricamento'],
  ])('in %s, Cancel asks first and cancels the run by its id only when confirmed', async (language, cancel, title, stay, confirm) => {
    await i18n.changeLanguage(language);
    vi.useRealTimers();
    const user = userEvent.setup();
    native.run = makeRun({ id: 'r-9', total: 4, current: 1 });
    renderProgress();
    await screen.findByText(i18n.t('upload.progress', { uploaded: 1, total: 4 }));

    await user.click(screen.getByRole('button', { name: cancel }));
    let dialog = screen.getByRole('dialog', { name: title });
    expect(within(dialog).getByText(i18n.t('upload.cancelConfirmMessage'))).toBeInTheDocument();
    expect(within(dialog).getByRole('button', { name: stay })).toHaveFocus();
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(App.CancelRun).not.toHaveBeenCalled();

    await user.click(screen.getByRole('button', { name: cancel }));
    dialog = screen.getByRole('dialog', { name: title });
    await user.click(within(dialog).getByRole('button', { name: confirm }));
    expect(App.CancelRun).toHaveBeenCalledTimes(1);
    expect(App.CancelRun).toHaveBeenCalledWith('r-9');
  });
});
