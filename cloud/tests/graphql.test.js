import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { SignJWT, importJWK } from 'jose';
import { compileSelect } from '../src/graphql.js';
import { DRONE, FREE, ORG, PILOT, SOLO, graphql, signIn, startTestCloud } from './helpers.js';

// The two documents exactly as the pages send them (Apollo adds __typename).
const ORGANIZATIONS = 'query Organizations { organizations(where: {deleted_at: {_is_null: true}}, order_by: {name: asc}) { uuid name __typename } }';
const droneNames = (where) => `query DroneNames { drones(where: ${where}, order_by: {created_at: desc}) { id uuid name __typename } }`;
const orgFilter = (uuid) => `{_and: [{deleted_at: {_is_null: true}}, {organization: {uuid: {_eq: "${uuid}"}}}]}`;
const NO_ORG_FILTER = '{_and: [{deleted_at: {_is_null: true}}, {organization_id: {_is_null: true}}]}';

let cloud;
let pilot;
let solo;
let free;
before(async () => {
  cloud = await startTestCloud({ dev: true });
  [pilot, solo, free] = await Promise.all([signIn(cloud, PILOT), signIn(cloud, SOLO), signIn(cloud, FREE)]);
});
after(async () => { await cloud.stop(); });

const names = (result, field) => result.body.data[field].map((row) => row.name);

test('Organizations lists the member organizations that are not deleted, by name', async () => {
  const result = await graphql(cloud, pilot.access_token, ORGANIZATIONS);
  assert.equal(result.status, 200);
  assert.match(result.headers.get('content-type'), /json/);
  assert.deepEqual(result.body.data.organizations, [
    { uuid: ORG.alpha, name: 'Alpha Aerial', __typename: 'organizations' },
    { uuid: ORG.zulu, name: 'Zulu Survey', __typename: 'organizations' },
  ]);
  assert.deepEqual(names(await graphql(cloud, solo.access_token, ORGANIZATIONS), 'organizations'), ['Beta Mapping']);
  assert.deepEqual(names(await graphql(cloud, free.access_token, ORGANIZATIONS), 'organizations'), []);
  const all = await graphql(cloud, pilot.access_token, '{ organizations(order_by: {name: desc}) { name deleted_at } }');
  assert.deepEqual(names(all, 'organizations'), ['Zulu Survey', 'Old Operations', 'Alpha Aerial']);
});

test('DroneNames lists the organization\'s live drones, newest first', async () => {
  const result = await graphql(cloud, pilot.access_token, droneNames(orgFilter(ORG.alpha)), { organization: ORG.alpha });
  assert.equal(result.status, 200);
  assert.deepEqual(result.body.data.drones.map((d) => [d.uuid, d.name]), [
    [DRONE.mavicA2, 'Kestrel A2'], [DRONE.mavicA1, 'Kestrel A1'],
  ]);
  assert.equal(typeof result.body.data.drones[0].id, 'number');
});

test('DroneNames without an organization lists only the user\'s own unassigned drones', async () => {
  assert.deepEqual(names(await graphql(cloud, pilot.access_token, droneNames(NO_ORG_FILTER)), 'drones'), ['Hangar P1']);
  assert.deepEqual(names(await graphql(cloud, free.access_token, droneNames(NO_ORG_FILTER)), 'drones'), ['Garden F2', 'Garden F1']);
  assert.deepEqual(names(await graphql(cloud, solo.access_token, droneNames(NO_ORG_FILTER)), 'drones'), []);
});

test('rows of organizations the user does not belong to stay invisible, even through relationships', async () => {
  const foreign = await graphql(cloud, solo.access_token, droneNames(orgFilter(ORG.alpha)));
  assert.deepEqual(foreign.body.data.drones, []);
  const everything = await graphql(cloud, solo.access_token, '{ drones(order_by: {name: asc}) { name organization { name } } }');
  assert.deepEqual(everything.body.data.drones, [{ name: 'Harrier B1', organization: { name: 'Beta Mapping' } }]);
});

