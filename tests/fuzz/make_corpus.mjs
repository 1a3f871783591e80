#!/usr/bin/env node
// Writes the seed inputs of the fuzz targets (corpus/<target>/seed-*) from the shapes the tests use:
// key sets and ID tokens of every algorithm, provider and media replies, callback requests, page
// messages, sent marks and journal files. Run again only to change the seeds; inputs the fuzzer
// found are kept beside them under other names.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const corpus = path.join(here, 'corpus');

function seeds(target, inputs) {
  const dir = path.join(corpus, target);
  fs.mkdirSync(dir, { recursive: true });
  for (const name of fs.readdirSync(dir)) if (name.startsWith('seed-')) fs.rmSync(path.join(dir, name));
  inputs.forEach((input, i) => fs.writeFileSync(path.join(dir, `seed-${String(i).padStart(2, '0')}`), input));
}

const b64url = (data) => Buffer.from(data).toString('base64url');
const issuer = 'http://127.0.0.1:9/realms/test';

// ID tokens: one key of each algorithm's kind in one set, and a token signed by each.
const kinds = {
  RS256: ['rsa', { modulusLength: 2048 }, 'sha256'], RS384: ['rsa', { modulusLength: 2048 }, 'sha384'],
  RS512: ['rsa', { modulusLength: 2048 }, 'sha512'],
  PS256: ['rsa', { modulusLength: 2048 }, 'sha256', crypto.constants.RSA_PKCS1_PSS_PADDING],
  PS384: ['rsa', { modulusLength: 2048 }, 'sha384', crypto.constants.RSA_PKCS1_PSS_PADDING],
  PS512: ['rsa', { modulusLength: 2048 }, 'sha512', crypto.constants.RSA_PKCS1_PSS_PADDING],
  ES256: ['ec', { namedCurve: 'P-256' }, 'sha256'], ES384: ['ec', { namedCurve: 'P-384' }, 'sha384'],
  ES512: ['ec', { namedCurve: 'P-521' }, 'sha512'], EdDSA: ['ed25519', {}, null],
};
const claims = { iss: issuer, aud: 'file-manager', sub: 'pilot', exp: 1_900_000_000, iat: 1_799_999_000,
  email: 'pilot@example.test', name: 'Test Pilot', nonce: 'n-0S6_WzA2Mj' };
const keys = [];
const tokens = [];
for (const [alg, [type, options, hash, padding]] of Object.entries(kinds)) {
  const { publicKey, privateKey } = crypto.generateKeyPairSync(type, options);
  keys.push({ ...publicKey.export({ format: 'jwk' }), kid: `kid-${alg}`, alg, use: 'sig' });
  const input = `${b64url(JSON.stringify({ alg, kid: `kid-${alg}`, typ: 'JWT' }))}.${b64url(JSON.stringify(claims))}`;
  const signature = crypto.sign(hash, Buffer.from(input), type === 'ec'
    ? { key: privateKey, dsaEncoding: 'ieee-p1363' }
    : padding ? { key: privateKey, padding, saltLength: crypto.constants.RSA_PSS_SALTLEN_DIGEST } : privateKey);
  tokens.push(`${input}.${b64url(signature)}`);
}
const keySet = JSON.stringify({ keys });
seeds('id_token', [
  ...tokens.map((token) => `${keySet}\0${token}`),
  `${JSON.stringify({ keys: [keys[0]] })}\0${tokens[6]}`,  // a key of another kind than the token's
  `${keySet}\0${b64url('{"alg":"none"}')}.${b64url(JSON.stringify(claims))}.`,
  `{"keys":[{"kty":"EC","crv":"P-256","x":"AA","y":"AA"}]}\0a.b.c`,
]);

seeds('provider_replies', [
  JSON.stringify({ issuer, authorization_endpoint: `${issuer}/auth`, token_endpoint: `${issuer}/token`,
    jwks_uri: `${issuer}/certs`, revocation_endpoint: `${issuer}/revoke`, end_session_endpoint: `${issuer}/logout`,
    id_token_signing_alg_values_supported: Object.keys(kinds) }),
  JSON.stringify({ access_token: 'at', token_type: 'Bearer', refresh_token: 'rt', expires_in: 300, id_token: tokens[0] }),
  JSON.stringify({ error: 'invalid_grant', error_description: 'Code not valid' }),
  'access_token=at&token_type=bearer&expires_in=3600&refresh_token=rt',
  JSON.stringify({ access_token: 'at', token_type: 'Bearer', expires_in: '300' }),
]);

seeds('media_reply', [
  JSON.stringify({ url: 'http://127.0.0.1:9/bucket/object?X-Amz-Signature=abc', id: '0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59' }),
  'null', '{"url":null,"id":null}', '{"id":".."}', '{"id":"../../admin?x="}', '{"url":42}', '120',
  'Wed, 21 Oct 2015 07:28:00 GMT',
]);

seeds('callback', [
  '127.0.0.1:5556\0/?ticket=TICKET',
  '127.0.0.1:5556\0/auth/callback?state=STATE&code=abc&session_state=x',
  'localhost:5556\0/auth/callback?error=access_denied&error_description=no&state=STATE',
  '[::1]:5556\0/auth/callback?state=wrong&code=abc',
  'evil.example:5556\0/auth/sign-out?ticket=TICKET',
  '127.0.0.1:5556\0/auth/signed-out?state=STATE',
  '127.0.0.1:5556\0/auth/callback?state=STATE&state=other&code=%00%ff',
]);

