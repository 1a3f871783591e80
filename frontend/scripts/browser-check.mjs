// Drives the built pages (dist/) in headless Chromium with a test double of the shell's page runtime,
// checks what a user sees and takes screenshots of it.
//
//   node scripts/browser-check.mjs            GraphQL and policy answers from a test double in this script
//   node scripts/browser-check.mjs --cloud    the running local cloud (cloud/up --dev): a real token from
//                                             its identity provider, its GraphQL service and policy texts
//
// The pages are served from http://127.0.0.1:34115, an origin the local cloud accepts in --dev mode.
import { createServer } from 'node:http';
import { mkdirSync, readFileSync, existsSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';

const root = fileURLToPath(new URL('..', import.meta.url));
const dist = join(root, 'dist');
const shots = join(root, 'test-results');
const useCloud = process.argv.includes('--cloud');
const PAGE_PORT = 34115;

function readSettings() {
  const values = {};
  for (const line of readFileSync(join(root, '..', 'settings', 'local-cloud.env'), 'utf8').split('\n')) {
    const match = /^\s*([A-Z0-9_]+)\s*=(.*)$/.exec(line);
    if (match) values[match[1]] = process.env[match[1]] || match[2].trim();
  }
  return values;
}
const settings = readSettings();

// --- the shell's page serving: "/" and ".../index.html" give the index page, other paths the files ---
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.woff': 'font/woff' };

function servePages() {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://pages').pathname;
    const file = path === '/' || path.endsWith('/index.html') ? 'index.html' : normalize(path).replace(/^\/+/, '');
    const full = join(dist, file);
    if (!full.startsWith(dist) || !existsSync(full) || !statSync(full).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(full)] ?? 'application/octet-stream' });
    res.end(readFileSync(full));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(PAGE_PORT, '127.0.0.1', () => resolve(server));
  });
}

// --- test double of the page runtime, installed before the pages' script runs ---
function runtimeDouble({ token, name, email }) {
  // A plain browser, without the shell's runtime.
  if (new URLSearchParams(location.search).has('no-runtime')) return;
  const state = {
    token, name, email, organization: null, opened: [], calls: [], emitted: [],
    // The native runs: the current (or last) one and the outcomes by id; the checks set them to play a run.
    run: null, outcomes: {},
    // The folder the folder dialog "chooses"; empty plays a cancelled dialog.
    folder: '',
    drop: null,
    // The upload journal: its runs (newest first), the interrupted run offered at start, its status.
    history: [], offer: null, journal: { mode: 'on', reason: '' },
    // The check of the folder handed over last, as GetCheck answers it; null is no check.
    check: null,
  };
  // The journal outlives a reload, as the native half's does.
  const JOURNAL_KEY = '__journalDouble';
  Object.assign(state, JSON.parse(sessionStorage.getItem(JOURNAL_KEY) ?? '{}'));
  state.saveJournal = () =>
    sessionStorage.setItem(JOURNAL_KEY, JSON.stringify({ history: state.history, offer: state.offer, journal: state.journal }));
  window.__runtime = state;
  const underWay = () => ['scanning', 'uploading', 'paused'].includes(state.run?.state);
  // A run as GetRun reports it, changed by `fields`.
  state.makeRun = (fields) => ({
    id: 'r-1', state: 'uploading', reason: '', detail: '', folder: '2026-12-15', total: 0, current: 0, failed: 0,
    skipped: 0, totalBytes: 0, sentBytes: 0, refusals: 0, lastRefusal: '', alreadyUploaded: 0, resumable: true, ...fields,
  });
  // A resumed (or retried) journal run goes on under its own id, as the native half does.
  const resume = (id) => {
    const entry = state.history.find((run) => run.id === id) ?? (state.offer?.id === id ? state.offer : null);
    if (underWay() || !entry || entry.missing) return '';
    state.offer = null;
    state.saveJournal();
    state.run = state.makeRun({ id, folder: entry.folderName, total: entry.files, current: entry.uploaded });
    return id;
  };
  const listeners = new Map();
  // Like the shell: a native emission reaches every page listener of the name.
  state.nativeEmit = (eventName, ...values) => {
    for (const listener of [...(listeners.get(eventName) ?? [])]) listener(...values);
  };
  // A drop on the window while the page is registered: the native intake asks for a drone for the first path.
  state.dropFiles = (paths) => {
    if (state.drop && paths.length > 0) state.nativeEmit('DRONE_SELECT', { Dir: paths[0], DroneUUID: '' });
  };
  const answer = (method, value) => (...args) => {
    state.calls.push([method, ...args]);
    return Promise.resolve(typeof value === 'function' ? value(...args) : value);
  };
  window.zovarez = {
    app: {
      App: {
        IsLoggedIn: answer('IsLoggedIn', () => ({ Initialized: true, Logged: true })),
        Logout: answer('Logout', null),
        SetOrganizationUUID: answer('SetOrganizationUUID', (uuid) => ((state.organization = uuid), true)),
        GetAccessToken: answer('GetAccessToken', () => state.token),
        GetUserEmail: answer('GetUserEmail', () => state.email),
        GetUserName: answer('GetUserName', () => state.name),
        GetSignInURL: answer('GetSignInURL', ''),
        GetSignInError: answer('GetSignInError', ''),
        IsUploading: answer('IsUploading', () => underWay()),
        TotalMedia: answer('TotalMedia', () => state.run?.total ?? 0),
        CurrentMedia: answer('CurrentMedia', () => state.run?.current ?? 0),
        FailedMedia: answer('FailedMedia', () => state.run?.failed ?? 0),
        GetRun: answer('GetRun', () => state.run && { ...state.run }),
        GetRunOutcome: answer('GetRunOutcome', (id) => state.outcomes[id] ?? null),
        // Like the native half: a stale id (another run under way) changes nothing.
        ResetRun: answer('ResetRun', (id) => {
          if (!state.run || state.run.id !== id || underWay()) return false;
          state.run = null;
          return true;
        }),
        Reset: answer('Reset', () => {
          if (state.run && !underWay()) state.run = null;
          return true;
        }),
        CancelRun: answer('CancelRun', (id) => state.run?.id === id && underWay()),
        RetryRun: answer('RetryRun', () => state.retryAnswer ?? ''),
        Quit: answer('Quit', null),
        GetResumeOffer: answer('GetResumeOffer', () => (state.organization && !underWay() ? state.offer : null)),
        ResumeRun: answer('ResumeRun', (id) => resume(id)),
        DiscardRun: answer('DiscardRun', (id) => {
          if (state.offer?.id !== id) return false;
          state.offer = null;
          state.saveJournal();
          return true;
        }),
        GetHistory: answer('GetHistory', () => state.history.map((run) => ({ ...run }))),
        ForgetHistory: answer('ForgetHistory', () => {
          if (underWay()) return false;
          state.history = [];
          state.saveJournal();
          return true;
        }),
        GetJournalStatus: answer('GetJournalStatus', () => ({ ...state.journal })),
        GetCheck: answer('GetCheck', () => state.check ?? {
          state: 'none', folder: '', checked: 0, total: 0, flights: [], problems: [], problemFiles: 0,
          problemCounts: { 'no-position': 0, 'no-time': 0, damaged: 0, duplicate: 0 },
        }),
        CancelCheck: answer('CancelCheck', () => ((state.check = null), null)),
        SelectFolder: answer('SelectFolder', () => {
          if (state.folder) setTimeout(() => state.nativeEmit('DRONE_SELECT', { Dir: state.folder, DroneUUID: '' }), 50);
          return null;
        }),
      },
    },
    runtime: {
      on: (eventName, callback) => {
        if (!listeners.has(eventName)) listeners.set(eventName, new Set());
        const list = listeners.get(eventName);
        const listener = (...values) => callback(...values);
        list.add(listener);
        return () => list.delete(listener);
      },
      off: (eventName) => listeners.delete(eventName),
      emit: (eventName, ...values) => state.emitted.push([eventName, ...JSON.parse(JSON.stringify(values))]),
      onFileDrop: (callback, useDropTarget) => (state.drop = { callback, useDropTarget }),
      offFileDrop: () => (state.drop = null),
      openURL: (url) => state.opened.push(url),
    },
  };
}