test('where-clauses and orders compile as expected', async () => {
  const cases = [
    ['_or', '{_or: [{name: {_eq: "Kestrel A1"}}, {name: {_eq: "Osprey Z1"}}]}', ['Kestrel A1', 'Osprey Z1']],
    ['_not', '{_and: [{_not: {organization_id: {_is_null: true}}}, {deleted_at: {_is_null: true}}, {_not: {organization: {name: {_eq: "Alpha Aerial"}}}}]}', ['Old Ops Drone', 'Osprey Z1']],
    ['_in', `{uuid: {_in: ["${DRONE.mavicA1}", "${DRONE.phantomZ1}", "${DRONE.matriceB1}"]}}`, ['Kestrel A1', 'Osprey Z1']],
    ['_nin', `{_and: [{organization_id: {_is_null: false}}, {uuid: {_nin: ["${DRONE.mavicA1}", "${DRONE.oldOps}"]}}]}`, ['Kestrel A2', 'Osprey Z1', 'Retired A3']],
    ['_neq', '{_and: [{organization: {uuid: {_eq: "22222222-2222-4222-8222-222222222222"}}}, {name: {_neq: "Kestrel A1"}}]}', ['Kestrel A2', 'Retired A3']],
    ['_gt on a time', '{created_at: {_gt: "2024-02-12T00:00:00Z"}}', ['Hangar P1', 'Kestrel A2', 'Retired A3']],
    ['_in empty', '{uuid: {_in: []}}', []],
    ['_and empty is true', '{_and: []}', ['Hangar P1', 'Kestrel A1', 'Kestrel A2', 'Old Ops Drone', 'Osprey Z1', 'Retired A3']],
    ['_or empty is false', '{_or: []}', []],
    ['relationship of a deleted org', '{organization: {deleted_at: {_is_null: false}}}', ['Old Ops Drone']],
  ];
  for (const [label, where, expected] of cases) {
    const result = await graphql(cloud, pilot.access_token, `{ drones(where: ${where}, order_by: {name: asc}) { name } }`);
    assert.equal(result.status, 200, `${label}: ${JSON.stringify(result.body)}`);
    assert.deepEqual(names(result, 'drones'), expected, label);
  }
  const ordered = await graphql(cloud, pilot.access_token, '{ drones(order_by: [{organization_id: desc}, {name: asc}], limit: 3) { name organization_id } }');
  assert.deepEqual(ordered.body.data.drones.map((d) => d.name), ['Hangar P1', 'Old Ops Drone', 'Kestrel A1'], 'desc puts nulls first');
  const variables = await graphql(cloud, pilot.access_token,
    'query Q($w: drones_bool_exp) { drones(where: $w) { name } }', { variables: { w: { uuid: { _eq: DRONE.phantomZ1 } } } });
  assert.deepEqual(names(variables, 'drones'), ['Osprey Z1']);
});

test('values never become SQL text', async () => {
  const { sql, params } = compileSelect('drones', { where: { _and: [{ name: { _eq: "x' OR 1=1 --" } }, { organization: { uuid: { _eq: ORG.alpha } } }] } }, 7);
  assert.ok(!sql.includes("OR 1=1") && !sql.includes(ORG.alpha));
  assert.ok(params.includes("x' OR 1=1 --") && params.includes(ORG.alpha));
  const injected = await graphql(cloud, pilot.access_token, '{ drones(where: {name: {_eq: "x\' OR 1=1 --"}}) { name } }');
  assert.deepEqual(injected.body.data.drones, []);
  const quoted = await graphql(cloud, pilot.access_token, droneNames(orgFilter('a\\" } } }, {name: {_neq: \\"')));
  assert.equal(quoted.status, 400, 'an escaped quote in the uuid keeps the shape and fails the uuid check');
});

