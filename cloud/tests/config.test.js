import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { cloudDir, loadSettings, parseEnvFile, parseOptions } from '../src/config.js';

test('the settings file is read as plain KEY=VALUE lines', () => {
  const values = parseEnvFile('# comment\n\nA=1\n  B = two words \nC=x=y\nnot a pair\r\nD=\n');
  assert.deepEqual(values, { A: '1', B: 'two words', C: 'x=y', D: '' });
});

test('the shared settings give the defaults; environment and flags override them in that order', () => {
  const settings = loadSettings({});
  const defaults = parseOptions([], {});
  assert.equal(defaults.ports.idp, Number(settings.ZOVAREZ_CLOUD_IDP_PORT));
  assert.equal(defaults.ports.api, Number(settings.ZOVAREZ_CLOUD_API_PORT));
  assert.equal(defaults.ports.storage, Number(settings.ZOVAREZ_CLOUD_STORAGE_PORT));
  assert.equal(defaults.clientId, settings.ZOVAREZ_OIDC_CLIENT_ID);
  assert.match(defaults.clientSecret, /^[A-Za-z0-9]{32}$/);
  assert.equal(defaults.issuerPath, '/realms/Kavlo');
  assert.equal(defaults.graphqlPath, '/v1/graphql');
  assert.equal(defaults.stateDir, path.join(cloudDir, '.state'));
  assert.equal(defaults.clientAuth, 'basic');
  assert.equal(defaults.dev, false);

  const env = { ZOVAREZ_CLOUD_API_PORT: '9081', ZOVAREZ_CLOUD_CLIENT_AUTH: 'post', ZOVAREZ_CLOUD_STATE: '/tmp/s' };
  const fromEnv = parseOptions([], env);
  assert.equal(fromEnv.ports.api, 9081);
  assert.equal(fromEnv.clientAuth, 'post');
  assert.equal(fromEnv.stateDir, '/tmp/s');

  const fromFlags = parseOptions(['--api-port', '9999', '--client-auth', 'basic', '--state', '/tmp/t', '--dev', '--reset'], env);
  assert.equal(fromFlags.ports.api, 9999);
  assert.equal(fromFlags.clientAuth, 'basic');
  assert.equal(fromFlags.stateDir, '/tmp/t');
  assert.ok(fromFlags.dev && fromFlags.reset);
  assert.deepEqual(fromFlags.configuredUrls, {}, 'no warning about the built-in URLs when ports were moved');
});

test('invalid options are refused', () => {
  for (const args of [['--idp-port', '-1'], ['--storage-port', 'x'], ['--url-ttl', '0'], ['--access-token-ttl', '1.5'], ['--client-auth', 'none'], ['extra']]) {
    assert.throws(() => parseOptions(args, {}), undefined, args.join(' '));
  }
});
