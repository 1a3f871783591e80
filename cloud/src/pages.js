// Pages of the API listener for people: the hub with what arrived, stand-ins of the legal-policy
// service, and the download link.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { objectPath } from './storage.js';
import { escapeHtml, page, sendHtml, sendJson, UUID_RE } from './http-util.js';

const POLICIES = {
  'privacy-policy/{id}/cookie-policy': {
    title: 'Cookie Policy',
    text: 'This local stand-in sets no cookies of its own. The sign-in page keeps a session cookie on 127.0.0.1.',
  },
  'privacy-policy/{id}': {
    title: 'Privacy Policy',
    text: 'This local stand-in keeps the e-mail addresses of test pilots and the images uploaded to it, in its state folder only.',
  },
  'terms-and-conditions/{id}': {
    title: 'Terms and Conditions',
    text: 'This local stand-in is for development and tests. Upload nothing you would not show your colleagues.',
  },
};

function policyHtml(policy) {
  return `<h1>${escapeHtml(policy.title)}</h1><p>${escapeHtml(policy.text)}</p>`
    + '<p><em>Local stand-in text, not a real policy.</em></p>';
}

// An empty ZIP archive: just the end-of-central-directory record.
const EMPTY_ZIP = Buffer.concat([Buffer.from([0x50, 0x4b, 0x05, 0x06]), Buffer.alloc(18)]);

const HUB_CSP = "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'";

export function createPages({ db, dataDir, policyPath, policyId, hubPath, downloadPath }) {
  const flights = db.prepare(`SELECT f.id, f.uuid, f.created_at, o.name AS organization, d.name AS drone, u.email AS pilot
    FROM flights f JOIN drones d ON d.id = f.drone_id JOIN users u ON u.id = f.user_id
    LEFT JOIN organizations o ON o.id = f.organization_id ORDER BY f.created_at DESC, f.id DESC LIMIT 50`);
  const mediaOfFlight = db.prepare(`SELECT uuid, content_type, extension, size, status FROM media
    WHERE flight_id = ? ORDER BY created_at, id LIMIT 200`);
  const storedMedia = db.prepare("SELECT object_key, content_type, size FROM media WHERE uuid = ? AND status <> 'pending'");

  const policyPaths = new Map();
  for (const [pattern, policy] of Object.entries(POLICIES)) {
    const suffix = pattern.replace('{id}', policyId);
    policyPaths.set(`${policyPath}/${suffix}`, { policy, api: false });
    policyPaths.set(`${policyPath}/api/${suffix}`, { policy, api: true });
  }

  function hub(res) {
    const sections = flights.all().map((f) => {
      const items = mediaOfFlight.all(f.id).map((m) => {
        const name = `${m.uuid}${m.extension}`;
        const shown = m.status !== 'pending' && m.content_type !== 'image/tiff'
          ? `<img loading="lazy" alt="${escapeHtml(name)}" src="${hubPath}/objects/${m.uuid}">`
          : `<div style="width:160px;height:120px;background:#eee;display:flex;align-items:center;justify-content:center">${escapeHtml(m.status === 'pending' ? 'not arrived' : 'TIFF')}</div>`;
        return `<figure>${shown}<figcaption>${escapeHtml(name)}<br>${m.size} bytes, ${escapeHtml(m.status)}</figcaption></figure>`;
      }).join('');
      return `<section><h2>Flight ${escapeHtml(f.uuid)}</h2><p>${escapeHtml(f.organization ?? 'no organization')} · drone
 ${escapeHtml(f.drone)} · ${escapeHtml(f.pilot)} · ${escapeHtml(f.created_at)}</p><div class="thumbs">${items}</div></section>`;
    }).join('');
    sendHtml(res, 200, page('Kavlo Hub', `<h1>Kavlo Hub (local)</h1>${sections || '<p>No flights yet.</p>'}`),
      { 'Content-Security-Policy': HUB_CSP });
  }

  async function object(res, id) {
    const media = UUID_RE.test(id) ? storedMedia.get(id.toLowerCase()) : undefined;
    const file = media && objectPath(dataDir, media.object_key);
    const info = file && await stat(file).catch(() => null);
    if (!info) return sendJson(res, 404, { error: 'not_found', message: 'no such object' });
    res.writeHead(200, { 'Content-Type': media.content_type, 'Content-Length': info.size, 'X-Content-Type-Options': 'nosniff' });
    createReadStream(file).pipe(res);
  }

  // Answers a GET it knows and returns true; false for any other path.
  return async function handle(req, res, pathname) {
    if (pathname === hubPath || pathname === `${hubPath}/`) { hub(res); return true; }
    if (pathname.startsWith(`${hubPath}/objects/`)) { await object(res, pathname.slice(hubPath.length + 9)); return true; }
    if (pathname === downloadPath) {
      res.writeHead(200, {
        'Content-Type': 'application/zip', 'Content-Length': EMPTY_ZIP.length,
        'Content-Disposition': `attachment; filename="${downloadPath.split('/').pop()}"`,
      });
      res.end(EMPTY_ZIP);
      return true;
    }
    const policy = policyPaths.get(pathname);
    if (policy?.api) { sendJson(res, 200, { content: policyHtml(policy.policy) }); return true; }
    if (policy) { sendHtml(res, 200, page(policy.policy.title, policyHtml(policy.policy))); return true; }
    if (pathname.startsWith(`${policyPath}/`)) { sendJson(res, 404, { error: 'not_found', message: 'no such policy' }); return true; }
    return false;
  };
}
