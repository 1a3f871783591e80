import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, DRONE_SELECT, DRONE_SELECTED, eventsEmit, eventsOff, eventsOn, offFileDrop, onFileDrop, resetFakeNative } from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { DropZone, type DroneDialogSlotProps } from './DropZone';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const A1 = 'aaaaaaaa-0000-4000-8000-000000000001';
const P1 = 'pppppppp-0000-4000-8000-000000000007';

// The drone dialog the drop zone rendered last; the tests answer through its onClose.
let dialog: DroneDialogSlotProps | undefined;

function renderZone() {
  return renderWithProviders(
    <DropZone
      renderDroneDialog={(props) => {
        dialog = props;
        return null;
      }}
    />,
  );
}

/** The page's "DRONE_SELECT" listener, as the drop zone registered it. */
function nativeAsks(...values: unknown[]) {
  const call = eventsOn.mock.calls.filter(([name]) => name === DRONE_SELECT).at(-1);
  if (!call) throw new Error('no DRONE_SELECT listener');
  act(() => call[1](...values));
}

const answer = (uuid?: string, uploadAgain?: boolean, skipProblems?: boolean) =>
  act(() => dialog!.onClose(uuid, uploadAgain, skipProblems));

const emitted = () => eventsEmit.mock.calls.filter(([name]) => name === DRONE_SELECTED);

describe('DropZone', () => {
  beforeEach(() => {
    resetFakeNative();
    dialog = undefined;
  });
  afterEach(() => vi.useRealTimers());

  it('draws the dashed area, marks it as the drop target and opens the folder dialog on a click', async () => {
    const user = userEvent.setup();
    App.SelectFolder.mockRejectedValue(new Error('no dialog'));
    renderZone();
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

  it('registers for DRONE_SELECT and for drops while mounted, and lets go of both on unmount', () => {
    const { unmount } = renderZone();
    expect(eventsOn).toHaveBeenCalledWith(DRONE_SELECT, expect.any(Function), -1);
    expect(onFileDrop).toHaveBeenCalledWith(null, true);
    unmount();
    expect(eventsOff).toHaveBeenCalledWith(DRONE_SELECT);
    expect(offFileDrop).toHaveBeenCalledTimes(1);
  });

  it('answers with the folder of the last DRONE_SELECT and the chosen drone, exactly once', () => {
    renderZone();
    expect(dialog!.open).toBe(false);
    nativeAsks({ Dir: '/flights/first', DroneUUID: '' });
    nativeAsks({ Dir: '/flights/second', DroneUUID: '' });
    expect(dialog!.open).toBe(true);
    // The dialog answers twice when a second click lands on the option while it fades out.
    answer(A1);
    answer(A1);
    expect(dialog!.open).toBe(false);
    expect(emitted()).toEqual([[DRONE_SELECTED, { Dir: '/flights/second', DroneUUID: A1, UploadAgain: false, SkipProblems: false }]]);
    expect(App.SelectFolder).not.toHaveBeenCalled();
  });

  it('sends nothing when dismissed, and the next DRONE_SELECT replaces the held folder', () => {
    renderZone();
    nativeAsks({ Dir: '/flights/dismissed', DroneUUID: '' });
    answer();
    expect(dialog!.open).toBe(false);
    // A late choice after the dismissal answers nothing either.
    answer(P1);
    expect(emitted()).toEqual([]);

    nativeAsks({ dir: '/flights/next', droneuuid: '' });
    expect(dialog!.open).toBe(true);
    answer(P1);
    expect(emitted()).toEqual([[DRONE_SELECTED, { Dir: '/flights/next', DroneUUID: P1, UploadAgain: false, SkipProblems: false }]]);
  });

  it('passes the choice to upload everything again with that hand-off only', () => {
    renderZone();
    nativeAsks({ Dir: '/flights/again', DroneUUID: '', UploadAgain: true });
    answer(A1, true);
    // A request that asks on its own for everything again is not taken at its word.
    nativeAsks({ Dir: '/flights/next', DroneUUID: '', UploadAgain: true });
    answer(P1);
    expect(emitted()).toEqual([
      [DRONE_SELECTED, { Dir: '/flights/again', DroneUUID: A1, UploadAgain: true, SkipProblems: false }],
      [DRONE_SELECTED, { Dir: '/flights/next', DroneUUID: P1, UploadAgain: false, SkipProblems: false }],
    ]);
  });

  it('passes the choice to leave out the images with problems', () => {
    renderZone();
    nativeAsks({ Dir: '/flights/checked', DroneUUID: '', SkipProblems: true });
    answer(A1, false, true);
    nativeAsks({ Dir: '/flights/next', DroneUUID: '' });
    answer(P1);
    expect(emitted()).toEqual([
      [DRONE_SELECTED, { Dir: '/flights/checked', DroneUUID: A1, UploadAgain: false, SkipProblems: true }],
      [DRONE_SELECTED, { Dir: '/flights/next', DroneUUID: P1, UploadAgain: false, SkipProblems: false }],
    ]);
  });

  it('forgets the folder it was asked about when it goes', () => {
    const first = renderZone();
    nativeAsks({ Dir: '/flights/gone', DroneUUID: '' });
    first.unmount();
    renderZone();
    expect(dialog!.open).toBe(false);
    answer(P1);
    expect(emitted()).toEqual([]);
  });

  it.each<[string, unknown[]]>([
    ['no value', []],
    ['null', [null]],
    ['a text', ['/flights/text']],
    ['an object without a folder', [{ DroneUUID: '' }]],
    ['a folder that is not a text', [{ Dir: 5 }]],
    ['an empty folder', [{ Dir: '' }]],
  ])('ignores a DRONE_SELECT with %s', (_case, values) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    renderZone();
    nativeAsks(...values);
    expect(dialog!.open).toBe(false);
    expect(warn).toHaveBeenCalled();
    answer(P1);
    expect(emitted()).toEqual([]);
  });
});
