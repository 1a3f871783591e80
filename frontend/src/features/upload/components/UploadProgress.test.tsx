import { act, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../../lib/i18n';
import { App, resetFakeNative } from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { remainingSeconds, remainingTimeText, uploadPercentage } from '../lib/remainingTime';
import { UploadProgress } from './UploadProgress';
import { UploadStatusProvider } from './UploadStatusProvider';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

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

describe('UploadProgress', () => {
  beforeEach(async () => {
    vi.useFakeTimers();
    resetFakeNative();
    App.IsUploading.mockResolvedValue(true);
    await i18n.changeLanguage('en');
  });
  afterEach(() => vi.useRealTimers());

  it('3 of 8 files after 30 seconds in view: 38 % and 50 seconds to go', async () => {
    App.TotalMedia.mockResolvedValue(8);
    App.CurrentMedia.mockResolvedValue(0);
    renderProgress();
    await advance(0);
    expect(screen.getByText('Uploading Media')).toHaveClass('MuiTypography-h6');
    expect(screen.getByText('Total Media: 8')).toBeInTheDocument();
    expect(screen.getByText('0 of 8 files uploaded')).toBeInTheDocument();
    expect(screen.getByText('0%')).toBeInTheDocument();
    expect(screen.getByText('Estimated time remaining: …')).toBeInTheDocument();

    App.CurrentMedia.mockResolvedValue(3);
    await advance(30000);
    expect(screen.getByText('3 of 8 files uploaded')).toBeInTheDocument();
    expect(screen.getByText('38%')).toBeInTheDocument();
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '38');
    expect(screen.getByText('Estimated time remaining: 50 second(s)')).toBeInTheDocument();
    expect(document.body.textContent).not.toMatch(/NaN|Infinity/);
  });

  it('shows no NaN or Infinity while the scan still counts the files', async () => {
    renderProgress();
    await advance(0);
    await advance(3000);
    expect(screen.getByText('0%')).toBeInTheDocument();
    expect(screen.getByText('Total Media: 0')).toBeInTheDocument();
    expect(document.body.textContent).not.toMatch(/NaN|Infinity/);
  });
});
