// The test-only storage switches that the program's end-to-end tests use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { parseOptions } from '../src/config.js';
import { listMedia } from '../src/arrivals.js';
import { ORG, api, createBody, put, signIn, startTestCloud } from './helpers.js';

test('the storage switches are off by default and parsed from their flags', () => {
  assert.deepEqual(parseOptions([], {}).storageTest, { delayMs: 0, refuseSizes: [] });
  assert.deepEqual(parseOptions(['--storage-delay', '250', '--storage-refuse-sizes', '7001, 7002'], {}).storageTest,
    { delayMs: 250, refuseSizes: [{ size: 7001, status: 503 }, { size: 7002, status: 503 }] });
  for (const args of [['--storage-delay', '-5'], ['--storage-refuse-sizes', '12,x'], ['--storage-refuse-sizes', '1.5']]) {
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
