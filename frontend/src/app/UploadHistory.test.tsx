import type { MockedResponse } from '@apollo/client/testing';
import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { droneNamesQuery } from '../features/drones/api/droneNamesQuery';
import { ORGANIZATIONS_QUERY } from '../features/organizations/api/organizationsQuery';
import { SessionProvider } from '../features/session/components/SessionProvider';
import { i18n } from '../lib/i18n';
import {
  App, answerRunsFrom, makeHistoryEntry, makeOffer, makeOutcome, makeRun, resetFakeNative, signIn, type HistoryEntry, type NativeRuns,
} from '../test/fakeNative';
import { renderWithProviders } from '../test/renderWithProviders';
import { AppRoutes } from './AppRoutes';

vi.mock('../lib/native', () => import('../test/fakeNative'));
vi.mock('../lib/location');

const ORG = '22222222-2222-4222-8222-222222222222';
const DRONE = 'aaaaaaaa-0000-4000-8000-000000000001';

const native: NativeRuns = { run: null, outcomes: {} };
let history: HistoryEntry[] = [];
const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
const user = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime });

// Each list may be asked for by more than one view before the cache holds it.
const mocks: MockedResponse[] = [
  ...[1, 2].map(() => ({
    request: { query: droneNamesQuery(ORG) },
    result: { data: { drones: [{ __typename: 'drones', id: 1, uuid: DRONE, name: 'Kestrel A1' }] } },
  })),
  ...[1, 2].map(() => ({
    request: { query: ORGANIZATIONS_QUERY },
    result: { data: { organizations: [{ __typename: 'organizations', uuid: ORG, name: 'Survey Co' }] } },
  })),
];

function renderPages() {
  return renderWithProviders(
    <SessionProvider>
      <AppRoutes />
    </SessionProvider>,
    { mocks, organization: { organizationID: ORG, organizationSet: true } },
  );
}

const recentUploads = () => screen.queryByRole('list', { name: i18n.t('journal.historyTitle') });

describe('the upload page with the journal', () => {
  beforeEach(async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    resetFakeNative();
    signIn();
    answerRunsFrom(native);
    history = [makeHistoryEntry({ id: 'r-1', folderName: 'north', drone: DRONE, organization: ORG })];
    App.GetHistory.mockImplementation(async () => structuredClone(history));
    await i18n.changeLanguage('en');
  });
  afterEach(() => vi.useRealTimers());

  it('names the drone and the organization of each run from the lists the pages already have', async () => {
    renderPages();
    await advance(1000);
    const list = recentUploads();
    expect(list).not.toBeNull();
    expect(within(list!).getByText(/^Kestrel A1 · Survey Co · /)).toBeInTheDocument();
  });

  it('Forget history in the user menu, once confirmed, empties the list', async () => {
    App.ForgetHistory.mockImplementation(async () => {
      history = [];
      return true;
    });
    renderPages();
    await advance(1000);
    expect(recentUploads()).not.toBeNull();
    await user().click(screen.getByRole('button', { name: 'TP' }));
    await user().click(screen.getByRole('menuitem', { name: 'Forget history' }));
    await user().click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Forget history' }));
    expect(App.ForgetHistory).toHaveBeenCalledTimes(1);
    await advance(0);
    expect(recentUploads()).toBeNull();
    expect(screen.queryByText(i18n.t('journal.historyTitle'))).not.toBeInTheDocument();
  });

  it('reads the history again when a run ends, and the list comes back with it', async () => {
    renderPages();
    await advance(1000);
    native.run = makeRun({ id: 'r-2', total: 2, current: 1 });
    await advance(1000);
    expect(recentUploads()).toBeNull();
    history = [makeHistoryEntry({ id: 'r-2', folderName: 'south' }), ...history];
    native.run = makeRun({ id: 'r-2', state: 'finished', total: 2, current: 2 });
    native.outcomes['r-2'] = makeOutcome({ id: 'r-2', total: 2, uploaded: 2 });
    await advance(1000);
    await user().click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    await advance(1000);
    expect(within(recentUploads()!).getAllByRole('listitem').map((row) => row.querySelector('[title]')?.textContent)).toEqual([
      'south',
      'north',
    ]);
  });

  it('a resumed offer becomes the run the page follows', async () => {
    App.GetResumeOffer.mockResolvedValue(makeOffer({ id: 'r-7' }));
    App.ResumeRun.mockImplementation(async (id) => {
      native.run = makeRun({ id, total: 10, current: 3 });
      return id;
    });
    renderPages();
    await advance(1000);
    await user().click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Resume' }));
    expect(App.ResumeRun).toHaveBeenCalledWith('r-7');
    await advance(1000);
    expect(screen.getByText('3 of 10 files uploaded')).toBeInTheDocument();
  });
});