// --- test double of the GraphQL service and the policy service ---
const ORGANIZATIONS = [
  { __typename: 'organizations', uuid: '22222222-2222-4222-8222-222222222222', name: 'Alpha Aerial' },
  { __typename: 'organizations', uuid: '11111111-1111-4111-8111-111111111111', name: 'Zulu Survey' },
];
const DRONES = {
  '22222222-2222-4222-8222-222222222222': [
    { __typename: 'drones', id: 2, uuid: 'a2a2a2a2-0000-4000-8000-000000000002', name: 'Kestrel A2' },
    { __typename: 'drones', id: 1, uuid: 'a1a1a1a1-0000-4000-8000-000000000001', name: 'Kestrel A1' },
  ],
  '11111111-1111-4111-8111-111111111111': [
    { __typename: 'drones', id: 4, uuid: 'c1c1c1c1-0000-4000-8000-000000000004', name: 'Osprey Z1' },
  ],
  none: [{ __typename: 'drones', id: 7, uuid: 'b1b1b1b1-0000-4000-8000-000000000007', name: 'Hangar P1' }],
};
const POLICY_HTML = '<h1>Privacy Policy</h1><p>This text stands in for the <strong>privacy policy</strong> '
  + 'of the service. <a href="https://policies.example.test/more">Read more</a>.</p>'
  + '<ul><li>What we collect</li><li>How long we keep it</li></ul><script>window.__policyScriptRan = true</script>';

async function installServiceDouble(context, graphqlRequests) {
  await context.route(settings.ZOVAREZ_GRAPHQL_URL, async (route) => {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors() });
    const body = request.postDataJSON();
    graphqlRequests.push({ headers: await request.allHeaders(), body });
    const headers = request.headers();
    const data = body.operationName === 'Organizations' ? { organizations: ORGANIZATIONS }
      : body.operationName === 'DroneNames' ? { drones: DRONES[headers['current-organization'] ?? 'none'] ?? [] } : {};
    return route.fulfill({ status: 200, headers: cors(), contentType: 'application/json', body: JSON.stringify({ data }) });
  });
  await context.route(`${settings.ZOVAREZ_POLICY_URL}/api/**`, (route) =>
    route.fulfill({ status: 200, headers: cors(), contentType: 'application/json', body: JSON.stringify({ content: POLICY_HTML }) }),
  );
}

function cors() {
  return {
    'access-control-allow-origin': `http://127.0.0.1:${PAGE_PORT}`,
    'access-control-allow-methods': 'POST',
    'access-control-allow-headers': 'authorization, current-organization, content-type',
  };
}

// --- a real access token from the local cloud's identity provider (authorization-code flow) ---
async function cloudToken(context) {
  const issuer = settings.ZOVAREZ_OIDC_ISSUER;
  const callback = `http://127.0.0.1:${settings.ZOVAREZ_CALLBACK_PORT}/auth/callback`;
  const discovery = await (await fetch(`${issuer}/.well-known/openid-configuration`)).json();
  let code;
  // The callback server is the native program's; here the browser's request to it is caught instead.
  await context.route(`${callback}**`, (route) => {
    code = new URL(route.request().url()).searchParams.get('code');
    return route.fulfill({ status: 200, contentType: 'text/plain', body: 'signed in' });
  });
  const page = await context.newPage();
  const authorize = new URL(discovery.authorization_endpoint);
  authorize.search = new URLSearchParams({ client_id: settings.ZOVAREZ_OIDC_CLIENT_ID, response_type: 'code',
    redirect_uri: callback, scope: 'openid profile email', state: 'browser-check-state', nonce: 'browser-check-nonce' });
  await page.goto(authorize.href);
  await page.fill('#email', 'pilot@example.test');
  await page.fill('#password', 'pilot-password');
  await page.click('#login');
  if (!code) {
    await page.waitForSelector('#allow', { timeout: 10000 }).catch(() => {});
    if (await page.$('#allow')) await page.click('#allow');
  }
  await page.waitForURL(`${callback}**`, { timeout: 10000 }).catch(() => {});
  await page.close();
  if (!code) throw new Error('the identity provider gave no code');
  const basic = Buffer.from(`${settings.ZOVAREZ_OIDC_CLIENT_ID}:${settings.ZOVAREZ_OIDC_CLIENT_SECRET}`).toString('base64');
  const reply = await fetch(discovery.token_endpoint, {
    method: 'POST',
    headers: { authorization: `Basic ${basic}`, 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ grant_type: 'authorization_code', code, redirect_uri: callback }),
  });
  if (!reply.ok) throw new Error(`token exchange failed: ${reply.status} ${await reply.text()}`);
  return (await reply.json()).access_token;
}

