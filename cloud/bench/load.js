// Load test of a running cloud from a second process on loopback: many uploads through the whole
// protocol (create, PUT, complete), then a check that every object arrived intact. Bounded in
// count and time; exits non-zero on any error or lost object.
//
//   node bench/load.js [--files N] [--concurrency N] [--max-kib N] [--deadline-s N]
// starts its own cloud with cloud/up on free ports and a temporary state folder, and stops it.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { cloudDir, loadSettings } from '../src/config.js';
import { listMedia } from '../src/arrivals.js';
import { browserSignIn, tokenRequest } from '../tests/helpers.js';

const ALPHA = '22222222-2222-4222-8222-222222222222';
const MAVIC_A1 = 'd1000000-0000-4000-8000-000000000001';

// Starts a cloud in its own process; returns its URLs and a stop function.
export function startExternalCloud(extraArgs = []) {
  const stateDir = mkdtempSync(path.join(tmpdir(), 'cloud-load-'));
  execFileSync(path.join(cloudDir, 'up'), ['--state', stateDir, '--idp-port', '0', '--api-port', '0', '--storage-port', '0', '--quiet', ...extraArgs],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const { pid, urls } = JSON.parse(readFileSync(path.join(stateDir, 'cloud.json'), 'utf8'));
  const settings = loadSettings();
  return {
    pid, urls, stateDir, clientId: settings.ZOVAREZ_OIDC_CLIENT_ID, clientSecret: settings.ZOVAREZ_OIDC_CLIENT_SECRET,
    stop() {
      execFileSync(path.join(cloudDir, 'down'), ['--state', stateDir], { stdio: 'ignore' });
      rmSync(stateDir, { recursive: true, force: true });
    },
  };
}

export async function accessToken(cloud, user = { email: 'pilot@example.test', password: 'pilot-password' }) {
  const flow = await browserSignIn(cloud, user);
  const { status, body } = await tokenRequest(cloud, {
    grant_type: 'authorization_code', code: flow.code, redirect_uri: 'http://127.0.0.1:5556/auth/callback',
  });
  if (status !== 200) throw new Error(`sign-in failed: ${status}`);
  return body.access_token;
}

async function uploadOne(cloud, token, bytes, flight) {
  const headers = { authorization: `Bearer ${token}`, 'current-organization': ALPHA, 'content-type': 'application/json' };
  const created = await fetch(`${cloud.urls.api}/v1alpha1/media`, {
    method: 'POST', headers,
    body: JSON.stringify({ contentType: 'image/jpeg', droneId: { id: MAVIC_A1 }, extension: '.jpg', flightIdentifier: flight, size: bytes.length }),
  });
  if (created.status !== 201) throw new Error(`create: ${created.status} ${await created.text()}`);
  const { url, id } = await created.json();
  const stored = await fetch(url, { method: 'PUT', body: bytes, headers: { 'content-type': 'image/jpeg' } });
  await stored.arrayBuffer();
  if (stored.status !== 200) throw new Error(`PUT: ${stored.status}`);
  const done = await fetch(`${cloud.urls.api}/v1alpha1/media/${id}/upload`, { method: 'POST', headers: { ...headers, 'content-length': '0' } });
  await done.arrayBuffer();
  if (done.status !== 200) throw new Error(`complete: ${done.status}`);
  return id;
}

// Runs `files` uploads with `concurrency` in flight; sizes from 1 byte to maxBytes.
export async function runLoad(cloud, { files, concurrency, maxBytes, deadlineMs }) {
  const token = await accessToken(cloud);
  const deadline = Date.now() + deadlineMs;
  const expected = new Map();
  const errors = [];
  let next = 0;
  let bytesSent = 0;
  const flights = Array.from({ length: Math.max(1, Math.ceil(files / 50)) }, () => randomUUID());
  const started = process.hrtime.bigint();
  async function worker() {
    while (next < files && Date.now() < deadline) {
      const index = next;
      next += 1;
      const bytes = randomBytes(1 + Math.floor(Math.random() * maxBytes));
      try {
        const id = await uploadOne(cloud, token, bytes, flights[index % flights.length]);
        expected.set(id, { size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') });
        bytesSent += bytes.length;
      } catch (err) {
        errors.push(err.message);
      }
    }
  }
  await Promise.all(Array.from({ length: concurrency }, worker));
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (next < files) errors.push(`deadline reached after ${next} of ${files} uploads`);

  const arrived = new Map(listMedia(cloud.stateDir).map((m) => [m.id, m]));
  const lost = [];
  for (const [id, want] of expected) {
    const got = arrived.get(id);
    const onDisk = got && statSync(path.join(cloud.stateDir, 'blobs', got.objectKey), { throwIfNoEntry: false });
    if (!got || got.status !== 'uploaded' || got.size !== want.size || got.sha256 !== want.sha256 || onDisk?.size !== want.size) lost.push(id);
  }
  return { uploads: expected.size, errors, lost, seconds, bytesSent };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { values } = parseArgs({
    options: {
      files: { type: 'string', default: '2000' }, concurrency: { type: 'string', default: '8' },
      'max-kib': { type: 'string', default: '256' }, 'deadline-s': { type: 'string', default: '240' },
    },
  });
  const cloud = startExternalCloud();
  let failed = true;
  try {
    const rssBefore = Number(readFileSync(`/proc/${cloud.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
    const result = await runLoad(cloud, {
      files: Number(values.files), concurrency: Number(values.concurrency),
      maxBytes: Number(values['max-kib']) * 1024, deadlineMs: Number(values['deadline-s']) * 1000,
    });
    const rssAfter = Number(readFileSync(`/proc/${cloud.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
    console.log(JSON.stringify({
      uploads: result.uploads, errors: result.errors.length, lost: result.lost.length, seconds: Number(result.seconds.toFixed(2)),
      uploadsPerSecond: Number((result.uploads / result.seconds).toFixed(1)),
      megabytesPerSecond: Number((result.bytesSent / 1e6 / result.seconds).toFixed(1)),
      cloudRssMiB: { before: Math.round(rssBefore / 1024), after: Math.round(rssAfter / 1024) },
    }));
    for (const e of result.errors.slice(0, 10)) console.error(`error: ${e}`);
    failed = result.errors.length > 0 || result.lost.length > 0;
  } finally {
    cloud.stop();
  }
  process.exit(failed ? 1 : 0);
}
