// Checks of the bearer token and of the "Current-Organization" header, shared by the GraphQL
// service and the media API.
import { createLocalJWKSet, jwtVerify } from 'jose';
import { HttpError, UUID_RE } from './http-util.js';

export function createAuthenticator({ db, jwks, issuer, audience }) {
  const keySet = createLocalJWKSet(jwks);
  const userBySub = db.prepare('SELECT id, sub, email, name FROM users WHERE sub = ?');
  const memberOrg = db.prepare(`SELECT o.id, o.uuid, o.name FROM organizations o
    JOIN memberships m ON m.organization_id = o.id
    WHERE o.uuid = ? AND m.user_id = ? AND o.deleted_at IS NULL`);

  const unauthorized = (message) => Object.assign(new HttpError(401, message, 'unauthorized'), {
    headers: { 'WWW-Authenticate': `Bearer error="invalid_token", error_description="${message}"` },
  });

  // The user named by a valid access token of this provider for this API.
  async function user(headers) {
    const header = headers.authorization;
    if (!header) throw unauthorized('missing bearer token');
    const match = /^Bearer ([A-Za-z0-9\-_.~+/]+=*)$/i.exec(header);
    if (!match) throw unauthorized('malformed Authorization header');
    let payload;
    try {
      ({ payload } = await jwtVerify(match[1], keySet, {
        issuer, audience, algorithms: ['RS256'], typ: 'at+jwt', clockTolerance: 30, requiredClaims: ['sub', 'exp'],
      }));
    } catch (err) {
      throw unauthorized(err.code === 'ERR_JWT_EXPIRED' ? 'token expired' : 'invalid token');
    }
    const found = userBySub.get(String(payload.sub));
    if (!found) throw unauthorized('unknown user');
    return found;
  }

  // The organization of the "Current-Organization" header, or null when the header is absent.
  function organization(headers, currentUser) {
    const value = headers['current-organization'];
    if (value === undefined || value === '') return null;
    if (!UUID_RE.test(value)) throw new HttpError(400, 'Current-Organization is not a UUID', 'bad_request');
    const org = memberOrg.get(value.toLowerCase(), currentUser.id);
    if (!org) throw new HttpError(403, 'not a member of the current organization', 'forbidden');
    return org;
  }

  return { user, organization };
}
