// Starts the whole local cloud in this process: identity provider, API and storage listeners,
// all on the loopback interface, sharing one SQLite database in the state folder.
import http from 'node:http';
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { HOST, cloudDir } from './config.js';
import { openDatabase, persistentSecret, seedDatabase } from './db.js';
import { createIdentityProvider, signingKey } from './idp.js';
import { createAuthenticator } from './auth.js';
import { createGraphqlHandler } from './graphql.js';
import { createMediaService } from './media.js';
import { createSigner, createStorageHandler } from './storage.js';
import { createPages } from './pages.js';
import { createApiHandler } from './api.js';
import { createLogger } from './log.js';
import { createFaults } from './faults.js';
import { sendError } from './http-util.js';

export const SEED_FILE = path.join(cloudDir, 'src', 'seed.json');

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, HOST, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// Logs one line per request with the path only: queries may carry state, codes or signatures.
function logged(name, log, handler) {
  return (req, res) => {
    const started = process.hrtime.bigint();
    const pathOnly = (req.url ?? '').split('?')[0];
    res.on('finish', () => {
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      log.info(`${name} ${req.method} ${pathOnly} ${res.statusCode} ${ms.toFixed(1)} ms`);
    });
    Promise.resolve(handler(req, res)).catch((err) => {
      log.error(`${name} ${req.method} failed: ${err.stack ?? err.message}`);
      if (!res.headersSent) sendError(res, 500, 'internal error');
      else res.destroy();
    });
  };
}

export function resetState(stateDir) {
  for (const name of ['cloud.db', 'cloud.db-wal', 'cloud.db-shm', 'blobs', 'tmp']) {
    rmSync(path.join(stateDir, name), { recursive: true, force: true });
  }
}

