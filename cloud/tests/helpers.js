// Shared helpers of the cloud's tests: an instance on free ports with a temporary state folder,
// a scripted browser sign-in, and token requests in either client-authentication mode.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { testOptions } from '../src/config.js';
import { startCloud } from '../src/cloud.js';

export const PILOT = { email: 'pilot@example.test', password: 'pilot-password', name: 'Test Pilot' };
export const SOLO = { email: 'solo@example.test', password: 'solo-password', name: 'Solo Pilot' };
export const FREE = { email: 'free@example.test', password: 'free-password', name: 'Free Pilot' };
export const ORG = {
  zulu: '11111111-1111-4111-8111-111111111111',
  alpha: '22222222-2222-4222-8222-222222222222',
  beta: '33333333-3333-4333-8333-333333333333',
  deleted: '44444444-4444-4444-8444-444444444444',
};
export const DRONE = {
  mavicA1: 'd1000000-0000-4000-8000-000000000001',
  mavicA2: 'd1000000-0000-4000-8000-000000000002',
  retiredA3: 'd1000000-0000-4000-8000-000000000003',
  phantomZ1: 'd2000000-0000-4000-8000-000000000001',
  matriceB1: 'd3000000-0000-4000-8000-000000000001',
  oldOps: 'd4000000-0000-4000-8000-000000000001',
  hangarP1: 'd9000000-0000-4000-8000-000000000001',
  gardenF1: 'd9000000-0000-4000-8000-000000000002',
};

export function tempDir(prefix = 'cloud-test-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Starts an instance; the returned object's stop() also removes its state unless keepState.
export async function startTestCloud(overrides = {}) {
  const stateDir = overrides.stateDir ?? tempDir();
  const log = { info() {}, notice() {}, warn: (m) => console.log(`cloud warning: ${m}`), error: (m) => console.log(`cloud error: ${m}`) };
  const cloud = await startCloud(testOptions({ stateDir, log, ...overrides }));
  cloud.stop = async ({ keepState = false } = {}) => {
    await cloud.close();
    if (!keepState && !overrides.stateDir) rmSync(stateDir, { recursive: true, force: true });
  };
  return cloud;
}

// A minimal cookie jar: enough for the provider's own cookies on one host.
class CookieJar {
  constructor() { this.cookies = new Map(); }
  take(response) {
    for (const line of response.headers.getSetCookie()) {
      const [pair, ...attrs] = line.split(';').map((s) => s.trim());
      const eq = pair.indexOf('=');
      const name = pair.slice(0, eq);
      const value = pair.slice(eq + 1);
      const pathAttr = attrs.find((a) => a.toLowerCase().startsWith('path='));
      const cookiePath = pathAttr ? pathAttr.slice(5) : '/';
      const expired = attrs.some((a) => /^expires=Thu, 01 Jan 1970/i.test(a)) || attrs.some((a) => /^max-age=0$/i.test(a));
      const key = `${name};${cookiePath}`;
      if (expired || value === '') this.cookies.delete(key);
      else this.cookies.set(key, { name, value, path: cookiePath });
    }
  }
  header(url) {
    const { pathname } = new URL(url);
    return [...this.cookies.values()].filter((c) => pathname.startsWith(c.path))
      .map((c) => `${c.name}=${c.value}`).join('; ');
  }
}

export async function go(jar, url, init = {}) {
  const headers = { ...(init.headers ?? {}) };
  const cookie = jar.header(url);
  if (cookie) headers.cookie = cookie;
  const response = await fetch(url, { ...init, headers, redirect: 'manual' });
  jar.take(response);
  return response;
}

export function authorizationUrl(cloud, { state, nonce, challenge, redirectUri, scope = 'openid profile email' }) {
  const query = new URLSearchParams({
    client_id: cloud.clientId, nonce, redirect_uri: redirectUri ?? 'http://127.0.0.1:5556/auth/callback',
    response_type: 'code', scope, state,
  });
  if (challenge) { query.set('code_challenge', challenge); query.set('code_challenge_method', 'S256'); }
  return `${cloud.urls.issuer}/auth?${query}`;
}

// Runs the browser part of the code flow as a person would: login form, then consent.
// Returns the callback URL the provider redirects to, plus the pages seen on the way.
export async function browserSignIn(cloud, user, options = {}) {
  const jar = options.jar ?? new CookieJar();
  const state = options.state ?? randomBytes(16).toString('base64url');
  const nonce = options.nonce ?? randomBytes(16).toString('base64url');
  const verifier = options.pkce ? randomBytes(32).toString('base64url') : undefined;
  const challenge = verifier && createHash('sha256').update(verifier).digest('base64url');
  let url = authorizationUrl(cloud, { state, nonce, challenge, redirectUri: options.redirectUri });
  const pages = [];
  for (let step = 0; step < 12; step += 1) {
    if (url.includes('/auth/callback')) {
      const callback = new URL(url);
      return { callback, code: callback.searchParams.get('code'), state, nonce, verifier, pages, jar };
    }
    const response = await go(jar, url);
    if (response.status === 200) {
      const html = await response.text();
      pages.push(html);
      if (options.cancel) {
        url = new URL(/href="([^"]+\/abort)"/.exec(html)[1], url).href;
        continue;
      }
      const action = /<form method="post" action="([^"]+)"/.exec(html)?.[1];
      if (!action) throw new Error(`no form on ${url}`);
      const target = new URL(action.replace(/&amp;/g, '&'), url).href;
      const body = action.endsWith('/login')
        ? new URLSearchParams({ email: user.email, password: user.password }) : new URLSearchParams();
      const posted = await go(jar, target, {
        method: 'POST', body, headers: { 'content-type': 'application/x-www-form-urlencoded' },
      });
      if (posted.status !== 303 && posted.status !== 302) {
        return { refused: posted.status, html: await posted.text(), pages, jar };
      }
      url = new URL(posted.headers.get('location'), target).href;
    } else if (response.status === 302 || response.status === 303) {
      url = new URL(response.headers.get('location'), url).href;
    } else {
      throw new Error(`unexpected ${response.status} at ${url}: ${await response.text()}`);
    }
  }
  throw new Error('sign-in did not reach the callback');
}

