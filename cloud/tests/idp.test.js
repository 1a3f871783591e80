import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRemoteJWKSet, jwtVerify } from 'jose';
import { rmSync } from 'node:fs';
import {
  PILOT, SOLO, browserSignIn, go, graphql, signIn, startTestCloud, tempDir, tokenRequest,
} from './helpers.js';

const REDIRECT = 'http://127.0.0.1:5556/auth/callback';
let cloud;
before(async () => { cloud = await startTestCloud(); });
after(async () => { await cloud.stop(); });

test('discovery names the issuer byte for byte and the endpoints the program uses', async () => {
  const response = await fetch(`${cloud.urls.issuer}/.well-known/openid-configuration`);
  assert.equal(response.status, 200);
  const doc = await response.json();
  assert.equal(doc.issuer, cloud.urls.issuer);
  assert.match(cloud.urls.issuer, /^http:\/\/127\.0\.0\.1:\d+\/realms\/Kavlo$/);
  for (const key of ['authorization_endpoint', 'token_endpoint', 'jwks_uri']) assert.ok(doc[key].startsWith(cloud.urls.issuer));
  assert.ok(doc.id_token_signing_alg_values_supported.includes('RS256'));
  assert.deepEqual(doc.code_challenge_methods_supported, ['S256']);
  assert.deepEqual(doc.token_endpoint_auth_methods_supported, ['client_secret_basic']);
});

test('code flow with a scripted login yields verified ID, access and refresh tokens', async () => {
  const flow = await browserSignIn(cloud, PILOT);
  assert.match(flow.pages[0], /<input id="email"/);
  assert.match(flow.pages[1], /Allow access/);
  assert.equal(flow.callback.origin + flow.callback.pathname, REDIRECT);
  assert.equal(flow.callback.searchParams.get('state'), flow.state);
  assert.equal(flow.callback.searchParams.get('iss'), cloud.urls.issuer);

  const { status, body } = await tokenRequest(cloud, { grant_type: 'authorization_code', code: flow.code, redirect_uri: REDIRECT });
  assert.equal(status, 200);
  assert.equal(body.token_type, 'Bearer');
  assert.equal(body.scope, 'openid profile email');
  assert.ok(body.refresh_token, 'a refresh token without offline_access');
  assert.ok(body.expires_in > 0);

  const jwks = createRemoteJWKSet(new URL(`${cloud.urls.issuer}/jwks`));
  const id = await jwtVerify(body.id_token, jwks, { issuer: cloud.urls.issuer, audience: 'file-manager', algorithms: ['RS256'] });
  assert.equal(id.protectedHeader.alg, 'RS256');
  assert.equal(id.payload.nonce, flow.nonce);
  assert.equal(id.payload.email, PILOT.email);
  assert.equal(id.payload.name, PILOT.name);
  const at = await jwtVerify(body.access_token, jwks, { issuer: cloud.urls.issuer, audience: cloud.urls.api, typ: 'at+jwt' });
  assert.equal(at.payload.sub, id.payload.sub);

  const used = await tokenRequest(cloud, { grant_type: 'authorization_code', code: flow.code, redirect_uri: REDIRECT });
  assert.equal(used.status, 400, 'a code is good for one exchange only');
  assert.equal(used.body.error, 'invalid_grant');
});

test('a signed-in browser goes straight back to the callback on the next sign-in', async () => {
  const first = await browserSignIn(cloud, SOLO);
  const second = await browserSignIn(cloud, SOLO, { jar: first.jar });
  assert.equal(second.pages.length, 0, 'no login or consent page the second time');
  assert.ok(second.code);
});

test('a wrong password shows the login form again with a message and no redirect', async () => {
  const result = await browserSignIn(cloud, { email: PILOT.email, password: 'not-the-password' });
  assert.equal(result.refused, 401);
  assert.match(result.html, /Wrong e-mail or password/);
  assert.match(result.html, /value="pilot@example.test"/);
  const unknown = await browserSignIn(cloud, { email: 'nobody@example.test', password: 'x' });
  assert.equal(unknown.refused, 401);
});

