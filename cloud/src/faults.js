// Test-only faults: a cloud that refuses, resets, answers slowly, hands out dead URLs or goes
// away for a while, so that the program's retries can be proven against real listeners. Every
// share is "every N-th request" of its kind, counted from the start, so a run with the same
// order of requests meets the same faults.

const STATUS_RE = /^[1-5]\d\d$/;

function positiveInteger(text, what) {
  if (!/^\d{1,9}$/.test(text) || Number(text) <= 0) throw new Error(`invalid ${what}: ${text}`);
  return Number(text);
}

function count(text, what) {
  if (!/^\d{1,16}$/.test(text)) throw new Error(`invalid ${what}: ${text}`);
  return Number(text);
}

// "STATUS:N": every N-th request refused with STATUS (400 to 599).
export function parseRefusal(text, what) {
  if (text === undefined || text === '') return null;
  const [status, every, ...rest] = text.split(':');
  if (rest.length > 0 || every === undefined || !STATUS_RE.test(status) || Number(status) < 400) {
    throw new Error(`invalid ${what}: ${text} (STATUS:N, STATUS from 400 to 599)`);
  }
  return { status: Number(status), every: positiveInteger(every, what) };
}

// "BYTES:N": every N-th PUT's connection reset once BYTES bytes of its body arrived.
export function parseReset(text, what) {
  if (text === undefined || text === '') return null;
  const [bytes, every, ...rest] = text.split(':');
  if (rest.length > 0 || every === undefined) throw new Error(`invalid ${what}: ${text} (BYTES:N)`);
  return { bytes: count(bytes, what), every: positiveInteger(every, what) };
}

// "AFTER:SECONDS": once AFTER uploads reached the storage, every listener stops for SECONDS.
export function parseOutage(text, what) {
  if (text === undefined || text === '') return null;
  const [after, seconds, ...rest] = text.split(':');
  if (rest.length > 0 || seconds === undefined) throw new Error(`invalid ${what}: ${text} (AFTER:SECONDS)`);
  return { afterPuts: positiveInteger(after, what), seconds: positiveInteger(seconds, what) };
}

// "SIZE[:STATUS[:TIMES]],…": uploads signed for SIZE bytes refused with STATUS (default 503),
// the first TIMES of them only when given (a file that gets through on a later attempt).
export function parseSizeRefusals(text, what = 'storage-refuse-sizes') {
  if (text === undefined || text === '') return [];
  return text.split(',').map((part) => {
    const [size, status = '503', times, ...rest] = part.trim().split(':');
    if (rest.length > 0 || !/^\d{1,16}$/.test(size) || !STATUS_RE.test(status) || Number(status) < 400) {
      throw new Error(`invalid ${what}: ${text}`);
    }
    const entry = { size: Number(size), status: Number(status) };
    if (times !== undefined) entry.times = positiveInteger(times, what);
    return entry;
  });
}

// "SIZE:BYTES[:TIMES],…": uploads signed for SIZE bytes reset once BYTES bytes of their body
// arrived, the first TIMES of them only when given.
export function parseSizeResets(text, what = 'storage-reset-sizes') {
  if (text === undefined || text === '') return [];
  return text.split(',').map((part) => {
    const [size, bytes, times, ...rest] = part.trim().split(':');
    if (rest.length > 0 || bytes === undefined || !/^\d{1,16}$/.test(size)) throw new Error(`invalid ${what}: ${text}`);
    const entry = { size: Number(size), bytes: count(bytes, what) };
    if (times !== undefined) entry.times = positiveInteger(times, what);
    return entry;
  });
}

export const NO_FAULTS = Object.freeze({
  refuseCreate: null, refuseComplete: null, refusePut: null, resetPut: null,
  apiDelayMs: 0, expiredUrls: 0, outage: null, faultsPerEntry: 0,
});

// The counters of one cloud process. Each decision counts one request of its kind.
export function createFaults(config = {}) {
  const settings = { ...NO_FAULTS, ...config };
  const seen = { create: 0, complete: 0, put: 0, expiry: 0 };
  const hits = (rule, n) => rule !== null && n % rule.every === 0;
  // With faultsPerEntry, a media entry whose PUTs and completes met that many faults is served:
  // the counters are shared by every file, so without a cap one file may meet more faults than a
  // client's retries allow, depending only on the timing.
  const metByEntry = new Map();
  const allowed = (entry) => !settings.faultsPerEntry || entry === undefined
    || (metByEntry.get(entry) ?? 0) < settings.faultsPerEntry;
  const met = (entry) => {
    if (settings.faultsPerEntry && entry !== undefined) metByEntry.set(entry, (metByEntry.get(entry) ?? 0) + 1);
  };
  let outageDone = false;

  return {
    settings,
    // Test only (SIGHUP): creates and completes are served at once from now on.
    liftApiDelay() {
      settings.apiDelayMs = 0;
    },
    active: Object.entries(settings).some(([key, value]) => value !== NO_FAULTS[key]),
    // The status to refuse this create or complete with, or null to serve it. entry: the media
    // id of a complete (a create has none yet).
    refusal(kind, entry) {
      seen[kind] += 1;
      const rule = kind === 'create' ? settings.refuseCreate : settings.refuseComplete;
      if (!hits(rule, seen[kind]) || !allowed(entry)) return null;
      met(entry);
      return rule.status;
    },
    // What happens to this PUT of entry's object: { status } refused, { resetAfter } cut off, or
    // {} served; and whether the cloud goes away after it.
    put(entry) {
      seen.put += 1;
      const decision = {};
      if (allowed(entry)) {
        if (hits(settings.refusePut, seen.put)) decision.status = settings.refusePut.status;
        else if (hits(settings.resetPut, seen.put)) decision.resetAfter = settings.resetPut.bytes;
        if (decision.status !== undefined || decision.resetAfter !== undefined) met(entry);
      }
      if (settings.outage && !outageDone && seen.put >= settings.outage.afterPuts) {
        outageDone = true;
        decision.outageSeconds = settings.outage.seconds;
      }
      return decision;
    },
    // True when this create's URL is to be handed out already expired.
    expiredUrl() {
      if (settings.expiredUrls <= 0) return false;
      seen.expiry += 1;
      return seen.expiry % settings.expiredUrls === 0;
    },
    describe() {
      const parts = [];
      const refusal = (name, rule) => rule && parts.push(`${name} every ${rule.every}. refused with ${rule.status}`);
      refusal('create', settings.refuseCreate);
      refusal('complete', settings.refuseComplete);
      refusal('PUT', settings.refusePut);
      if (settings.resetPut) parts.push(`PUT every ${settings.resetPut.every}. reset after ${settings.resetPut.bytes} bytes`);
      if (settings.apiDelayMs) parts.push(`media API held ${settings.apiDelayMs} ms`);
      if (settings.expiredUrls) parts.push(`every ${settings.expiredUrls}. URL expired`);
      if (settings.outage) parts.push(`away for ${settings.outage.seconds} s after ${settings.outage.afterPuts} uploads`);
      if (settings.faultsPerEntry) parts.push(`at most ${settings.faultsPerEntry} PUT and complete faults per entry`);
      return parts.join(', ');
    },
  };
}
