// The identity provider: a certified OpenID Connect library with its records in SQLite, our own
// login and consent pages, and one confidential client for the desktop program.
import { generateKeyPair } from 'node:crypto';
import { promisify } from 'node:util';
import { calculateJwkThumbprint } from 'jose';
import Provider from 'oidc-provider';
import { persistentSecret, persistentSecretAsync } from './db.js';
import { verifyPassword } from './passwords.js';
import { HttpError, escapeHtml, page, readBody, sendHtml, sendJson } from './http-util.js';

// Provider records (sessions, grants, codes, refresh tokens) in the cloud's database, so a
// restart keeps them.
function sqliteAdapter(db) {
  const upsert = db.prepare(`INSERT INTO oidc (model, id, payload, grant_id, user_code, uid, expires_at)
    VALUES (@model, @id, @payload, @grantId, @userCode, @uid, @expiresAt)
    ON CONFLICT (model, id) DO UPDATE SET payload = excluded.payload, grant_id = excluded.grant_id,
      user_code = excluded.user_code, uid = excluded.uid, expires_at = excluded.expires_at`);
  const byId = db.prepare('SELECT payload, expires_at FROM oidc WHERE model = ? AND id = ?');
  const byUid = db.prepare('SELECT payload, expires_at FROM oidc WHERE model = ? AND uid = ?');
  const byUserCode = db.prepare('SELECT payload, expires_at FROM oidc WHERE model = ? AND user_code = ?');
  const destroy = db.prepare('DELETE FROM oidc WHERE model = ? AND id = ?');
  const revoke = db.prepare('DELETE FROM oidc WHERE grant_id = ?');
  const consume = db.prepare(
    "UPDATE oidc SET payload = json_set(payload, '$.consumed', ?) WHERE model = ? AND id = ?");
  const live = (row) => {
    if (!row) return undefined;
    if (row.expires_at !== null && row.expires_at <= Date.now()) return undefined;
    return JSON.parse(row.payload);
  };
  return class SqliteAdapter {
    constructor(model) { this.model = model; }
    async upsert(id, payload, expiresIn) {
      upsert.run({
        model: this.model, id, payload: JSON.stringify(payload), grantId: payload.grantId ?? null,
        userCode: payload.userCode ?? null, uid: payload.uid ?? null,
        expiresAt: expiresIn ? Date.now() + expiresIn * 1000 : null,
      });
    }
    async find(id) { return live(byId.get(this.model, id)); }
    async findByUid(uid) { return live(byUid.get(this.model, uid)); }
    async findByUserCode(userCode) { return live(byUserCode.get(this.model, userCode)); }
    async consume(id) { consume.run(Math.floor(Date.now() / 1000), this.model, id); }
    async destroy(id) { destroy.run(this.model, id); }
    async revokeByGrantId(grantId) { revoke.run(grantId); }
  };
}

// The signing key is made once and kept, so tokens stay verifiable across restarts.
export async function signingKey(db) {
  const json = await persistentSecretAsync(db, 'idp_signing_jwk', async () => {
    const { privateKey } = await promisify(generateKeyPair)('rsa', { modulusLength: 2048 });
    return JSON.stringify(privateKey.export({ format: 'jwk' }));
  });
  const jwk = JSON.parse(json);
  return { ...jwk, kid: await calculateJwkThumbprint(jwk), alg: 'RS256', use: 'sig' };
}

function loginPage({ uid, base, email = '', error = '' }) {
  return page('Sign in', `<h1>Sign in to Kavlo</h1>
${error ? `<p class="error" role="alert">${escapeHtml(error)}</p>` : ''}
<form method="post" action="${base}/interaction/${escapeHtml(uid)}/login" autocomplete="off">
<label>E-mail <input id="email" name="email" type="email" required autofocus value="${escapeHtml(email)}"></label>
<label>Password <input id="password" name="password" type="password" required></label>
<button id="login" type="submit">Sign in</button></form>
<p><a href="${base}/interaction/${escapeHtml(uid)}/abort">Cancel</a></p>`);
}

