// Development mode: the debug build shows the pages of the Vite development server, signs in
// against the local cloud and comes back to the development origin; an edit of a page text under
// frontend/src shows in the running window without a restart. tests/e2e/run-dev prepares the
// environment (debug build, local cloud with --dev, Vite server, virtual display) and starts this file.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createWriteStream, readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Session, startDriver, waitFor } from './lib/webdriver.mjs';
import { portInUse } from './lib/desktop.mjs';
import { PILOT, bodyHas, runnerEnv, scenario, signIn } from './lib/steps.mjs';

const env = runnerEnv('tests/e2e/run-dev');
const REPO = env('E2E_REPO');
const BINARY = env('E2E_BINARY');
const OUTPUT = env('E2E_OUTPUT');

const DEV_ORIGIN = 'http://localhost:34115';
const LOCALE = path.join(REPO, 'frontend', 'src', 'locales', 'en.json');
const DROP_TITLE = 'Drop your folders here';
// tests/e2e/run-dev restores the locale file only while it carries this mark.
const EDIT_MARK = '(hot reload check';

const driverLog = createWriteStream(path.join(OUTPUT, 'driver.log'), { flags: 'a' });
let driver;
let session;
const { shot, step } = scenario({ output: OUTPUT, timeout: 300_000, currentSession: () => session });

const onDevPages = async () => (await session.url()).startsWith(`${DEV_ORIGIN}/`);

/** What the signed-in check looks at, read in one go so that the parts belong to one page. */
const pageState = () => session.run(`const avatar = document.querySelector('header .MuiAvatar-root');
  const title = document.querySelector('h5');
  const overlay = [...document.querySelectorAll('.MuiBackdrop-root')]
    .filter((backdrop) => backdrop.querySelector('.MuiCircularProgress-root'))
    .some((backdrop) => { const style = getComputedStyle(backdrop); return style.visibility !== 'hidden' && style.opacity !== '0'; });
  return { href: location.href, avatar: avatar ? avatar.textContent.trim() : null,
    title: title ? title.textContent.trim() : null, overlay };`);

/**
 * Waits for the development pages, signed in, with the drop zone showing title, and for that to
 * hold a while: a freshly loaded page passes through a short signed-in look before its data loads.
 */
async function waitSignedIn(title, timeout = 90_000) {
  let since = null;
  let last = '';
  await waitFor(`the development pages, signed in, showing "${title}", for 2 s`, async () => {
    const state = await pageState();
    // Each change of the page on the way, for the log.
    const seen = JSON.stringify(state);
    if (seen !== last) driverLog.write(`test: ${new Date().toISOString()} page ${seen}\n`);
    last = seen;
    const good = state.href.startsWith(`${DEV_ORIGIN}/`) && state.avatar === PILOT.initials && state.title === title && !state.overlay;
    if (!good) {
      since = null;
      return false;
    }
    since ??= Date.now();
    return Date.now() - since >= 2000;
  }, { timeout });
}

/**
 * The program's process: the one running our binary with this test's own data folder (WebKitWebDriver
 * starts it, and its pid is not exposed). Its start time tells a restart from the same process.
 */
function programProcess() {
  const binary = realpathSync(BINARY);
  const marker = `XDG_DATA_HOME=${process.env.XDG_DATA_HOME}`;
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`).replace(/ \(deleted\)$/, '') !== binary) continue;
      if (!readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(marker)) continue;
      // Field 22 of stat, counted after the command name (which may hold blanks).
      const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
      const started = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
      found.push({ pid: Number(entry), started });
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}

let original = null;
function restoreLocale() {
  if (original !== null && readFileSync(LOCALE, 'utf8') !== original) writeFileSync(LOCALE, original);
}

before(async () => {
  assert.ok(process.env.XDG_DATA_HOME, 'XDG_DATA_HOME is not set: start the test with tests/e2e/run-dev');
  for (const port of [8080, 8081, 8082]) {
    assert.ok(await portInUse(port), `the local cloud does not answer on port ${port}`);
  }
  assert.ok(await portInUse(34115), 'the Vite development server does not answer on port 34115');
  assert.ok(!(await portInUse(5556)), 'port 5556 (the program\'s callback server) is taken by another process');
  driver = await startDriver({ env: process.env, log: (chunk) => driverLog.write(chunk) });
});

after(async () => {
  restoreLocale();
  if (session) await session.end().catch((error) => driverLog.write(`ending the session: ${error.message}\n`));
  await driver?.stop();
  driverLog.end();
});

let program;

step('the debug build opens the development origin, signs in at the local cloud and comes back there', async () => {
  session = await Session.start(driver, BINARY, ['--automation']);
  const running = await waitFor('the program\'s process', () => {
    const list = programProcess();
    return list.length === 1 ? list : null;
  }, { timeout: 30_000 });
  [program] = running;
  await signIn(session, { backHome: onDevPages, shot, timeout: 120_000 });
  await waitSignedIn(DROP_TITLE);
  assert.equal(new URL(await session.url()).origin, DEV_ORIGIN);
  // The pages come from the development server (its client script), not from the embedded tree.
  assert.ok(await session.run('return !!document.querySelector(\'script[src="/@vite/client"]\');'),
    'the page has no Vite client script: not served by the development server');
  // The page runtime is injected on the development origin and reaches the native side.
  assert.equal(await session.native('IsUploading'), false);
  await shot('signed-in');
});

step('an edit of a page text under frontend/src shows in the running window, without a restart', async (t) => {
  original = readFileSync(LOCALE, 'utf8');
  const resources = JSON.parse(original);
  assert.equal(resources.dropZone?.title, DROP_TITLE, `${LOCALE} has an unexpected drop zone title`);
  const edited = `Hot reloaded ${EDIT_MARK} ${Date.now()})`;
  const line = `"title": ${JSON.stringify(DROP_TITLE)}`;
  assert.equal(original.split(line).length, 2, `${LOCALE} does not hold the line ${line} exactly once`);
  await session.run('window.__devBeforeEdit = true;');
  const programBefore = program;
  try {
    // In place, as an editor saves it.
    writeFileSync(LOCALE, original.replace(line, `"title": ${JSON.stringify(edited)}`));
    const changedAt = Date.now();
    await waitSignedIn(edited, 120_000);
    t.diagnostic(`the new text showed after ${((Date.now() - changedAt) / 1000).toFixed(1)} s`);
    await shot('edited-text');
  } finally {
    restoreLocale();
  }
  await waitSignedIn(DROP_TITLE, 120_000);
  await shot('restored-text');
  // A full reload of the page is how Vite applies a change to a module without a hot boundary;
  // either way the window, the process and the sign-in stay.
  const kept = await session.run('return window.__devBeforeEdit === true;');
  t.diagnostic(kept ? 'the page was updated in place' : 'the development server reloaded the page');
  assert.deepEqual(programProcess(), [programBefore], 'the program was restarted (another process now)');
  assert.equal(new URL(await session.url()).origin, DEV_ORIGIN);
  assert.ok(await bodyHas(session, DROP_TITLE));
});