test('cancelling the sign-in returns access_denied to the callback with the state', async () => {
  const flow = await browserSignIn(cloud, PILOT, { cancel: true });
  assert.equal(flow.code, null);
  assert.equal(flow.callback.searchParams.get('error'), 'access_denied');
  assert.equal(flow.callback.searchParams.get('state'), flow.state);
});

test('ending the session with the program\'s ID token signs the browser out and returns to its callback server', async () => {
  const flow = await browserSignIn(cloud, SOLO);
  const { body } = await tokenRequest(cloud, { grant_type: 'authorization_code', code: flow.code, redirect_uri: REDIRECT });
  const doc = await (await fetch(`${cloud.urls.issuer}/.well-known/openid-configuration`)).json();
  const back = 'http://127.0.0.1:5556/auth/signed-out';
  const end = new URL(doc.end_session_endpoint);
  end.search = new URLSearchParams({
    client_id: 'file-manager', id_token_hint: body.id_token, post_logout_redirect_uri: back, state: 'sign-out-state',
  }).toString();
  const confirm = await go(flow.jar, end.href);
  assert.equal(confirm.status, 200);
  const html = await confirm.text();
  // Named by its ID token, the program's sign-out needs no second confirmation.
  assert.match(html, /getElementById\("sign-out"\)\.click\(\)/);
  const action = /<form[^>]*id="op\.logoutForm"[^>]*action="([^"]+)"/.exec(html)?.[1]
    ?? /<form[^>]*action="([^"]+)"[^>]*id="op\.logoutForm"/.exec(html)?.[1];
  assert.ok(action, html);
  const fields = new URLSearchParams({ logout: 'yes' });
  for (const [, name, value] of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)"/g)) fields.set(name, value);
  const ended = await go(flow.jar, new URL(action, end).href, {
    method: 'POST', body: fields, headers: { 'content-type': 'application/x-www-form-urlencoded' },
  });
  assert.ok([302, 303].includes(ended.status), `status ${ended.status}`);
  const returned = new URL(ended.headers.get('location'));
  assert.equal(returned.origin + returned.pathname, back);
  assert.equal(returned.searchParams.get('state'), 'sign-out-state');
  const again = await browserSignIn(cloud, SOLO, { jar: flow.jar });
  assert.match(again.pages[0] ?? '', /<input id="email"/, 'the login form asks again');
});

test('a sign-out may return only to the program\'s registered address', async () => {
  const flow = await browserSignIn(cloud, SOLO);
  const { body } = await tokenRequest(cloud, { grant_type: 'authorization_code', code: flow.code, redirect_uri: REDIRECT });
  const doc = await (await fetch(`${cloud.urls.issuer}/.well-known/openid-configuration`)).json();
  const end = new URL(doc.end_session_endpoint);
  end.search = new URLSearchParams({
    client_id: 'file-manager', id_token_hint: body.id_token, post_logout_redirect_uri: 'http://127.0.0.1:9999/elsewhere',
  }).toString();
  const refused = await go(flow.jar, end.href);
  assert.equal(refused.status, 400);
});

test('PKCE is honoured when the client sends a challenge', async () => {
  const flow = await browserSignIn(cloud, PILOT, { pkce: true });
  const without = await tokenRequest(cloud, { grant_type: 'authorization_code', code: flow.code, redirect_uri: REDIRECT });
  assert.equal(without.status, 400);
  const again = await browserSignIn(cloud, PILOT, { pkce: true, jar: flow.jar });
  const withVerifier = await tokenRequest(cloud, {
    grant_type: 'authorization_code', code: again.code, redirect_uri: REDIRECT, code_verifier: again.verifier,
  });
  assert.equal(withVerifier.status, 200);
});

