// The cloud's one SQLite database: directory data, media entries, provider records and keys.
import Database from 'better-sqlite3';
import { readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { hashPassword } from './passwords.js';

const SCHEMA = `
CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  sub TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS organizations (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE TABLE IF NOT EXISTS memberships (
  user_id INTEGER NOT NULL REFERENCES users(id),
  organization_id INTEGER NOT NULL REFERENCES organizations(id),
  PRIMARY KEY (user_id, organization_id)
);
CREATE TABLE IF NOT EXISTS drones (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  organization_id INTEGER REFERENCES organizations(id),
  owner_id INTEGER REFERENCES users(id),
  created_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE TABLE IF NOT EXISTS flights (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  organization_id INTEGER REFERENCES organizations(id),
  drone_id INTEGER NOT NULL REFERENCES drones(id),
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS media (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  flight_id INTEGER NOT NULL REFERENCES flights(id),
  user_id INTEGER NOT NULL REFERENCES users(id),
  organization_id INTEGER REFERENCES organizations(id),
  drone_id INTEGER NOT NULL REFERENCES drones(id),
  content_type TEXT NOT NULL,
  extension TEXT NOT NULL,
  size INTEGER NOT NULL,
  object_key TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL CHECK (status IN ('pending', 'stored', 'uploaded')),
  stored_size INTEGER,
  sha256 TEXT,
  created_at TEXT NOT NULL,
  stored_at TEXT,
  completed_at TEXT
);
CREATE INDEX IF NOT EXISTS media_flight ON media(flight_id);
CREATE TABLE IF NOT EXISTS oidc (
  model TEXT NOT NULL,
  id TEXT NOT NULL,
  payload TEXT NOT NULL,
  grant_id TEXT,
  user_code TEXT,
  uid TEXT,
  expires_at INTEGER,
  PRIMARY KEY (model, id)
);
CREATE INDEX IF NOT EXISTS oidc_grant ON oidc(grant_id);
CREATE INDEX IF NOT EXISTS oidc_uid ON oidc(uid);
`;

export function openDatabase(file) {
  const db = new Database(file);
  db.pragma('journal_mode = WAL');
  db.pragma('synchronous = NORMAL');
  db.pragma('foreign_keys = ON');
  db.pragma('busy_timeout = 5000');
  db.exec(SCHEMA);
  return db;
}

// A random secret kept in the database, made on first use.
export function persistentSecret(db, key, make = () => randomBytes(32).toString('base64url')) {
  const row = db.prepare('SELECT value FROM kv WHERE key = ?').get(key);
  if (row) return row.value;
  const value = make();
  db.prepare('INSERT INTO kv (key, value) VALUES (?, ?)').run(key, value);
  return value;
}

export async function persistentSecretAsync(db, key, make) {
  const row = db.prepare('SELECT value FROM kv WHERE key = ?').get(key);
  if (row) return row.value;
  const value = await make();
  db.prepare('INSERT OR IGNORE INTO kv (key, value) VALUES (?, ?)').run(key, value);
  return db.prepare('SELECT value FROM kv WHERE key = ?').get(key).value;
}

// Inserts the seed rows that are missing; rows already present are left as they are.
export async function seedDatabase(db, seedFile) {
  const seed = JSON.parse(readFileSync(seedFile, 'utf8'));
  const orgId = db.prepare('SELECT id FROM organizations WHERE uuid = ?').pluck();
  const userByEmail = db.prepare('SELECT id FROM users WHERE email = ?').pluck();
  const insertOrg = db.prepare(
    'INSERT OR IGNORE INTO organizations (uuid, name, created_at, deleted_at) VALUES (?, ?, ?, ?)');
  const insertUser = db.prepare(
    'INSERT OR IGNORE INTO users (sub, email, name, password_hash) VALUES (?, ?, ?, ?)');
  const insertMember = db.prepare(
    'INSERT OR IGNORE INTO memberships (user_id, organization_id) VALUES (?, ?)');
  const insertDrone = db.prepare(
    'INSERT OR IGNORE INTO drones (uuid, name, organization_id, owner_id, created_at, deleted_at) VALUES (?, ?, ?, ?, ?, ?)');
  // Hash outside the transaction; scrypt is slow on purpose.
  const newPilots = await Promise.all(seed.pilots
    .filter((p) => userByEmail.get(p.email) === undefined)
    .map(async (p) => ({ ...p, hash: await hashPassword(p.password) })));
  db.transaction(() => {
    for (const o of seed.organizations) insertOrg.run(o.uuid, o.name, o.created_at, o.deleted_at ?? null);
    for (const p of newPilots) insertUser.run(p.sub, p.email, p.name, p.hash);
    for (const p of seed.pilots) {
      const userId = userByEmail.get(p.email);
      for (const uuid of p.organizations) insertMember.run(userId, orgId.get(uuid));
    }
    for (const d of seed.drones) {
      const organization = d.organization ? orgId.get(d.organization) : null;
      const owner = d.owner ? userByEmail.get(d.owner) : null;
      insertDrone.run(d.uuid, d.name, organization, owner, d.created_at, d.deleted_at ?? null);
    }
  })();
}
