import type { MockedResponse } from '@apollo/client/testing';
import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ORGANIZATIONS_QUERY } from '../features/organizations/api/organizationsQuery';
import { i18n } from '../lib/i18n';
import { DOWNLOAD_URL, HUB_URL } from '../lib/settings';
import { openURL, resetFakeNative } from '../test/fakeNative';
import { renderWithProviders } from '../test/renderWithProviders';
import { MainLayout } from './MainLayout';

vi.mock('../lib/native', () => import('../test/fakeNative'));

const organizations = (rows: { uuid: string; name: string }[]): MockedResponse => ({
  request: { query: ORGANIZATIONS_QUERY },
  result: { data: { organizations: rows.map((row) => ({ __typename: 'organizations', ...row })) } },
});

describe('MainLayout', () => {
  beforeEach(() => resetFakeNative());
  afterEach(() => i18n.changeLanguage('en'));

  it.each([
    ['en', 'version v0.0.5'],
    ['it', 'versione v0.0.5'],
  ])('in %s shows the logo, Hub, Download and "%s"', async (language, versionLine) => {
    await i18n.changeLanguage(language);
    renderWithProviders(<MainLayout />, { mocks: [organizations([])] });
    expect(screen.getByRole('img', { name: 'logo' })).toBeInTheDocument();
    const drawer = document.querySelector('.MuiDrawer-paper') as HTMLElement;
    const lines = within(drawer).getAllByRole('listitem').map((item) => item.textContent);
    expect(lines).toEqual([versionLine]);
    expect(within(drawer).getAllByRole('button').map((entry) => entry.textContent)).toEqual(['Hub', 'Download']);
    expect(screen.getByRole('main')).toBeInTheDocument();
  });

  it('opens the hub and the download in the system browser', async () => {
    const user = userEvent.setup();
    renderWithProviders(<MainLayout />, { mocks: [organizations([])] });
    await user.click(screen.getByRole('button', { name: 'Hub' }));
    await user.click(screen.getByRole('button', { name: 'Download' }));
    expect(openURL.mock.calls).toEqual([[HUB_URL], [DOWNLOAD_URL]]);
  });

  it.each([
    ['one organization', [{ uuid: 'o-1', name: 'Only' }], 1],
    ['two organizations', [{ uuid: 'o-1', name: 'Alpha' }, { uuid: 'o-2', name: 'Zulu' }], 2],
  ])('with %s shows %d menu button(s) at the right of the bar', async (_case, rows, buttons) => {
    renderWithProviders(<MainLayout />, { mocks: [organizations(rows)] });
    const bar = document.querySelector('header') as HTMLElement;
    await waitFor(() => expect(within(bar).getAllByRole('button')).toHaveLength(buttons));
    const menus = within(bar).getAllByRole('button');
    expect(menus.at(-1)).toHaveAttribute('aria-haspopup', 'true');
  });
});
