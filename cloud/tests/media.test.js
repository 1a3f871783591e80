import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { listMedia } from '../src/arrivals.js';
import { createSigner } from '../src/storage.js';
import { DRONE, FREE, ORG, PILOT, SOLO, api, createBody, put, signIn, startTestCloud } from './helpers.js';

let cloud;
let pilot;
let solo;
let free;
before(async () => {
  cloud = await startTestCloud();
  [pilot, solo, free] = await Promise.all([signIn(cloud, PILOT), signIn(cloud, SOLO), signIn(cloud, FREE)]);
});
after(async () => { await cloud.stop(); });

const create = (user, body, organization = ORG.alpha) => api(cloud, 'POST', '/v1alpha1/media', { token: user.access_token, organization, body });
const complete = (user, id, organization = ORG.alpha) => api(cloud, 'POST', `/v1alpha1/media/${id}/upload`, { token: user.access_token, organization });
const entry = (id) => listMedia(cloud.stateDir).find((m) => m.id === id);
const blobFiles = () => {
  const files = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(path.join(dir, e.name)); else files.push(path.join(dir, e.name));
    }
  };
  walk(path.join(cloud.stateDir, 'blobs'));
  return files;
};
const tmpFiles = () => readdirSync(path.join(cloud.stateDir, 'tmp'));

