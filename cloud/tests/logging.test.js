import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { createLogger } from '../src/log.js';
import { ORG, PILOT, api, browserSignIn, createBody, graphql, put, startTestCloud, tokenRequest } from './helpers.js';

test('log lines name what happened but never carry tokens, codes, signatures or secrets', async () => {
  const lines = [];
  const log = createLogger({ quiet: false, write: (line) => lines.push(line) });
  const cloud = await startTestCloud({ log });
  try {
    const flow = await browserSignIn(cloud, PILOT);
    const { body: tokens } = await tokenRequest(cloud, {
      grant_type: 'authorization_code', code: flow.code, redirect_uri: 'http://127.0.0.1:5556/auth/callback',
    });
    const { body: renewed } = await tokenRequest(cloud, { grant_type: 'refresh_token', refresh_token: tokens.refresh_token });
    await graphql(cloud, tokens.access_token, '{ organizations { uuid } }', { organization: ORG.alpha });
    await graphql(cloud, `${tokens.access_token}x`, '{ organizations { uuid } }');
    const created = await api(cloud, 'POST', '/v1alpha1/media', { token: tokens.access_token, organization: ORG.alpha, body: createBody({ size: 16 }) });
    await put(created.body.url, randomBytes(16));
    await put(created.body.url, randomBytes(16));
    await browserSignIn(cloud, { email: PILOT.email, password: 'wrong-password' });

    const text = lines.join('');
    assert.match(text, /signed in: pilot@example.test/);
    assert.match(text, /api POST \/v1alpha1\/media 201/);
    assert.match(text, /refused: 401/);
    const secrets = {
      'authorization code': flow.code, state: flow.state, nonce: flow.nonce,
      'access token': tokens.access_token, 'refresh token': tokens.refresh_token, 'ID token': tokens.id_token,
      'renewed access token': renewed.access_token, 'client secret': cloud.clientSecret,
      'URL signature': new URL(created.body.url).searchParams.get('sig'), password: PILOT.password, 'wrong password': 'wrong-password',
    };
    for (const [name, value] of Object.entries(secrets)) {
      assert.ok(value && !text.includes(value), `${name} appears in the log`);
    }
  } finally {
    await cloud.stop();
  }
});
