// What arrived in the local cloud, compared with the files that were handed over.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const exec = promisify(execFile);

export const ORG = {
  zulu: '11111111-1111-4111-8111-111111111111',
  alpha: '22222222-2222-4222-8222-222222222222',
};
export const DRONE = {
  mavicA1: 'd1000000-0000-4000-8000-000000000001',
  mavicA2: 'd1000000-0000-4000-8000-000000000002',
  // The test pilot's own drone, in no organization.
  hangarP1: 'd9000000-0000-4000-8000-000000000001',
};

export async function mediaEntries(repo, state) {
  const { stdout } = await exec(path.join(repo, 'cloud', 'arrivals'), ['--state', state], { maxBuffer: 64 << 20 });
  return JSON.parse(stdout);
}

/** How many requests of one kind the cloud has logged, e.g. 'idp GET /realms/Kavlo/auth '. */
export function loggedRequests(state, prefix) {
  const log = readFileSync(path.join(state, 'cloud.log'), 'utf8');
  return log.split('\n').filter((line) => line.includes(prefix)).length;
}

/** How many uploads the storage has refused (4xx/5xx) and cut off by a reset, from its log. */
export function storageFaults(state) {
  const lines = readFileSync(path.join(state, 'cloud.log'), 'utf8').split('\n');
  return {
    refused: lines.filter((line) => / storage PUT \S+ [45]\d\d /.test(line)).length,
    reset: lines.filter((line) => /test fault: upload of \S+ reset after/.test(line)).length,
  };
}

/**
 * Lifts the storage's hold, size refusals and resets (SIGHUP to the cloud) and waits until the cloud
 * says it did: uploads that arrive afterwards are taken at once.
 */
export async function liftStorageSwitches(state, waitFor) {
  const before = loggedRequests(state, 'test switches lifted');
  const { pid } = JSON.parse(readFileSync(path.join(state, 'cloud.json'), 'utf8'));
  process.kill(pid, 'SIGHUP');
  await waitFor('the cloud to lift its storage switches', () => loggedRequests(state, 'test switches lifted') > before, { timeout: 10_000 });
}

/**
 * Compares the entries created since `before` with a tree: every accepted, non-empty file arrived
 * byte-identical exactly once, nothing else arrived, each folder is one flight and different
 * folders are different flights, and every entry carries the drone and the organization.
 * Files listed in `refused` must have an entry that never reached "uploaded". Files listed in
 * `abandoned` (refused or cut off by a cancel before they were sent again) may have further entries
 * that never reached "uploaded", besides their one that did.
 * Returns a list of faults (empty when all is well).
 */
export function compareUpload({ entries, before, tree, drone, organization, refused = [], abandoned = [] }) {
  const faults = [];
  const seen = new Set(before.map((e) => e.id));
  const fresh = entries.filter((e) => !seen.has(e.id));
  const refusedPaths = new Set(refused.map((f) => f.path));
  const expected = tree.accepted.filter((f) => f.size > 0 && !refusedPaths.has(f.path));
  const bySha = new Map();
  for (const entry of fresh) {
    if (!bySha.has(entry.sha256)) bySha.set(entry.sha256, []);
    bySha.get(entry.sha256).push(entry);
  }
  const name = (file) => path.relative(path.dirname(tree.root), file.path);
  const flightOfFolder = new Map();
  for (const file of expected) {
    const all = bySha.get(file.sha256) ?? [];
    const matches = all.filter((e) => e.status === 'uploaded');
    if (matches.length !== 1) {
      const other = all.filter((e) => e.status !== 'uploaded').map((e) => e.status);
      faults.push(other.length > 0 && matches.length === 0
        ? `${name(file)}: its bytes arrived but the entry stayed "${other.join('", "')}", never "uploaded" (no complete call?)`
        : `${name(file)}: ${matches.length} entries "uploaded" with its checksum, expected 1`);
      continue;
    }
    const [entry] = matches;
    if (entry.storedSize !== file.size) faults.push(`${name(file)}: stored ${entry.storedSize} bytes of ${file.size}`);
    if (entry.drone !== drone) faults.push(`${name(file)}: drone ${entry.drone}, expected ${drone}`);
    if (entry.organization !== organization) faults.push(`${name(file)}: organization ${entry.organization}, expected ${organization}`);
    if (!entry.fileName.endsWith(`.${file.extension}`)) faults.push(`${name(file)}: stored as ${entry.fileName}`);
    const flights = flightOfFolder.get(file.folder) ?? new Set();
    flights.add(entry.flight);
    flightOfFolder.set(file.folder, flights);
  }
  const owners = new Map();
  for (const [folder, flights] of flightOfFolder) {
    if (flights.size !== 1) faults.push(`${path.relative(path.dirname(tree.root), folder)}: its files carry ${flights.size} flight identifiers`);
    for (const flight of flights) {
      if (owners.has(flight) && owners.get(flight) !== folder) faults.push(`folders ${folder} and ${owners.get(flight)} share flight ${flight}`);
      owners.set(flight, folder);
    }
  }
  const wanted = new Set(expected.map((f) => f.sha256));
  for (const entry of fresh) {
    if (entry.status === 'uploaded' && !wanted.has(entry.sha256)) {
      const file = tree.files.find((f) => f.sha256 === entry.sha256);
      faults.push(`unexpected upload ${entry.fileName}${file ? ` (${name(file)})` : ''}`);
    }
  }
  for (const file of refused) {
    const created = fresh.filter((e) => e.size === file.size);
    if (created.length !== 1) faults.push(`${name(file)}: ${created.length} entries created, expected 1`);
    else if (created[0].status === 'uploaded') faults.push(`${name(file)}: uploaded although the storage refused it`);
  }
  const abandonedSizes = new Set(abandoned.map((f) => f.size));
  const left = fresh.filter((e) => e.status !== 'uploaded' && abandonedSizes.has(e.size)).length;
  const extra = fresh.length - left - expected.length - refused.length;
  if (extra !== 0) faults.push(`${fresh.length} entries created, expected ${expected.length + refused.length} and ${left} left behind`);
  return faults;
}
