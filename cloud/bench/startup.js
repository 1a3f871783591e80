// Start-up time of the cloud as a whole process: from spawn until all three listeners answer,
// once with a fresh state folder (keys made, seed hashed) and once with an existing one.
//   node bench/startup.js [--runs N]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { cloudDir } from '../src/config.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function answers(url) {
  try {
    await (await fetch(url)).arrayBuffer();
    return true;
  } catch {
    return false;
  }
}

async function once(stateDir) {
  const started = performance.now();
  const child = spawn(process.execPath, [path.join(cloudDir, 'src', 'main.js'), '--state', stateDir, '--quiet',
    '--idp-port', '0', '--api-port', '0', '--storage-port', '0'], { stdio: 'ignore' });
  const info = path.join(stateDir, 'cloud.json');
  try {
    while (!existsSync(info)) {
      if (performance.now() - started > 20_000) throw new Error('not ready after 20 s');
      await sleep(5);
    }
    const { urls } = JSON.parse(readFileSync(info, 'utf8'));
    for (const url of [`${urls.issuer}/.well-known/openid-configuration`, `${urls.api}/`, `${urls.storage}/`]) {
      while (!(await answers(url))) await sleep(5);
    }
    const ms = performance.now() - started;
    const rss = Number(readFileSync(`/proc/${child.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);
    return { ms, rssMiB: rss / 1024 };
  } finally {
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  }
}

const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: Math.round(sorted[0]), median: Math.round(sorted[Math.floor(sorted.length / 2)]), max: Math.round(sorted.at(-1)) };
};

const { values } = parseArgs({ options: { runs: { type: 'string', default: '5' } } });
const runs = Number(values.runs);
const fresh = [];
const existing = [];
for (let i = 0; i < runs; i += 1) {
  const stateDir = mkdtempSync(path.join(tmpdir(), 'cloud-startup-'));
  try {
    fresh.push(await once(stateDir));
    existing.push(await once(stateDir));
  } finally {
    rmSync(stateDir, { recursive: true, force: true });
  }
}
console.log(JSON.stringify({
  runs,
  freshStateMs: summary(fresh.map((r) => r.ms)),
  existingStateMs: summary(existing.map((r) => r.ms)),
  rssAfterStartMiB: summary(existing.map((r) => r.rssMiB)),
}));
