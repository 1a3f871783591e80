// The API listener: GraphQL, the media API, and the pages for people, with CORS for the
// program's page origin (and the front-end development server in development mode).
import { HttpError, readBody, sendError, sendHtml, sendJson, page, escapeHtml } from './http-util.js';

const GRAPHQL_BODY_LIMIT = 64 * 1024;
const MEDIA_BODY_LIMIT = 16 * 1024;
// The program's pages: the custom scheme of the Linux window, the http origin of the Windows one.
export const APP_ORIGINS = ['app://zovarez', 'http://zovarez.localhost'];
export const DEV_ORIGINS = ['http://localhost:34115', 'http://127.0.0.1:34115'];

export function createApiHandler({ graphqlPath, mediaPrefix, auth, graphql, media, pages, dev, links, log, faults = null }) {
  const origins = new Set([...APP_ORIGINS, ...(dev ? DEV_ORIGINS : [])]);
  const mediaCreate = `${mediaPrefix}/media`;
  const mediaComplete = new RegExp(`^${mediaPrefix.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}/media/([^/]*)/upload$`);

  function cors(req, res) {
    const origin = req.headers.origin;
    if (origin && origins.has(origin)) {
      res.setHeader('Access-Control-Allow-Origin', origin);
      res.setHeader('Vary', 'Origin');
    }
    return origin === undefined || origins.has(origin);
  }

  async function jsonBody(req, limit) {
    const type = (req.headers['content-type'] ?? '').toLowerCase();
    if (!type.startsWith('application/json')) throw new HttpError(415, 'Content-Type must be application/json');
    const raw = await readBody(req, limit);
    try {
      return JSON.parse(raw.toString('utf8'));
    } catch {
      throw new HttpError(400, 'body is not valid JSON', 'bad_request');
    }
  }

  // Test faults of the media API: held, then refused before anything is read or done.
  async function mediaFault(kind, entry) {
    if (!faults) return;
    const { apiDelayMs } = faults.settings;
    if (apiDelayMs > 0) await new Promise((resolve) => setTimeout(resolve, apiDelayMs));
    const status = faults.refusal(kind, entry);
    if (status !== null) {
      const refused = new HttpError(status, `refused by --refuse-${kind}`);
      refused.headers = { Connection: 'close' };
      throw refused;
    }
  }

  async function route(req, res, url) {
    const { pathname } = url;
    if (pathname === graphqlPath) {
      if (req.method !== 'POST' && req.method !== 'GET') throw new HttpError(405, 'use POST');
      const user = await auth.user(req.headers);
      auth.organization(req.headers, user);
      const body = req.method === 'POST' ? (await readBody(req, GRAPHQL_BODY_LIMIT)).toString('utf8') : null;
      const result = await graphql({ method: req.method, url: req.url, headers: req.headers, body, user });
      res.writeHead(result.status, { ...result.headers, 'Cache-Control': 'no-store' });
      res.end(result.body);
      return;
    }
    if (pathname === mediaCreate) {
      if (req.method !== 'POST') throw new HttpError(405, 'use POST');
      await mediaFault('create');
      const user = await auth.user(req.headers);
      const org = auth.organization(req.headers, user);
      const body = await jsonBody(req, MEDIA_BODY_LIMIT);
      sendJson(res, 201, media.create(user, org, body));
      return;
    }
    const complete = mediaComplete.exec(pathname);
    if (complete) {
      if (req.method !== 'POST') throw new HttpError(405, 'use POST');
      await mediaFault('complete', complete[1]);
      const user = await auth.user(req.headers);
      const org = auth.organization(req.headers, user);
      await readBody(req, MEDIA_BODY_LIMIT); // the body carries nothing
      let id;
      try {
        id = decodeURIComponent(complete[1]);
      } catch {
        throw new HttpError(400, 'media id must be a UUID', 'bad_request');
      }
      sendJson(res, 200, await media.complete(user, org, id));
      return;
    }
    if (req.method === 'GET' || req.method === 'HEAD') {
      if (await pages(req, res, pathname)) return;
      if (pathname === '/') {
        sendHtml(res, 200, page('Kavlo local cloud', `<h1>Kavlo local cloud</h1><ul>${links
          .map(([label, href]) => `<li><a href="${escapeHtml(href)}">${escapeHtml(label)}</a></li>`).join('')}</ul>`));
        return;
      }
    }
    throw new HttpError(404, 'unknown path', 'not_found');
  }

  return async function handle(req, res) {
    let url;
    try {
      url = new URL(req.url ?? '/', 'http://api');
    } catch {
      return sendError(res, 400, 'malformed URL');
    }
    const allowed = cors(req, res);
    if (req.method === 'OPTIONS') {
      if (!allowed || !req.headers.origin) return sendError(res, 403, 'origin not allowed');
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
        'Access-Control-Allow-Headers': 'authorization, content-type, current-organization, accept',
        'Access-Control-Max-Age': '600',
      });
      return res.end();
    }
    try {
      await route(req, res, url);
    } catch (err) {
      if (!(err instanceof HttpError)) {
        log.error(`API error on ${req.method} ${url.pathname}: ${err.stack ?? err.message}`);
        if (!res.headersSent) sendError(res, 500, 'internal error');
        return;
      }
      if (err.status >= 400 && err.status !== 404) log.info(`${req.method} ${url.pathname} refused: ${err.status} ${err.message}`);
      if (!res.headersSent) sendError(res, err.status, err.message, err.code, err.headers);
    }
  };
}