test('the localhost spelling of the callback is registered, other redirect URIs are not', async () => {
  const local = await browserSignIn(cloud, PILOT, { redirectUri: 'http://localhost:5556/auth/callback' });
  assert.equal(local.callback.host, 'localhost:5556');
  for (const uri of ['http://127.0.0.1:5556/auth/callback/', 'http://127.0.0.1:5557/auth/callback', 'http://evil.test/auth/callback']) {
    const response = await fetch(`${cloud.urls.issuer}/auth?${new URLSearchParams({
      client_id: 'file-manager', redirect_uri: uri, response_type: 'code', scope: 'openid', state: 's', nonce: 'n',
    })}`, { redirect: 'manual' });
    assert.equal(response.status, 400, uri);
  }
});

test('refresh grant renews the access token', async () => {
  const tokens = await signIn(cloud, PILOT);
  const { status, body } = await tokenRequest(cloud, { grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
  assert.equal(status, 200);
  assert.ok(body.access_token);
  const orgs = await graphql(cloud, body.access_token, '{ organizations { uuid } }');
  assert.equal(orgs.status, 200);
  const bad = await tokenRequest(cloud, { grant_type: 'refresh_token', refresh_token: 'not-a-refresh-token' });
  assert.equal(bad.status, 400);
  assert.equal(bad.body.error, 'invalid_grant');
});

test('client authentication: each mode accepts its own way and refuses the other', async () => {
  const postCloud = await startTestCloud({ clientAuth: 'post' });
  try {
    const discovery = await (await fetch(`${postCloud.urls.issuer}/.well-known/openid-configuration`)).json();
    assert.deepEqual(discovery.token_endpoint_auth_methods_supported, ['client_secret_post']);
    const cases = [
      { name: 'Basic cloud, Basic header', target: cloud, mode: 'basic', ok: true },
      { name: 'Basic cloud, form fields', target: cloud, mode: 'post', ok: false },
      { name: 'form cloud, form fields', target: postCloud, mode: 'post', ok: true },
      { name: 'form cloud, Basic header', target: postCloud, mode: 'basic', ok: false },
    ];
    for (const c of cases) {
      const flow = await browserSignIn(c.target, PILOT);
      const exchange = await tokenRequest(c.target, { grant_type: 'authorization_code', code: flow.code, redirect_uri: REDIRECT }, c.mode);
      assert.equal(exchange.status, c.ok ? 200 : 401, c.name);
      if (!c.ok) {
        assert.equal(exchange.body.error, 'invalid_client', c.name);
        // The program then retries the same code the other way, which must still work.
        const other = c.mode === 'basic' ? 'post' : 'basic';
        const retry = await tokenRequest(c.target, { grant_type: 'authorization_code', code: flow.code, redirect_uri: REDIRECT }, other);
        assert.equal(retry.status, 200, `${c.name}, retried`);
        continue;
      }
      const refresh = await tokenRequest(c.target, { grant_type: 'refresh_token', refresh_token: exchange.body.refresh_token }, c.mode);
      assert.equal(refresh.status, 200, `${c.name}, refresh`);
    }
    const wrongSecret = await fetch(`${cloud.urls.issuer}/token`, {
      method: 'POST',
      headers: { authorization: `Basic ${Buffer.from('file-manager:wrong').toString('base64')}`, 'content-type': 'application/x-www-form-urlencoded' },
      body: 'grant_type=refresh_token&refresh_token=x',
    });
    assert.equal(wrongSecret.status, 401);
  } finally {
    await postCloud.stop();
  }
});

test('a restart keeps the signing key, sessions and refresh tokens', async () => {
  const stateDir = tempDir();
  const first = await startTestCloud({ stateDir });
  const tokens = await signIn(first, PILOT);
  const { ports } = first;
  await first.stop({ keepState: true });
  const second = await startTestCloud({ stateDir, ports });
  try {
    const orgs = await graphql(second, tokens.access_token, '{ organizations { uuid } }');
    assert.equal(orgs.status, 200, 'an access token from before the restart is still valid');
    const refresh = await tokenRequest(second, { grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
    assert.equal(refresh.status, 200);
  } finally {
    await second.stop();
    rmSync(stateDir, { recursive: true, force: true });
  }
});
