// The media API: create an entry with a presigned upload URL, and complete it once the object
// has arrived with the announced size.
import { randomUUID } from 'node:crypto';
import { stat } from 'node:fs/promises';
import { objectPath } from './storage.js';
import { HttpError, UUID_RE } from './http-util.js';

export const CONTENT_TYPES = {
  '.png': 'image/png', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg',
  '.gif': 'image/gif', '.tif': 'image/tiff', '.tiff': 'image/tiff',
};
export const MAX_OBJECT_SIZE = 4 * 1024 ** 3;

const bad = (message) => new HttpError(400, message, 'bad_request');

// Checks the create body field by field; extra keys are ignored.
export function validateCreateBody(body) {
  if (body === null || typeof body !== 'object' || Array.isArray(body)) throw bad('body must be a JSON object');
  const { contentType, droneId, extension, flightIdentifier, size } = body;
  if (typeof contentType !== 'string') throw bad('contentType must be a string');
  if (!Object.values(CONTENT_TYPES).includes(contentType)) throw bad(`content type ${contentType} is not accepted`);
  if (typeof extension !== 'string') throw bad('extension must be a string');
  if (!(extension in CONTENT_TYPES)) throw bad(`extension ${extension} is not accepted`);
  if (CONTENT_TYPES[extension] !== contentType) throw bad(`extension ${extension} does not match content type ${contentType}`);
  if (typeof size !== 'number' || !Number.isSafeInteger(size)) throw bad('size must be an integer');
  if (size <= 0) throw bad('size must be greater than 0');
  if (size > MAX_OBJECT_SIZE) throw bad(`size must be at most ${MAX_OBJECT_SIZE}`);
  if (droneId === null || typeof droneId !== 'object' || Array.isArray(droneId)) throw bad('droneId must be an object with id');
  if (typeof droneId.id !== 'string' || !UUID_RE.test(droneId.id)) throw bad('droneId.id must be a UUID');
  if (typeof flightIdentifier !== 'string' || !UUID_RE.test(flightIdentifier)) throw bad('flightIdentifier must be a UUID');
  return {
    contentType, extension, size, droneUuid: droneId.id.toLowerCase(), flightUuid: flightIdentifier.toLowerCase(),
  };
}

// faults (test only) may hand out a URL that has already expired.
export function createMediaService({ db, dataDir, signer, storageBase, urlTtl, log, now = () => Date.now(), faults = null }) {
  const droneByUuid = db.prepare(
    'SELECT id, uuid, name, organization_id, owner_id FROM drones WHERE uuid = ? AND deleted_at IS NULL');
  const flightByUuid = db.prepare('SELECT id, user_id, organization_id, drone_id FROM flights WHERE uuid = ?');
  const insertFlight = db.prepare(
    'INSERT INTO flights (uuid, user_id, organization_id, drone_id, created_at) VALUES (?, ?, ?, ?, ?)');
  const insertMedia = db.prepare(`INSERT INTO media (uuid, flight_id, user_id, organization_id, drone_id,
    content_type, extension, size, object_key, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?)`);
  const mediaForUser = db.prepare('SELECT * FROM media WHERE uuid = ? AND user_id = ? AND organization_id IS ?');
  const mediaByKey = db.prepare('SELECT id, status, size FROM media WHERE object_key = ?');
  const markStored = db.prepare(
    "UPDATE media SET status = 'stored', stored_size = ?, sha256 = ?, stored_at = ? WHERE object_key = ? AND status = 'pending'");
  const markUploaded = db.prepare("UPDATE media SET status = 'uploaded', completed_at = ? WHERE id = ? AND status = 'stored'");

  const stamp = () => new Date(now()).toISOString();

  const create = db.transaction((user, org, input) => {
    const drone = droneByUuid.get(input.droneUuid);
    const droneVisible = drone && (org
      ? drone.organization_id === org.id
      : drone.organization_id === null && drone.owner_id === user.id);
    if (!droneVisible) throw new HttpError(404, 'drone not found in the current organization', 'not_found');
    let flight = flightByUuid.get(input.flightUuid);
    if (!flight) {
      const { lastInsertRowid } = insertFlight.run(input.flightUuid, user.id, org?.id ?? null, drone.id, stamp());
      flight = { id: Number(lastInsertRowid), user_id: user.id, organization_id: org?.id ?? null, drone_id: drone.id };
    } else if (flight.user_id !== user.id || flight.organization_id !== (org?.id ?? null) || flight.drone_id !== drone.id) {
      throw new HttpError(409, 'flightIdentifier belongs to another flight', 'conflict');
    }
    const uuid = randomUUID();
    const key = `${org ? org.uuid : `user-${user.id}`}/${input.flightUuid}/${uuid}${input.extension}`;
    insertMedia.run(uuid, flight.id, user.id, org?.id ?? null, drone.id, input.contentType, input.extension,
      input.size, key, stamp());
    return { uuid, key, drone };
  });

  return {
    create(user, org, body) {
      const input = validateCreateBody(body);
      const { uuid, key, drone } = create(user, org, input);
      const expires = faults?.expiredUrl() ? Math.floor(now() / 1000) - 1 : Math.floor(now() / 1000) + urlTtl;
      const url = signer.sign({ base: storageBase, key, expires, size: input.size, contentType: input.contentType });
      log.info(`media ${uuid} created: ${input.size} bytes ${input.contentType}, drone "${drone.name}", flight ${input.flightUuid}`);
      return { url, id: uuid };
    },

    async complete(user, org, id) {
      if (!UUID_RE.test(id)) throw new HttpError(400, 'media id must be a UUID', 'bad_request');
      const media = mediaForUser.get(id.toLowerCase(), user.id, org?.id ?? null);
      if (!media) throw new HttpError(404, 'media not found', 'not_found');
      if (media.status === 'uploaded') return { id: media.uuid, status: 'uploaded' };
      if (media.status === 'pending') throw new HttpError(409, 'the object has not arrived', 'conflict');
      const info = await stat(objectPath(dataDir, media.object_key)).catch(() => null);
      if (!info || info.size !== media.size) {
        throw new HttpError(409, `the stored object has ${info?.size ?? 0} bytes, ${media.size} were announced`, 'conflict');
      }
      markUploaded.run(stamp(), media.id);
      log.info(`media ${media.uuid} uploaded`);
      return { id: media.uuid, status: 'uploaded' };
    },

    // Hooks of the storage listener.
    storageHooks: {
      claim(key, size) {
        const media = mediaByKey.get(key);
        if (!media) throw new HttpError(404, 'no media entry for this object', 'not_found');
        if (media.status !== 'pending') throw new HttpError(409, 'the object was already uploaded', 'conflict');
        if (media.size !== size) throw new HttpError(403, 'size differs from the media entry', 'forbidden');
      },
      stored(key, size, sha256) {
        markStored.run(size, sha256, stamp(), key);
      },
    },
  };
}