test('"current-organization" must be a live organization of the user', async () => {
  const cases = [
    ['member', pilot, ORG.zulu, 200],
    ['upper-case member', pilot, ORG.zulu.toUpperCase(), 200],
    ['foreign', solo, ORG.alpha, 403],
    ['deleted', pilot, ORG.deleted, 403],
    ['unknown', pilot, '99999999-9999-4999-8999-999999999999', 403],
    ['not a UUID', pilot, 'alpha', 400],
  ];
  for (const [label, user, organization, status] of cases) {
    const result = await graphql(cloud, user.access_token, ORGANIZATIONS, { organization });
    assert.equal(result.status, status, label);
    if (status !== 200) assert.ok(result.body.message, label);
  }
});

test('missing, malformed, tampered and foreign tokens get 401', async () => {
  const row = cloud.db.prepare("SELECT value FROM kv WHERE key = 'idp_signing_jwk'").get();
  const jwk = JSON.parse(row.value);
  const key = await importJWK({ ...jwk, alg: 'RS256' }, 'RS256');
  const mint = (claims, { typ = 'at+jwt', exp = '5m' } = {}) => new SignJWT({ sub: 'a0000000-0000-4000-8000-000000000001', ...claims })
    .setProtectedHeader({ alg: 'RS256', typ }).setIssuedAt().setExpirationTime(exp).sign(key);
  const [head, body, sig] = pilot.access_token.split('.');
  const otherCloud = await startTestCloud();
  const foreign = await signIn(otherCloud, PILOT);
  await otherCloud.stop();
  const cases = [
    ['missing', undefined],
    ['empty', ''],
    ['garbage', 'not.a.token'],
    ['tampered payload', `${head}.${Buffer.from(JSON.stringify({ sub: 'x' })).toString('base64url')}.${sig}`],
    ['tampered signature', `${head}.${body}.${sig.slice(0, -4)}AAAA`],
    ['ID token instead of access token', pilot.id_token],
    ['another provider', foreign.access_token],
    ['expired', await mint({ iss: cloud.urls.issuer, aud: cloud.urls.api }, { exp: Math.floor(Date.now() / 1000) - 120 })],
    ['wrong issuer', await mint({ iss: 'http://127.0.0.1:1/realms/Kavlo', aud: cloud.urls.api })],
    ['wrong audience', await mint({ iss: cloud.urls.issuer, aud: 'http://127.0.0.1:1' })],
    ['plain JWT type', await mint({ iss: cloud.urls.issuer, aud: cloud.urls.api }, { typ: 'JWT' })],
    ['unknown user', await mint({ iss: cloud.urls.issuer, aud: cloud.urls.api, sub: 'nobody' })],
  ];
  for (const [label, token] of cases) {
    const result = await graphql(cloud, token, ORGANIZATIONS);
    assert.equal(result.status, 401, label);
    assert.equal(result.body.error, 'unauthorized', label);
    assert.match(result.headers.get('www-authenticate') ?? '', /^Bearer/, label);
  }
  const good = await mint({ iss: cloud.urls.issuer, aud: cloud.urls.api });
  assert.equal((await graphql(cloud, good, ORGANIZATIONS)).status, 200, 'the minting itself is right');
  const lowerCase = await graphql(cloud, undefined, ORGANIZATIONS, { headers: { authorization: `bearer ${good}` } });
  assert.equal(lowerCase.status, 200, 'the scheme name is case-insensitive');
});

