// Object storage behind presigned URLs. A URL is signed for one method, key, expiry, exact size
// and content type; the body streams to a temporary file that is renamed into place only when
// every byte arrived, so no object is ever stored half-way.
import { createHash, createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { createWriteStream } from 'node:fs';
import { mkdir, rename, rm } from 'node:fs/promises';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';
import { Transform } from 'node:stream';
import { sendError } from './http-util.js';

// Keys are made by the media API from UUIDs and an allowed extension; nothing else is stored.
export const KEY_RE = /^[0-9a-z-]{1,64}\/[0-9a-f-]{36}\/[0-9a-f-]{36}\.(png|jpg|jpeg|gif|tif|tiff)$/;

function canonical(key, expires, size, contentType) {
  return `PUT\n${key}\n${expires}\n${size}\n${contentType}`;
}

export function createSigner(secret) {
  const mac = (text) => createHmac('sha256', secret).update(text).digest('base64url');
  return {
    sign({ base, key, expires, size, contentType }) {
      const query = new URLSearchParams({
        expires: String(expires), size: String(size), ct: contentType,
        sig: mac(canonical(key, expires, size, contentType)),
      });
      return `${base}/blobs/${key}?${query}`;
    },
    verify({ key, expires, size, contentType, sig }) {
      const expected = Buffer.from(mac(canonical(key, expires, size, contentType)));
      const given = Buffer.from(String(sig));
      return given.length === expected.length && timingSafeEqual(given, expected);
    },
  };
}

export function objectPath(dataDir, key) {
  const blobs = path.join(dataDir, 'blobs');
  const file = path.resolve(blobs, key);
  if (!KEY_RE.test(key) || !file.startsWith(blobs + path.sep)) throw new Error(`bad object key ${key}`);
  return file;
}

// hooks.claim(key) -> {size} or throws {status, message}; hooks.stored(key, size, sha256); hooks.release(key)
// testing.delayMs and testing.refuseSizes serve end-to-end tests: slow uploads that a progress
// view can be seen on, and a storage that refuses some of them; handle.liftTestSwitches() turns
// them off for good (a refusal that a retry is to get past). faults (see faults.js) refuses or
// cuts off every N-th upload; goAway(seconds) takes the whole cloud away for a while.
export function createStorageHandler({
  dataDir, signer, hooks, log, now = () => Date.now(), testing = {}, faults = null, goAway = () => {},
}) {
  let delayMs = testing.delayMs ?? 0;
  const bySize = (list, fallback) => new Map((list ?? []).map((entry) => (
    typeof entry === 'number' ? [entry, { size: entry, ...fallback }] : [entry.size, entry])));
  const refuseSizes = bySize(testing.refuseSizes, { status: 503 });
  const resetSizes = bySize(testing.resetSizes, { bytes: 0 });
  const uploadsOfSize = new Map();
  // The rule for this upload of a given size, while its TIMES are not used up.
  const sizeRule = (rules, size, attempt) => {
    const rule = rules.get(size);
    return rule && (rule.times === undefined || attempt <= rule.times) ? rule : undefined;
  };
  const tmpDir = path.join(dataDir, 'tmp');
  const inFlight = new Map(); // key -> the upload under way, so that a finished one frees only its own

  const refuse = (res, status, message) => sendError(res, status, message, undefined, { Connection: 'close' });

  async function handle(req, res) {
    const url = new URL(req.url ?? '/', 'http://storage');
    if (!url.pathname.startsWith('/blobs/')) return refuse(res, 404, 'unknown path');
    if (req.method !== 'PUT') return refuse(res, 405, 'only PUT is accepted');
    let key;
    try {
      key = decodeURIComponent(url.pathname.slice('/blobs/'.length));
    } catch {
      return refuse(res, 403, 'malformed upload URL');
    }
    const expires = url.searchParams.get('expires') ?? '';
    const size = url.searchParams.get('size') ?? '';
    const contentType = url.searchParams.get('ct') ?? '';
    const sig = url.searchParams.get('sig') ?? '';
    if (!KEY_RE.test(key) || !/^\d{1,12}$/.test(expires) || !/^\d{1,16}$/.test(size)) {
      return refuse(res, 403, 'malformed upload URL');
    }
    if (!signer.verify({ key, expires, size, contentType, sig })) return refuse(res, 403, 'signature does not match');
    if (Number(expires) * 1000 < now()) return refuse(res, 403, 'upload URL expired');
    const sentType = (req.headers['content-type'] ?? '').trim().toLowerCase();
    if (sentType !== contentType) return refuse(res, 403, 'content type differs from the signed one');
    const declared = req.headers['content-length'];
    if (declared === undefined) return refuse(res, 411, 'Content-Length is required');
    if (declared !== size) return refuse(res, 400, `body of ${declared} bytes, signed for ${size}`);
    if (inFlight.has(key)) return refuse(res, 409, 'an upload of this object is already under way');
    const attempt = (uploadsOfSize.get(Number(size)) ?? 0) + 1;
    uploadsOfSize.set(Number(size), attempt);
    const refusedSize = sizeRule(refuseSizes, Number(size), attempt);
    if (refusedSize) return refuse(res, refusedSize.status, 'refused by --storage-refuse-sizes');
    // The object's name is its media entry's id (see the media API's create).
    const fault = faults?.put(path.posix.basename(key).replace(/\.[a-z]+$/, '')) ?? {};
    const resetSize = sizeRule(resetSizes, Number(size), attempt);
    if (resetSize && fault.status === undefined) fault.resetAfter = resetSize.bytes;
    if (fault.outageSeconds) {
      log.warn(`test fault: going away for ${fault.outageSeconds} s`);
      goAway(fault.outageSeconds); // cuts this upload off with every other connection
      return undefined;
    }
    if (fault.status) return refuse(res, fault.status, 'refused by --refuse-put');
    if (delayMs > 0) await new Promise((resolve) => setTimeout(resolve, delayMs));
    try {
      hooks.claim(key, Number(size));
    } catch (err) {
      return refuse(res, err.status ?? 409, err.message);
    }

    const upload = Symbol(key);
    inFlight.set(key, upload);
    const release = () => { if (inFlight.get(key) === upload) inFlight.delete(key); };
    const expected = Number(size);
    const temp = path.join(tmpDir, `${randomBytes(12).toString('hex')}.part`);
    const hash = createHash('sha256');
    let received = 0;
    // A reset is sent as a TCP RST, as a dropped link or a crashed server would leave it.
    const resetAt = fault.resetAfter === undefined ? undefined : Math.min(fault.resetAfter, expected);
    const cutOff = (done) => {
      log.info(`test fault: upload of ${key} reset after ${received} bytes`);
      release(); // a retry may follow as soon as the client sees the reset
      req.socket.resetAndDestroy();
      done(Object.assign(new Error('reset by a test fault'), { reset: true }));
    };
    const counter = new Transform({
      transform(chunk, _enc, done) {
        received += chunk.length;
        if (received > expected) return done(Object.assign(new Error('body larger than signed'), { status: 413 }));
        if (resetAt !== undefined && received >= resetAt) return cutOff(done);
        hash.update(chunk);
        done(null, chunk);
      },
    });
    try {
      await mkdir(tmpDir, { recursive: true });
      if (resetAt === 0) await new Promise((_resolve, reject) => cutOff(reject));
      await pipeline(req, counter, createWriteStream(temp, { flags: 'wx' }));
      if (received !== expected) {
        throw Object.assign(new Error(`body of ${received} bytes, signed for ${expected}`), { status: 400 });
      }
      const final = objectPath(dataDir, key);
      await mkdir(path.dirname(final), { recursive: true });
      await rename(temp, final);
      const sha256 = hash.digest('hex');
      hooks.stored(key, received, sha256);
      res.writeHead(200, { ETag: `"${sha256}"`, 'Content-Length': 0 });
      res.end();
    } catch (err) {
      await rm(temp, { force: true });
      if (err.status === undefined && !err.reset) log.warn(`upload of ${key} failed: ${err.message}`);
      if (!res.headersSent && !res.destroyed) refuse(res, err.status ?? 400, err.status ? err.message : 'upload interrupted');
    } finally {
      release();
    }
  }
  // Uploads that arrive from now on are taken at once and whole; those held already go on.
  handle.liftTestSwitches = () => {
    delayMs = 0;
    refuseSizes.clear();
    resetSizes.clear();
  };
  return handle;
}