export async function startCloud(options) {
  const started = Date.now();
  const log = options.log ?? createLogger({ quiet: options.quiet });
  const { stateDir } = options;
  mkdirSync(stateDir, { recursive: true });
  if (options.reset) resetState(stateDir);
  // Parts of uploads cut off by an earlier crash; nothing refers to them.
  rmSync(path.join(stateDir, 'tmp'), { recursive: true, force: true });
  mkdirSync(path.join(stateDir, 'blobs'), { recursive: true });
  mkdirSync(path.join(stateDir, 'tmp'), { recursive: true });

  const handlers = {};
  const notReady = (req, res) => sendError(res, 503, 'starting');
  const servers = {};
  for (const name of ['idp', 'api', 'storage']) {
    servers[name] = http.createServer((req, res) => (handlers[name] ?? notReady)(req, res));
    servers[name].keepAliveTimeout = 10_000;
  }
  let db;
  const ports = {};
  const stopListeners = () => Promise.all(Object.values(servers).map((server) => new Promise((resolve) => {
    if (!server.listening) return resolve();
    server.close(() => resolve());
    server.closeAllConnections();
  })));

  // Away and back (test faults, SIGUSR1/SIGUSR2): the listeners stop and start again on the
  // same ports while the database and the stored objects stay. Changes run one after another.
  let away = false;
  let closed = false;
  let backTimer;
  let holdOpen; // with no listener open, nothing else would keep the process alive
  let changes = Promise.resolve();
  const change = (step) => {
    changes = changes.then(step).catch((err) => log.error(`listeners: ${err.message}`));
    return changes;
  };
  const comeBack = () => change(async () => {
    clearTimeout(backTimer);
    if (!away || closed) return;
    for (const name of ['idp', 'api', 'storage']) await listen(servers[name], ports[name]);
    away = false;
    clearInterval(holdOpen);
    log.warn('listeners back');
  });
  const goAway = (seconds) => change(async () => {
    if (away || closed) return;
    away = true;
    holdOpen = setInterval(() => {}, 60_000);
    await stopListeners();
    log.warn(`listeners stopped${seconds ? ` for ${seconds} s` : ''}; state kept`);
    if (seconds) backTimer = setTimeout(comeBack, seconds * 1000);
  });

  const close = async () => {
    closed = true;
    clearTimeout(backTimer);
    clearInterval(holdOpen);
    await changes;
    await stopListeners();
    db?.close();
  };

  try {
    for (const name of ['idp', 'api', 'storage']) ports[name] = await listen(servers[name], options.ports[name]);
    const issuer = `http://${HOST}:${ports.idp}${options.issuerPath}`;
    const apiBase = `http://${HOST}:${ports.api}`;
    const storageBase = `http://${HOST}:${ports.storage}`;
    const urls = {
      issuer, api: apiBase, storage: storageBase,
      graphql: `${apiBase}${options.graphqlPath}`, media: `${apiBase}/v1alpha1`,
      hub: `${apiBase}${options.hubPath}`, download: `${apiBase}${options.downloadPath}`, policy: `${apiBase}${options.policyPath}`,
    };

    db = openDatabase(path.join(stateDir, 'cloud.db'));
    // The slow parts of a fresh start (password hashes, the RSA key) run side by side.
    await Promise.all([seedDatabase(db, options.seedFile ?? SEED_FILE), signingKey(db)]);
    const callbacks = [`http://127.0.0.1:${options.callbackPort}/auth/callback`, `http://localhost:${options.callbackPort}/auth/callback`];
    // Where the program's callback server takes the web view back after a sign-out at the provider.
    const signedOut = [`http://127.0.0.1:${options.callbackPort}/auth/signed-out`];
    const idp = await createIdentityProvider({
      db, issuer, issuerPath: options.issuerPath, apiAudience: apiBase, clientId: options.clientId,
      clientSecret: options.clientSecret, redirectUris: callbacks, postLogoutRedirectUris: signedOut, clientAuth: options.clientAuth,
      accessTokenTtl: options.accessTokenTtl, log,
    });
    const signer = createSigner(persistentSecret(db, 'storage_signing_key'));
    const faults = createFaults(options.faults);
    const media = createMediaService({ db, dataDir: stateDir, signer, storageBase, urlTtl: options.urlTtl, log, faults });
    handlers.idp = logged('idp', log, idp.handle);
    const storage = createStorageHandler({
      dataDir: stateDir, signer, hooks: media.storageHooks, log, testing: options.storageTest, faults, goAway,
    });
    handlers.storage = logged('storage', log, storage);
    // Test only (SIGHUP): a storage that held or refused uploads takes them from now on, and a held
    // media API answers at once.
    const liftStorageSwitches = () => {
      storage.liftTestSwitches();
      faults.liftApiDelay();
      log.warn('test switches lifted: uploads taken at once, no size refused or reset, media API not held');
    };
    handlers.api = logged('api', log, createApiHandler({
      graphqlPath: options.graphqlPath, mediaPrefix: '/v1alpha1',
      auth: createAuthenticator({ db, jwks: idp.publicJwks, issuer, audience: apiBase }),
      graphql: createGraphqlHandler({ db, log }),
      media,
      pages: createPages({ db, dataDir: stateDir, policyPath: options.policyPath, policyId: options.policyId,
        hubPath: options.hubPath, downloadPath: options.downloadPath }),
      dev: options.dev,
      faults,
      links: [['Hub', urls.hub], ['OpenID configuration', `${issuer}/.well-known/openid-configuration`],
        ['Download', urls.download]],
      log,
    }));

    for (const [key, configured] of Object.entries(options.configuredUrls ?? {})) {
      const actual = { issuer, mediaApi: apiBase, graphql: urls.graphql }[key];
      if (configured && actual && configured !== actual) log.warn(`settings name ${configured} for ${key}, but this cloud serves ${actual}`);
    }
    log.notice(`identity provider ${issuer} (client "${options.clientId}", client authentication ${options.clientAuth === 'post' ? 'form fields only' : 'Basic header'})`);
    log.notice(`GraphQL ${urls.graphql}, media API ${urls.media}, hub ${urls.hub}`);
    log.notice(`storage ${storageBase}, state ${stateDir}${options.dev ? ', development origins allowed' : ''}`);
    const { delayMs = 0, refuseSizes = [], resetSizes = [] } = options.storageTest ?? {};
    if (delayMs > 0 || refuseSizes.length > 0 || resetSizes.length > 0) {
      const times = (entry) => (entry.times ? `, ${entry.times}x` : '');
      const refused = refuseSizes.map((e) => (typeof e === 'number' ? e : `${e.size} (${e.status}${times(e)})`));
      const reset = resetSizes.map((e) => `${e.size} (after ${e.bytes} bytes${times(e)})`);
      log.warn(`test switches: uploads held ${delayMs} ms, sizes refused: ${refused.join(', ') || 'none'}, sizes reset: ${reset.join(', ') || 'none'}`);
    }
    if (faults.active) log.warn(`test faults: ${faults.describe()}`);
    log.info(`set up in ${Date.now() - started} ms`);
    return { urls, ports, db, log, close, goAway, comeBack, liftStorageSwitches, stateDir, clientId: options.clientId, clientSecret: options.clientSecret };
  } catch (err) {
    await close();
    throw err;
  }
}