test('bad GraphQL requests get a 4xx with a JSON error and the service keeps serving', async () => {
  const deep = `{ drones(where: ${'{_and: ['.repeat(15)}{name: {_eq: "x"}}${']}'.repeat(15)}) { name } }`;
  const cases = [
    ['unknown field', '{ organizations { uuid secret } }'],
    ['unknown root', '{ users { email } }'],
    ['unknown where field', '{ drones(where: {owner_id: {_eq: 1}}) { name } }'],
    ['syntax error', '{ organizations { uuid '],
    ['wrong value type', '{ drones(where: {id: {_eq: "one"}}) { name } }'],
    ['bad uuid literal', '{ drones(where: {uuid: {_eq: "1 OR 1=1"}}) { name } }'],
    ['bad timestamp', '{ drones(where: {created_at: {_gt: "yesterday"}}) { name } }'],
    ['_eq null', '{ drones(where: {name: {_eq: null}}) { name } }'],
    ['deep where', deep],
    ['too many tokens', `{ ${'organizations { uuid } '.repeat(500)} }`],
    ['negative limit', '{ drones(limit: -1) { name } }'],
  ];
  for (const [label, query] of cases) {
    const result = await graphql(cloud, pilot.access_token, query);
    assert.equal(result.status, 400, `${label}: ${JSON.stringify(result.body)}`);
    assert.ok(result.body.errors?.length, label);
  }
  const post = (init) => fetch(cloud.urls.graphql, { method: 'POST', ...init, headers: { authorization: `Bearer ${pilot.access_token}`, ...init.headers } });
  const notJson = await post({ headers: { 'content-type': 'application/json' }, body: '{"query": ' });
  assert.equal(notJson.status, 400);
  const noQuery = await post({ headers: { 'content-type': 'application/json' }, body: '{"variables": {}}' });
  assert.equal(noQuery.status, 400);
  const wrongType = await post({ headers: { 'content-type': 'text/plain' }, body: ORGANIZATIONS });
  assert.equal(wrongType.status, 415);
  const huge = await post({ headers: { 'content-type': 'application/json' }, body: JSON.stringify({ query: `{ organizations { uuid } } #${'x'.repeat(70000)}` }) });
  assert.equal(huge.status, 413);
  assert.equal((await huge.json()).error, 'payload_too_large');
  assert.equal((await graphql(cloud, pilot.access_token, ORGANIZATIONS)).status, 200);
});

test('CORS admits the program\'s origins (Linux and Windows) always and the development server only in development mode', async () => {
  const preflight = (target, origin) => fetch(target.urls.graphql, {
    method: 'OPTIONS',
    headers: { origin, 'access-control-request-method': 'POST', 'access-control-request-headers': 'authorization, content-type, current-organization' },
  });
  const devCloud = cloud; // started with --dev
  const plainCloud = await startTestCloud();
  try {
    const cases = [
      [plainCloud, 'app://zovarez', true],
      [plainCloud, 'http://zovarez.localhost', true],
      [plainCloud, 'http://zovarez.localhost.evil.test', false],
      [plainCloud, 'http://localhost:34115', false],
      [plainCloud, 'http://127.0.0.1:34115', false],
      [devCloud, 'http://localhost:34115', true],
      [devCloud, 'http://127.0.0.1:34115', true],
      [devCloud, 'http://evil.test', false],
      [devCloud, 'null', false],
    ];
    for (const [target, origin, allowed] of cases) {
      const response = await preflight(target, origin);
      assert.equal(response.status, allowed ? 204 : 403, origin);
      assert.equal(response.headers.get('access-control-allow-origin'), allowed ? origin : null, origin);
      if (allowed) assert.match(response.headers.get('access-control-allow-headers'), /current-organization/);
    }
    const actual = await graphql(cloud, pilot.access_token, ORGANIZATIONS, { headers: { origin: 'app://zovarez' } });
    assert.equal(actual.headers.get('access-control-allow-origin'), 'app://zovarez');
    const policy = await fetch(`${plainCloud.urls.policy}/api/privacy-policy/31415926`, { headers: { origin: 'app://zovarez' } });
    assert.equal(policy.headers.get('access-control-allow-origin'), 'app://zovarez');
    const evil = await graphql(cloud, pilot.access_token, ORGANIZATIONS, { headers: { origin: 'http://evil.test' } });
    assert.equal(evil.headers.get('access-control-allow-origin'), null);
  } finally {
    await plainCloud.stop();
  }
});