const dir = '/home/pilot/survey';
const drone = 'd1000000-0000-4000-8000-000000000001';
seeds('bound_call', [
  ...['IsLoggedIn', 'GetRun', 'GetHistory', 'GetResumeOffer', 'GetJournalStatus', 'TotalMedia'].map((name) =>
    JSON.stringify({ kind: 'call', name: `app.App.${name}`, values: [] })),
  ...['GetRunOutcome', 'Reset', 'CancelRun', 'RetryRun', 'ResumeRun', 'DiscardRun', 'SetOrganizationUUID'].map((name) =>
    JSON.stringify({ kind: 'call', name: `app.App.${name}`, values: ['r-1'] })),
  JSON.stringify({ kind: 'call', name: 'app.App.GetRunOutcome', values: [42] }),
  JSON.stringify({ kind: 'call', name: 'app.App.Reset', values: [] }),
  JSON.stringify({ kind: 'emit', name: 'DRONE_SELECTED', values: [{ Dir: dir, DroneUUID: drone }] }),
  JSON.stringify({ kind: 'emit', name: 'DRONE_SELECTED', values: [{ dir, droneuuid: drone, UploadAgain: true }] }),
  JSON.stringify({ Dir: dir, DroneUUID: drone }),
  JSON.stringify({ kind: 'openURL', url: 'https://example.test/' }),
  JSON.stringify({ kind: 'fileDrop', enabled: true }),
]);

const mark = (fields) => `${['zovarez-sent-1', ...fields].join('\0')}\0\n`;
const sent = ['r-1', 'flight A/IMG_1.JPG', '1234', '1700000000000000000', '0b9e3a57-3c1e-4d6f-8e0a-7d1f2c3b4a59',
  'm-1', '1'];
seeds('sent_marks', [
  mark(sent) + mark(['r-1', 'b.jpg', '1', '2', 't', 'm-2', '3']),
  mark(sent).slice(0, 40),  // torn by a power cut
  mark(['r-1', '../escape.jpg', '1', '2', 't', 'm', '1']),
  mark(['r-1', 'a.jpg', '-1', '99999999999999999999', 't', '', '1']),
]);

// Journal files: the schema the program makes (its own migration steps), filled; an old version;
// a newer one; one with a trigger; garbage.
const schemaSource = fs.readFileSync(path.join(here, '../../src/journal/schema.cpp'), 'utf8');
const steps = [...schemaSource.matchAll(/R"sql\(([\s\S]*?)\)sql"/g)].map((m) => m[1]);
const work = fs.mkdtempSync(path.join(fs.realpathSync('/tmp'), 'zovarez-corpus-'));
function database(name, sql) {
  const file = path.join(work, name);
  execFileSync('python3', ['-c', `import sqlite3,sys
db=sqlite3.connect(sys.argv[1]); db.execute('PRAGMA page_size = 512'); db.executescript(sys.argv[2]); db.commit(); db.execute("VACUUM"); db.close()`, file, sql]);
  return fs.readFileSync(file);
}
const rows = `
INSERT INTO runs VALUES ('r-1', 1700000000000, NULL, 'pilot@example.com', '22222222-2222-4222-8222-222222222222',
  '${drone}', '${dir}', 'running');
INSERT INTO runs VALUES ('r-2', 1700000001000, 1700000002000, 'pilot@example.com', '22222222-2222-4222-8222-222222222222',
  '${drone}', '${dir}', 'discarded');
INSERT INTO files VALUES ('r-1', 'a.jpg', 1000, 1700000000000000000, 'trace', 'm-1', 'sent', '', 1);
INSERT INTO files VALUES ('r-1', 'flight/b.jpg', 1000, 1700000000000000000, 'trace', NULL, 'queued', '', 0);
INSERT INTO files VALUES ('r-2', 'a.jpg', 1000, 1700000000000000000, 'trace', 'm-2', 'uploaded', '', 1);
`;
seeds('journal_file', [
  database('current.sqlite3', steps.join('\n') + rows),
  database('version1.sqlite3', steps[0] + rows.replaceAll(", 1);", ");").replaceAll(", 0);", ");")),
  database('newer.sqlite3', steps.join('\n') + rows + 'PRAGMA user_version = 99;'),
  database('trigger.sqlite3', steps.join('\n') + rows +
    "CREATE TRIGGER t AFTER INSERT ON files BEGIN DELETE FROM runs; END;"),
  database('odd-values.sqlite3', steps.join('\n') + rows +
    "INSERT INTO runs VALUES ('../x', 'x', 'y', '', '', '', 'relative', 'unknown');" +
    "INSERT INTO files VALUES ('r-1', '/abs', -1, -1, '', 'a b', 'weird', 'no-cause', -5);"),
  Buffer.concat([Buffer.from('SQLite format 3\0'), crypto.randomBytes(4080)]),
]);
fs.rmSync(work, { recursive: true });
console.log('seeds written under', corpus);
