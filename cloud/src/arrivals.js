// cloud/arrivals: what arrived, read straight from the state folder (not served by any listener).
import Database from 'better-sqlite3';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { cloudDir } from './config.js';

export function listMedia(stateDir) {
  const file = path.join(stateDir, 'cloud.db');
  if (!existsSync(file)) throw new Error(`no cloud database in ${stateDir}`);
  const db = new Database(file, { readonly: true, fileMustExist: true });
  try {
    return db.prepare(`SELECT m.uuid AS id, o.uuid AS organization, o.name AS organizationName,
        d.uuid AS drone, d.name AS droneName, f.uuid AS flight, u.email AS pilot,
        m.uuid || m.extension AS fileName, m.object_key AS objectKey, m.content_type AS contentType,
        m.size, m.stored_size AS storedSize, m.sha256, m.status, m.created_at AS createdAt, m.completed_at AS completedAt
      FROM media m JOIN flights f ON f.id = m.flight_id JOIN drones d ON d.id = m.drone_id
      JOIN users u ON u.id = m.user_id LEFT JOIN organizations o ON o.id = m.organization_id
      ORDER BY m.id`).all();
  } finally {
    db.close();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const { values } = parseArgs({ options: { state: { type: 'string' } } });
  const stateDir = path.resolve(values.state ?? process.env.ZOVAREZ_CLOUD_STATE ?? path.join(cloudDir, '.state'));
  try {
    process.stdout.write(`${JSON.stringify(listMedia(stateDir), null, 2)}\n`);
  } catch (err) {
    process.stderr.write(`cloud/arrivals: ${err.message}\n`);
    process.exit(1);
  }
}
