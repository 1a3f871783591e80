// The test-only storage switches that the program's end-to-end tests use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { parseOptions } from '../src/config.js';
import { listMedia } from '../src/arrivals.js';
import { ORG, api, createBody, put, signIn, startTestCloud } from './helpers.js';

test('the storage switches are off by default and parsed from their flags', () => {
  assert.deepEqual(parseOptions([], {}).storageTest, { delayMs: 0, refuseSizes: [], resetSizes: [] });
  assert.deepEqual(parseOptions(['--storage-delay', '250', '--storage-refuse-sizes', '7001, 7002:429:2',
    '--storage-reset-sizes', '9001:4096,9002:0:1'], {}).storageTest, {
    delayMs: 250,
    refuseSizes: [{ size: 7001, status: 503 }, { size: 7002, status: 429, times: 2 }],
    resetSizes: [{ size: 9001, bytes: 4096 }, { size: 9002, bytes: 0, times: 1 }],
  });
  for (const args of [['--storage-delay', '-5'], ['--storage-refuse-sizes', '12,x'], ['--storage-refuse-sizes', '1.5'],
    ['--storage-refuse-sizes', '12:503:0'], ['--storage-reset-sizes', '12'], ['--storage-reset-sizes', '12:x'],
    ['--storage-reset-sizes', '12:5:1:1']]) {
    assert.throws(() => parseOptions(args, {}), undefined, args.join(' '));
  }
});

test('a storage with the switches holds every upload and refuses the listed sizes only', async () => {
  const cloud = await startTestCloud({ storageTest: { delayMs: 300, refuseSizes: [7001] } });
  try {
    const pilot = await signIn(cloud);
    const upload = async (size) => {
      const created = await api(cloud, 'POST', '/v1alpha1/media', { token: pilot.access_token, organization: ORG.alpha, body: createBody({ size }) });
      assert.equal(created.status, 201);
      const started = Date.now();
      const stored = await put(created.body.url, randomBytes(size));
      return { id: created.body.id, status: stored.status, ms: Date.now() - started };
    };
    const [refused, taken] = await Promise.all([upload(7001), upload(7002)]);
    assert.equal(refused.status, 503);
    assert.equal(taken.status, 200);
    assert.ok(taken.ms >= 280, `held ${taken.ms} ms`);
    const entries = listMedia(cloud.stateDir);
    assert.equal(entries.find((m) => m.id === refused.id).status, 'pending');
    assert.equal(entries.find((m) => m.id === taken.id).status, 'stored');
  } finally {
    await cloud.stop();
  }
});

test('sizes refused or reset a given number of times get through on the next upload', async () => {
  const cloud = await startTestCloud({ storageTest: {
    delayMs: 0,
    refuseSizes: [{ size: 8001, status: 503, times: 2 }],
    resetSizes: [{ size: 8002, bytes: 4096, times: 1 }, { size: 8003, bytes: 0 }],
  } });
  try {
    const pilot = await signIn(cloud);
    const entry = async (size) => (await api(cloud, 'POST', '/v1alpha1/media',
      { token: pilot.access_token, organization: ORG.alpha, body: createBody({ size }) })).body;
    const attempts = async (size, count) => {
      const { url } = await entry(size);
      const bytes = randomBytes(size);
      const statuses = [];
      for (let i = 0; i < count; i += 1) statuses.push(await put(url, bytes).then((r) => r.status, () => 0));
      return statuses;
    };
    // 0: no reply, the connection was reset; 409 once the object is there.
    assert.deepEqual(await attempts(8001, 4), [503, 503, 200, 409]);
    assert.deepEqual(await attempts(8002, 3), [0, 200, 409]);
    assert.deepEqual(await attempts(8003, 3), [0, 0, 0], 'without a count, every upload of the size is reset');
    assert.deepEqual(listMedia(cloud.stateDir).map((m) => m.status), ['stored', 'stored', 'pending']);
  } finally {
    await cloud.stop();
  }
});

test('lifted switches take every later upload at once: no hold, no refusal, no reset', { timeout: 60_000 }, async () => {
  // Held for an hour, an upload that was not lifted would time the test out.
  const cloud = await startTestCloud({ storageTest: {
    delayMs: 3_600_000, refuseSizes: [7001, { size: 7002, status: 500, times: 5 }], resetSizes: [{ size: 7003, bytes: 0 }],
  } });
  try {
    const pilot = await signIn(cloud);
    const entry = async (size) => (await api(cloud, 'POST', '/v1alpha1/media',
      { token: pilot.access_token, organization: ORG.alpha, body: createBody({ size }) })).body;
    const first = await entry(7001);
    const bytes = randomBytes(7001);
    assert.equal((await put(first.url, bytes)).status, 503, 'refused before the lift');
    cloud.liftStorageSwitches();
    const uploads = await Promise.all([7001, 7002, 7003].map(async (size) => {
      const { url } = size === 7001 ? first : await entry(size);
      return (await put(url, size === 7001 ? bytes : randomBytes(size))).status;
    }));
    assert.deepEqual(uploads, [200, 200, 200]);
    assert.deepEqual(listMedia(cloud.stateDir).map((m) => m.status), ['stored', 'stored', 'stored']);
  } finally {
    await cloud.stop();
  }
});
