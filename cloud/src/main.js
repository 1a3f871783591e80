// cloud/start: runs the local cloud in the foreground until Ctrl+C or SIGTERM.
import { renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { parseOptions } from './config.js';
import { startCloud } from './cloud.js';

let options;
try {
  options = parseOptions(process.argv.slice(2));
} catch (err) {
  process.stderr.write(`${err.message}\nTry --help.\n`);
  process.exit(2);
}
if (options.help) {
  process.stdout.write(`${options.help}\n`);
  process.exit(0);
}

let cloud;
try {
  cloud = await startCloud(options);
} catch (err) {
  process.stderr.write(`${new Date().toISOString()} ERROR cannot start: ${err.message}\n`);
  process.exit(1);
}

// Where a running instance can be found, for cloud/up, the tests and tools.
const infoFile = path.join(options.stateDir, 'cloud.json');
writeFileSync(`${infoFile}.tmp`, `${JSON.stringify({ pid: process.pid, urls: cloud.urls }, null, 2)}\n`);
renameSync(`${infoFile}.tmp`, infoFile); // readers never see a half-written file

cloud.log.notice(`ready in ${Math.round(process.uptime() * 1000)} ms (from process start); Ctrl+C stops`);

let stopping = false;
async function stop(signal) {
  if (stopping) return;
  stopping = true;
  process.stdout.write(`${new Date().toISOString()} INFO  ${signal}: stopping\n`);
  const timer = setTimeout(() => process.exit(1), 5000).unref();
  await cloud.close();
  rmSync(infoFile, { force: true });
  clearTimeout(timer);
  process.stdout.write(`${new Date().toISOString()} INFO  stopped\n`);
  process.exit(0);
}
// Test faults: a cloud that goes away and comes back with its state.
process.on('SIGUSR1', () => { if (!stopping) cloud.goAway(); });
process.on('SIGUSR2', () => { if (!stopping) cloud.comeBack(); });
// Test switches: a storage that held or refused uploads takes them from now on.
process.on('SIGHUP', () => { if (!stopping) cloud.liftStorageSwitches(); });
process.on('SIGINT', () => stop('SIGINT'));
process.on('SIGTERM', () => stop('SIGTERM'));