// --- the checks ---
const results = [];
async function check(name, action) {
  try {
    await action();
    results.push([name, true]);
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push([name, false]);
    console.log(`FAIL ${name}: ${error.message}`);
  }
}
function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// --- the upload page: drop zone, drone dialog, progress and the notice at the end ---
const UPLOAD_TEXTS = {
  en: {
    dropTitle: 'Drop your folders here', dialogTitle: 'Select Drone', progressTitle: 'Uploading Media',
    progress: '3 of 8 files uploaded', estimate: /^Estimated time remaining: \d+ second\(s\)$/,
    completedTitle: 'Upload Completed', completed: 'Successfully uploaded 8 files', errorTitle: 'Upload Error',
    failed: '2 of 10 files could not be uploaded', close: 'Close',
    speed: /^\d+\.\d of 800\.0 MB sent · \d+\.\d MB\/s$/, waiting: 'Waiting for the network…', cancel: 'Cancel',
    cancelTitle: 'Cancel the upload?', cancelConfirm: 'Cancel upload', cancelled: 'Upload cancelled: 3 of 8 files uploaded',
    cancelledTitle: 'Upload Cancelled', retry: 'Retry', retryFailed: 'Retry failed files', copy: 'Copy list',
    skipped: '2 files skipped', details: 'Details', notStartedTitle: 'Upload Not Started',
    noImages: 'The folder holds no images to upload.',
    refused: 'An upload is under way: the folder was not taken. Drop or choose it again when this upload has ended.',
    closeTitle: 'Upload under way', keepUploading: 'Keep uploading', cancelAndQuit: 'Cancel and quit',
  },
  it: {
    dropTitle: 'Trascina qui le tue cartelle', dialogTitle: 'Seleziona Drone', progressTitle: 'Caricamento Media',
    progress: '3 di 8 file caricati', estimate: /^Tempo rimanente stimato: \d+ secondo\/i$/,
    completedTitle: 'Caricamento Completato', completed: 'Caricati con successo 8 file', errorTitle: 'Errore di Caricamento',
    failed: '2 di 10 file non sono stati caricati', close: 'Chiudi',
    speed: /^\d+,\d di 800,0 MB inviati · \d+,\d MB\/s$/, waiting: 'In attesa della rete…', cancel: 'Annulla',
    cancelTitle: 'Annullare il caricamento?', cancelConfirm: 'Annulla caricamento',
    cancelled: 'Caricamento annullato: 3 di 8 file caricati', cancelledTitle: 'Caricamento Annullato', retry: 'Riprova',
    retryFailed: 'Riprova i file non caricati', copy: 'Copia elenco', skipped: '2 file saltati', details: 'Dettagli',
    notStartedTitle: 'Caricamento Non Avviato', noImages: 'La cartella non contiene immagini da caricare.',
    refused: 'È in corso un caricamento: la cartella non è stata presa. Trascinala o sceglila di nuovo al termine di questo caricamento.',
    closeTitle: 'Caricamento in corso', keepUploading: 'Continua il caricamento', cancelAndQuit: 'Annulla ed esci',
  },
};