function consentPage({ uid, base, clientId, scopes, email }) {
  return page('Allow access', `<h1>Allow access</h1>
<p>The application <strong>${escapeHtml(clientId)}</strong> asks to use your account
<strong>${escapeHtml(email)}</strong> with these scopes: ${escapeHtml(scopes.join(', '))}.</p>
<form method="post" action="${base}/interaction/${escapeHtml(uid)}/confirm">
<button id="allow" type="submit" autofocus>Allow</button></form>
<p><a href="${base}/interaction/${escapeHtml(uid)}/abort">Deny</a></p>`);
}

export async function createIdentityProvider(options) {
  const { db, issuer, issuerPath, apiAudience, clientId, clientSecret, redirectUris, postLogoutRedirectUris = [],
    clientAuth, accessTokenTtl, log } = options;
  const userBySub = db.prepare('SELECT sub, email, name FROM users WHERE sub = ?');
  const userByEmail = db.prepare('SELECT sub, email, name, password_hash FROM users WHERE email = ?');
  const authMethod = clientAuth === 'post' ? 'client_secret_post' : 'client_secret_basic';
  const scope = 'openid profile email';

  const provider = new Provider(issuer, {
    adapter: sqliteAdapter(db),
    clients: [{
      client_id: clientId,
      client_secret: clientSecret,
      redirect_uris: redirectUris,
      post_logout_redirect_uris: postLogoutRedirectUris,
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      token_endpoint_auth_method: authMethod,
    }],
    clientAuthMethods: [authMethod],
    jwks: { keys: [await signingKey(db)] },
    cookies: {
      keys: [persistentSecret(db, 'idp_cookie_key')],
      // Cookies ignore ports: distinct names keep other loopback services from seeing these.
      names: { session: 'kavlo_idp_session', interaction: 'kavlo_idp_interaction', resume: 'kavlo_idp_resume' },
    },
    claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'] },
    conformIdTokenClaims: false,
    scopes: ['openid', 'profile', 'email', 'offline_access'],
    responseTypes: ['code'],
    async findAccount(ctx, sub) {
      const user = userBySub.get(sub);
      if (!user) return undefined;
      return {
        accountId: user.sub,
        async claims() { return { sub: user.sub, email: user.email, email_verified: true, name: user.name }; },
      };
    },
    // The desktop program asks for openid profile email only, and must still get a refresh token.
    async issueRefreshToken(ctx, client, code) {
      return client.grantTypeAllowed('refresh_token') && code.scopes.has('openid');
    },
    interactions: { url: (ctx, interaction) => `${issuerPath}/interaction/${interaction.uid}` },
    features: {
      devInteractions: { enabled: false },
      revocation: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: async () => apiAudience,
        useGrantedResource: async () => true,
        getResourceServerInfo: async () => ({
          scope, audience: apiAudience, accessTokenTTL: accessTokenTtl,
          accessTokenFormat: 'jwt', jwt: { sign: { alg: 'RS256' } },
        }),
      },
      rpInitiatedLogout: {
        enabled: true,
        // An application that names the session it ends (id_token_hint) has asked its user already,
        // as other providers do: the form sends itself. Without a hint the user confirms.
        async logoutSource(ctx, form) {
          const hinted = Boolean(ctx.oidc?.params?.id_token_hint);
          ctx.body = page('Sign out', `<h1>Sign out of Kavlo?</h1>${form}
<button id="sign-out" type="submit" form="op.logoutForm" value="yes" name="logout">Sign out</button>${
  hinted ? '<script>document.getElementById("sign-out").click()</script>' : ''}`);
        },
        async postLogoutSuccessSource(ctx) { ctx.body = page('Signed out', '<h1>You are signed out.</h1>'); },
      },
    },
    ttl: {
      AccessToken: accessTokenTtl, AuthorizationCode: 60, IdToken: 3600, Interaction: 3600,
      RefreshToken: 14 * 24 * 3600, Session: 14 * 24 * 3600, Grant: 14 * 24 * 3600,
    },
    async renderError(ctx, out) {
      ctx.type = 'html';
      ctx.body = page('Sign-in error', `<h1>Sign-in error</h1>${Object.entries(out)
        .map(([k, v]) => `<p><strong>${escapeHtml(k)}</strong>: ${escapeHtml(v)}</p>`).join('')}`);
    },
  });
  provider.on('server_error', (ctx, err) => log.error(`identity provider error: ${err.message}`));
  const callback = provider.callback();

  async function interaction(req, res, rest) {
    const [uid, action] = rest.split('/');
    const details = await provider.interactionDetails(req, res);
    if (details.uid !== uid) throw new HttpError(400, 'interaction mismatch');
    const { prompt, params, session } = details;
    if (action === 'abort') {
      await provider.interactionFinished(req, res,
        { error: 'access_denied', error_description: 'the user cancelled the sign-in' }, { mergeWithLastSubmission: false });
      return;
    }
    if (req.method === 'GET' && action === undefined) {
      if (prompt.name === 'login') return sendHtml(res, 200, loginPage({ uid, base: issuerPath }));
      const user = userBySub.get(session?.accountId ?? '');
      return sendHtml(res, 200, consentPage({
        uid, base: issuerPath, clientId: params.client_id, scopes: String(params.scope ?? '').split(' '), email: user?.email ?? '',
      }));
    }
    if (req.method !== 'POST') throw new HttpError(405, 'method not allowed');
    const form = new URLSearchParams((await readBody(req, 8192)).toString('utf8'));
    if (action === 'login' && prompt.name === 'login') {
      const email = form.get('email') ?? '';
      const user = email.length <= 320 ? userByEmail.get(email) : undefined;
      if (!user || !(await verifyPassword(form.get('password') ?? '', user.password_hash))) {
        log.info('sign-in refused: wrong e-mail or password');
        return sendHtml(res, 401, loginPage({ uid, base: issuerPath, email, error: 'Wrong e-mail or password.' }));
      }
      log.info(`signed in: ${user.email}`);
      await provider.interactionFinished(req, res, { login: { accountId: user.sub } }, { mergeWithLastSubmission: false });
      return;
    }
    if (action === 'confirm' && prompt.name === 'consent') {
      const { details: missing } = prompt;
      const grant = details.grantId
        ? await provider.Grant.find(details.grantId)
        : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
      if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
      if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
      for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes ?? {})) {
        grant.addResourceScope(indicator, scopes.join(' '));
      }
      const grantId = await grant.save();
      await provider.interactionFinished(req, res,
        { consent: details.grantId ? {} : { grantId } }, { mergeWithLastSubmission: true });
      return;
    }
    throw new HttpError(400, `unexpected step ${action ?? ''} for prompt ${prompt.name}`);
  }

  // Request handler of the IdP listener: the library's routes under the issuer path, our pages beside them.
  async function handle(req, res) {
    const url = req.url ?? '/';
    if (url !== issuerPath && !url.startsWith(`${issuerPath}/`) && !url.startsWith(`${issuerPath}?`)) {
      return sendJson(res, 404, { error: 'not_found', message: 'unknown path' });
    }
    const rest = url.slice(issuerPath.length);
    const interactionPrefix = '/interaction/';
    if (rest.startsWith(interactionPrefix)) {
      try {
        await interaction(req, res, rest.slice(interactionPrefix.length).split('?')[0]);
      } catch (err) {
        const status = err.status ?? err.statusCode ?? 500;
        if (status >= 500) log.error(`sign-in page error: ${err.message}`);
        if (!res.headersSent) {
          sendHtml(res, status, page('Sign-in error', `<h1>Sign-in error</h1><p>${escapeHtml(
            status === 500 ? 'internal error' : err.error_description ?? err.message)}</p>`));
        }
      }
      return;
    }
    // Only form credentials are taken in post mode; the library would also take Basic.
    if (clientAuth === 'post' && req.headers.authorization?.trim().toLowerCase().startsWith('basic ')
      && /^\/token(\/|$|\?)/.test(rest)) {
      return sendJson(res, 401, { error: 'invalid_client', error_description: 'client authentication by Basic header is not accepted' },
        { 'WWW-Authenticate': 'Basic realm="Kavlo", error="invalid_client"' });
    }
    req.originalUrl = url;
    req.url = rest || '/';
    return callback(req, res);
  }

  return { provider, handle, publicJwks: { keys: [publicPart(await signingKey(db))] } };
}

function publicPart(jwk) {
  const { kty, n, e, kid, alg, use } = jwk;
  return { kty, n, e, kid, alg, use };
}
