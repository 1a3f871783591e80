import type { MockedResponse } from '@apollo/client/testing';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { JournalProvider } from '../features/journal/components/JournalProvider';
import { ORGANIZATIONS_QUERY } from '../features/organizations/api/organizationsQuery';
import { SessionProvider } from '../features/session/components/SessionProvider';
import { i18n } from '../lib/i18n';
import { reloadPage } from '../lib/location';
import { DOWNLOAD_URL, HUB_URL } from '../lib/settings';
import { App, openURL, resetFakeNative, signIn } from '../test/fakeNative';
import { renderWithProviders } from '../test/renderWithProviders';
import { MainLayout } from './MainLayout';

vi.mock('../lib/native', () => import('../test/fakeNative'));
vi.mock('../lib/location');

const organizations = (rows: { uuid: string; name: string }[]): MockedResponse => ({
  request: { query: ORGANIZATIONS_QUERY },
  result: { data: { organizations: rows.map((row) => ({ __typename: 'organizations', ...row })) } },
});

// The layout reads the session the root provides.
const renderLayout = (rows: { uuid: string; name: string }[] = []) =>
  renderWithProviders(
    <SessionProvider>
      <JournalProvider>
        <MainLayout />
      </JournalProvider>
    </SessionProvider>,
    { mocks: [organizations(rows)] },
  );

describe('MainLayout', () => {
  beforeEach(() => resetFakeNative());
  afterEach(() => i18n.changeLanguage('en'));

  it.each([
    ['en', 'version v0.0.5'],
    ['it', 'versione v0.0.5'],
  ])('in %s shows the logo, Hub, Download and "%s"', async (language, versionLine) => {
    await i18n.changeLanguage(language);
    renderLayout();
    expect(screen.getByRole('img', { name: 'logo' })).toBeInTheDocument();
    const drawer = document.querySelector('.MuiDrawer-paper') as HTMLElement;
    const lines = within(drawer).getAllByRole('listitem').map((item) => item.textContent);
    expect(lines).toEqual([versionLine]);
    expect(within(drawer).getAllByRole('button').map((entry) => entry.textContent)).toEqual(['Hub', 'Download']);
    expect(screen.getByRole('main')).toBeInTheDocument();
  });

  it('opens the hub and the download in the system browser', async () => {
    const user = userEvent.setup();
    renderLayout();
    await user.click(screen.getByRole('button', { name: 'Hub' }));
    await user.click(screen.getByRole('button', { name: 'Download' }));
    expect(openURL.mock.calls).toEqual([[HUB_URL], [DOWNLOAD_URL]]);
  });

  it.each([
    ['one organization', [{ uuid: 'o-1', name: 'Only' }], 1],
    ['two organizations', [{ uuid: 'o-1', name: 'Alpha' }, { uuid: 'o-2', name: 'Zulu' }], 2],
  ])('with %s shows %d menu button(s) at the right of the bar', async (_case, rows, buttons) => {
    renderLayout(rows);
    const bar = document.querySelector('header') as HTMLElement;
    await waitFor(() => expect(within(bar).getAllByRole('button')).toHaveLength(buttons));
    const menus = within(bar).getAllByRole('button');
    expect(menus.at(-1)).toHaveAttribute('aria-haspopup', 'true');
  });

  it("shows the signed-in user's initials and signs out through the native half, then reloads", async () => {
    const user = userEvent.setup();
    signIn({ name: 'Pilot Two', email: 'two@example.test' });
    let answer!: () => void;
    App.Logout.mockReturnValue(new Promise<void>((resolve) => (answer = resolve)));
    renderLayout();
    const bar = document.querySelector('header') as HTMLElement;
    const avatar = within(bar).getAllByRole('button').at(-1)!;
    await waitFor(() => expect(avatar).toHaveTextContent('PT'));
    await user.click(avatar);
    await user.click(screen.getByRole('menuitem', { name: 'Logout' }));
    expect(App.Logout).toHaveBeenCalledTimes(1);
    expect(reloadPage).not.toHaveBeenCalled();
    answer();
    await waitFor(() => expect(reloadPage).toHaveBeenCalledTimes(1));
  });
});
