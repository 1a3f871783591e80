import MenuList from '@mui/material/MenuList';
import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { openURL, resetFakeNative } from '../../../test/fakeNative';
import { renderWithProviders } from '../../../test/renderWithProviders';
import { POLICY_ID, POLICY_URL } from '../../../lib/settings';
import { PolicyMenuItems } from './PolicyMenuItems';

vi.mock('../../../lib/native', () => import('../../../test/fakeNative'));

const api = (path: string) => `${POLICY_URL}/api${path}`;
const page = (path: string) => `${POLICY_URL}${path}`;
const COOKIE = `/privacy-policy/${POLICY_ID}/cookie-policy`;
const PRIVACY = `/privacy-policy/${POLICY_ID}`;
const TERMS = `/terms-and-conditions/${POLICY_ID}`;

const json = (body: unknown) => new Response(JSON.stringify(body), { headers: { 'content-type': 'application/json' } });

let fetchMock: Mock<(url: string, init?: RequestInit) => Promise<Response>>;

function renderItems() {
  renderWithProviders(
    <MenuList>
      <PolicyMenuItems />
    </MenuList>,
  );
  return userEvent.setup();
}

const content = () => screen.getByTestId('policy-content');

describe('PolicyMenuItems', () => {
  beforeEach(() => {
    resetFakeNative();
    fetchMock = vi.fn();
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['Cookie Policy', COOKIE],
    ['Privacy Policy', PRIVACY],
    ['Terms and Conditions', TERMS],
  ])('%s asks its API address with a plain GET and opens its page on Open', async (label, path) => {
    fetchMock.mockResolvedValue(json({ content: `<h1>${label}</h1>` }));
    const user = renderItems();
    await user.click(screen.getByRole('menuitem', { name: label }));
    expect(fetchMock).toHaveBeenCalledWith(api(path), { method: 'GET', credentials: 'omit' });
    expect(await screen.findByRole('heading', { name: label })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Close' })).toHaveFocus();
    await user.click(screen.getByRole('button', { name: 'Open' }));
    expect(openURL).toHaveBeenCalledWith(page(path));
    // Open leaves the viewer open.
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it.each<[string, () => Promise<Response>]>([
    ['no network', () => Promise.reject(new TypeError('Load failed'))],
    ['an error status without JSON', async () => new Response('<html>502</html>', { status: 502 })],
    ['a body that is not JSON', async () => new Response('not json')],
    ['JSON without "content"', async () => json({ title: 'x' })],
    ['a "content" that is not text', async () => json({ content: { html: '<p>x</p>' } })],
    ['JSON that is not an object', async () => json(null)],
  ])('with %s shows an empty viewer whose Open still works', async (_case, answer) => {
    fetchMock.mockImplementation(answer);
    const user = renderItems();
    await user.click(screen.getByRole('menuitem', { name: 'Privacy Policy' }));
    await act(async () => {});
    expect(content()).toBeEmptyDOMElement();
    await user.click(screen.getByRole('button', { name: 'Open' }));
    expect(openURL).toHaveBeenCalledWith(page(PRIVACY));
    expect(screen.getByRole('button', { name: 'Close' })).toBeInTheDocument();
  });

  it('never shows the answer of a policy that was closed before it arrived', async () => {
    const answers = new Map<string, (response: Response) => void>();
    fetchMock.mockImplementation((url) => new Promise((resolve) => answers.set(url, resolve)));
    const user = renderItems();
    await user.click(screen.getByRole('menuitem', { name: 'Cookie Policy' }));
    await user.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    await user.click(screen.getByRole('menuitem', { name: 'Terms and Conditions' }));
    await act(async () => answers.get(api(COOKIE))!(json({ content: '<p>cookie text</p>' })));
    expect(screen.queryByText('cookie text')).not.toBeInTheDocument();
    await act(async () => answers.get(api(TERMS))!(json({ content: '<p>terms text</p>' })));
    expect(screen.getByText('terms text')).toBeInTheDocument();
    expect(screen.queryByText('cookie text')).not.toBeInTheDocument();
  });

  it('clears the page address and the content on close', async () => {
    fetchMock.mockResolvedValue(json({ content: '<p>privacy text</p>' }));
    const user = renderItems();
    await user.click(screen.getByRole('menuitem', { name: 'Privacy Policy' }));
    await screen.findByText('privacy text');
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    fetchMock.mockReturnValue(new Promise(() => {}));
    await user.click(screen.getByRole('menuitem', { name: 'Cookie Policy' }));
    expect(content()).toBeEmptyDOMElement();
  });

  it.each([
    ['a form', '<form action="https://evil.example.test/"><button>Accept</button></form>', /<form|action=/i],
    ['a button aimed at a form', '<button formaction="https://evil.example.test/" form="f">Accept</button>', /formaction/i],
    ['an image map area', '<map name="m"><area href="https://evil.example.test/" shape="default"></map>', /<area|<map/i],
    ['a base that rebases links', '<base href="https://evil.example.test/"><a href="/x">Accept</a>', /<base/i],
    ['a meta refresh', '<meta http-equiv="refresh" content="0;url=https://evil.example.test/">', /<meta|refresh/i],
    ['a frame', '<iframe src="https://evil.example.test/" srcdoc="<b>x</b>"></iframe>', /<iframe|srcdoc/i],
    ['an embedded object', '<object data="https://evil.example.test/x.swf"></object><embed src="x.swf">', /<object|<embed/i],
    ['a link that opens a window', '<a href="https://evil.example.test/" target="_top">Accept</a>', /target=/i],
  ])('drops %s, which could move the window off its pages', async (_case, hostile, left) => {
    fetchMock.mockResolvedValue(json({ content: `<h2>Policy</h2>${hostile}` }));
    const user = renderItems();
    await user.click(screen.getByRole('menuitem', { name: 'Cookie Policy' }));
    expect(await screen.findByRole('heading', { name: 'Policy' })).toBeInTheDocument();
    expect(content().innerHTML).not.toMatch(left);
    expect(content().querySelector('form, area, map, base, meta, iframe, object, embed, [formaction], [target]')).toBeNull();
  });

  it('renders the policy as HTML without anything that runs, and opens its links outside', async () => {
    const hostile =
      '<h2>Terms</h2><p>See <a href="https://policies.example.test/more">more</a> or <a href="/relative">this</a>.</p>' +
      '<script>window.__ran = 1</script><img src="x" onerror="window.__ran = 1">' +
      '<a href="javascript:window.__ran=1">bad</a><iframe src="https://evil.example.test"></iframe>';
    fetchMock.mockResolvedValue(json({ content: hostile }));
    const user = renderItems();
    await user.click(screen.getByRole('menuitem', { name: 'Terms and Conditions' }));
    expect(await screen.findByRole('heading', { name: 'Terms' })).toBeInTheDocument();
    const html = content().innerHTML;
    expect(html).not.toMatch(/<script|onerror|javascript:|<iframe/i);
    expect((window as { __ran?: number }).__ran).toBeUndefined();

    await user.click(screen.getByRole('link', { name: 'more' }));
    expect(openURL).toHaveBeenLastCalledWith('https://policies.example.test/more');
    await user.click(screen.getByRole('link', { name: 'this' }));
    expect(openURL).toHaveBeenLastCalledWith(new URL('/relative', page(TERMS)).href);
    openURL.mockClear();
    await user.click(screen.getByText('bad'));
    expect(openURL).not.toHaveBeenCalled();
    expect(window.location.pathname).toBe('/');
  });
});
