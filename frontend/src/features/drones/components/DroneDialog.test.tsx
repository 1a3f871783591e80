import { useState, type ComponentProps } from 'react';
import type { MockedResponse } from '@apollo/client/testing';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { i18n } from '../../../lib/i18n';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { droneNamesQuery } from '../api/droneNamesQuery';
import { DroneDialog } from './DroneDialog';

const ORG = '22222222-2222-4222-8222-222222222222';
const A2 = { __typename: 'drones', id: 2, uuid: 'aaaaaaaa-0000-4000-8000-000000000002', name: 'Kestrel A2' };
const A1 = { __typename: 'drones', id: 1, uuid: 'aaaaaaaa-0000-4000-8000-000000000001', name: 'Kestrel A1' };
const P1 = { __typename: 'drones', id: 7, uuid: 'pppppppp-0000-4000-8000-000000000007', name: 'Hangar P1' };

function dronesMock(organizationID: string | null, rows: object[]): MockedResponse {
  return { request: { query: droneNamesQuery(organizationID) }, result: { data: { drones: rows } } };
}

function renderDialog(mocks: MockedResponse[], organizationID: string | null = null) {
  const onClose = vi.fn();
  // A click handler above the dialog, as the drop zone has one.
  const onOuterClick = vi.fn();
  const rendered = renderWithProviders(
    <div onClick={onOuterClick}>
      <DroneDialog open organizationID={organizationID} onClose={onClose} />
    </div>,
    { mocks },
  );
  return { ...rendered, onClose, onOuterClick };
}

/** The dialog as the app holds it: closed by its own answer, opened again by the "again" button. */
function Reopening({ onClose, ...props }: Omit<ComponentProps<typeof DroneDialog>, 'open' | 'organizationID'>) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button onClick={() => setOpen(true)}>again</button>
      <DroneDialog
        {...props}
        open={open}
        organizationID={null}
        onClose={(...values) => {
          onClose(...values);
          setOpen(false);
        }}
      />
    </>
  );
}

async function openOptions(user: ReturnType<typeof userEvent.setup>) {
  const dialog = await screen.findByRole('dialog');
  await user.click(within(dialog).getByRole('combobox'));
  return screen.findByRole('listbox');
}

// The mocked query has answered: the overlay that covers the window while the list loads is gone.
const answered = () =>
  waitFor(() => expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument());