export async function tokenRequest(cloud, params, mode = 'basic') {
  const body = new URLSearchParams(params);
  const headers = { 'content-type': 'application/x-www-form-urlencoded' };
  if (mode === 'basic') {
    headers.authorization = `Basic ${Buffer.from(`${encodeURIComponent(cloud.clientId)}:${encodeURIComponent(cloud.clientSecret)}`).toString('base64')}`;
  } else {
    body.set('client_id', cloud.clientId);
    body.set('client_secret', cloud.clientSecret);
  }
  const response = await fetch(`${cloud.urls.issuer}/token`, { method: 'POST', headers, body });
  return { status: response.status, body: await response.json() };
}

// Full sign-in with code exchange; returns the token reply.
export async function signIn(cloud, user = PILOT, mode = 'basic') {
  const flow = await browserSignIn(cloud, user);
  const { status, body } = await tokenRequest(cloud, {
    grant_type: 'authorization_code', code: flow.code, redirect_uri: 'http://127.0.0.1:5556/auth/callback',
  }, mode);
  if (status !== 200) throw new Error(`code exchange failed: ${status} ${JSON.stringify(body)}`);
  return { ...body, nonce: flow.nonce };
}

export async function graphql(cloud, token, query, { organization, variables, headers = {} } = {}) {
  const h = { 'content-type': 'application/json', ...headers };
  if (token !== undefined) h.authorization = `Bearer ${token}`;
  if (organization) h['current-organization'] = organization;
  const response = await fetch(cloud.urls.graphql, { method: 'POST', headers: h, body: JSON.stringify({ query, variables }) });
  return { status: response.status, headers: response.headers, body: await response.json() };
}

export function createBody(overrides = {}) {
  return {
    contentType: 'image/jpeg', droneId: { id: DRONE.mavicA1 }, extension: '.jpg',
    flightIdentifier: randomUUID(), size: 2048, ...overrides,
  };
}

export async function api(cloud, method, pathname, { token, organization, body, rawBody, headers = {} } = {}) {
  const h = { ...headers };
  if (token !== undefined) h.authorization = `Bearer ${token}`;
  if (organization) h['current-organization'] = organization;
  if (body !== undefined || rawBody !== undefined) h['content-type'] ??= 'application/json';
  const response = await fetch(`${cloud.urls.api}${pathname}`, {
    method, headers: h, body: rawBody ?? (body === undefined ? undefined : JSON.stringify(body)),
  });
  const text = await response.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: response.status, headers: response.headers, body: json, text };
}

export async function put(url, bytes, contentType = 'image/jpeg', headers = {}) {
  const response = await fetch(url, { method: 'PUT', body: bytes, headers: { 'content-type': contentType, ...headers } });
  const text = await response.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: response.status, body: json, headers: response.headers };
}