test('create, PUT and complete store the exact bytes', async () => {
  const bytes = randomBytes(2048);
  const flight = randomUUID();
  const created = await create(pilot, createBody({ flightIdentifier: flight }));
  assert.equal(created.status, 201);
  assert.deepEqual(Object.keys(created.body).sort(), ['id', 'url']);
  assert.match(created.body.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.ok(created.body.url.startsWith(`${cloud.urls.storage}/blobs/${ORG.alpha}/${flight}/${created.body.id}.jpg?`));

  assert.equal((await complete(pilot, created.body.id)).status, 409, 'complete before the PUT');
  const stored = await put(created.body.url, bytes);
  assert.equal(stored.status, 200);
  assert.equal(entry(created.body.id).status, 'stored');
  const done = await complete(pilot, created.body.id);
  assert.equal(done.status, 200);
  assert.equal(done.body.status, 'uploaded');
  assert.equal((await complete(pilot, created.body.id)).status, 200, 'completing twice is harmless');

  const media = entry(created.body.id);
  assert.equal(media.organization, ORG.alpha);
  assert.equal(media.drone, DRONE.mavicA1);
  assert.equal(media.flight, flight);
  assert.equal(media.fileName, `${created.body.id}.jpg`);
  assert.equal(media.size, 2048);
  assert.equal(media.sha256, createHash('sha256').update(bytes).digest('hex'));
  assert.deepEqual(readFileSync(path.join(cloud.stateDir, 'blobs', media.objectKey)), bytes);

  const hub = await (await fetch(cloud.urls.hub)).text();
  assert.ok(hub.includes(flight) && hub.includes(`/hub/objects/${created.body.id}`));
  const image = await fetch(`${cloud.urls.hub}/objects/${created.body.id}`);
  assert.equal(image.headers.get('content-type'), 'image/jpeg');
  assert.deepEqual(Buffer.from(await image.arrayBuffer()), bytes);
});

test('without an organization only the user\'s own unassigned drones take uploads', async () => {
  const own = await api(cloud, 'POST', '/v1alpha1/media', { token: free.access_token, body: createBody({ droneId: { id: DRONE.gardenF1 }, contentType: 'image/tiff', extension: '.tiff', size: 3 }) });
  assert.equal(own.status, 201);
  assert.ok(own.body.url.includes('/blobs/user-'));
  assert.equal((await put(own.body.url, Buffer.from('abc'), 'image/tiff')).status, 200);
  assert.equal((await api(cloud, 'POST', `/v1alpha1/media/${own.body.id}/upload`, { token: free.access_token })).status, 200);
  const cases = [
    ['an organization drone without the header', free, undefined, DRONE.mavicA1],
    ['another pilot\'s unassigned drone', pilot, undefined, DRONE.gardenF1],
    ['a drone of another organization', pilot, ORG.zulu, DRONE.mavicA1],
    ['a deleted drone', pilot, ORG.alpha, DRONE.retiredA3],
    ['an unknown drone', pilot, ORG.alpha, randomUUID()],
  ];
  for (const [label, user, organization, drone] of cases) {
    const result = await api(cloud, 'POST', '/v1alpha1/media', { token: user.access_token, organization, body: createBody({ droneId: { id: drone } }) });
    assert.equal(result.status, 404, label);
    assert.equal(result.body.error, 'not_found', label);
  }
});

test('create refuses bad bodies, tokens and organizations with a JSON error', async () => {
  const bodyCases = [
    ['contentType missing', { contentType: undefined }],
    ['contentType not accepted', { contentType: 'text/html', extension: '.html' }],
    ['extension not accepted', { extension: '.exe' }],
    ['extension without dot', { extension: 'jpg' }],
    ['extension of another type', { extension: '.png' }],
    ['size zero', { size: 0 }],
    ['size negative', { size: -5 }],
    ['size fractional', { size: 1.5 }],
    ['size as text', { size: '2048' }],
    ['size too big', { size: 5 * 1024 ** 4 }],
    ['droneId as text', { droneId: DRONE.mavicA1 }],
    ['droneId.id not a UUID', { droneId: { id: '1; DROP TABLE drones' } }],
    ['flightIdentifier not a UUID', { flightIdentifier: '../../etc/passwd' }],
    ['flightIdentifier missing', { flightIdentifier: undefined }],
  ];
  for (const [label, change] of bodyCases) {
    const result = await create(pilot, createBody(change));
    assert.equal(result.status, 400, label);
    assert.equal(result.body.error, 'bad_request', label);
  }
  const rawCases = [
    ['malformed JSON', '{"contentType": ', 400],
    ['an array', '[]', 400],
    ['null', 'null', 400],
    ['oversized body', JSON.stringify({ ...createBody(), pad: 'x'.repeat(20000) }), 413],
  ];
  for (const [label, rawBody, status] of rawCases) {
    const result = await api(cloud, 'POST', '/v1alpha1/media', { token: pilot.access_token, organization: ORG.alpha, rawBody });
    assert.equal(result.status, status, label);
    assert.ok(result.body?.message, label);
  }
  const wrongType = await api(cloud, 'POST', '/v1alpha1/media', {
    token: pilot.access_token, organization: ORG.alpha, rawBody: JSON.stringify(createBody()), headers: { 'content-type': 'text/plain' },
  });
  assert.equal(wrongType.status, 415);
  const noToken = await api(cloud, 'POST', '/v1alpha1/media', { organization: ORG.alpha, body: createBody() });
  assert.equal(noToken.status, 401);
  const badToken = await api(cloud, 'POST', '/v1alpha1/media', { token: 'x.y.z', organization: ORG.alpha, body: createBody() });
  assert.equal(badToken.status, 401);
  assert.equal((await create(solo, createBody())).status, 403, 'a foreign organization');
  assert.equal((await create(pilot, createBody(), ORG.deleted)).status, 403, 'a deleted organization');
  assert.equal((await create(pilot, createBody(), 'not-a-uuid')).status, 400);
  assert.equal((await api(cloud, 'GET', '/v1alpha1/media', { token: pilot.access_token })).status, 405);
});

test('a flight identifier stays with its pilot, organization and drone', async () => {
  const flight = randomUUID();
  assert.equal((await create(pilot, createBody({ flightIdentifier: flight }))).status, 201);
  assert.equal((await create(pilot, createBody({ flightIdentifier: flight }))).status, 201, 'more files of the same flight');
  assert.equal((await create(pilot, createBody({ flightIdentifier: flight, droneId: { id: DRONE.mavicA2 } }))).status, 409);
  assert.equal((await create(pilot, createBody({ flightIdentifier: flight, droneId: { id: DRONE.phantomZ1 } }), ORG.zulu)).status, 409);
});

test('complete refuses unknown, foreign and malformed ids', async () => {
  const created = await create(pilot, createBody({ size: 4 }));
  assert.equal((await put(created.body.url, Buffer.from('abcd'))).status, 200);
  const cases = [
    ['empty id', pilot, '', ORG.alpha, 400],
    ['not a UUID', pilot, 'abc', ORG.alpha, 400],
    ['malformed escape', pilot, '%E0%A4%A', ORG.alpha, 400],
    ['unknown', pilot, randomUUID(), ORG.alpha, 404],
    ['another pilot', solo, created.body.id, ORG.beta, 404],
    ['another organization', pilot, created.body.id, ORG.zulu, 404],
    ['no organization', pilot, created.body.id, undefined, 404],
  ];
  for (const [label, user, id, organization, status] of cases) {
    const result = await api(cloud, 'POST', `/v1alpha1/media/${id}/upload`, { token: user.access_token, organization });
    assert.equal(result.status, status, label);
    assert.ok(result.body.message, label);
  }
  assert.equal((await complete(pilot, created.body.id)).status, 200);
});

test('storage refuses tampered, expired, replayed and mis-sized uploads and stores nothing half-way', async () => {
  const bytes = randomBytes(1000);
  const created = await create(pilot, createBody({ size: 1000 }));
  const url = new URL(created.body.url);
  const other = await create(pilot, createBody({ size: 1000 }));
  const otherKey = new URL(other.body.url).pathname;
  const variant = (change) => { const u = new URL(url); change(u); return u.href; };
  const secret = cloud.db.prepare("SELECT value FROM kv WHERE key = 'storage_signing_key'").get().value;
  const key = decodeURIComponent(url.pathname.slice('/blobs/'.length));
  const expired = createSigner(secret).sign({ base: cloud.urls.storage, key, expires: Math.floor(Date.now() / 1000) - 1, size: 1000, contentType: 'image/jpeg' });
  const cases = [
    ['tampered signature', variant((u) => u.searchParams.set('sig', `${u.searchParams.get('sig').slice(0, -2)}xx`)), bytes, 'image/jpeg', 403],
    ['signature of another key', variant((u) => { u.pathname = otherKey; }), bytes, 'image/jpeg', 403],
    ['raised size', variant((u) => u.searchParams.set('size', '2000')), Buffer.concat([bytes, bytes]), 'image/jpeg', 403],
    ['other content type in the URL', variant((u) => u.searchParams.set('ct', 'image/png')), bytes, 'image/png', 403],
    ['other content type sent', url.href, bytes, 'image/png', 403],
    ['expired', expired, bytes, 'image/jpeg', 403],
    ['no signature', variant((u) => u.searchParams.delete('sig')), bytes, 'image/jpeg', 403],
    ['malformed escape in the key', variant((u) => { u.pathname = '/blobs/%E0%A4%A'; }), bytes, 'image/jpeg', 403],
    ['path outside the blobs', variant((u) => { u.pathname = '/blobs/..%2F..%2Fcloud.db'; }), bytes, 'image/jpeg', 403],
    ['larger body', url.href, Buffer.concat([bytes, Buffer.from('x')]), 'image/jpeg', 400],
    ['smaller body', url.href, bytes.subarray(0, 999), 'image/jpeg', 400],
  ];
  for (const [label, target, body, type, status] of cases) {
    const result = await put(target, body, type);
    assert.equal(result.status, status, label);
    assert.ok(result.body?.message, label);
  }
  assert.equal(entry(created.body.id).status, 'pending');
  assert.equal(blobFiles().filter((f) => f.includes(created.body.id)).length, 0);
  assert.deepEqual(tmpFiles(), []);

  assert.equal((await fetch(url, { method: 'GET' })).status, 405);
  assert.equal((await put(url.href, bytes)).status, 200, 'the untouched URL still works');
  const replay = await put(url.href, bytes);
  assert.equal(replay.status, 409, 'a URL is good for one upload');
  assert.equal(entry(created.body.id).sha256, createHash('sha256').update(bytes).digest('hex'));
});

test('an upload cut off midway leaves nothing behind and can be sent again', async () => {
  const bytes = randomBytes(256 * 1024);
  const created = await create(pilot, createBody({ size: bytes.length }));
  const url = new URL(created.body.url);
  await new Promise((resolve) => {
    const req = http.request(url, { method: 'PUT', headers: { 'content-type': 'image/jpeg', 'content-length': bytes.length } });
    req.on('error', resolve);
    req.write(bytes.subarray(0, 100 * 1024), () => setTimeout(() => { req.destroy(); resolve(); }, 100));
  });
  for (let i = 0; i < 50 && tmpFiles().length; i += 1) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(tmpFiles(), []);
  assert.equal(entry(created.body.id).status, 'pending');
  assert.equal((await complete(pilot, created.body.id)).status, 409);
  assert.equal((await put(url.href, bytes)).status, 200);
  assert.equal((await complete(pilot, created.body.id)).status, 200);
});

test('policy stand-ins, download and hub answer on their configured paths', async () => {
  const id = '31415926';
  for (const suffix of [`privacy-policy/${id}/cookie-policy`, `privacy-policy/${id}`, `terms-and-conditions/${id}`]) {
    const json = await fetch(`${cloud.urls.policy}/api/${suffix}`);
    assert.equal(json.status, 200, suffix);
    const { content } = await json.json();
    assert.match(content, /^<h1>/);
    const html = await fetch(`${cloud.urls.policy}/${suffix}`);
    assert.match(html.headers.get('content-type'), /text\/html/);
    assert.match(await html.text(), /<!DOCTYPE html>/);
  }
  assert.equal((await fetch(`${cloud.urls.policy}/api/privacy-policy/1`)).status, 404);
  const zip = await fetch(cloud.urls.download);
  assert.equal(zip.headers.get('content-type'), 'application/zip');
  assert.deepEqual([...Buffer.from(await zip.arrayBuffer()).subarray(0, 4)], [0x50, 0x4b, 0x05, 0x06]);
  assert.equal((await fetch(`${cloud.urls.hub}/objects/${randomUUID()}`)).status, 404);
  assert.equal((await fetch(`${cloud.urls.hub}/objects/..%2F..%2Fcloud.db`)).status, 404);
});
