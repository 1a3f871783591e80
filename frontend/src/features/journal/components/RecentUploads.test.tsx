import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../../lib/i18n';
import { App, makeHistoryEntry, resetFakeNative, type HistoryEntry, type JournalStatus } from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { useJournal } from '../hooks/useJournal';
import { JournalProvider } from './JournalProvider';
import { JournalStatusNotice } from './JournalStatusNotice';
import { RecentUploads } from './RecentUploads';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const DRONE = 'dddddddd-0000-4000-8000-000000000001';
const ORG = 'oooooooo-0000-4000-8000-000000000001';
const STRANGER = '99999999-0000-4000-8000-000000000009';
const NAMES: Record<string, string> = { [DRONE]: 'Kestrel A1', [ORG]: 'Survey Co' };
const name = (uuid: string) => NAMES[uuid];

let history: HistoryEntry[] = [];

function renderList() {
  return renderWithProviders(
    <JournalProvider>
      <JournalStatusNotice />
      <RecentUploads droneName={name} organizationName={name} />
    </JournalProvider>,
  );
}

const rows = () => within(screen.getByRole('list')).getAllByRole('listitem');

describe('RecentUploads', () => {
  beforeEach(async () => {
    resetFakeNative();
    history = [];
    App.GetHistory.mockImplementation(async () => structuredClone(history));
    await i18n.changeLanguage('en');
  });
  afterEach(() => i18n.changeLanguage('en'));

  it('shows nothing while the history is empty', async () => {
    renderList();
    await waitFor(() => expect(App.GetHistory).toHaveBeenCalled());
    expect(screen.queryByText('Recent uploads')).not.toBeInTheDocument();
    expect(screen.queryByRole('list')).not.toBeInTheDocument();
  });

  it.each([
    ['en', 'Recent uploads', ['Interrupted', 'Resume'], ['Failed', 'Retry'], ['Cancelled'], ['Completed'], '12 uploaded · 0 skipped · 0 failed'],
    ['it', 'Caricamenti recenti', ['Interrotto', 'Riprendi'], ['Non riuscito', 'Riprova'], ['Annullato'], ['Completato'], '12 caricati · 0 saltati · 0 non riusciti'],
  ])('in %s, lists each run with its names, time, counts, state and action', async (language, title, interrupted, failed, cancelled, completed, counts) => {
    await i18n.changeLanguage(language);
    const startedAt = Date.UTC(2026, 5, 1, 9, 30);
    history = [
      makeHistoryEntry({ id: 'r-4', folderName: 'north', drone: DRONE, organization: ORG, state: 'running', action: 'resume', uploaded: 12, endedAt: null, startedAt }),
      makeHistoryEntry({ id: 'r-3', folderName: 'south', drone: STRANGER, organization: STRANGER, state: 'failed', action: 'retry', failed: 2 }),
      // Cancelled, but another user's: no action.
      makeHistoryEntry({ id: 'r-2', folderName: 'east', state: 'cancelled', action: '' }),
      makeHistoryEntry({ id: 'r-1', folderName: 'west', organization: '', skipped: 1 }),
      // Uploaded by a pilot with no organization.
      makeHistoryEntry({ id: 'r-0', folderName: 'own', organization: 'none' }),
    ];
    renderList();
    expect(await screen.findByRole('heading', { name: title })).toBeInTheDocument();
    const [first, second, third, fourth, fifth] = rows();
    const when = new Intl.DateTimeFormat(language, { dateStyle: 'medium', timeStyle: 'short' }).format(startedAt);
    expect(within(first).getByText('north')).toHaveAttribute('title', '/data/survey');
    expect(within(first).getByText(`Kestrel A1 · Survey Co · ${when}`)).toBeInTheDocument();
    expect(within(first).getByText(counts)).toBeInTheDocument();
    const labels = (row: HTMLElement) =>
      [...row.querySelectorAll('.MuiChip-label, button')].map((element) => element.textContent);
    expect(labels(first)).toEqual(interrupted);
    expect(within(second).getByText(/^99999999… · 99999999… · /)).toBeInTheDocument();
    expect(labels(second)).toEqual(failed);
    expect(labels(third)).toEqual(cancelled);
    expect(labels(fourth)).toEqual(completed);
    expect(within(fourth).getByText(/^d-1 · — · /)).toBeInTheDocument();
    expect(within(fifth).getByText(/^d-1 · None · /)).toBeInTheDocument();
  });

  it.each([
    ['Resume', 'running', 'resume'],
    ['Retry', 'failed', 'retry'],
  ] as const)('%s calls ResumeRun with the run id and reads the history again', async (button, state, action) => {
    const user = userEvent.setup();
    history = [makeHistoryEntry({ id: 'r-9', state, action })];
    App.ResumeRun.mockImplementation(async (id) => {
      history = [makeHistoryEntry({ id, state: 'running', action: '' })];
      return id;
    });
    renderList();
    await user.click(await screen.findByRole('button', { name: button }));
    expect(App.ResumeRun).toHaveBeenCalledWith('r-9');
    await waitFor(() => expect(screen.queryByRole('button', { name: button })).not.toBeInTheDocument());
    expect(within(rows()[0]).getByText('Not finished')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('says so when the native half refuses to start the run again', async () => {
    const user = userEvent.setup();
    history = [makeHistoryEntry({ id: 'r-9', state: 'cancelled', action: 'retry' })];
    App.ResumeRun.mockResolvedValue('');
    renderList();
    await user.click(await screen.findByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('The upload could not be resumed');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeEnabled();
  });

  it('applies only the latest read of the history', async () => {
    const user = userEvent.setup();
    let answerFirst: (entries: HistoryEntry[]) => void = () => {};
    App.GetHistory.mockImplementationOnce(() => new Promise((resolve) => (answerFirst = resolve)));
    history = [makeHistoryEntry({ folderName: 'newer' })];
    function Refresh() {
      const { refresh } = useJournal();
      return <button onClick={refresh}>refresh</button>;
    }
    renderWithProviders(
      <JournalProvider>
        <Refresh />
        <RecentUploads droneName={name} organizationName={name} />
      </JournalProvider>,
    );
    await user.click(screen.getByRole('button', { name: 'refresh' }));
    expect(await screen.findByText('newer')).toBeInTheDocument();
    await act(async () => answerFirst([makeHistoryEntry({ folderName: 'older' })]));
    expect(screen.queryByText('older')).not.toBeInTheDocument();
    expect(screen.getByText('newer')).toBeInTheDocument();
  });
});

describe('JournalStatusNotice', () => {
  beforeEach(() => resetFakeNative());
  afterEach(() => i18n.changeLanguage('en'));

  it.each<[string, JournalStatus, string | null]>([
    ['en', { mode: 'on', reason: '' }, null],
    ['en', { mode: 'read-only', reason: '' }, 'The upload history was written by a newer version of ZOVARez. It is shown but not changed.'],
    ['en', { mode: 'off', reason: '' }, 'The upload history cannot be used. Uploads work, but cannot be resumed.'],
    ['it', { mode: 'read-only', reason: '' },
      'La cronologia dei caricamenti è stata scritta da una versione più recente di ZOVARez. Viene mostrata ma non modificata.'],
    ['it', { mode: 'off', reason: '' },
      'Impossibile usare la cronologia dei caricamenti. I caricamenti funzionano, ma non potranno essere ripresi.'],
  ])('in %s, for a journal %j says %j', async (language, status, text) => {
    await i18n.changeLanguage(language);
    App.GetJournalStatus.mockResolvedValue(status);
    renderList();
    await waitFor(() => expect(App.GetJournalStatus).toHaveBeenCalled());
    await act(async () => {});
    if (text) expect(screen.getByRole('alert')).toHaveTextContent(text);
    else expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it.each([
    ['en', 'Details'],
    ['it', 'Dettagli'],
  ])('in %s keeps the native reason out of the text and behind %j', async (language, details) => {
    const user = userEvent.setup();
    await i18n.changeLanguage(language);
    App.GetJournalStatus.mockResolvedValue({ mode: 'off', reason: 'database disk image is malformed' });
    renderList();
    const alert = await screen.findByRole('alert');
    expect(alert).not.toHaveTextContent('malformed');
    await user.click(within(alert).getByRole('button', { name: details }));
    expect(alert).toHaveTextContent('database disk image is malformed');
  });
});
