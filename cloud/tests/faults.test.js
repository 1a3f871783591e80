// The test-only faults: refusals, resets, slow answers, expired URLs, a cloud that goes away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { cloudDir, parseOptions } from '../src/config.js';
import { NO_FAULTS } from '../src/faults.js';
import { listMedia } from '../src/arrivals.js';
import { ORG, api, createBody, put, signIn, startTestCloud, tempDir } from './helpers.js';

const create = (cloud, token, body = createBody()) => api(cloud, 'POST', '/v1alpha1/media', { token, organization: ORG.alpha, body });
const complete = (cloud, token, id) => api(cloud, 'POST', `/v1alpha1/media/${id}/upload`, { token, organization: ORG.alpha });
const statusOf = (entries, id) => entries.find((m) => m.id === id)?.status;
// A request that got no reply at all (refused or cut connection) gives 0.
const reached = (promise) => promise.then((r) => r.status, () => 0);

async function until(what, check, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('the faults are off by default and parsed from their flags', () => {
  assert.deepEqual(parseOptions([], {}).faults, NO_FAULTS);
  const all = parseOptions(['--refuse-create', '503:4', '--refuse-complete', '500:3', '--refuse-put', '429:2',
    '--reset-put', '65536:5', '--api-delay', '200', '--expired-urls', '7', '--outage', '40:20',
    '--storage-refuse-sizes', '7001,7002:500', '--faults-per-entry', '2'], {});
  assert.deepEqual(all.faults, {
    refuseCreate: { status: 503, every: 4 }, refuseComplete: { status: 500, every: 3 }, refusePut: { status: 429, every: 2 },
    resetPut: { bytes: 65536, every: 5 }, apiDelayMs: 200, expiredUrls: 7, outage: { afterPuts: 40, seconds: 20 },
    faultsPerEntry: 2,
  });
  assert.deepEqual(all.storageTest.refuseSizes, [{ size: 7001, status: 503 }, { size: 7002, status: 500 }]);
});

test('malformed fault flags are refused', () => {
  const bad = [
    ['--refuse-create', '503'], ['--refuse-create', '200:2'], ['--refuse-create', '503:0'], ['--refuse-create', '503:2:1'],
    ['--refuse-put', 'x:2'], ['--refuse-complete', '600:2'], ['--reset-put', '100'], ['--reset-put', '-1:2'],
    ['--reset-put', '100:0'], ['--api-delay', '0'], ['--expired-urls', '1.5'], ['--outage', '10'], ['--outage', '0:5'],
    ['--outage', '10:0'], ['--storage-refuse-sizes', '7001:302'], ['--storage-refuse-sizes', '7001:503:1:1'],
    ['--faults-per-entry', '0'], ['--faults-per-entry', '-1'],
  ];
  for (const args of bad) assert.throws(() => parseOptions(args, {}), undefined, args.join(' '));
});

test('every N-th create and complete is refused with the chosen status, and nothing is created or completed by it', async () => {
  const cloud = await startTestCloud({ faults: { ...NO_FAULTS, refuseCreate: { status: 503, every: 2 }, refuseComplete: { status: 500, every: 2 } } });
  try {
    const { access_token: token } = await signIn(cloud);
    const created = [];
    for (let i = 0; i < 4; i += 1) created.push(await create(cloud, token));
    assert.deepEqual(created.map((r) => r.status), [201, 503, 201, 503]);
    assert.equal(created[1].body.message, 'refused by --refuse-create');
    const [one, two] = created.filter((r) => r.status === 201).map((r) => r.body);
    assert.deepEqual(listMedia(cloud.stateDir).map((m) => m.id), [one.id, two.id], 'a refused create leaves no entry');

    for (const entry of [one, two]) assert.equal((await put(entry.url, randomBytes(2048))).status, 200);
    assert.equal((await complete(cloud, token, one.id)).status, 200);
    assert.equal((await complete(cloud, token, two.id)).status, 500);
    assert.equal(statusOf(listMedia(cloud.stateDir), two.id), 'stored', 'a refused complete leaves the entry stored');
    assert.equal((await complete(cloud, token, two.id)).status, 200);
    assert.deepEqual(listMedia(cloud.stateDir).map((m) => m.status), ['uploaded', 'uploaded']);
  } finally {
    await cloud.stop();
  }
});

test('every N-th upload is refused or reset mid-body; nothing of it is stored and the same URL works again', async () => {
  const lines = [];
  const log = { info: (m) => lines.push(m), notice() {}, warn: (m) => lines.push(m), error: (m) => lines.push(m) };
  const resetAfter = 256 * 1024;
  const cloud = await startTestCloud({ log, faults: { ...NO_FAULTS, refusePut: { status: 503, every: 3 }, resetPut: { bytes: resetAfter, every: 2 } } });
  try {
    const { access_token: token } = await signIn(cloud);
    const big = randomBytes(4 * 1024 * 1024);
    const small = randomBytes(1000);
    const bigEntry = (await create(cloud, token, createBody({ size: big.length }))).body;
    const smallEntry = (await create(cloud, token, createBody({ size: small.length }))).body;

    // PUTs 1..6: 2 and 4 reset, 3 and 6 refused (refusal wins over a reset).
    const outcomes = [];
    outcomes.push(await reached(put(bigEntry.url, big))); // 1
    const secondEntry = (await create(cloud, token, createBody({ size: big.length }))).body;
    outcomes.push(await reached(put(secondEntry.url, big))); // 2: reset after 256 KiB
    outcomes.push(await reached(put(smallEntry.url, small))); // 3: refused
    outcomes.push(await reached(put(smallEntry.url, small))); // 4: shorter than 256 KiB, reset at its end
    outcomes.push(await reached(put(secondEntry.url, big))); // 5: the reset URL again
    outcomes.push(await reached(put(smallEntry.url, small))); // 6: refused
    outcomes.push(await reached(put(smallEntry.url, small))); // 7
    assert.deepEqual(outcomes, [200, 0, 503, 0, 200, 503, 200]);

    const cut = lines.filter((m) => /^test fault: upload of .* reset after/.test(m)).map((m) => Number(/reset after (\d+) bytes/.exec(m)[1]));
    assert.equal(cut.length, 2);
    assert.ok(cut[0] >= resetAfter && cut[0] < big.length, `big upload cut after ${cut[0]} bytes`);
    assert.equal(cut[1], small.length);
    const entries = listMedia(cloud.stateDir);
    assert.deepEqual(entries.map((m) => m.status), ['stored', 'stored', 'stored']);
    assert.deepEqual(readdirSync(path.join(cloud.stateDir, 'tmp')), [], 'no part of a cut upload is left');
  } finally {
    await cloud.stop();
  }
});

test('with a cap per entry, an entry that met its faults is served while the others still meet theirs', async () => {
  const cloud = await startTestCloud({
    faults: { ...NO_FAULTS, refusePut: { status: 503, every: 2 }, refuseComplete: { status: 500, every: 1 }, faultsPerEntry: 2 },
  });
  try {
    const { access_token: token } = await signIn(cloud);
    const body = randomBytes(1500);
    const first = (await create(cloud, token, createBody({ size: body.length }))).body;
    const second = (await create(cloud, token, createBody({ size: body.length }))).body;
    assert.equal((await put(first.url, body)).status, 200);
    assert.equal((await put(second.url, body)).status, 503);
    assert.equal((await put(second.url, body)).status, 200);
    // Every complete is refused until its entry met two faults, its PUTs' counted with them.
    const completes = async (id, n) => {
      const statuses = [];
      for (let i = 0; i < n; i += 1) statuses.push((await complete(cloud, token, id)).status);
      return statuses;
    };
    assert.deepEqual(await completes(first.id, 3), [500, 500, 200]);
    assert.deepEqual(await completes(second.id, 2), [500, 200]);
    assert.deepEqual(listMedia(cloud.stateDir).map((m) => m.status), ['uploaded', 'uploaded']);
  } finally {
    await cloud.stop();
  }
});

test('every N-th upload URL is handed out expired and refused by the storage', async () => {
  const cloud = await startTestCloud({ faults: { ...NO_FAULTS, expiredUrls: 2 } });
  try {
    const { access_token: token } = await signIn(cloud);
    const urls = [];
    for (let i = 0; i < 3; i += 1) urls.push((await create(cloud, token)).body.url);
    const expires = urls.map((u) => Number(new URL(u).searchParams.get('expires')) * 1000);
    assert.ok(expires[1] < Date.now() && expires[0] > Date.now() && expires[2] > Date.now());
    const stored = await Promise.all(urls.map((u) => put(u, randomBytes(2048))));
    assert.deepEqual(stored.map((r) => r.status), [200, 403, 200]);
    assert.equal(stored[1].body.message, 'upload URL expired');
  } finally {
    await cloud.stop();
  }
});

test('a slow media API holds creates and completes at least the chosen time', async () => {
  const cloud = await startTestCloud({ faults: { ...NO_FAULTS, apiDelayMs: 300 } });
  try {
    const { access_token: token } = await signIn(cloud);
    const started = Date.now();
    const { body } = await create(cloud, token);
    const afterCreate = Date.now();
    await put(body.url, randomBytes(2048));
    const beforeComplete = Date.now();
    assert.equal((await complete(cloud, token, body.id)).status, 200);
    assert.ok(afterCreate - started >= 280, `create held ${afterCreate - started} ms`);
    assert.ok(Date.now() - beforeComplete >= 280, `complete held ${Date.now() - beforeComplete} ms`);
  } finally {
    await cloud.stop();
  }
});

test('lifting the test switches ends the hold of the media API', async () => {
  const cloud = await startTestCloud({ faults: { ...NO_FAULTS, apiDelayMs: 60_000 } });
  try {
    const { access_token: token } = await signIn(cloud);
    const held = create(cloud, token);
    cloud.liftStorageSwitches();
    // A create after the lift is answered although the one before it is still held for a minute.
    assert.equal((await create(cloud, token)).status, 201);
    held.catch(() => {});
  } finally {
    await cloud.stop();
  }
});

test('an outage after N uploads cuts every connection, refuses new ones, and the cloud comes back with its state', async () => {
  const cloud = await startTestCloud({ faults: { ...NO_FAULTS, outage: { afterPuts: 2, seconds: 1 } } });
  try {
    const { access_token: token } = await signIn(cloud);
    const first = (await create(cloud, token)).body;
    const second = (await create(cloud, token)).body;
    assert.equal((await put(first.url, randomBytes(2048))).status, 200);
    assert.equal(await reached(put(second.url, randomBytes(2048))), 0, 'the 2nd upload is cut by the outage');
    assert.equal(await reached(fetch(`${cloud.urls.api}/`)), 0, 'the API is away too');
    await until('the cloud to come back', async () => (await reached(fetch(`${cloud.urls.api}/`))) === 200);
    // Same ports, same database, same keys: the token, both entries and the stored object are kept.
    assert.equal((await complete(cloud, token, first.id)).status, 200);
    assert.equal((await put(second.url, randomBytes(2048))).status, 200, 'the cut upload can be sent again');
    assert.equal((await complete(cloud, token, second.id)).status, 200);
    assert.deepEqual(listMedia(cloud.stateDir).map((m) => m.status), ['uploaded', 'uploaded']);
  } finally {
    await cloud.stop();
  }
});

test('SIGUSR1 takes a running cloud away, SIGUSR2 brings it back on the same ports, SIGHUP lifts the storage switches', async () => {
  const stateDir = tempDir();
  const child = spawn(path.join(cloudDir, 'start'), ['--state', stateDir, '--idp-port', '0', '--api-port', '0', '--storage-port', '0', '--quiet',
    '--storage-refuse-sizes', '7001'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  try {
    await until('the cloud to start', () => /ready in/.test(output), 20_000);
    const { urls } = JSON.parse(readFileSync(path.join(stateDir, 'cloud.json'), 'utf8'));
    const endpoints = [`${urls.issuer}/.well-known/openid-configuration`, `${urls.api}/`, `${urls.storage}/`];
    const answers = () => Promise.all(endpoints.map((u) => reached(fetch(u))));
    assert.deepEqual(await answers(), [200, 200, 404]);
    child.kill('SIGUSR1');
    await until('the listeners to stop', () => /listeners stopped/.test(output));
    assert.deepEqual(await answers(), [0, 0, 0]);
    child.kill('SIGUSR2');
    await until('the listeners to come back', () => /listeners back/.test(output)).catch((e) => { throw new Error(`${e.message}: ${output}`); });
    assert.deepEqual(await answers(), [200, 200, 404]);
    child.kill('SIGHUP');
    await until('the storage switches to be lifted', () => /test switches lifted/.test(output));
    assert.deepEqual(await answers(), [200, 200, 404], 'SIGHUP leaves the process and its listeners up');
    child.kill('SIGTERM');
    assert.equal(await exited, 0, output);
  } finally {
    child.kill('SIGKILL');
    rmSync(stateDir, { recursive: true, force: true });
  }
});
