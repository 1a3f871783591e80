import { gql, useApolloClient, type ApolloClient, type NormalizedCacheObject } from '@apollo/client';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { useOrganization, type OrganizationContextValue } from '../features/organizations/hooks/useOrganization';
import { useSession } from '../features/session/hooks/useSession';
import { i18n } from '../lib/i18n';
import { reloadPage } from '../lib/location';
import { App, resetFakeNative, signIn } from '../test/fakeNative';
import { AppRoot } from './AppRoot';

vi.mock('../lib/native', () => import('../test/fakeNative'));
vi.mock('../lib/location');
// The layout has tests of its own; here a probe stands in the route and reaches the root's providers,
// reading the session as the layout does.
const probe: { client?: ApolloClient<NormalizedCacheObject>; organization?: OrganizationContextValue } = {};
vi.mock('./MainLayout', () => ({
  MainLayout: function Probe() {
    probe.client = useApolloClient() as ApolloClient<NormalizedCacheObject>;
    probe.organization = useOrganization();
    return <div>layout of {useSession().userName}</div>;
  },
}));

const PROBE_QUERY = gql`
  query Probe {
    probe
  }
`;

let fetchMock: Mock<(uri: string, init: RequestInit) => Promise<Response>>;

const settle = () => act(async () => {});
const advance = (ms: number) => act(async () => vi.advanceTimersByTimeAsync(ms));

async function requestHeaders(): Promise<Record<string, string>> {
  fetchMock.mockClear();
  await act(async () => {
    await probe.client!.query({ query: PROBE_QUERY, fetchPolicy: 'network-only' });
  });
  expect(fetchMock).toHaveBeenCalledTimes(1);
  return fetchMock.mock.calls[0][1].headers as Record<string, string>;
}

async function pick(uuid: string | null) {
  await act(async () => probe.organization!.setOrganizationID(uuid));
  await settle();
}

