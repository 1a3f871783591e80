import type { MockedResponse } from '@apollo/client/testing';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { droneNamesQuery } from '../features/drones/api/droneNamesQuery';
import { JournalProvider } from '../features/journal/components/JournalProvider';
import { i18n } from '../lib/i18n';
import { App, DRONE_SELECT, DRONE_SELECTED, NO_CHECK, answerRunsFrom, eventsEmit, eventsOn, makeRun, resetFakeNative, type NativeRuns } from '../test/fakeNative';
import { renderWithProviders } from '../test/renderWithProviders';
import { UploadRoute } from './UploadRoute';

vi.mock('../lib/native', () => import('../test/fakeNative'));

const ORG = '22222222-2222-4222-8222-222222222222';
const A2 = { __typename: 'drones', id: 2, uuid: 'aaaaaaaa-0000-4000-8000-000000000002', name: 'Kestrel A2' };
const A1 = { __typename: 'drones', id: 1, uuid: 'aaaaaaaa-0000-4000-8000-000000000001', name: 'Kestrel A1' };

const native: NativeRuns = { run: null, outcomes: {} };

function dronesMock(organizationID: string | null, rows: object[]): MockedResponse {
  return { request: { query: droneNamesQuery(organizationID) }, result: { data: { drones: rows } } };
}

/** The page's "DRONE_SELECT" listener, as the drop zone registered it. */
function nativeAsks(...values: unknown[]) {
  const call = eventsOn.mock.calls.filter(([name]) => name === DRONE_SELECT).at(-1);
  if (!call) throw new Error('no DRONE_SELECT listener');
  act(() => call[1](...values));
}

const emitted = () => eventsEmit.mock.calls.filter(([name]) => name === DRONE_SELECTED);

describe('UploadRoute', () => {
  beforeEach(async () => {
    resetFakeNative();
    answerRunsFrom(native);
    await i18n.changeLanguage('en');
  });
  afterEach(() => vi.useRealTimers());

  it('asks for a drone of the current organization and answers with the last folder and the clicked drone, once', async () => {
    const user = userEvent.setup();
    renderWithProviders(<JournalProvider><UploadRoute /></JournalProvider>, { mocks: [dronesMock(ORG, [A2, A1])], organization: { organizationID: ORG } });
    await waitFor(() => expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument());
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    nativeAsks({ Dir: '/flights/first', DroneUUID: '' });
    nativeAsks({ Dir: '/flights/second', DroneUUID: '' });
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Select Drone')).toBeInTheDocument();

    await user.click(within(dialog).getByRole('combobox'));
    const option = await screen.findByRole('option', { name: 'Kestrel A1' });
    expect(screen.getAllByRole('option').map((entry) => entry.textContent)).toEqual(['Kestrel A2', 'Kestrel A1']);
    await user.click(option);
    await user.click(option).catch(() => {});
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(emitted()).toEqual([[DRONE_SELECTED, { Dir: '/flights/second', DroneUUID: A1.uuid, UploadAgain: false, SkipProblems: false }]]);
    // Clicks inside the dialog never reached the dashed area.
    expect(App.SelectFolder).not.toHaveBeenCalled();
  });

  it('shows the check of the folder in the drone dialog; leaving the problems out goes with the answer', async () => {
    const user = userEvent.setup();
    App.GetCheck.mockResolvedValue({
      ...NO_CHECK,
      state: 'done',
      folder: '/flights/checked',
      checked: 3,
      total: 3,
      flights: [{ path: '', name: 'checked', images: 3, problems: 1, start: null, end: null, positions: [[45, 9], [45.001, 9]] }],
      problems: [{ path: 'cut.jpg', problems: [{ kind: 'damaged', detail: 'no-end-marker' }] }],
      problemFiles: 1,
      problemCounts: { ...NO_CHECK.problemCounts, damaged: 1 },
    });
    renderWithProviders(<JournalProvider><UploadRoute /></JournalProvider>, { mocks: [dronesMock(null, [A1])] });
    await waitFor(() => expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument());
    nativeAsks({ Dir: '/flights/checked', DroneUUID: '' });
    const dialog = await screen.findByRole('dialog');
    expect(await within(dialog).findByRole('img', { name: 'Positions of the flight checked' })).toBeInTheDocument();
    expect(within(dialog).getByText('damaged (cut short)')).toBeInTheDocument();
    await user.click(within(dialog).getByRole('radio', { name: 'Leave out the 1 image with problems' }));
    await user.click(within(dialog).getByRole('combobox'));
    await user.click(await screen.findByRole('option', { name: 'Kestrel A1' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(emitted()).toEqual([[DRONE_SELECTED, { Dir: '/flights/checked', DroneUUID: A1.uuid, UploadAgain: false, SkipProblems: true }]]);
    expect(App.CancelCheck).not.toHaveBeenCalled();

    // Dismissed: nothing is sent and the check stops.
    nativeAsks({ Dir: '/flights/other', DroneUUID: '' });
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(App.CancelCheck).toHaveBeenCalledTimes(1));
    expect(emitted()).toHaveLength(1);
  });

  it('shows the progress of a running upload, asking for the run once a tick', async () => {
    vi.useFakeTimers();
    const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));
    native.run = makeRun({ total: 8, current: 3 });
    renderWithProviders(<JournalProvider><UploadRoute /></JournalProvider>, { mocks: [dronesMock(null, [])] });
    await advance(0);
    expect(screen.getByText('Uploading Media')).toBeInTheDocument();
    expect(screen.getByText('3 of 8 files uploaded')).toBeInTheDocument();
    // The page and its progress view both read the upload state; one poller asks for it.
    App.GetRun.mockClear();
    await advance(1000);
    expect(App.GetRun).toHaveBeenCalledTimes(1);
    expect(App.IsUploading).not.toHaveBeenCalled();
  });
});
