import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '../../../lib/i18n';
import { resetFakeNative } from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { UserMenu, type UserMenuProps } from './UserMenu';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const avatarButton = () => screen.getAllByRole('button')[0];

function renderMenu(props: Partial<UserMenuProps> = {}) {
  const onLogout = vi.fn();
  const onForgetHistory = vi.fn(async () => true);
  renderWithProviders(
    <UserMenu userName={null} userEmail={null} onLogout={onLogout} onForgetHistory={onForgetHistory} {...props} />,
  );
  return { onLogout, onForgetHistory };
}

async function openMenu(user: ReturnType<typeof userEvent.setup>) {
  await user.click(avatarButton());
  return screen.getByRole('menu');
}

describe('UserMenu', () => {
  beforeEach(async () => {
    resetFakeNative();
    await i18n.changeLanguage('en');
  });
  afterEach(() => i18n.changeLanguage('en'));

  it.each([
    ['no answers yet', { userName: null, userEmail: null }, 'U', '#eb5f28'],
    ['a name', { userName: 'Pilot Two', userEmail: 'two@example.test' }, 'PT', null],
    ['only an e-mail', { userName: '', userEmail: 'pilot@example.test' }, 'p', null],
    ['neither', { userName: '', userEmail: '' }, 'U', '#eb5f28'],
  ])('shows an avatar for %s', async (_case, user, initials, colour) => {
    renderMenu(user);
    await waitFor(() => expect(avatarButton()).toHaveTextContent(initials));
    if (colour) expect(avatarButton().querySelector('.MuiAvatar-root')).toHaveStyle({ backgroundColor: colour });
  });

  it('has the aria attributes of a menu button and lists its entries in order', async () => {
    const user = userEvent.setup();
    renderMenu();
    // The open menu hides the rest of the page from the accessibility tree, so keep the element.
    const button = avatarButton();
    expect(button).toHaveAttribute('aria-haspopup', 'true');
    expect(button).not.toHaveAttribute('aria-expanded');
    const menu = await openMenu(user);
    expect(menu.closest('#menu-user')).not.toBeNull();
    expect(button).toHaveAttribute('aria-controls', 'menu-user');
    expect(button).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getAllByRole('menuitem').map((entry) => entry.textContent)).toEqual([
      'Language',
      'Cookie Policy',
      'Privacy Policy',
      'Terms and Conditions',
      'Forget history',
      'Logout',
    ]);
  });

  it.each([
    ['en', 'Forget history', 'Forget the upload history?', 'Cancel', 'The history cannot be forgotten while an upload is under way.'],
    ['it', 'Dimentica la cronologia', 'Dimenticare la cronologia dei caricamenti?', 'Annulla',
      'Non è possibile dimenticare la cronologia mentre un caricamento è in corso.'],
  ])('in %s, forgets the history only once confirmed, and says so when it is refused', async (language, item, title, dismiss, refused) => {
    await i18n.changeLanguage(language);
    const user = userEvent.setup();
    const onForgetHistory = vi.fn(async () => false);
    renderMenu({ onForgetHistory });

    await user.click(within(await openMenu(user)).getByRole('menuitem', { name: item }));
    let dialog = await screen.findByRole('dialog', { name: title });
    expect(within(dialog).getByRole('button', { name: dismiss })).toHaveFocus();
    await user.click(within(dialog).getByRole('button', { name: dismiss }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(onForgetHistory).not.toHaveBeenCalled();

    await user.click(within(await openMenu(user)).getByRole('menuitem', { name: item }));
    dialog = await screen.findByRole('dialog', { name: title });
    await user.click(within(dialog).getByRole('button', { name: item }));
    expect(onForgetHistory).toHaveBeenCalledTimes(1);
    expect(await screen.findByRole('alert')).toHaveTextContent(refused);
  });

  it('shows no notice when the history was forgotten', async () => {
    const user = userEvent.setup();
    const { onForgetHistory } = renderMenu();
    await user.click(within(await openMenu(user)).getByRole('menuitem', { name: 'Forget history' }));
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Forget history' }));
    expect(onForgetHistory).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('reads Logout in Italian too, and signs out on a click', async () => {
    const user = userEvent.setup();
    await i18n.changeLanguage('it');
    const { onLogout } = renderMenu();
    await openMenu(user);
    expect(screen.getByRole('menuitem', { name: 'Lingua' })).toBeInTheDocument();
    expect(onLogout).not.toHaveBeenCalled();
    await user.click(screen.getByRole('menuitem', { name: 'Logout' }));
    expect(onLogout).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['it-IT', [false, true]],
    ['en-GB', [true, false]],
    ['de-DE', [false, false]],
  ])('with language %s marks the entries %j', async (language, selected) => {
    const user = userEvent.setup();
    await i18n.changeLanguage(language);
    renderMenu();
    await openMenu(user);
    await user.click(screen.getByRole('menuitem', { name: language === 'it-IT' ? 'Lingua' : 'Language' }));
    const languageMenu = document.getElementById('language-menu')!;
    const entries = Array.from(languageMenu.querySelectorAll('[role="menuitem"]'));
    expect(entries.map((entry) => entry.textContent)).toEqual(['English', 'Italiano']);
    expect(entries.map((entry) => entry.classList.contains('Mui-selected'))).toEqual(selected);
    expect(entries.map((entry) => entry.querySelector('.fi')?.className)).toEqual(['fi fi-gb', 'fi fi-it']);
  });

  it('stores a chosen language and closes both menus, even when it is already active', async () => {
    const user = userEvent.setup();
    renderMenu();
    for (const [label, code, languageEntry] of [
      ['Italiano', 'it', 'Language'],
      ['English', 'en', 'Lingua'],
      ['English', 'en', 'Language'],
    ]) {
      localStorage.removeItem('i18nextLng');
      await openMenu(user);
      await user.click(screen.getByRole('menuitem', { name: languageEntry }));
      await user.click(screen.getByRole('menuitem', { name: label }));
      expect(localStorage.getItem('i18nextLng')).toBe(code);
      expect(i18n.language).toBe(code);
      await waitFor(() => expect(screen.queryByRole('menu')).not.toBeInTheDocument());
    }
  });

  it('leaves the user menu open when the language menu closes without a choice', async () => {
    const user = userEvent.setup();
    renderMenu();
    await openMenu(user);
    await user.click(screen.getByRole('menuitem', { name: 'Language' }));
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('menuitem', { name: 'English' })).not.toBeInTheDocument());
    expect(screen.getByRole('menuitem', { name: 'Logout' })).toBeInTheDocument();
  });

  it('survives storage that refuses the language', async () => {
    const user = userEvent.setup();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderMenu();
    await openMenu(user);
    await user.click(screen.getByRole('menuitem', { name: 'Language' }));
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await act(() => user.click(screen.getByRole('menuitem', { name: 'Italiano' })));
    vi.mocked(Storage.prototype.setItem).mockRestore();
    expect(error).toHaveBeenCalled();
    await waitFor(() => expect(screen.queryByRole('menu')).not.toBeInTheDocument());
  });
});
