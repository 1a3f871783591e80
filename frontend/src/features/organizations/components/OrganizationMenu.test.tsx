import type { MockedResponse } from '@apollo/client/testing';
import { print } from 'graphql';
import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { ORGANIZATIONS_QUERY } from '../api/organizationsQuery';
import { OrganizationMenu } from './OrganizationMenu';

const ALPHA = { __typename: 'organizations', uuid: '22222222-0000-0000-0000-000000000002', name: 'Alpha Aerial' };
const ZULU = { __typename: 'organizations', uuid: '11111111-0000-0000-0000-000000000001', name: 'Zulu Survey' };

function organizationsMock(rows: object[]): MockedResponse {
  return { request: { query: ORGANIZATIONS_QUERY }, result: { data: { organizations: rows } } };
}

function renderMenu(mocks: MockedResponse[], organizationID: string | null = null) {
  const setOrganizationID = vi.fn();
  renderWithProviders(<OrganizationMenu />, { mocks, organization: { organizationID, setOrganizationID } });
  return { setOrganizationID };
}

// The mocked query answers on a timer: under fake timers, running them all delivers the answer.
const answered = () => act(() => vi.runAllTimersAsync());

describe('OrganizationMenu', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('sends the Organizations query: the live organizations ordered by name, with uuid and name', () => {
    expect(print(ORGANIZATIONS_QUERY).replace(/\s+/g, ' ').trim()).toBe(
      'query Organizations { organizations(where: {deleted_at: {_is_null: true}}, order_by: {name: asc}) { uuid name } }',
    );
  });

  it.each<[string, MockedResponse]>([
    ['no organization', organizationsMock([])],
    ['a failed query', { request: { query: ORGANIZATIONS_QUERY }, error: new Error('network down') }],
    ['a GraphQL error', { request: { query: ORGANIZATIONS_QUERY }, result: { errors: [{ message: 'forbidden' }] } }],
    ['a result without a list', { request: { query: ORGANIZATIONS_QUERY }, result: { data: { organizations: null } } }],
  ])('shows no button and chooses nothing with %s', async (_case, mock) => {
    vi.useFakeTimers();
    const { setOrganizationID } = renderMenu([mock]);
    await answered();
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
    expect(setOrganizationID).not.toHaveBeenCalled();
  });

  it('with exactly one organization shows no button and makes it current', async () => {
    const { setOrganizationID } = renderMenu([organizationsMock([ZULU])]);
    await waitFor(() => expect(setOrganizationID).toHaveBeenCalledWith(ZULU.uuid));
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
  });

  it('with two organizations and none current offers None (selected) and both, in order', async () => {
    const user = userEvent.setup();
    const { setOrganizationID } = renderMenu([organizationsMock([ALPHA, ZULU])]);
    const button = await screen.findByRole('button');
    expect(button).toHaveAttribute('aria-haspopup', 'true');
    expect(button).not.toHaveAttribute('aria-controls');
    expect(button).not.toHaveAttribute('aria-expanded');

    await user.click(button);
    expect(button).toHaveAttribute('aria-controls', 'menu-org');
    expect(button).toHaveAttribute('aria-expanded', 'true');
    const menu = within(screen.getByRole('menu'));
    const entries = menu.getAllByRole('menuitem');
    expect(entries.map((entry) => entry.textContent)).toEqual(['None', 'Alpha Aerial', 'Zulu Survey']);
    expect(entries[0].querySelector('em')).not.toBeNull();
    expect(entries.map((entry) => entry.classList.contains('Mui-selected'))).toEqual([true, false, false]);

    await user.click(entries[2]);
    expect(setOrganizationID).toHaveBeenLastCalledWith(ZULU.uuid);
    // A choice does not close the menu.
    expect(screen.getByRole('menu')).toBeInTheDocument();
    expect(setOrganizationID).toHaveBeenCalledTimes(1);
  });

  it('marks the current organization and sets null for None', async () => {
    const user = userEvent.setup();
    const { setOrganizationID } = renderMenu([organizationsMock([ALPHA, ZULU])], ZULU.uuid);
    await user.click(await screen.findByRole('button'));
    const entries = screen.getAllByRole('menuitem');
    expect(entries.map((entry) => entry.classList.contains('Mui-selected'))).toEqual([false, false, true]);
    await user.click(entries[0]);
    expect(setOrganizationID).toHaveBeenCalledWith(null);
  });

  it('closes without a choice on Escape', async () => {
    const user = userEvent.setup();
    const { setOrganizationID } = renderMenu([organizationsMock([ALPHA, ZULU])]);
    await user.click(await screen.findByRole('button'));
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('menu')).not.toBeInTheDocument());
    expect(setOrganizationID).not.toHaveBeenCalled();
  });
});