describe('DroneDialog', () => {
  it('covers the window until the drone list has loaded once; a later mount uses the cached list', async () => {
    const user = userEvent.setup();
    function Toggle() {
      const [shown, setShown] = useState(true);
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setShown((value) => !value)}>toggle</button>
          <button onClick={() => setOpen(true)}>open</button>
          {shown && <DroneDialog open={open} organizationID={null} onClose={() => setOpen(false)} />}
        </>
      );
    }
    renderWithProviders(<Toggle />, { mocks: [dronesMock(null, [A2, A1])] });
    expect(screen.getByRole('progressbar', { hidden: true })).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument());
    await user.click(screen.getByText('toggle'));
    await user.click(screen.getByText('toggle'));
    expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument();
    await user.click(screen.getByText('open'));
    await user.click(within(await screen.findByRole('dialog')).getByRole('combobox'));
    expect((await screen.findAllByRole('option')).map((option) => option.textContent)).toEqual(['Kestrel A2', 'Kestrel A1']);
  });

  it("offers the organization's drones and hands back the clicked one; its clicks stay inside", async () => {
    const user = userEvent.setup();
    const { onClose, onOuterClick } = renderDialog([dronesMock(ORG, [A2, A1])], ORG);
    await answered();
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Select Drone')).toBeInTheDocument();
    expect(within(dialog).getByText('Select a Drone')).toBeInTheDocument();
    const input = within(dialog).getByRole('combobox');
    expect(input).toHaveFocus();
    expect(input).toHaveAttribute('id', 'drone');
    expect(input).toHaveAttribute('name', 'drone');
    expect(input).toBeRequired();

    await openOptions(user);
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual(['Kestrel A2', 'Kestrel A1']);
    await user.click(screen.getByRole('option', { name: 'Kestrel A1' }));
    expect(onClose.mock.calls).toEqual([[A1.uuid, false, false]]);
    expect(onOuterClick).not.toHaveBeenCalled();
  });

  it.each([
    ['en', 'Upload again the files already uploaded'],
    ['it', 'Carica di nuovo i file già caricati'],
  ])('in %s, uploads again only when ticked, and asks anew for the next hand-off', async (language, label) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup();
    const answers: unknown[][] = [];
    renderWithProviders(<Reopening onClose={(...values) => answers.push(values)} />, { mocks: [dronesMock(null, [A2, A1])] });
    await answered();
    let box = within(await screen.findByRole('dialog')).getByRole('checkbox', { name: label });
    expect(box).not.toBeChecked();
    await user.click(box);
    expect(box).toBeChecked();
    await openOptions(user);
    await user.click(screen.getByRole('option', { name: 'Kestrel A1' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());

    await user.click(screen.getByText('again'));
    box = within(await screen.findByRole('dialog')).getByRole('checkbox', { name: label });
    expect(box).not.toBeChecked();
    await openOptions(user);
    await user.click(screen.getByRole('option', { name: 'Kestrel A2' }));
    expect(answers).toEqual([[A1.uuid, true, false], [A2.uuid, false, false]]);
    await i18n.changeLanguage('en');
  });

  it.each([
    ['en', 'Leave out the 3 images with problems', 'Upload everything', 'Cancel'],
    ['it', 'Escludi le 3 immagini con problemi', 'Carica tutto', 'Annulla'],
  ])('in %s, shows the check and leaves the problem images out only when chosen', async (language, leaveOut, everything, cancel) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup();
    const onClose = vi.fn();
    renderWithProviders(<Reopening summary={<p>the summary</p>} problemFiles={3} onClose={onClose} />, {
      mocks: [dronesMock(null, [A2, A1])],
    });
    await answered();
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('the summary')).toBeInTheDocument();
    expect(within(dialog).getByRole('radio', { name: everything })).toBeChecked();
    await user.click(within(dialog).getByRole('radio', { name: leaveOut }));
    await openOptions(user);
    await user.click(screen.getByRole('option', { name: 'Kestrel A1' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());

    // The next folder starts from "upload everything" again; Cancel closes with nothing.
    await user.click(screen.getByText('again'));
    const next = await screen.findByRole('dialog');
    expect(within(next).getByRole('radio', { name: everything })).toBeChecked();
    await user.click(within(next).getByRole('button', { name: cancel }));
    expect(onClose.mock.calls).toEqual([[A1.uuid, false, true], []]);
    await i18n.changeLanguage('en');
  });

  it('offers no choice without problems', async () => {
    renderWithProviders(<DroneDialog open organizationID={null} problemFiles={0} onClose={vi.fn()} />, {
      mocks: [dronesMock(null, [A1])],
    });
    await answered();
    expect(within(await screen.findByRole('dialog')).queryByRole('radio')).not.toBeInTheDocument();
  });

  it('closes with nothing on Escape', async () => {
    const user = userEvent.setup();
    const { onClose } = renderDialog([dronesMock(null, [P1])]);
    await answered();
    await screen.findByRole('dialog');
    await user.keyboard('{Escape}');
    expect(onClose.mock.calls).toEqual([[]]);
  });

  it('only fills the field when a drone is chosen with the keyboard', async () => {
    const user = userEvent.setup();
    const { onClose } = renderDialog([dronesMock(null, [A2, A1])]);
    await answered();
    const input = within(await screen.findByRole('dialog')).getByRole('combobox');
    await user.type(input, 'a1');
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual(['Kestrel A1']);
    await user.keyboard('{Enter}');
    expect(input).toHaveValue('Kestrel A1');
    await user.keyboard('{ArrowDown}{Enter}');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each<[string, MockedResponse]>([
    ['a network failure', { request: { query: droneNamesQuery(null) }, error: new Error('network down') }],
    ['a GraphQL error', { request: { query: droneNamesQuery(null) }, result: { errors: [{ message: 'forbidden' }] } }],
  ])('opens with an empty list after %s', async (_case, mock) => {
    const user = userEvent.setup();
    renderDialog([mock]);
    await answered();
    expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument();
    await user.click(within(await screen.findByRole('dialog')).getByRole('combobox'));
    expect(await screen.findByText('No options')).toBeInTheDocument();
    expect(screen.queryByRole('option')).not.toBeInTheDocument();
  });

  it('can go while its query still loads', async () => {
    vi.useFakeTimers();
    try {
      const error = vi.spyOn(console, 'error');
      const { unmount } = renderDialog([{ ...dronesMock(null, [P1]), delay: 50 }]);
      expect(screen.getByRole('progressbar', { hidden: true })).toBeInTheDocument();
      unmount();
      // Past the answer's arrival, which now finds no view.
      await act(() => vi.advanceTimersByTimeAsync(100));
      expect(error).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });
});
