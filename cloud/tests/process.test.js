// The scripts as the top-level run and test scripts use them: each instance is a process of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { promisify } from 'node:util';
import Database from 'better-sqlite3';
import { cloudDir } from '../src/config.js';
import { runLoad, startExternalCloud } from '../bench/load.js';
import { tempDir } from './helpers.js';

const run = promisify(execFile);
const script = (name) => path.join(cloudDir, name);
const FREE_PORTS = ['--idp-port', '0', '--api-port', '0', '--storage-port', '0'];
// A process that exited but was not reaped yet (a zombie) counts as gone.
const alive = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0] !== 'Z';
  } catch {
    return false;
  }
};

test('up starts a background instance, a second one runs beside it, down stops both', async () => {
  const one = startExternalCloud();
  const two = startExternalCloud(['--client-auth', 'post']);
  try {
    assert.equal(Number(readFileSync(path.join(one.stateDir, 'cloud.pid'), 'utf8')), one.pid);
    assert.notEqual(one.urls.issuer, two.urls.issuer);
    for (const cloud of [one, two]) {
      const discovery = await (await fetch(`${cloud.urls.issuer}/.well-known/openid-configuration`)).json();
      assert.equal(discovery.issuer, cloud.urls.issuer);
    }
    const again = await run(script('up'), ['--state', one.stateDir, ...FREE_PORTS]);
    assert.match(again.stdout, /already running/);
    const { stdout } = await run(script('arrivals'), ['--state', one.stateDir]);
    assert.deepEqual(JSON.parse(stdout), []);
    assert.match(readFileSync(path.join(one.stateDir, 'cloud.log'), 'utf8'), /ready in \d+ ms/);
  } finally {
    one.stop();
    two.stop();
  }
  assert.ok(!alive(one.pid) && !alive(two.pid));
  const missing = tempDir();
  const { stdout } = await run(script('down'), ['--state', missing]);
  assert.match(stdout, /not running/);
  rmSync(missing, { recursive: true, force: true });
});

test('start runs in the foreground and stops cleanly on SIGINT and SIGTERM', async () => {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    const stateDir = tempDir();
    const child = spawn(script('start'), ['--state', stateDir, ...FREE_PORTS], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    for (let i = 0; i < 200 && !/ready in/.test(output); i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.match(output, /ready in \d+ ms/);
    const { urls } = JSON.parse(readFileSync(path.join(stateDir, 'cloud.json'), 'utf8'));
    assert.equal((await fetch(`${urls.api}/`)).status, 200);
    child.kill(signal);
    assert.equal(await exited, 0, output);
    assert.match(output, new RegExp(`${signal}: stopping[\\s\\S]*stopped`));
    assert.ok(!existsSync(path.join(stateDir, 'cloud.json')));
    rmSync(stateDir, { recursive: true, force: true });
  }
});

test('bad options and a taken port fail with a clear message', async () => {
  const cases = [
    [['--bogus'], 2, /Unknown option '--bogus'/],
    [['--client-auth', 'digest'], 2, /--client-auth must be basic or post/],
    [['--api-port', '70000'], 2, /invalid API port/],
  ];
  for (const [args, code, message] of cases) {
    const result = await run(script('start'), args).catch((err) => err);
    assert.equal(result.code, code, args.join(' '));
    assert.match(result.stderr, message);
  }
  const blocker = net.createServer().listen(0, '127.0.0.1');
  await new Promise((r) => blocker.once('listening', r));
  const stateDir = tempDir();
  try {
    const taken = String(blocker.address().port);
    const result = await run(script('up'), ['--state', stateDir, '--idp-port', taken, '--api-port', '0', '--storage-port', '0'])
      .catch((err) => err);
    assert.equal(result.code, 1);
    assert.match(result.stderr, /cloud\/up: the cloud exited[\s\S]*EADDRINUSE/);
    assert.ok(!existsSync(path.join(stateDir, 'cloud.pid')));
  } finally {
    blocker.close();
    rmSync(stateDir, { recursive: true, force: true });
  }
});

test('--reset starts from fresh data', async () => {
  const first = startExternalCloud();
  first.stop = ((stop) => () => { stop.call(first); })(first.stop);
  const { stateDir } = first;
  await run(script('down'), ['--state', stateDir]);
  const db = new Database(path.join(stateDir, 'cloud.db'));
  db.prepare("INSERT INTO kv (key, value) VALUES ('marker', 'x')").run();
  db.close();
  await run(script('up'), ['--state', stateDir, ...FREE_PORTS, '--reset']);
  await run(script('down'), ['--state', stateDir]);
  const after = new Database(path.join(stateDir, 'cloud.db'), { readonly: true });
  assert.equal(after.prepare("SELECT value FROM kv WHERE key = 'marker'").get(), undefined);
  assert.ok(after.prepare("SELECT value FROM kv WHERE key = 'idp_signing_jwk'").get());
  after.close();
  rmSync(stateDir, { recursive: true, force: true });
});

test('a bounded load from a second process loses no object', async () => {
  const cloud = startExternalCloud();
  try {
    const result = await runLoad(cloud, { files: 200, concurrency: 8, maxBytes: 64 * 1024, deadlineMs: 60_000 });
    assert.deepEqual(result.errors, []);
    assert.deepEqual(result.lost, []);
    assert.equal(result.uploads, 200);
    assert.ok(alive(cloud.pid), 'the cloud is still running');
  } finally {
    cloud.stop();
  }
});