async function uploadChecks({ page, lang, settle, expectedDrones }) {
  const text = UPLOAD_TEXTS[lang];
  const suffix = lang === 'en' ? '' : `-${lang}`;
  const runtime = (fn, arg) => page.evaluate(fn, arg);
  // Run ids differ per language: the pages remember closed runs across the reload of a language change.
  let runs = 0;
  const newRunId = () => `r-${lang}-${(runs += 1)}`;
  const setRun = (fields) => runtime((value) => (window.__runtime.run = window.__runtime.makeRun(value)), fields);
  const setOutcome = (outcome) =>
    runtime((value) => (window.__runtime.outcomes[value.id] = {
      state: 'finished', folder: '2026-12-15', uploaded: 0, skipped: [], failed: [], notUploaded: 0, ...value,
    }), outcome);
  const callsOf = (name) => runtime((method) => window.__runtime.calls.filter(([called]) => called === method), name);
  const notice = page.getByRole('dialog');
  const readNotice = async () => ({
    title: (await page.locator('#notification-dialog-title').textContent()).trim(),
    message: (await page.locator('#notification-dialog-description').textContent()).trim(),
    success: await page.locator('#notification-dialog-title .MuiSvgIcon-colorSuccess').count(),
    error: await page.locator('#notification-dialog-title .MuiSvgIcon-colorError').count(),
  });
  const closeNotice = async () => {
    const resets = await runtime(() => window.__runtime.calls.filter(([name]) => name === 'ResetRun').length);
    await notice.getByRole('button', { name: text.close, exact: true }).click();
    await notice.waitFor({ state: 'hidden' });
    const after = await runtime(() => window.__runtime.calls.filter(([name]) => name === 'ResetRun').length);
    expect(after === resets + 1, `ResetRun called ${after - resets} times on close`);
  };
  // Plays a run of `total` files: shows its progress, then ends it as `end` says with its outcome.
  const playRun = async (total, end, outcome) => {
    const id = newRunId();
    await setRun({ id, total, current: 1 });
    await page.getByText(text.progressTitle).waitFor({ timeout: 5000 });
    await setOutcome({ id, total, ...outcome });
    await setRun({ id, total, state: 'finished', ...end });
    await notice.waitFor({ timeout: 5000 });
    await settle();
    return id;
  };

  await check(`${lang}: drop zone, marked as the drop target and registered for drops`, async () => {
    const area = page.getByText(text.dropTitle).locator('..');
    await area.waitFor({ timeout: 10000 });
    await settle();
    const marking = await area.evaluate((element) => getComputedStyle(element).getPropertyValue('--zovarez-drop-target').trim());
    expect(marking === 'drop', `drop-target marking is "${marking}"`);
    const border = await area.evaluate((element) => getComputedStyle(element).borderTopStyle);
    expect(border === 'dashed', `border is ${border}`);
    const drop = await runtime(() => window.__runtime.drop);
    expect(drop && drop.callback === null && drop.useDropTarget === true, `drop registration ${JSON.stringify(drop)}`);
    // The avatar keeps the focus ring from the closed user menu; the picture is of the drop zone.
    await page.evaluate(() => document.activeElement?.blur());
    await settle();
    await page.screenshot({ path: join(shots, `drop-zone${suffix}.png`) });
  });

  await check(`${lang}: a click opens the folder dialog, the drone dialog lists the organization's drones`, async () => {
    await runtime(() => {
      window.__runtime.folder = '/home/pilot/flights/2026-12-15';
      // Two flights flown as lawnmower patterns, and one image of each problem.
      const pattern = (latitude, longitude) => {
        const points = [];
        for (let row = 0; row < 4; row += 1) {
          for (let step = 0; step < 8; step += 1) {
            points.push([latitude + row * 0.0004, longitude + (row % 2 ? 7 - step : step) * 0.0006]);
          }
        }
        return points;
      };
      window.__runtime.check = {
        state: 'done', folder: '/home/pilot/flights/2026-12-15', checked: 66, total: 66,
        flights: [
          { path: 'north', name: 'north', images: 33, problems: 2, start: '2026-12-15T10:02:11+01:00',
            end: '2026-12-15T10:14:40+01:00', positions: pattern(45.4642, 9.19) },
          { path: 'south', name: 'south', images: 33, problems: 2, start: '2026-12-15T11:05:03+01:00',
            end: '2026-12-15T11:17:29+01:00', positions: pattern(45.4581, 9.1874) },
        ],
        problems: [
          { path: 'north/DJI_0031.JPG', problems: [{ kind: 'no-position', detail: '' }] },
          { path: 'north/DJI_0032.JPG', problems: [{ kind: 'no-time', detail: '' }] },
          { path: 'south/DJI_0064.JPG', problems: [{ kind: 'damaged', detail: 'no-end-marker' }] },
          { path: 'south/DJI_0065.JPG', problems: [{ kind: 'duplicate', detail: 'north/DJI_0001.JPG' }] },
        ],
        problemFiles: 4,
        problemCounts: { 'no-position': 1, 'no-time': 1, damaged: 1, duplicate: 1 },
      };
    });
    await page.getByText(text.dropTitle).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText(text.dialogTitle, { exact: true }).waitFor({ timeout: 5000 });
    const plots = await dialog.getByRole('img').count();
    expect(plots === 2, `${plots} flight plots`);
    await page.screenshot({ path: join(shots, `drone-dialog-check${suffix}.png`) });
    await dialog.getByRole('combobox').click();
    await page.getByRole('listbox').waitFor();
    await settle();
    const options = await page.getByRole('option').allTextContents();
    expect(options.join('|') === expectedDrones.join('|'), `drones offered: ${options}`);
    await page.screenshot({ path: join(shots, `drone-dialog${suffix}.png`) });
  });

  await check(`${lang}: a click on a drone sends one DRONE_SELECTED with the folder and the drone`, async () => {
    await page.getByRole('option', { name: expectedDrones[0] }).click();
    await page.getByRole('dialog').waitFor({ state: 'hidden' });
    const emitted = await runtime(() => window.__runtime.emitted.splice(0));
    expect(emitted.length === 1 && emitted[0][0] === 'DRONE_SELECTED', `emitted ${JSON.stringify(emitted)}`);
    const payload = emitted[0][1];
    expect(payload.Dir === '/home/pilot/flights/2026-12-15' && /^[0-9a-f-]{36}$/.test(payload.DroneUUID),
      `payload ${JSON.stringify(payload)}`);
    expect(Object.keys(payload).sort().join() === 'Dir,DroneUUID,SkipProblems,UploadAgain' && payload.UploadAgain === false &&
      payload.SkipProblems === false, `payload ${JSON.stringify(payload)}`);
  });

  await check(`${lang}: a dropped folder asks again; Escape sends nothing`, async () => {
    await runtime(() => window.__runtime.dropFiles(['/home/pilot/dropped', '/home/pilot/second']));
    const dialog = page.getByRole('dialog');
    await dialog.waitFor({ timeout: 5000 });
    await settle();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'hidden' });
    const emitted = await runtime(() => window.__runtime.emitted.length);
    expect(emitted === 0, 'something was sent after Escape');
  });

  let runningId = '';
  await check(`${lang}: the progress view mid-upload, with the bytes and the speed`, async () => {
    runningId = newRunId();
    const MB = 1_000_000;
    await setRun({ id: runningId, total: 8, current: 0, totalBytes: 800 * MB });
    await page.getByText(text.progressTitle).waitFor({ timeout: 5000 });
    for (let second = 1; second <= 3; second += 1) {
      await setRun({ id: runningId, total: 8, current: 3, totalBytes: 800 * MB, sentBytes: 12 * MB * second });
      await page.waitForTimeout(1000);
    }
    await page.getByText(text.progress).waitFor({ timeout: 5000 });
    await page.waitForTimeout(1200);
    const body = await page.locator('main').innerText();
    expect(body.includes('38%'), 'no 38%');
    expect(!/NaN|Infinity/.test(body), 'NaN or Infinity shown');
    const lines = await page.locator('main p').allTextContents();
    expect(lines.some((line) => text.speed.test(line.trim())), `no bytes and speed line in ${JSON.stringify(lines)}`);
    const estimate = (await page.getByRole('status').textContent()).trim();
    expect(/\d/.test(estimate) && !estimate.includes('…'), `estimate reads "${estimate}"`);
    await page.screenshot({ path: join(shots, `upload-progress${suffix}.png`) });
  });

  await check(`${lang}: waiting for the network`, async () => {
    await setRun({ id: runningId, state: 'paused', total: 8, current: 3, totalBytes: 800 * 1_000_000, sentBytes: 36_000_000 });
    await page.getByText(text.waiting).waitFor({ timeout: 5000 });
    const body = await page.locator('main').innerText();
    expect(!body.includes('MB/s'), 'a speed is shown while waiting');
    await page.screenshot({ path: join(shots, `upload-paused${suffix}.png`) });
  });

  await check(`${lang}: a refused hand-off shows a notice over the running upload`, async () => {
    await setRun({ id: runningId, total: 8, current: 3, refusals: 1, lastRefusal: 'upload-in-progress' });
    const alert = page.getByRole('alert');
    await alert.waitFor({ timeout: 5000 });
    expect((await alert.textContent()).includes(text.refused), `refusal reads "${await alert.textContent()}"`);
    await settle();
    await page.screenshot({ path: join(shots, `notice-refused${suffix}.png`) });
    await alert.getByRole('button').click();
    await alert.waitFor({ state: 'hidden' });
  });

  await check(`${lang}: closing the window mid-run asks first; only confirming quits`, async () => {
    await runtime(() => window.__runtime.nativeEmit('close-requested'));
    const dialog = page.getByRole('dialog');
    await dialog.getByText(text.closeTitle).waitFor({ timeout: 5000 });
    await settle();
    await page.screenshot({ path: join(shots, `close-confirm${suffix}.png`) });
    await dialog.getByRole('button', { name: text.keepUploading }).click();
    await dialog.waitFor({ state: 'hidden' });
    expect((await callsOf('Quit')).length === 0, 'quit without confirmation');
    await runtime(() => window.__runtime.nativeEmit('close-requested'));
    await dialog.getByRole('button', { name: text.cancelAndQuit }).click();
    await dialog.waitFor({ state: 'hidden' });
    expect((await callsOf('Quit')).length === 1, 'Quit not called once');
    await runtime(() => (window.__runtime.calls = window.__runtime.calls.filter(([name]) => name !== 'Quit')));
  });

  await check(`${lang}: Cancel asks first, cancels the run by its id and ends in the cancelled notice with Retry`, async () => {
    await page.getByRole('button', { name: text.cancel, exact: true }).click();
    const confirm = page.getByRole('dialog');
    await confirm.getByText(text.cancelTitle).waitFor({ timeout: 5000 });
    await settle();
    await page.screenshot({ path: join(shots, `cancel-confirm${suffix}.png`) });
    await confirm.getByRole('button', { name: text.cancelConfirm }).click();
    await confirm.waitFor({ state: 'hidden' });
    const cancels = await callsOf('CancelRun');
    expect(cancels.length === 1 && cancels[0][1] === runningId, `CancelRun calls ${JSON.stringify(cancels)}`);
    await setOutcome({ id: runningId, state: 'cancelled', total: 8, uploaded: 3, notUploaded: 5 });
    await setRun({ id: runningId, state: 'cancelled', total: 8, current: 3 });
    await notice.waitFor({ timeout: 5000 });
    await settle();
    const shown = await readNotice();
    expect(shown.title === text.cancelledTitle && shown.message === text.cancelled, `notice ${JSON.stringify(shown)}`);
    expect(await notice.getByRole('button', { name: text.retry, exact: true }).isVisible(), 'no Retry');
    await page.screenshot({ path: join(shots, `notice-cancelled${suffix}.png`) });
    await closeNotice();
    await runtime(() => (window.__runtime.calls = window.__runtime.calls.filter(([name]) => name !== 'CancelRun')));
  });

  await check(`${lang}: the notice of a completed upload; closing it resets the run`, async () => {
    await playRun(8, { current: 8 }, { uploaded: 8 });
    const shown = await readNotice();
    expect(shown.title === text.completedTitle && shown.message === text.completed && shown.success === 1,
      `notice ${JSON.stringify(shown)}`);
    const focused = await page.evaluate(() => document.activeElement?.textContent);
    expect(focused === text.close, `focus is on "${focused}"`);
    await page.screenshot({ path: join(shots, `notice-success${suffix}.png`) });
    await closeNotice();
  });

  await check(`${lang}: a success with skipped files lists them behind the details link`, async () => {
    await playRun(10, { current: 10, skipped: 2 }, {
      uploaded: 8,
      skipped: [{ path: 'north/empty.jpg', reason: 'empty' }, { path: 'south/pipe.jpg', reason: 'unsupported' }],
    });
    await notice.getByText(text.skipped, { exact: false }).waitFor();
    await notice.getByRole('button', { name: text.details }).click();
    await notice.getByText('north/empty.jpg').waitFor();
    await settle();
    await page.screenshot({ path: join(shots, `notice-skipped${suffix}.png`) });
    await closeNotice();
  });

  await check(`${lang}: the notice of an interrupted upload`, async () => {
    await playRun(10, { current: 7 }, { uploaded: 7 });
    const shown = await readNotice();
    expect(shown.title === text.errorTitle && shown.message === 'Upload was interrupted: 7/10' && shown.error === 1,
      `notice ${JSON.stringify(shown)}`);
    await page.screenshot({ path: join(shots, `notice-interrupted${suffix}.png`) });
    await closeNotice();
  });

  await check(`${lang}: the error notice lists the failed files; Retry failed files starts the new run`, async () => {
    const failed = [
      { path: 'north/DJI_0001.JPG', step: 'PUT', cause: 'unexpected status code: 403', code: 'status', status: 403 },
      { path: 'south/DJI_0101.JPG', step: 'create', cause: 'unexpected status code: 500', code: 'status', status: 500 },
    ];
    const id = await playRun(10, { current: 10, failed: 2 }, { uploaded: 8, failed });
    const shown = await readNotice();
    expect(shown.title === text.errorTitle && shown.message === text.failed && shown.error === 1, `notice ${JSON.stringify(shown)}`);
    const items = await notice.getByRole('listitem').allTextContents();
    expect(items.length === 2 && items[0].startsWith('north/DJI_0001.JPG') && items[0].includes('403'), `list ${items}`);
    expect(await notice.getByRole('button', { name: text.copy }).isVisible(), 'no copy button');
    await page.screenshot({ path: join(shots, `notice-failed${suffix}.png`) });
    const retried = newRunId();
    await runtime((next) => (window.__runtime.retryAnswer = next), retried);
    await notice.getByRole('button', { name: text.retryFailed }).click();
    await notice.waitFor({ state: 'hidden', timeout: 5000 });
    const retries = await callsOf('RetryRun');
    expect(retries.length === 1 && retries[0][1] === id, `RetryRun calls ${JSON.stringify(retries)}`);
    await runtime(() => (window.__runtime.calls = window.__runtime.calls.filter(([name]) => name !== 'RetryRun')));
    await setRun({ id: retried, total: 2, current: 0 });
    await page.getByText(text.progressTitle).waitFor({ timeout: 5000 });
    await setOutcome({ id: retried, total: 2, uploaded: 2 });
    await setRun({ id: retried, state: 'finished', total: 2, current: 2 });
    await notice.waitFor({ timeout: 5000 });
    await closeNotice();
    await runtime(() => (window.__runtime.retryAnswer = ''));
  });

  await check(`${lang}: a hand-off that failed to start tells why`, async () => {
    await setRun({ id: newRunId(), state: 'failed', reason: 'no-images' });
    await notice.waitFor({ timeout: 5000 });
    await settle();
    const shown = await readNotice();
    expect(shown.title === text.notStartedTitle && shown.message === text.noImages && shown.error === 1, `notice ${JSON.stringify(shown)}`);
    await page.screenshot({ path: join(shots, `notice-not-started${suffix}.png`) });
    await closeNotice();
    await page.getByText(text.dropTitle).waitFor();
  });
}