describe('AppRoot', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetFakeNative();
    delete probe.client;
    delete probe.organization;
    fetchMock = vi.fn(
      async () => new Response(JSON.stringify({ data: { probe: 1 } }), { headers: { 'content-type': 'application/json' } }),
    );
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    return i18n.changeLanguage('en');
  });

  it('shows only the overlay until there is a token, then the routes', async () => {
    render(<AppRoot />);
    await advance(2000);
    // The backdrop hides its content from the accessibility tree.
    const indicator = screen.getByRole('progressbar', { hidden: true });
    expect(indicator).toHaveClass('MuiCircularProgress-colorSecondary', 'MuiCircularProgress-indeterminate');
    expect(indicator).toHaveStyle({ width: '70px', height: '70px' });
    expect(screen.queryByText(/^layout/)).not.toBeInTheDocument();
    signIn({ token: 'token-1' });
    await advance(1000);
    expect(screen.getByText(/^layout/)).toBeInTheDocument();
    expect(screen.queryByRole('progressbar', { hidden: true })).not.toBeInTheDocument();
  });

  it.each([
    ['en', 'Cannot reach the sign-in service', 'Trying again in 12 seconds', 'Trying again now…', 'Try now', 'Details'],
    ['it', 'Impossibile raggiungere il servizio di accesso', 'Nuovo tentativo tra 12 secondi', 'Nuovo tentativo in corso…', 'Riprova ora', 'Dettagli'],
  ])('in %s tells why the overlay stays while the sign-in service cannot be reached, and when it tries next', async (language, title, next, trying, tryNow, details) => {
    await i18n.changeLanguage(language);
    const reason = 'oidc: discovery failed: Couldn\'t connect to server';
    App.GetSignInError.mockResolvedValue(reason);
    App.GetSignInRetry.mockResolvedValue(11_200);
    render(<AppRoot />);
    await settle();
    const notice = screen.getByRole('status', { hidden: true });
    expect(notice).toHaveTextContent(`${title}${next}${tryNow}${details}`);
    // The native cause only on request.
    expect(notice).not.toHaveTextContent(reason);
    fireEvent.click(screen.getByRole('button', { name: details, hidden: true }));
    expect(notice).toHaveTextContent(reason);
    // Try now: at once, and the notice says so until the next answer.
    fireEvent.click(screen.getByRole('button', { name: tryNow, hidden: true }));
    expect(App.RetrySignIn).toHaveBeenCalledTimes(1);
    expect(notice).toHaveTextContent(trying);
    expect(screen.queryByRole('button', { name: tryNow, hidden: true })).not.toBeInTheDocument();
    expect(screen.getByRole('progressbar', { hidden: true })).toBeInTheDocument();
    // Reached at last: the session is there, the notice goes, the sign-in starts.
    App.IsLoggedIn.mockImplementation(async () => ({ Initialized: true, Logged: false }));
    await advance(1000);
    expect(screen.queryByRole('status', { hidden: true })).not.toBeInTheDocument();
    expect(screen.queryByText(title)).not.toBeInTheDocument();
  });

  it('shows no notice while the start-up has not failed', async () => {
    render(<AppRoot />);
    await advance(2000);
    expect(App.GetSignInError).toHaveBeenCalled();
    expect(screen.queryByRole('status', { hidden: true })).not.toBeInTheDocument();
  });

  it('polls the session once a tick for the root and the layout together', async () => {
    signIn({ name: 'Pilot Two' });
    render(<AppRoot />);
    await settle();
    expect(screen.getByText('layout of Pilot Two')).toBeInTheDocument();
    App.IsLoggedIn.mockClear();
    App.GetAccessToken.mockClear();
    await advance(1000);
    expect(App.IsLoggedIn).toHaveBeenCalledTimes(1);
    // Each answer of IsLoggedIn is a new record, so the getters are asked twice per tick.
    expect(App.GetAccessToken).toHaveBeenCalledTimes(2);
  });

  it('starts with the stored organization: headers carry it, the native half gets it, no reload', async () => {
    localStorage.setItem('currentOrganizationId', 'org-x');
    signIn({ token: 'token-1' });
    render(<AppRoot />);
    await settle();
    expect(await requestHeaders()).toMatchObject({ authorization: 'Bearer token-1', 'current-organization': 'org-x' });
    expect(App.SetOrganizationUUID).toHaveBeenCalledWith('org-x');
    expect(reloadPage).not.toHaveBeenCalled();
  });

  it('tells the routes once the native half has taken the organization, and never for none', async () => {
    localStorage.setItem('currentOrganizationId', 'org-x');
    signIn({ token: 'token-1' });
    // Refused once (the session is still settling natively): the pages ask again a tick later.
    App.SetOrganizationUUID.mockResolvedValueOnce(false);
    render(<AppRoot />);
    await settle();
    expect(probe.organization).toMatchObject({ organizationID: 'org-x', organizationSet: false });
    await advance(1000);
    expect(App.SetOrganizationUUID).toHaveBeenCalledTimes(2);
    expect(probe.organization).toMatchObject({ organizationID: 'org-x', organizationSet: true });
    // None is current after this choice: nothing to offer for it.
    await pick(null);
    expect(probe.organization).toMatchObject({ organizationID: null, organizationSet: false });
  });

  it('leaves the organization header out when none is current', async () => {
    signIn({ token: 'token-1' });
    render(<AppRoot />);
    await settle();
    const headers = await requestHeaders();
    expect(headers.authorization).toBe('Bearer token-1');
    expect(headers).not.toHaveProperty('current-organization');
    expect(App.SetOrganizationUUID).toHaveBeenCalledWith('');
  });

  it('swaps only the link when the token is renewed: same client and cache, no reload', async () => {
    signIn({ token: 'token-1' });
    render(<AppRoot />);
    await settle();
    await requestHeaders();
    const client = probe.client;
    App.GetAccessToken.mockResolvedValue('token-2');
    await advance(1000);
    expect(probe.client).toBe(client);
    expect(probe.client!.readQuery({ query: PROBE_QUERY })).toEqual({ probe: 1 });
    expect((await requestHeaders()).authorization).toBe('Bearer token-2');
    expect(reloadPage).not.toHaveBeenCalled();
  });

  it('falls back to the overlay when the token empties, and keeps the client', async () => {
    signIn({ token: 'token-1' });
    render(<AppRoot />);
    await settle();
    const client = probe.client;
    App.GetAccessToken.mockResolvedValue('');
    await advance(1000);
    expect(screen.queryByText(/^layout/)).not.toBeInTheDocument();
    expect(screen.getByRole('progressbar', { hidden: true })).toBeInTheDocument();
    App.GetAccessToken.mockResolvedValue('token-3');
    await advance(1000);
    expect(screen.getByText(/^layout/)).toBeInTheDocument();
    expect(probe.client).toBe(client);
  });

  it.each([
    ['en', 'Reconnecting…'],
    ['it', 'Riconnessione in corso…'],
  ])('in %s keeps the page and its menu while reconnecting, with a small notice until a token is back', async (language, text) => {
    await i18n.changeLanguage(language);
    signIn({ token: 'token-1' });
    render(<AppRoot />);
    await settle();
    const client = probe.client;
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    App.GetAccessToken.mockResolvedValue('');
    App.IsReconnecting.mockResolvedValue(true);
    await advance(1000);
    expect(screen.getByText(/^layout/)).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent(text);
    // Non-blocking: no overlay over the page.
    expect(document.querySelector('.MuiBackdrop-root')).toBeNull();
    expect(probe.client).toBe(client);
    App.GetAccessToken.mockResolvedValue('token-2');
    App.IsReconnecting.mockResolvedValue(false);
    await advance(1000);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    expect((await requestHeaders()).authorization).toBe('Bearer token-2');
  });

  it('opens the page while reconnecting even before any token, so Logout stays reachable', async () => {
    signIn({ token: '' });
    App.IsReconnecting.mockResolvedValue(true);
    render(<AppRoot />);
    await settle();
    expect(screen.getByText(/^layout/)).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Reconnecting…');
    App.GetAccessToken.mockResolvedValue('token-4');
    App.IsReconnecting.mockResolvedValue(false);
    await advance(1000);
    expect((await requestHeaders()).authorization).toBe('Bearer token-4');
  });

  it.each<[string, string | null, string | null, string | null, string, number]>([
    ['nothing stored, pick Y', null, 'org-y', 'org-y', 'org-y', 1],
    ['X stored, pick None', 'org-x', null, null, '', 1],
    ['X stored, pick Y', 'org-x', 'org-y', 'org-y', 'org-y', 1],
    ['X stored, pick X again', 'org-x', 'org-x', 'org-x', 'org-x', 0],
    ['nothing stored, pick the empty string', null, '', null, '', 0],
  ])('%s: stores, tells the native half, reloads %d time(s)', async (_case, stored, picked, kept, sent, reloads) => {
    if (stored) localStorage.setItem('currentOrganizationId', stored);
    signIn();
    render(<AppRoot />);
    await settle();
    App.SetOrganizationUUID.mockClear();
    await pick(picked);
    expect(localStorage.getItem('currentOrganizationId')).toBe(kept);
    if (picked !== stored) expect(App.SetOrganizationUUID).toHaveBeenLastCalledWith(sent);
    expect(reloadPage).toHaveBeenCalledTimes(reloads);
  });

  it('reloads only after the native half has accepted the organization', async () => {
    signIn();
    App.SetOrganizationUUID.mockResolvedValue(false);
    render(<AppRoot />);
    await settle();
    await pick('org-y');
    await advance(3000);
    expect(reloadPage).not.toHaveBeenCalled();
    App.SetOrganizationUUID.mockResolvedValue(true);
    await advance(1000);
    expect(reloadPage).toHaveBeenCalledTimes(1);
  });

  it('works without storage and never reloads, which would lose the choice', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    signIn();
    render(<AppRoot />);
    await settle();
    await pick('org-y');
    expect(App.SetOrganizationUUID).toHaveBeenLastCalledWith('org-y');
    expect(reloadPage).not.toHaveBeenCalled();
    expect(screen.getByText(/^layout/)).toBeInTheDocument();
  });

  it.each([
    ['it-IT', 'it'],
    ['de-DE', 'en'],
    ['en', 'en'],
  ])('sets the document language for %s to %s', async (language, attribute) => {
    render(<AppRoot />);
    await act(() => i18n.changeLanguage(language));
    expect(document.documentElement.lang).toBe(attribute);
  });
});
