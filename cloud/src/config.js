// Options of the local cloud: defaults from settings/local-cloud.env, overridden by the
// environment, overridden by command-line flags.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { NO_FAULTS, parseOutage, parseRefusal, parseReset, parseSizeRefusals, parseSizeResets } from './faults.js';

export const cloudDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const settingsFile = path.resolve(cloudDir, '..', 'settings', 'local-cloud.env');

export const HOST = '127.0.0.1';

// Reads KEY=VALUE lines; comments and blank lines are skipped, no shell expansion.
export function parseEnvFile(text) {
  const values = {};
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const eq = line.indexOf('=');
    if (eq <= 0) continue;
    values[line.slice(0, eq).trim()] = line.slice(eq + 1).trim();
  }
  return values;
}

export function loadSettings(env = process.env, file = settingsFile) {
  let fromFile = {};
  try {
    fromFile = parseEnvFile(readFileSync(file, 'utf8'));
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  const merged = { ...fromFile };
  for (const [key, value] of Object.entries(env)) {
    if (key.startsWith('ZOVAREZ_') && value !== undefined && value !== '') merged[key] = value;
  }
  return merged;
}

function required(settings, key) {
  const value = settings[key];
  if (!value) throw new Error(`setting ${key} is missing (settings/local-cloud.env or the environment)`);
  return value;
}

function parsePort(value, name) {
  const port = Number(value);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid ${name}: ${value}`);
  return port;
}

function pathOf(url, key) {
  try {
    return new URL(url).pathname.replace(/\/+$/, '');
  } catch {
    throw new Error(`setting ${key} is not a URL: ${url}`);
  }
}

const USAGE = `usage: cloud/start [options]
  --state DIR                state folder (default cloud/.state)
  --reset                    delete the state folder's data before starting
  --client-auth basic|post   how the token endpoint takes client credentials (default basic)
  --dev                      also allow the front-end development server as a CORS origin
  --idp-port N --api-port N --storage-port N   listener ports (0 picks a free one)
  --access-token-ttl SECONDS lifetime of access tokens (default 300)
  --url-ttl SECONDS          lifetime of presigned upload URLs (default 900)
  --quiet                    log only warnings and errors
Test only (faults for the program's tests; all off by default; N-th counts from the start):
  --storage-delay MS         hold every upload this long before taking it (default 0)
  --storage-refuse-sizes SIZE[:STATUS[:TIMES]],…
                             refuse uploads signed for one of these sizes in bytes (status 503),
                             only the first TIMES uploads of that size when given
  --storage-reset-sizes SIZE:BYTES[:TIMES],…
                             reset uploads of these sizes once BYTES bytes of the body arrived,
                             only the first TIMES uploads of that size when given
  --refuse-create STATUS:N   refuse every N-th media create with STATUS (nothing is created)
  --refuse-complete STATUS:N refuse every N-th media complete with STATUS (nothing is completed)
  --refuse-put STATUS:N      refuse every N-th upload with STATUS before reading its body
  --reset-put BYTES:N        reset the connection of every N-th upload once BYTES bytes of its
                             body arrived (at its end when shorter); nothing is stored
  --api-delay MS             hold every media create and complete this long
  --expired-urls N           hand out every N-th upload URL already expired
  --outage AFTER:SECONDS     once AFTER uploads reached the storage, stop every listener (open
                             connections are cut) for SECONDS, then listen again, state kept
  --faults-per-entry N       at most N of the refusals and resets above meet one media entry's
                             PUTs and complete (its later ones are served); creates as counted
Signals: SIGUSR1 stops every listener (state kept), SIGUSR2 starts them again; SIGHUP lifts
--storage-delay, --storage-refuse-sizes, --storage-reset-sizes and --api-delay (taken and answered at once from
then on).`;

// Turns argv (without node and script) into the options of startCloud.
export function parseOptions(argv, env = process.env) {
  const { values } = parseArgs({
    args: argv,
    options: {
      state: { type: 'string' },
      reset: { type: 'boolean', default: false },
      'client-auth': { type: 'string' },
      dev: { type: 'boolean', default: false },
      'idp-port': { type: 'string' },
      'api-port': { type: 'string' },
      'storage-port': { type: 'string' },
      'access-token-ttl': { type: 'string' },
      'url-ttl': { type: 'string' },
      quiet: { type: 'boolean', default: false },
      'storage-delay': { type: 'string' },
      'storage-refuse-sizes': { type: 'string' },
      'storage-reset-sizes': { type: 'string' },
      'refuse-create': { type: 'string' },
      'refuse-complete': { type: 'string' },
      'refuse-put': { type: 'string' },
      'reset-put': { type: 'string' },
      'api-delay': { type: 'string' },
      'expired-urls': { type: 'string' },
      outage: { type: 'string' },
      'faults-per-entry': { type: 'string' },
      help: { type: 'boolean', default: false },
    },
    strict: true,
    allowPositionals: false,
  });
  if (values.help) return { help: USAGE };
  const settings = loadSettings(env);
  const clientAuth = values['client-auth'] ?? env.ZOVAREZ_CLOUD_CLIENT_AUTH ?? 'basic';
  if (clientAuth !== 'basic' && clientAuth !== 'post') throw new Error(`--client-auth must be basic or post, not ${clientAuth}`);
  const positive = (value, name, fallback) => {
    if (value === undefined) return fallback;
    const n = Number(value);
    if (!Number.isInteger(n) || n <= 0) throw new Error(`invalid ${name}: ${value}`);
    return n;
  };
  return {
    stateDir: path.resolve(values.state ?? env.ZOVAREZ_CLOUD_STATE ?? path.join(cloudDir, '.state')),
    reset: values.reset,
    clientAuth,
    dev: values.dev,
    quiet: values.quiet,
    ports: {
      idp: parsePort(values['idp-port'] ?? required(settings, 'ZOVAREZ_CLOUD_IDP_PORT'), 'IdP port'),
      api: parsePort(values['api-port'] ?? required(settings, 'ZOVAREZ_CLOUD_API_PORT'), 'API port'),
      storage: parsePort(values['storage-port'] ?? required(settings, 'ZOVAREZ_CLOUD_STORAGE_PORT'), 'storage port'),
    },
    accessTokenTtl: positive(values['access-token-ttl'], 'access-token-ttl', 300),
    urlTtl: positive(values['url-ttl'], 'url-ttl', 900),
    storageTest: {
      delayMs: values['storage-delay'] === undefined ? 0 : positive(values['storage-delay'], 'storage-delay', 0),
      refuseSizes: parseSizeRefusals(values['storage-refuse-sizes']),
      resetSizes: parseSizeResets(values['storage-reset-sizes']),
    },
    faults: {
      refuseCreate: parseRefusal(values['refuse-create'], 'refuse-create'),
      refuseComplete: parseRefusal(values['refuse-complete'], 'refuse-complete'),
      refusePut: parseRefusal(values['refuse-put'], 'refuse-put'),
      resetPut: parseReset(values['reset-put'], 'reset-put'),
      apiDelayMs: values['api-delay'] === undefined ? 0 : positive(values['api-delay'], 'api-delay', 0),
      expiredUrls: values['expired-urls'] === undefined ? 0 : positive(values['expired-urls'], 'expired-urls', 0),
      outage: parseOutage(values.outage, 'outage'),
      faultsPerEntry: values['faults-per-entry'] === undefined
        ? 0 : positive(values['faults-per-entry'], 'faults-per-entry', 0),
    },
    ...settingsOptions(settings),
    // With the default ports the served URLs must be the ones the program was built with.
    configuredUrls: values['idp-port'] || values['api-port'] ? {} : {
      issuer: settings.ZOVAREZ_OIDC_ISSUER,
      mediaApi: settings.ZOVAREZ_MEDIA_API_URL,
      graphql: settings.ZOVAREZ_GRAPHQL_URL,
    },
  };
}

// The parts of the shared settings that do not depend on the ports. Hosts and ports of the
// URLs come from the listeners, so a second instance on other ports stays self-consistent.
export function settingsOptions(settings) {
  return {
    clientId: required(settings, 'ZOVAREZ_OIDC_CLIENT_ID'),
    clientSecret: required(settings, 'ZOVAREZ_OIDC_CLIENT_SECRET'),
    callbackPort: parsePort(required(settings, 'ZOVAREZ_CALLBACK_PORT'), 'callback port'),
    issuerPath: pathOf(required(settings, 'ZOVAREZ_OIDC_ISSUER'), 'ZOVAREZ_OIDC_ISSUER'),
    graphqlPath: pathOf(required(settings, 'ZOVAREZ_GRAPHQL_URL'), 'ZOVAREZ_GRAPHQL_URL'),
    hubPath: pathOf(required(settings, 'ZOVAREZ_HUB_URL'), 'ZOVAREZ_HUB_URL'),
    downloadPath: pathOf(required(settings, 'ZOVAREZ_DOWNLOAD_URL'), 'ZOVAREZ_DOWNLOAD_URL'),
    policyPath: pathOf(required(settings, 'ZOVAREZ_POLICY_URL'), 'ZOVAREZ_POLICY_URL'),
    policyId: required(settings, 'ZOVAREZ_POLICY_ID'),
  };
}

// Options for tests and tools: the shared settings plus explicit overrides, ports 0 by default.
export function testOptions(overrides = {}) {
  return {
    reset: false,
    clientAuth: 'basic',
    dev: false,
    quiet: true,
    ports: { idp: 0, api: 0, storage: 0 },
    accessTokenTtl: 300,
    urlTtl: 900,
    storageTest: { delayMs: 0, refuseSizes: [], resetSizes: [] },
    faults: { ...NO_FAULTS },
    ...settingsOptions(loadSettings({})),
    ...overrides,
  };
}