// --- the upload journal: the offer to resume, the recent uploads, the journal's notice, Forget history ---
async function journalChecks({ page, settle }) {
  const runtime = (fn, arg) => page.evaluate(fn, arg);
  const callsOf = (name) => runtime((method) => window.__runtime.calls.filter(([called]) => called === method), name);
  const alpha = ORGANIZATIONS[0].uuid;
  const hour = 3600 * 1000;
  const now = Date.now();
  const entry = (fields) => ({
    folder: `/home/pilot/flights/${fields.folderName}`, drone: DRONES[alpha][0].uuid, organization: alpha,
    startedAt: now - hour, endedAt: now - hour / 2, files: 120, uploaded: 120, skipped: 0, failed: 0, state: 'completed',
    action: '', ...fields,
  });

  await check('en: at start, an interrupted upload is offered for resuming over the drop zone and its history', async () => {
    await runtime((value) => Object.assign(window.__runtime, value), {
      offer: { id: 'r-j-3', folder: '/home/pilot/flights/2026-12-14', folderName: '2026-12-14', drone: DRONES[alpha][1].uuid,
        files: 240, uploaded: 96, missing: false },
      history: [
        entry({ id: 'r-j-3', folderName: '2026-12-14', drone: DRONES[alpha][1].uuid, startedAt: now - 2 * hour, endedAt: null,
          files: 240, uploaded: 96, state: 'running', action: 'resume' }),
        entry({ id: 'r-j-2', folderName: '2026-12-13', startedAt: now - 26 * hour, uploaded: 110, failed: 10, state: 'failed', action: 'retry' }),
        entry({ id: 'r-j-1', folderName: '2026-12-12', startedAt: now - 50 * hour, skipped: 2, uploaded: 118 }),
        entry({ id: 'r-j-0', folderName: '2026-12-01', organization: ORGANIZATIONS[1].uuid, drone: 'c9c9c9c9-0000-4000-8000-000000000009',
          startedAt: now - 400 * hour, uploaded: 40, files: 80, state: 'cancelled' }),
      ],
    });
    await runtime(() => window.__runtime.saveJournal());
    await page.reload();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('An upload of 2026-12-14 (96 of 240 files) was interrupted. Resume?').waitFor({ timeout: 10000 });
    await settle();
    await page.screenshot({ path: join(shots, 'resume-offer.png') });
    await dialog.getByRole('button', { name: 'Discard' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const discarded = await callsOf('DiscardRun');
    expect(discarded.length === 1 && discarded[0][1] === 'r-j-3', `DiscardRun calls ${JSON.stringify(discarded)}`);
  });

  await check('en: the recent uploads below the drop zone, with names, counts, states and actions', async () => {
    const list = page.getByRole('list', { name: 'Recent uploads' });
    await list.waitFor({ timeout: 5000 });
    const rows = await list.getByRole('listitem').allTextContents();
    expect(rows.length === 4, `rows ${rows.length}`);
    expect(rows[0].startsWith('2026-12-14Kestrel A1 · Alpha Aerial · ') && rows[0].includes('96 uploaded · 0 skipped · 0 failed')
      && rows[0].endsWith('InterruptedResume'), `first row ${rows[0]}`);
    expect(rows[1].includes('110 uploaded · 0 skipped · 10 failed') && rows[1].endsWith('FailedRetry'), `second row ${rows[1]}`);
    expect(rows[3].includes('c9c9c9c9… · Zulu Survey · ') && rows[3].endsWith('Cancelled'), `last row ${rows[3]}`);
    await page.evaluate(() => document.activeElement?.blur());
    await settle();
    await page.screenshot({ path: join(shots, 'recent-uploads.png') });
  });

  await check('en: Retry of a failed run resumes it under its id; the notice counts files already uploaded', async () => {
    await page.getByRole('list', { name: 'Recent uploads' }).getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Uploading Media').waitFor({ timeout: 5000 });
    const resumed = await callsOf('ResumeRun');
    expect(resumed.length === 1 && resumed[0][1] === 'r-j-2', `ResumeRun calls ${JSON.stringify(resumed)}`);
    await runtime(() => {
      const state = window.__runtime;
      state.outcomes['r-j-2'] = { id: 'r-j-2', state: 'finished', folder: '2026-12-13', total: 120, uploaded: 10, skipped: [],
        failed: [], notUploaded: 0, alreadyUploaded: 110 };
      state.run = state.makeRun({ id: 'r-j-2', state: 'finished', total: 120, current: 120, skipped: 110, alreadyUploaded: 110 });
      state.history[1] = { ...state.history[1], uploaded: 120, failed: 0, state: 'completed', action: '' };
      state.saveJournal();
    });
    const notice = page.getByRole('dialog');
    await notice.getByText('110 files already uploaded were skipped').waitFor({ timeout: 5000 });
    await notice.getByRole('button', { name: 'Close', exact: true }).click();
    await notice.waitFor({ state: 'hidden' });
    const list = page.getByRole('list', { name: 'Recent uploads' });
    await list.getByText('120 uploaded · 0 skipped · 0 failed').first().waitFor({ timeout: 5000 });
  });

  await check('en: a journal written by a newer version is shown with a notice', async () => {
    await runtime(() => ((window.__runtime.journal = { mode: 'read-only', reason: '' }), window.__runtime.saveJournal()));
    await page.reload();
    await page.getByText('The upload history was written by a newer version of ZOVARez. It is shown but not changed.')
      .waitFor({ timeout: 10000 });
  });

  await check('en: Forget history asks first, then the list is gone', async () => {
    await page.getByRole('list', { name: 'Recent uploads' }).waitFor({ timeout: 5000 });
    await page.locator('header button[aria-haspopup="true"]').last().click();
    await page.getByRole('menuitem', { name: 'Forget history' }).click();
    const dialog = page.getByRole('dialog', { name: 'Forget the upload history?' });
    await dialog.waitFor({ timeout: 5000 });
    await dialog.getByRole('button', { name: 'Forget history' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.getByRole('list', { name: 'Recent uploads' }).waitFor({ state: 'detached', timeout: 5000 });
    expect((await callsOf('ForgetHistory')).length === 1, 'ForgetHistory not called once');
    await runtime(() => ((window.__runtime.journal = { mode: 'on', reason: '' }), window.__runtime.saveJournal()));
    await page.reload();
    await page.getByRole('button', { name: 'Hub' }).waitFor({ timeout: 15000 });
    await settle();
  });
}

async function main() {
  if (!existsSync(join(dist, 'index.html'))) throw new Error('dist/index.html is missing: run frontend/build first');
  mkdirSync(shots, { recursive: true });
  const server = await servePages();
  const browser = await launchChromium();
  const { context } = browser;
  const graphqlRequests = [];
  const problems = [];
  try {
    const token = useCloud ? await cloudToken(context) : 'test-access-token';
    if (!useCloud) await installServiceDouble(context, graphqlRequests);
    else {
      context.on('request', async (request) => {
        if (request.url() === settings.ZOVAREZ_GRAPHQL_URL && request.method() === 'POST') {
          graphqlRequests.push({ headers: await request.allHeaders(), body: request.postDataJSON() });
        }
      });
    }
    await context.addInitScript(runtimeDouble, { token, name: 'Test Pilot', email: 'pilot@example.test' });

    const page = await context.newPage();
    await page.setViewportSize({ width: 1024, height: 768 });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning') problems.push(`console ${message.type()}: ${message.text()}`);
    });
    const base = `http://127.0.0.1:${PAGE_PORT}/`;
    // Before a look or a screenshot: every transition and finite animation over (spinners run on
    // forever and are left out), the fonts in, and a frame painted after that.
    const settle = async () => {
      await page.waitForFunction(() => document.getAnimations().every((animation) =>
        animation.playState !== 'running' || animation.effect?.getTiming().iterations === Infinity), null, { timeout: 10000 });
      await page.evaluate(() => document.fonts.ready.then(() => new Promise((resolve) =>
        requestAnimationFrame(() => requestAnimationFrame(resolve)))));
    };

    await check('without the page runtime only the loading overlay shows, and nothing fails', async () => {
      await page.goto(`${base}?no-runtime`);
      await page.locator('.MuiCircularProgress-root').waitFor({ timeout: 15000 });
      await page.waitForTimeout(2500);
      expect(!(await page.getByRole('button', { name: 'Hub' }).count()), 'the layout showed without a token');
      await page.screenshot({ path: join(shots, 'overlay.png') });
    });

    await check('English layout: logo, drawer, version, organization and user menus', async () => {
      await page.goto(base);
      await page.getByRole('button', { name: 'Hub' }).waitFor({ timeout: 15000 });
      await page.locator('header button[aria-haspopup="true"]').nth(1).waitFor({ timeout: 10000 });
      await page.evaluate(() => document.fonts.ready);
      await settle();
      expect(await page.getByText('version v0.0.5').isVisible(), 'no English version line');
      const logo = await page.getByRole('img', { name: 'logo' }).boundingBox();
      expect(logo && Math.round(logo.height) === 32, `logo is ${logo?.height} px high`);
      expect(await page.evaluate(() => document.fonts.check('16px Roboto')), 'Roboto is not loaded');
      expect((await page.getAttribute('html', 'lang')) === 'en', 'lang is not "en"');
      await page.screenshot({ path: join(shots, 'layout-en.png') });
    });

    await check('GraphQL requests carry the bearer token and no organization header yet', async () => {
      const first = graphqlRequests.find((request) => request.body.operationName === 'Organizations');
      expect(first, 'no Organizations request');
      expect(first.headers.authorization === `Bearer ${token}`, 'wrong authorization header');
      expect(!('current-organization' in first.headers), 'unexpected current-organization header');
    });

    await check('organization menu open, "None" selected', async () => {
      await page.locator('header button[aria-haspopup="true"]').first().click();
      const menu = page.locator('#menu-org [role="menu"]');
      await menu.waitFor();
      await settle();
      const entries = await menu.locator('[role="menuitem"]').allTextContents();
      expect(entries[0] === 'None' && entries.includes('Alpha Aerial') && entries.includes('Zulu Survey'), `entries ${entries}`);
      expect(entries.indexOf('Alpha Aerial') < entries.indexOf('Zulu Survey'), 'not ordered by name');
      await page.screenshot({ path: join(shots, 'organization-menu.png') });
    });

    await check('choosing an organization stores it, tells the native half, reloads and sends its header', async () => {
      const alpha = ORGANIZATIONS[0].uuid;
      graphqlRequests.length = 0;
      await Promise.all([page.waitForEvent('load'), page.locator('#menu-org').getByText('Alpha Aerial').click()]);
      await page.getByRole('button', { name: 'Hub' }).waitFor({ timeout: 15000 });
      await settle();
      expect((await page.evaluate(() => localStorage.getItem('currentOrganizationId'))) === alpha, 'not stored');
      expect((await page.evaluate(() => window.__runtime.organization)) === alpha, 'SetOrganizationUUID not called');
      await page.locator('header button[aria-haspopup="true"]').first().click();
      const selected = await page.locator('#menu-org .Mui-selected').textContent();
      expect(selected === 'Alpha Aerial', `selected entry is ${selected}`);
      await page.keyboard.press('Escape');
      const request = graphqlRequests.at(-1) ?? {};
      // Cached after the reload? No: the page reloaded, so the query ran again with the new header.
      expect(request.headers?.['current-organization'] === alpha, 'no current-organization header after the reload');
    });

    await check('user menu with initials and entries', async () => {
      await settle();
      const avatar = page.locator('header button[aria-haspopup="true"]').last();
      expect((await avatar.textContent()) === 'TP', 'initials are not TP');
      await avatar.click();
      await page.locator('#menu-user [role="menu"]').waitFor();
      await settle();
      const entries = await page.locator('#menu-user [role="menuitem"]').allTextContents();
      expect(entries.join('|') === 'Language|Cookie Policy|Privacy Policy|Terms and Conditions|Forget history|Logout', `entries ${entries}`);
      await page.getByRole('menuitem', { name: 'Language' }).click();
      await page.locator('#language-menu [role="menu"]').waitFor();
      await settle();
      const flag = await page.locator('#language-menu .fi-it').evaluate((element) => getComputedStyle(element).backgroundImage);
      expect(flag.includes('/assets/it-'), `Italian flag background is ${flag}`);
      await page.screenshot({ path: join(shots, 'user-menu.png') });
      await page.keyboard.press('Escape');
      await settle();
    });

    await check('policy dialog shows the sanitised policy and opens pages outside', async () => {
      await page.getByRole('menuitem', { name: 'Privacy Policy' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('heading', { name: 'Privacy Policy' }).waitFor({ timeout: 10000 });
      await settle();
      expect(!(await page.evaluate(() => window.__policyScriptRan)), 'a script of the policy ran');
      await page.screenshot({ path: join(shots, 'policy-dialog.png') });
      await dialog.getByRole('button', { name: 'Open' }).click();
      const opened = await page.evaluate(() => window.__runtime.opened);
      expect(opened.at(-1) === `${settings.ZOVAREZ_POLICY_URL}/privacy-policy/${settings.ZOVAREZ_POLICY_ID}`, `opened ${opened}`);
      await dialog.getByRole('button', { name: 'Close' }).click();
      await dialog.waitFor({ state: 'hidden' });
      // The user menu stayed open behind the viewer.
      await page.keyboard.press('Escape');
      await page.locator('#menu-user [role="menu"]').waitFor({ state: 'hidden' });
    });

    // The current organization is Alpha Aerial; its drones, newest first (the deleted one is left out).
    const alphaDrones = ['Kestrel A2', 'Kestrel A1'];
    await uploadChecks({ page, lang: 'en', settle, expectedDrones: alphaDrones });
    await journalChecks({ page, settle });

    await check('Italian layout after choosing Italiano, kept across a reload', async () => {
      await page.locator('header button[aria-haspopup="true"]').last().click();
      await page.getByRole('menuitem', { name: 'Language' }).click();
      await page.getByRole('menuitem', { name: 'Italiano' }).click();
      await settle();
      await page.reload();
      await page.getByRole('button', { name: 'Hub' }).waitFor({ timeout: 15000 });
      await settle();
      expect(await page.getByText('versione v0.0.5').isVisible(), 'no Italian version line');
      expect((await page.getAttribute('html', 'lang')) === 'it', 'lang is not "it"');
      await page.screenshot({ path: join(shots, 'layout-it.png') });
      await page.locator('header button[aria-haspopup="true"]').last().click();
      await page.locator('#menu-user [role="menu"]').waitFor();
      await settle();
      const entries = await page.locator('#menu-user [role="menuitem"]').allTextContents();
      expect(entries.join('|') === 'Lingua|Politica dei Cookie|Informativa sulla Privacy|Termini e Condizioni|Dimentica la cronologia|Logout', `entries ${entries}`);
      await page.screenshot({ path: join(shots, 'user-menu-it.png') });
    });

    await page.keyboard.press('Escape');
    await page.locator('#menu-user [role="menu"]').waitFor({ state: 'hidden' }).catch(() => {});
    await uploadChecks({ page, lang: 'it', settle, expectedDrones: alphaDrones });

    await check('no page errors and nothing written to the console', async () => {
      expect(problems.length === 0, problems.join('\n'));
    });
  } finally {
    await browser.close();
    server.close();
  }
  const passed = results.filter(([, ok]) => ok).length;
  console.log(`screenshots in ${shots} (${useCloud ? 'local cloud' : 'GraphQL test double'})`);
  console.log(`${passed} passed, ${results.length - passed} failed`);
  process.exitCode = passed === results.length ? 0 : 1;
}

await main();
