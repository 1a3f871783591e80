import { useState } from 'react';
import type { MockedResponse } from '@apollo/client/testing';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, DRONE_SELECT, DRONE_SELECTED, eventsEmit, eventsOff, eventsOn, offFileDrop, onFileDrop, resetFakeNative } from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { droneNamesQuery } from '../../drones/api/droneNamesQuery';
import { DropZone } from './DropZone';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const ORG = '22222222-2222-4222-8222-222222222222';
const A2 = { __typename: 'drones', id: 2, uuid: 'aaaaaaaa-0000-4000-8000-000000000002', name: 'Mavic A2' };
const A1 = { __typename: 'drones', id: 1, uuid: 'aaaaaaaa-0000-4000-8000-000000000001', name: 'Mavic A1' };
const P1 = { __typename: 'drones', id: 7, uuid: 'pppppppp-0000-4000-8000-000000000007', name: 'Hangar P1' };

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

async function openOptions(user: ReturnType<typeof userEvent.setup>) {
  const dialog = await screen.findByRole('dialog');
  await user.click(within(dialog).getByRole('combobox'));
  return screen.findByRole('listbox');
}

async function dialogClosed() {
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
}

// Lets the mocked query answer.
const answered = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));

describe('DropZone', () => {
  beforeEach(() => resetFakeNative());
  afterEach(() => vi.useRealTimers());

  it('draws the dashed area, marks it as the drop target and opens the folder dialog on a click', async () => {
    const user = userEvent.setup();
    App.SelectFolder.mockRejectedValue(new Error('no dialog'));
    renderWithProviders(<DropZone />, { mocks: [dronesMock(null, [])] });
    await answered();
    const area = screen.getByText('Drop your folders here').parentElement!;
    expect(screen.getByRole('heading', { level: 5 })).toHaveTextContent('Drop your folders here');
    expect(screen.getByText('or click to select folders')).toHaveClass('MuiTypography-body1');
    expect(area).toHaveStyle({
      width: '100%',
      height: '100%',
      backgroundColor: '#f0f0f0',
      borderRadius: '15px',
      borderStyle: 'dashed',
      borderColor: '#aaa',
      padding: '24px',
      display: 'flex',
      flexDirection: 'column',
      justifyContent: 'center',
      alignItems: 'center',
      textAlign: 'center',
      cursor: 'pointer',
    });
    expect(getComputedStyle(area).borderTopWidth).toBe('5px');
    expect(getComputedStyle(area).getPropertyValue('--zovarez-drop-target').trim()).toBe('drop');
    await user.click(screen.getByText('or click to select folders'));
    expect(App.SelectFolder).toHaveBeenCalledTimes(1);
  });

  it('registers for DRONE_SELECT and for drops while mounted, and lets go of both on unmount', async () => {
    const { unmount } = renderWithProviders(<DropZone />, { mocks: [dronesMock(null, [])] });
    expect(eventsOn).toHaveBeenCalledWith(DRONE_SELECT, expect.any(Function), -1);
    expect(onFileDrop).toHaveBeenCalledWith(null, true);
    await answered();
    unmount();
    expect(eventsOff).toHaveBeenCalledWith(DRONE_SELECT);
    expect(offFileDrop).toHaveBeenCalledTimes(1);
  });

  it('covers the window until the drone list has loaded once; a later mount uses the cached list', async () => {
    const user = userEvent.setup();
    function Toggle() {
      const [shown, setShown] = useState(true);
      return (
        <>
          <button onClick={() => setShown((value) => !value)}>toggle</button>
          {shown && <DropZone />}
        </>
      );
    }
    renderWithProviders(<Toggle />, { mocks: [dronesMock(null, [A2, A1])] });
    expect(screen.getByRole('progressbar', { hidden: true })).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument());
    await user.click(screen.getByText('toggle'));
    await user.click(screen.getByText('toggle'));
    expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument();
    nativeAsks({ Dir: '/flights/a', DroneUUID: '' });
    await user.click(within(await screen.findByRole('dialog')).getByRole('combobox'));
    expect((await screen.findAllByRole('option')).map((option) => option.textContent)).toEqual(['Mavic A2', 'Mavic A1']);
  });

  it('answers with the folder of the last DRONE_SELECT and the clicked drone, exactly once', async () => {
    const user = userEvent.setup();
    renderWithProviders(<DropZone />, { mocks: [dronesMock(ORG, [A2, A1])], organization: { organizationID: ORG } });
    await answered();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    nativeAsks({ Dir: '/flights/first', DroneUUID: '' });
    nativeAsks({ Dir: '/flights/second', DroneUUID: '' });
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Select Drone')).toBeInTheDocument();
    expect(within(dialog).getByText('Select a Drone')).toBeInTheDocument();
    const input = within(dialog).getByRole('combobox');
    expect(input).toHaveFocus();
    expect(input).toHaveAttribute('id', 'drone');
    expect(input).toHaveAttribute('name', 'drone');
    expect(input).toBeRequired();

    await openOptions(user);
    const option = screen.getByRole('option', { name: 'Mavic A1' });
    await user.click(option);
    await user.click(option).catch(() => {});
    await dialogClosed();
    expect(emitted()).toEqual([[DRONE_SELECTED, { Dir: '/flights/second', DroneUUID: A1.uuid }]]);
    // Clicks inside the dialog never reached the dashed area.
    expect(App.SelectFolder).not.toHaveBeenCalled();
  });

  it('sends nothing when dismissed with Escape, and the next DRONE_SELECT replaces the held folder', async () => {
    const user = userEvent.setup();
    renderWithProviders(<DropZone />, { mocks: [dronesMock(null, [P1])] });
    await answered();
    nativeAsks({ Dir: '/flights/dismissed', DroneUUID: '' });
    await screen.findByRole('dialog');
    await user.keyboard('{Escape}');
    await dialogClosed();
    expect(emitted()).toEqual([]);

    nativeAsks({ dir: '/flights/next', droneuuid: '' });
    await openOptions(user);
    await user.click(screen.getByRole('option', { name: 'Hangar P1' }));
    await dialogClosed();
    expect(emitted()).toEqual([[DRONE_SELECTED, { Dir: '/flights/next', DroneUUID: P1.uuid }]]);
  });

  it('only fills the field when a drone is chosen with the keyboard', async () => {
    const user = userEvent.setup();
    renderWithProviders(<DropZone />, { mocks: [dronesMock(null, [A2, A1])] });
    await answered();
    nativeAsks({ Dir: '/flights/keys', DroneUUID: '' });
    const input = within(await screen.findByRole('dialog')).getByRole('combobox');
    await user.type(input, 'a1');
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual(['Mavic A1']);
    await user.keyboard('{Enter}');
    expect(input).toHaveValue('Mavic A1');
    await user.keyboard('{ArrowDown}{Enter}');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(emitted()).toEqual([]);
  });

  it.each<[string, unknown[]]>([
    ['no value', []],
    ['null', [null]],
    ['a text', ['/flights/text']],
    ['an object without a folder', [{ DroneUUID: '' }]],
    ['a folder that is not a text', [{ Dir: 5 }]],
    ['an empty folder', [{ Dir: '' }]],
  ])('ignores a DRONE_SELECT with %s', async (_case, values) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    renderWithProviders(<DropZone />, { mocks: [dronesMock(null, [P1])] });
    await answered();
    nativeAsks(...values);
    await answered();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(warn).toHaveBeenCalled();
  });

  it.each<[string, MockedResponse]>([
    ['a network failure', { request: { query: droneNamesQuery(null) }, error: new Error('network down') }],
    ['a GraphQL error', { request: { query: droneNamesQuery(null) }, result: { errors: [{ message: 'forbidden' }] } }],
  ])('opens the dialog with an empty list after %s', async (_case, mock) => {
    const user = userEvent.setup();
    renderWithProviders(<DropZone />, { mocks: [mock] });
    await answered();
    expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument();
    nativeAsks({ Dir: '/flights/offline', DroneUUID: '' });
    await user.click(within(await screen.findByRole('dialog')).getByRole('combobox'));
    expect(await screen.findByText('No options')).toBeInTheDocument();
    expect(screen.queryByRole('option')).not.toBeInTheDocument();
  });

  it('can go while its query still loads', async () => {
    const error = vi.spyOn(console, 'error');
    const { unmount } = renderWithProviders(<DropZone />, { mocks: [{ ...dronesMock(null, [P1]), delay: 50 }] });
    expect(screen.getByRole('progressbar', { hidden: true })).toBeInTheDocument();
    unmount();
    await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
    expect(error).not.toHaveBeenCalled();
  });
});
