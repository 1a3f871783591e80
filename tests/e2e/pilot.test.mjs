// One pilot, from the first start of the program to finished uploads, driven as a pilot would:
// the page through WebKitWebDriver, the folder dialog and drops through xdotool. tests/e2e/run
// prepares the environment (program, local cloud, virtual display) and starts this file.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { createWriteStream, mkdirSync } from 'node:fs';
import path from 'node:path';
import { Session, holds, startDriver, waitFor } from './lib/webdriver.mjs';
import { closeWindow, dropPaths, pickFolder, portInUse, processesOf } from './lib/desktop.mjs';
import { PILOT, SOLO, signInFailure, allowConsent, bodyHas as pageHas, onLoginPage as loginShown, runnerEnv, scenario, signIn as signInAs } from './lib/steps.mjs';
import { CANCELLED, DROPPED, FLAKY, FLAKY_REFUSED, FLAKY_RESET, KILLED, PARTLY_REFUSED, QUICK, QUIT, REFUSED_SIZES, SURVEY, writeCheckedTree, writeTree } from './lib/trees.mjs';
import { DRONE, ORG, compareUpload, liftStorageSwitches, loggedRequests, mediaEntries, storageFaults } from './lib/cloud.mjs';

const env = runnerEnv('tests/e2e/run');
const REPO = env('E2E_REPO');
const BINARY = env('E2E_BINARY');
const OUTPUT = env('E2E_OUTPUT');
const WORK = env('E2E_WORK');
const CLOUD_STATE = env('E2E_CLOUD_STATE');
const DRAG_SOURCE = env('E2E_DRAG_SOURCE');
const CLOSE_WINDOW = env('E2E_CLOSE_WINDOW');

const EN = { dropTitle: 'Drop your folders here', uploading: 'Uploading Media' };
const IT = { dropTitle: 'Trascina qui le tue cartelle' };
// How long a page that must not reload is watched after it showed itself signed in (see the steps).
const NO_RELOAD_WITHIN = 1500;

const profile = path.join(WORK, 'profile');
const programEnv = {
  ...process.env,
  HOME: path.join(profile, 'home'),
  XDG_DATA_HOME: path.join(profile, 'data'),
  XDG_CONFIG_HOME: path.join(profile, 'config'),
  XDG_CACHE_HOME: path.join(profile, 'cache'),
  // The upload journal: kept across the restarts, like the rest of the profile.
  XDG_STATE_HOME: path.join(profile, 'state'),
};
for (const dir of ['home', 'data', 'config', 'cache', 'state']) mkdirSync(path.join(profile, dir), { recursive: true });

const driverLog = createWriteStream(path.join(OUTPUT, 'driver.log'), { flags: 'a' });
let driver;
let session;
// What WebKitWebDriver and the program wrote (the program's error lines start with "ERR | ").
let programOutput = '';
const logged = (since, words) => programOutput.slice(since).split('\n').filter((line) => line.includes(words)).length;

const { shot, screen, step } = scenario({ output: OUTPUT, timeout: 240_000, currentSession: () => session });

// Page helpers.
const text = (css) => session.run('const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', css);
const bodyHas = (words) => pageHas(session, words);
const onLoginPage = () => loginShown(session);
const onOurPages = async () => (await session.url()).startsWith('app://zovarez/');
const avatarText = () => session.run(`const a = document.querySelector('header .MuiAvatar-root');
  return a ? a.textContent.trim() : null;`);
const navigationType = () => session.run('return performance.getEntriesByType("navigation")[0]?.type ?? null;');
const storage = (key) => session.run('return localStorage.getItem(arguments[0]);', key);

/** Clicks the element that a page script returns. */
async function clickScripted(what, script) {
  const value = await waitFor(what, () => session.run(script), { timeout: 30_000 });
  await session.click(Object.values(value)[0]);
}
const AVATAR_BUTTON = 'return document.querySelector("header .MuiAvatar-root")?.closest("button") ?? null;';
// The other menu button of the app bar (icons carry no test ids in a production build).
const ORGANIZATION_BUTTON = `return [...document.querySelectorAll('header button[aria-haspopup="true"]')]
  .find((button) => !button.querySelector('.MuiAvatar-root')) ?? null;`;

/**
 * Opens a menu of the app bar. Waits until no other menu is on the page (a closing one would take
 * the click) and until this one has finished opening (its items take clicks only then). A window
 * starved of the CPU paints, and so ends its transitions, late: the waits allow for that.
 */
async function openMenu(buttonScript, menuId) {
  await waitFor('earlier menus to close', async () => !(await session.run('return !!document.querySelector(".MuiMenu-root");')), { timeout: 30_000 });
  await clickScripted(`the button of #${menuId}`, buttonScript);
  await menuOpened(menuId);
}

async function menuOpened(menuId) {
  await waitFor(`#${menuId} to open fully`, () => session.run(`const paper = document.querySelector('#' + arguments[0] + ' .MuiPaper-root');
    if (!paper) return false;
    const style = getComputedStyle(paper);
    return style.opacity === '1' && (style.transform === 'none' || style.transform === 'matrix(1, 0, 0, 1, 0, 0)');`, menuId), { timeout: 30_000 });
}

async function clickText(css, words, what = `"${words}"`) {
  const element = await waitFor(what, () => session.findByText(css, words), { timeout: 30_000 });
  await session.click(element);
}

async function startProgram() {
  session = await Session.start(driver, BINARY, ['--automation']);
}

async function stopProgram() {
  if (!session) return;
  const ending = session;
  session = null;
  await ending.end().catch((error) => driverLog.write(`ending the session: ${error.message}\n`));
  // The callback server goes with the process.
  await waitFor('the program to exit (port 5556 free)', async () => !(await portInUse(5556)), { timeout: 30_000 });
}

const signIn = (user = PILOT) => signInAs(session, { backHome: onOurPages, shot, user });

// The loading overlay (a backdrop with a spinner) covers the window until the token and the drone
// list are there; clicks must wait for it to go.
const overlayShown = () => session.run(`return [...document.querySelectorAll('.MuiBackdrop-root')]
  .filter((backdrop) => backdrop.querySelector('.MuiCircularProgress-root'))
  .some((backdrop) => { const style = getComputedStyle(backdrop); return style.visibility !== 'hidden' && style.opacity !== '0'; });`);

async function waitSignedIn(dropTitle = EN.dropTitle) {
  await waitFor('our pages, signed in, with the drop zone and no loading overlay', async () =>
    (await onOurPages()) && (await avatarText()) === PILOT.initials && (await bodyHas(dropTitle)) && !(await overlayShown()),
  { timeout: 90_000 });
}

/** Opens the drop zone's folder dialog and answers it with folder. */
async function chooseFolderByDialog(folder) {
  const heading = await waitFor('the drop zone', () => session.findByText('h5', EN.dropTitle), { timeout: 30_000 });
  await session.click(heading);
  await pickFolder(folder, () => screen('folder-dialog'));
}

/** Waits for the drone dialog, checks what it offers and picks drone by name. */
async function pickDrone(name, offered) {
  await waitFor('the drone dialog', () => session.run(`const d = document.querySelector('[role="dialog"]');
    return !!d && d.textContent.includes('Select Drone');`), { timeout: 60_000 });
  // As a pilot would: the check of the folder has ended (its summary no longer moves the drone list
  // down), and the list is scrolled into sight below it.
  await waitFor('the check of the folder to end', async () =>
    !(await session.run('return !!document.querySelector(\'[role="dialog"] .MuiLinearProgress-root\');')), { timeout: 60_000 });
  // The check's summary may still grow above the field once its bar has gone: scrolled again until
  // the field stands in sight, in the same place twice running.
  let placed = null;
  await waitFor('the drone field in sight', async () => {
    const place = await session.run(`const field = document.querySelector('#drone');
      field.scrollIntoView({ block: 'center' });
      const box = field.getBoundingClientRect();
      const view = (field.closest('.MuiDialogContent-root') || document.documentElement).getBoundingClientRect();
      return box.top >= view.top && box.bottom <= view.bottom ? Math.round(box.top) + ':' + Math.round(box.bottom) : null;`);
    const steady = place !== null && place === placed;
    placed = place;
    return steady;
  }, { timeout: 30_000 });
  await session.click(await session.find('#drone'));
  const names = await waitFor('the drone list', async () => {
    const list = await session.run('return [...document.querySelectorAll(\'li[role="option"]\')].map((e) => e.textContent.trim());');
    return list.length > 0 ? list : null;
  }, { timeout: 30_000 });
  await shot('drone-dialog');
  assert.deepEqual(names, offered, 'the drones of the current organization, newest first');
  await clickText('li[role="option"]', name);
}

/**
 * Waits for the end-of-upload notice (titled `title` when given: a notice of the run before may still
 * be fading out) and returns its title and message.
 */
async function notice(title) {
  const shown = await waitFor(title ? `the notice "${title}"` : 'the end-of-upload notice', async () => {
    const titleShown = await text('#notification-dialog-title');
    const message = await text('#notification-dialog-description');
    return titleShown && message && (!title || titleShown === title) ? { title: titleShown, message } : null;
  }, { timeout: 120_000 }).catch(async (error) => {
    const state = await Promise.all(['IsUploading', 'TotalMedia', 'CurrentMedia', 'FailedMedia'].map((m) => session.native(m).catch(() => '?')));
    throw new Error(`${error.message}; native state: uploading ${state[0]}, ${state[2]} of ${state[1]} files done, ${state[3]} failed`);
  });
  // Fully faded in, for the screenshot.
  await waitFor('the notice to fade in', () => session.run(`const title = document.querySelector('#notification-dialog-title');
    const container = title && title.closest('.MuiDialog-container');
    return !!container && getComputedStyle(container).opacity === '1';`), { timeout: 30_000 });
  return shown;
}

/** Loads the page again in `language`, as a choice in the user menu stores it; a notice still open comes back. */
async function reloadIn(language, dropTitle) {
  await session.run('localStorage.setItem("i18nextLng", arguments[0]); location.reload();', language);
  await waitSignedIn(dropTitle);
}

async function closeNoticeAndCheckReset() {
  const close = await waitFor('the notice\'s Close button', () => session.findByText('[role="dialog"] .MuiDialogActions-root button', 'Close'));
  await session.click(close);
  await waitFor('the notice to close', async () => !(await session.run('return !!document.querySelector("#notification-dialog-title");')), { timeout: 30_000 });
  await waitFor('the counters to read 0 after closing', async () =>
    (await session.native('TotalMedia')) === 0 && (await session.native('CurrentMedia')) === 0 && !(await session.native('IsUploading')), { timeout: 10_000 });
}

before(async () => {
  for (const port of [8080, 8081, 8082]) {
    assert.ok(await portInUse(port), `the local cloud does not answer on port ${port}`);
  }
  assert.ok(!(await portInUse(5556)), 'port 5556 (the program\'s callback server) is taken by another process');
  driver = await startDriver({
    env: programEnv,
    log: (chunk) => {
      programOutput += chunk;
      driverLog.write(chunk);
    },
  });
});

after(async () => {
  await stopProgram().catch(() => {});
  await driver?.stop();
  driverLog.end();
});

const trees = {};

function report(t, tree) {
  const sent = tree.accepted.filter((f) => f.size > 0);
  const folders = new Set(sent.map((f) => f.folder));
  t.diagnostic(`${tree.files.length} files, ${tree.accepted.length} taken, ${sent.length} arrived intact in ${folders.size} flights`);
}
let cloudBefore = [];

step('the first start sends the web view to the identity provider, and signing in there brings the pages back', async () => {
  trees.survey = writeTree(path.join(WORK, 'trees', 'Survey 2024'), SURVEY);
  trees.dropped = writeTree(path.join(WORK, 'trees', 'Drop Flüge'), DROPPED);
  trees.refused = writeTree(path.join(WORK, 'trees', 'Partly refused'), PARTLY_REFUSED);
  trees.flaky = writeTree(path.join(WORK, 'trees', 'Flaky storage'), FLAKY);
  await startProgram();
  // Cancel on the provider's form lands on the program's own page, whose "Try again" starts afresh.
  await waitFor('the identity provider\'s login page', () => onLoginPage(), { timeout: 90_000 });
  await clickText('a', 'Cancel');
  const reason = await waitFor('the program\'s sign-in failure page', () => signInFailure(session), { timeout: 30_000 });
  await shot('sign-in-cancelled');
  assert.match(reason, /access_denied/);
  await clickText('a', 'Try again');
  await signIn();
  await waitSignedIn();
  assert.equal(await session.run('return document.title;'), 'ZOVARez');
  // The app origin's Content-Security-Policy holds: no inline script runs, no request leaves for a
  // service the pages do not use (the storage), and the styles shown above are all there.
  assert.equal(await session.run(`const script = document.createElement('script');
    script.textContent = 'window.__e2eInline = true;';
    document.head.append(script);
    return window.__e2eInline === true;`), false, 'an inline script ran');
  const storageReached = await session.runAsync(`const done = arguments[arguments.length - 1];
    fetch('http://127.0.0.1:8082/', { mode: 'no-cors' }).then(() => done(true), () => done(false));`);
  assert.equal(storageReached, false, 'the pages reached a service outside connect-src');
});

step('a second copy of the program brings the first window to the front and exits', async () => {
  const { spawn } = await import('node:child_process');
  const second = spawn(BINARY, [], { env: programEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  second.stdout.on('data', (chunk) => { output += chunk; });
  second.stderr.on('data', (chunk) => { output += chunk; });
  const status = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      second.kill('SIGKILL');
      reject(new Error(`the second copy did not exit within 30 s:\n${output}`));
    }, 30_000);
    second.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
  assert.equal(status, 0, `the second copy's status (output:\n${output})`);
  // The first copy is untouched: still signed in, its callback server still its own.
  await waitSignedIn();
  assert.ok(await portInUse(5556));
});

step('the organization menu lists the pilot\'s organizations; the choice is stored and the page reloads once', async () => {
  await openMenu(ORGANIZATION_BUTTON, 'menu-org');
  const items = await waitFor('the organization menu', async () => {
    const list = await session.run('return [...document.querySelectorAll(\'#menu-org [role="menuitem"]\')].map((e) => e.textContent.trim());');
    return list.length > 0 ? list : null;
  });
  await shot('organization-menu');
  assert.deepEqual(items, ['None', 'Alpha Aerial', 'Zulu Survey']);
  await session.run('window.__e2eBeforeChoice = true;');
  await clickText('#menu-org [role="menuitem"]', 'Alpha Aerial');
  await waitFor('the page to reload', async () =>
    (await navigationType()) === 'reload' && !(await session.run('return window.__e2eBeforeChoice === true;')), { timeout: 30_000 });
  await waitSignedIn();
  assert.equal(await storage('currentOrganizationId'), ORG.alpha);
  // Once: the pages reload only on the native half's answer to taking the organization, asked for
  // as soon as they have a token; signed in and showing the drop zone, that answer is a loopback
  // round trip away. A second reload would come within it; 1.5 s also spans one upload poll.
  await session.run('window.__e2eAfterChoice = true;');
  await holds('the page reloaded a second time', () => session.run('return window.__e2eAfterChoice === true;'),
    { during: NO_RELOAD_WITHIN });
  await shot('signed-in-drop-zone');
});

step('a folder picked in the folder dialog is uploaded with the chosen drone; the notice reports it and resets the counters', async (t) => {
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  const outputBefore = programOutput.length;
  await chooseFolderByDialog(trees.survey.root);
  await pickDrone('Kestrel A1', ['Kestrel A2', 'Kestrel A1']);
  await waitFor('the progress view', () => bodyHas(EN.uploading), { timeout: 30_000 });
  await waitFor('the progress view to count the files', () => bodyHas(`Total Media: ${trees.survey.accepted.length}`), { timeout: 30_000 });
  // For the screenshot, a moment with some files done and the rest under way.
  await waitFor('the first finished files', () => session.run(`const m = document.body.innerText.match(/(\\d+) of (\\d+) files uploaded/);
    return !m || (Number(m[1]) > 0 && Number(m[1]) < Number(m[2]));`), { timeout: 30_000 });
  await shot('progress');
  const { title, message } = await notice();
  await shot('notice');
  assert.equal(title, 'Upload Completed');
  // The empty image is skipped, never counted as uploaded.
  const sent = trees.survey.accepted.filter((f) => f.size > 0);
  assert.equal(message, `Successfully uploaded ${sent.length} files`);
  assert.ok(await bodyHas('1 file skipped'), 'the notice names the skipped empty image');
  await closeNoticeAndCheckReset();
  assert.ok(await bodyHas(EN.dropTitle), 'the drop zone is back');
  const faults = compareUpload({
    entries: await mediaEntries(REPO, CLOUD_STATE), before: cloudBefore, tree: trees.survey, drone: DRONE.mavicA1, organization: ORG.alpha,
  });
  assert.deepEqual(faults, [], 'what arrived in the cloud');
  assert.equal(logged(outputBefore, 'ERR | '), 0, `the program logged errors:\n${programOutput.slice(outputBefore)}`);
  report(t, trees.survey);
});

step('a folder dropped on the window is uploaded the same way', async (t) => {
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  const outputBefore = programOutput.length;
  await waitFor('the drop zone', () => bodyHas(EN.dropTitle));
  await dropPaths(DRAG_SOURCE, [trees.dropped.root]);
  await pickDrone('Kestrel A2', ['Kestrel A2', 'Kestrel A1']);
  const { title, message } = await notice();
  assert.equal(title, 'Upload Completed');
  assert.equal(message, `Successfully uploaded ${trees.dropped.accepted.length} files`);
  await closeNoticeAndCheckReset();
  const faults = compareUpload({
    entries: await mediaEntries(REPO, CLOUD_STATE), before: cloudBefore, tree: trees.dropped, drone: DRONE.mavicA2, organization: ORG.alpha,
  });
  assert.deepEqual(faults, [], 'what arrived in the cloud');
  assert.equal(logged(outputBefore, 'ERR | '), 0, `the program logged errors:\n${programOutput.slice(outputBefore)}`);
  report(t, trees.dropped);
});

/** Drops `root` on the window and waits for the drone dialog with the check's summary of `flights` plots. */
async function dropAndWaitForCheck(root, flights, title) {
  await waitFor('the drop zone', () => session.findByText('h5', title), { timeout: 30_000 });
  await dropPaths(DRAG_SOURCE, [root]);
  await waitFor('the check\'s summary with a plot of each flight', () => session.run(`const d = document.querySelector('[role="dialog"]');
    return !!d && d.querySelectorAll('svg[role="img"] circle').length > 0 && d.querySelectorAll('svg[role="img"]').length === arguments[0] &&
      getComputedStyle(d.closest('.MuiDialog-container')).opacity === '1';`, flights), { timeout: 60_000 });
}

/** Closes the drone dialog with its Cancel button (Annulla in Italian). */
async function cancelDroneDialog(words) {
  await clickText('[role="dialog"] .MuiDialogActions-root button', words);
  await waitFor('the drone dialog to close', async () => !(await session.run('return !!document.querySelector(\'[role="dialog"]\');')), { timeout: 30_000 });
}

step('the drone dialog shows the check of the folder; leaving the problem images out uploads exactly the rest', async (t) => {
  trees.checked = writeCheckedTree(path.join(WORK, 'trees', 'Checked survey'));
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  const outputBefore = programOutput.length;
  const listed = () => session.run(`return [...document.querySelectorAll('[role="dialog"] ul[aria-label] li')].map((e) => e.innerText.split('\\n').map((line) => line.trim()).filter(Boolean).join(' | '));`);

  // In Italian first, for its screenshot; dismissed.
  await reloadIn('it', IT.dropTitle);
  await dropAndWaitForCheck(trees.checked.root, 2, IT.dropTitle);
  assert.ok(await bodyHas('Escludi le 5 immagini con problemi'), 'the choice to leave them out, in Italian');
  await shot('check-it');
  await cancelDroneDialog('Annulla');
  assert.equal(await session.native('GetCheck').then((check) => check.state), 'none', 'the check ends with the dismissed dialog');
  await reloadIn('en', EN.dropTitle);

  await dropAndWaitForCheck(trees.checked.root, 2, EN.dropTitle);
  const rows = await listed();
  for (const flight of ['Nord · 8 images', 'Sud · 9 images']) {
    assert.ok(rows.some((row) => row.startsWith(flight)), `a row for "${flight}" in ${JSON.stringify(rows)}`);
  }
  for (const { path: file, problem } of trees.checked.problems) {
    assert.ok(rows.some((row) => row === `${file} | ${problem}`), `"${file}: ${problem}" listed in ${JSON.stringify(rows)}`);
  }
  await shot('check');
  await clickText('[role="dialog"] label', 'Leave out the 5 images with problems');
  await pickDrone('Kestrel A2', ['Kestrel A2', 'Kestrel A1']);
  const { title, message } = await notice();
  assert.equal(title, 'Upload Completed');
  assert.equal(message, `Successfully uploaded ${trees.checked.accepted.length} files`);
  assert.ok(await bodyHas('5 files skipped'), 'the notice counts the images left out');
  await closeNoticeAndCheckReset();
  // Exactly the images without problems arrived: the copy's bytes once (as its original), the others not at all.
  const faults = compareUpload({
    entries: await mediaEntries(REPO, CLOUD_STATE), before: cloudBefore, tree: trees.checked, drone: DRONE.mavicA2, organization: ORG.alpha,
  });
  assert.deepEqual(faults, [], 'what arrived in the cloud');
  const fresh = (await mediaEntries(REPO, CLOUD_STATE)).filter((e) => !cloudBefore.some((b) => b.id === e.id) && e.status === 'uploaded');
  assert.equal(fresh.length, trees.checked.accepted.length, 'nothing but the images without problems arrived');
  assert.equal(logged(outputBefore, 'ERR | '), 0, `the program logged errors:\n${programOutput.slice(outputBefore)}`);
  report(t, trees.checked);
});

step('uploads that the storage refuses or cuts off a few times are retried and all arrive once', async (t) => {
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  const faultsBefore = storageFaults(CLOUD_STATE);
  const outputBefore = programOutput.length;
  await waitFor('the drop zone', () => bodyHas(EN.dropTitle));
  await dropPaths(DRAG_SOURCE, [trees.flaky.root]);
  await pickDrone('Kestrel A2', ['Kestrel A2', 'Kestrel A1']);
  const { title, message } = await notice();
  await shot('flaky-storage-notice');
  assert.equal(title, 'Upload Completed');
  assert.equal(message, `Successfully uploaded ${trees.flaky.accepted.length} files`);
  await closeNoticeAndCheckReset();
  // The storage did misbehave as told: every refusal and reset it was given happened.
  const faultsAfter = storageFaults(CLOUD_STATE);
  const sum = (list) => list.reduce((total, rule) => total + rule.times, 0);
  assert.equal(faultsAfter.refused - faultsBefore.refused, sum(FLAKY_REFUSED), 'uploads refused');
  assert.equal(faultsAfter.reset - faultsBefore.reset, sum(FLAKY_RESET), 'uploads reset');
  const faults = compareUpload({
    entries: await mediaEntries(REPO, CLOUD_STATE), before: cloudBefore, tree: trees.flaky, drone: DRONE.mavicA2, organization: ORG.alpha,
  });
  assert.deepEqual(faults, [], 'what arrived in the cloud');
  assert.equal(logged(outputBefore, 'ERR | '), 0, `the program logged errors:\n${programOutput.slice(outputBefore)}`);
  report(t, trees.flaky);
});

/** The upload's files as the progress view counts them: handled and total, or null while it is not shown. */
const progressCount = () => session.run(`const m = document.body.innerText.match(/(\\d+) of (\\d+) files uploaded/);
  return m ? { done: Number(m[1]), total: Number(m[2]) } : null;`);

/** Clicks the button labelled words of the dialog titled title (a notice or a question). */
async function clickDialogButton(title, words) {
  const button = await waitFor(`"${words}" in the dialog "${title}"`, () => session.run(`const [title, words] = arguments;
    const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent.includes(title));
    return dialog ? [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === words) ?? null : null;`, title, words),
  { timeout: 30_000 });
  await session.click(Object.values(button)[0]);
}

/** Waits until the dialog titled title is shown and fully faded in (for its screenshot). */
async function dialogShown(title) {
  await waitFor(`the dialog "${title}"`, () => session.run(`const dialog = [...document.querySelectorAll('[role="dialog"]')]
    .find((d) => d.textContent.includes(arguments[0]));
    const container = dialog && dialog.closest('.MuiDialog-container');
    return !!container && getComputedStyle(container).opacity === '1';`, title), { timeout: 30_000 });
}

const dialogGone = (title) => waitFor(`the dialog "${title}" to close`, async () => !(await session.run(
  'return [...document.querySelectorAll(\'[role="dialog"]\')].some((d) => d.textContent.includes(arguments[0]));', title)), { timeout: 30_000 });

step('a run cancelled in the progress view ends in the cancelled notice with the count uploaded', async () => {
  trees.cancelled = writeTree(path.join(WORK, 'trees', 'Cancelled run'), CANCELLED);
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  await chooseFolderByDialog(trees.cancelled.root);
  await pickDrone('Kestrel A1', ['Kestrel A2', 'Kestrel A1']);
  const total = trees.cancelled.accepted.length;
  // Under way for sure: some files done, a speed measured, most files still to go.
  await waitFor('the first finished files and a speed', async () => {
    const count = await progressCount();
    return count && count.done > 0 && (await session.run('return /\\d\\.\\d MB\\/s/.test(document.body.innerText) && !/ 0\\.0 MB\\/s/.test(document.body.innerText);'));
  }, { timeout: 60_000 });
  await shot('progress-speed');
  const { done } = await progressCount();
  assert.ok(done < total / 2, `${done} of ${total} files were done before the cancel`);
  await clickText('button', 'Cancel');
  await dialogShown('Cancel the upload?');
  await shot('cancel-question');
  await clickDialogButton('Cancel the upload?', 'Cancel upload');
  const { title, message } = await notice('Upload Cancelled');
  await shot('cancelled-notice');
  const uploaded = Number(message.match(/^Upload cancelled: (\d+) of (\d+) files uploaded$/)?.[1]);
  assert.match(message, new RegExp(`^Upload cancelled: \\d+ of ${total} files uploaded$`));
  assert.ok(uploaded > 0 && uploaded < total, message);
  assert.equal(title, 'Upload Cancelled');
  // What the notice counts arrived; nothing else did, and nothing arrives after the cancel.
  const arrived = () => mediaEntries(REPO, CLOUD_STATE).then((entries) => {
    const seen = new Set(cloudBefore.map((e) => e.id));
    return entries.filter((e) => !seen.has(e.id) && e.status === 'uploaded').length;
  });
  assert.equal(await arrived(), uploaded, 'files uploaded in the cloud');
  const run = await session.native('GetRun');
  assert.equal(run.state, 'cancelled');
  trees.cancelledRun = { id: run.id, uploaded };
});

step('closing the window during a run asks first; keeping the upload lets the run finish', async (t) => {
  const total = trees.cancelled.accepted.length;
  const { uploaded } = trees.cancelledRun;
  // Retry on the cancelled notice continues with the files not yet uploaded.
  await clickDialogButton('Upload Cancelled', 'Retry');
  await waitFor('the retry under way', async () => {
    const run = await session.native('GetRun');
    return run && run.id !== trees.cancelledRun.id && run.state === 'uploading' && (await bodyHas(EN.uploading));
  }, { timeout: 30_000 });
  await closeWindow(CLOSE_WINDOW, 'ZOVARez');
  await dialogShown('Upload under way');
  await shot('close-question');
  assert.ok(await bodyHas('An upload is under way. Cancel it and quit?'));
  await clickDialogButton('Upload under way', 'Keep uploading');
  await dialogGone('Upload under way');
  const { title, message } = await notice('Upload Completed');
  assert.equal(title, 'Upload Completed');
  assert.equal(message, `Successfully uploaded ${total - uploaded} files`);
  await closeNoticeAndCheckReset();
  // Every file arrived once, the retried ones in their folder's flight of the cancelled run.
  const faults = compareUpload({
    entries: await mediaEntries(REPO, CLOUD_STATE), before: cloudBefore, tree: trees.cancelled, drone: DRONE.mavicA1, organization: ORG.alpha,
    abandoned: trees.cancelled.accepted,
  });
  assert.deepEqual(faults, [], 'what arrived in the cloud');
  report(t, trees.cancelled);
});

step('closing the window during a run and confirming cancels the run and quits the program', async () => {
  trees.quit = writeTree(path.join(WORK, 'trees', 'Quit'), QUIT);
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  await chooseFolderByDialog(trees.quit.root);
  await pickDrone('Kestrel A1', ['Kestrel A2', 'Kestrel A1']);
  await waitFor('the run under way', async () => (await session.native('GetRun'))?.state === 'uploading', { timeout: 30_000 });
  await closeWindow(CLOSE_WINDOW, 'ZOVARez');
  await dialogShown('Upload under way');
  await clickDialogButton('Upload under way', 'Cancel and quit');
  // The program ends by itself (its callback server goes with it) without sending the rest.
  await waitFor('the program to quit (port 5556 free)', async () => !(await portInUse(5556)), { timeout: 30_000 });
  await stopProgram();
  const seen = new Set(cloudBefore.map((e) => e.id));
  const uploaded = (await mediaEntries(REPO, CLOUD_STATE)).filter((e) => !seen.has(e.id) && e.status === 'uploaded').length;
  assert.ok(uploaded < trees.quit.accepted.length, `${uploaded} of ${trees.quit.accepted.length} uploaded: the run was not cancelled`);
  await startProgram();
  await waitFor('the sign-in or our pages', async () => (await onLoginPage()) || (await onOurPages() && (await avatarText()) === PILOT.initials), { timeout: 90_000 });
  if (await onLoginPage()) await signIn();
  await waitSignedIn();
});

/** Starts the program again and signs the pilot in when the provider asks. */
async function restartSignedIn() {
  await startProgram();
  await waitFor('the sign-in or our pages', async () => (await onLoginPage()) || (await onOurPages() && (await avatarText()) === PILOT.initials), { timeout: 90_000 });
  if (await onLoginPage()) await signIn();
  await waitSignedIn();
}

/** The entries created since before that reached "uploaded". */
const uploadedSince = (entries, before) => {
  const seen = new Set(before.map((e) => e.id));
  return entries.filter((e) => !seen.has(e.id) && e.status === 'uploaded');
};

step('a run killed midway is offered again at the next start, and Resume sends each file once in its flight', async (t) => {
  trees.killed = writeTree(path.join(WORK, 'trees', 'Killed run'), KILLED);
  const total = trees.killed.accepted.length;
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  await chooseFolderByDialog(trees.killed.root);
  await pickDrone('Kestrel A1', ['Kestrel A2', 'Kestrel A1']);
  // Held four at a time: killed once a round arrived and at least another one is still to go.
  const arrivedBefore = await waitFor('the first files in the cloud', async () => {
    const count = uploadedSince(await mediaEntries(REPO, CLOUD_STATE), cloudBefore).length;
    return count > 0 && count <= total - 4 ? count : null;
  }, { timeout: 60_000 });
  const pids = processesOf(driver.pid, BINARY);
  assert.equal(pids.length, 1, `the program's processes: ${pids.join(', ')}`);
  process.kill(pids[0], 'SIGKILL');
  await stopProgram();
  const arrived = uploadedSince(await mediaEntries(REPO, CLOUD_STATE), cloudBefore).length;
  assert.ok(arrived >= arrivedBefore && arrived < total, `${arrived} of ${total} files arrived before the kill`);

  await restartSignedIn();
  await dialogShown('Interrupted upload');
  await shot('resume-offer');
  const offer = await text('[role="dialog"] .MuiDialogContentText-root');
  const [, done, files] = offer.match(/^An upload of Killed run \((\d+) of (\d+) files\) was interrupted\. Resume\?$/) ?? [];
  assert.ok(files, `the offer reads "${offer}"`);
  assert.equal(Number(files), total, offer);
  // The journal may lag behind the cloud by the files whose end it had not written yet.
  assert.ok(Number(done) <= arrived, offer);
  await clickDialogButton('Interrupted upload', 'Resume');
  await dialogGone('Interrupted upload');
  const { title, message } = await notice('Upload Completed');
  assert.equal(title, 'Upload Completed');
  assert.equal(message, `Successfully uploaded ${total} files`);
  const run = await session.native('GetRun');
  trees.killedRun = run.id;
  await closeNoticeAndCheckReset();
  // Every file once, each folder in the one flight the killed run gave it; entries the kill left
  // created but never sent may remain.
  const faults = compareUpload({
    entries: await mediaEntries(REPO, CLOUD_STATE), before: cloudBefore, tree: trees.killed, drone: DRONE.mavicA1, organization: ORG.alpha,
    abandoned: trees.killed.accepted,
  });
  assert.deepEqual(faults, [], 'what arrived in the cloud');
  report(t, trees.killed);
});

step('the same folder handed over again sends nothing and says that every file had arrived', async () => {
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  const total = trees.killed.accepted.length;
  await chooseFolderByDialog(trees.killed.root);
  await pickDrone('Kestrel A1', ['Kestrel A2', 'Kestrel A1']);
  const { title, message } = await notice('Upload Completed');
  await shot('all-already-uploaded');
  assert.equal(title, 'Upload Completed');
  assert.equal(message, `All ${total} files were already uploaded.`);
  await closeNoticeAndCheckReset();
  const entries = await mediaEntries(REPO, CLOUD_STATE);
  assert.equal(entries.length, cloudBefore.length, 'entries created in the cloud');
});

step('the recent uploads on the drop-zone page list the resumed run and the one that skipped it all', async () => {
  const history = await session.native('GetHistory');
  const [again, resumed] = history;
  assert.equal(resumed.id, trees.killedRun, 'the resumed run kept its id');
  const total = trees.killed.accepted.length;
  assert.deepEqual([again, resumed].map((run) => ({ folder: run.folder, state: run.state, files: run.files, uploaded: run.uploaded })), [
    { folder: trees.killed.root, state: 'completed', files: total, uploaded: 0 },
    { folder: trees.killed.root, state: 'completed', files: total, uploaded: total },
  ]);
  const listed = await waitFor('the recent uploads', () => session.run(`const list = document.querySelector('[aria-labelledby="recent-uploads-title"]');
    if (!list) return null;
    document.querySelector('#recent-uploads-title').scrollIntoView({ block: 'start' });
    return [...list.querySelectorAll('li')].slice(0, 2).map((item) => item.innerText.replace(/\\s+/g, ' ').trim());`), { timeout: 30_000 });
  await shot('history');
  assert.equal(listed.length, 2, JSON.stringify(listed));
  assert.match(listed[0], /^Killed run Kestrel A1 · Alpha Aerial · .* 0 uploaded · 12 skipped · 0 failed Completed$/);
  assert.match(listed[1], /^Killed run Kestrel A1 · Alpha Aerial · .* 12 uploaded · 0 skipped · 0 failed Completed$/);
  await session.run('window.scrollTo(0, 0);');
});

step('Retry in the recent uploads on the cancelled run sends nothing that the notice\'s Retry already sent', async () => {
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  const total = trees.cancelled.accepted.length;
  const { uploaded } = trees.cancelledRun;
  const retry = await waitFor('Retry on the cancelled run', () => session.run(`const item = [...document.querySelectorAll('[aria-labelledby="recent-uploads-title"] li')]
    .find((li) => li.innerText.startsWith('Cancelled run') && /Cancelled/.test(li.querySelector('.MuiChip-root')?.textContent ?? ''));
    return item ? [...item.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Retry') ?? null : null;`), { timeout: 30_000 });
  await session.click(Object.values(retry)[0]);
  const { title, message } = await notice('Upload Completed');
  assert.equal(title, 'Upload Completed');
  // Its own files count as uploaded; the others arrived through the notice's Retry.
  assert.equal(message, `Successfully uploaded ${uploaded} files`);
  assert.ok(await bodyHas(`${total - uploaded} files already uploaded were skipped`), 'the notice names the files sent meanwhile');
  await closeNoticeAndCheckReset();
  assert.equal((await mediaEntries(REPO, CLOUD_STATE)).length, cloudBefore.length, 'entries created in the cloud');
});

step('uploads that the storage refuses end with the error notice listing them; Retry failed files sends exactly those', async (t) => {
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  const outputBefore = programOutput.length;
  await chooseFolderByDialog(trees.refused.root);
  await pickDrone('Kestrel A1', ['Kestrel A2', 'Kestrel A1']);
  const { title, message } = await notice();
  await waitFor('the failed files\' list', () => session.run('return !!document.querySelector(\'[aria-label="Files that could not be uploaded"] li\');'));
  await shot('error-notice');
  const refused = trees.refused.files.filter((f) => REFUSED_SIZES.includes(f.size));
  assert.equal(title, 'Upload Error');
  assert.equal(message, `${refused.length} of ${trees.refused.accepted.length} files could not be uploaded`);
  const lines = (await session.run(`return [...document.querySelectorAll('[aria-label="Files that could not be uploaded"] li')]
    .map((item) => ({ file: item.querySelector('.MuiListItemText-primary')?.textContent.trim(),
      cause: item.querySelector('.MuiListItemText-secondary')?.textContent.trim() }));`)).sort((a, b) => a.file.localeCompare(b.file));
  assert.deepEqual(lines, refused.map((f) => ({ file: path.basename(f.path), cause: 'Sending the file: the service refused it (error 503)' }))
    .sort((a, b) => a.file.localeCompare(b.file)), 'the failed files with their causes, in the pilot\'s words');
  // The same notice in Italian: the causes too, the native text only behind "Dettagli".
  await reloadIn('it', IT.dropTitle);
  const italian = await notice('Errore di Caricamento');
  assert.equal(italian.message, `${refused.length} di ${trees.refused.accepted.length} file non sono stati caricati`);
  await waitFor('the failed files\' list in Italian', () => session.run('return !!document.querySelector(\'[aria-label="File non caricati"] li\');'));
  const causes = await session.run(`return [...document.querySelectorAll('[aria-label="File non caricati"] li .MuiListItemText-secondary')]
    .map((item) => item.textContent.trim());`);
  assert.deepEqual(causes, refused.map(() => 'Invio del file: il servizio lo ha rifiutato (errore 503)'));
  assert.ok(!(await bodyHas('unexpected status code')), 'no native text in the Italian notice');
  await shot('failed-files-it');
  await reloadIn('en', EN.dropTitle);
  await notice('Upload Error');
  await shot('failed-files');
  // Each refused file is logged once, by name and step, once its attempts are spent.
  assert.equal(logged(outputBefore, 'ERR | '), refused.length, `the program's error lines:\n${programOutput.slice(outputBefore)}`);
  for (const file of refused) {
    assert.equal(logged(outputBefore, `ERR | Error uploading file: unexpected status code: 503 (file ${file.path}, step PUT`), 1,
      `the program's error lines:\n${programOutput.slice(outputBefore)}`);
  }
  const firstRun = await session.native('GetRun');
  // The storage takes them from now on (and holds no upload any more).
  await liftStorageSwitches(CLOUD_STATE, waitFor);
  await clickDialogButton('Upload Error', 'Retry failed files');
  const retried = await notice('Upload Completed');
  assert.equal(retried.message, `Successfully uploaded ${refused.length} files`);
  const retryRun = await session.native('GetRun');
  assert.notEqual(retryRun.id, firstRun.id, 'the retry is a run of its own');
  assert.equal(retryRun.total, refused.length, 'the retry took the failed files only');
  await closeNoticeAndCheckReset();
  // All ten arrived once, the two retried ones in the flight of their folder's other eight.
  const faults = compareUpload({
    entries: await mediaEntries(REPO, CLOUD_STATE), before: cloudBefore, tree: trees.refused, drone: DRONE.mavicA1, organization: ORG.alpha,
    abandoned: refused,
  });
  assert.deepEqual(faults, [], 'what arrived in the cloud');
  assert.equal(logged(outputBefore, 'ERR | '), refused.length, 'the retry logged errors');
  report(t, trees.refused);
});

step('a folder uploaded between two polls of the pages still shows its notice', async (t) => {
  trees.quick = writeTree(path.join(WORK, 'trees', 'Quick'), QUICK);
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  await chooseFolderByDialog(trees.quick.root);
  await pickDrone('Kestrel A1', ['Kestrel A2', 'Kestrel A1']);
  const { title, message } = await notice();
  await shot('quick-notice');
  assert.equal(title, 'Upload Completed');
  assert.equal(message, `Successfully uploaded ${trees.quick.accepted.length} files`);
  await closeNoticeAndCheckReset();
  const entries = await mediaEntries(REPO, CLOUD_STATE);
  const faults = compareUpload({ entries, before: cloudBefore, tree: trees.quick, drone: DRONE.mavicA1, organization: ORG.alpha });
  assert.deepEqual(faults, [], 'what arrived in the cloud');
  // How short the run was, for the report: the pages poll once a second.
  const seen = new Set(cloudBefore.map((e) => e.id));
  const fresh = entries.filter((e) => !seen.has(e.id));
  const span = Math.max(...fresh.map((e) => Date.parse(e.completedAt))) - Math.min(...fresh.map((e) => Date.parse(e.createdAt)));
  t.diagnostic(`${span} ms in the cloud from the first create to the last complete`);
});

step('a pilot with no organization uploads a folder: the requests carry none and the cloud files it under none', async (t) => {
  trees.own = writeTree(path.join(WORK, 'trees', 'Own flight'), QUICK);
  await openMenu(ORGANIZATION_BUTTON, 'menu-org');
  await session.run('window.__e2eBeforeNone = true;');
  await clickText('#menu-org [role="menuitem"]', 'None');
  await waitFor('the page to reload', async () => !(await session.run('return window.__e2eBeforeNone === true;')), { timeout: 30_000 });
  await waitSignedIn();
  assert.equal(await storage('currentOrganizationId'), null);
  cloudBefore = await mediaEntries(REPO, CLOUD_STATE);
  const outputBefore = programOutput.length;
  await dropPaths(DRAG_SOURCE, [trees.own.root]);
  // The drones of no organization: the pilot's own.
  await pickDrone('Hangar P1', ['Hangar P1']);
  const { title, message } = await notice();
  await shot('no-organization-notice');
  assert.equal(title, 'Upload Completed');
  assert.equal(message, `Successfully uploaded ${trees.own.accepted.length} files`);
  await closeNoticeAndCheckReset();
  const faults = compareUpload({
    entries: await mediaEntries(REPO, CLOUD_STATE), before: cloudBefore, tree: trees.own, drone: DRONE.hangarP1, organization: null,
  });
  assert.deepEqual(faults, [], 'what arrived in the cloud');
  assert.equal(logged(outputBefore, 'ERR | '), 0, `the program logged errors:\n${programOutput.slice(outputBefore)}`);
  // The journal filed the run under no organization: the same folder again sends nothing.
  await dropPaths(DRAG_SOURCE, [trees.own.root]);
  await pickDrone('Hangar P1', ['Hangar P1']);
  const again = await notice();
  assert.equal(again.message, `All ${trees.own.accepted.length} files were already uploaded.`);
  await closeNoticeAndCheckReset();
  report(t, trees.own);
  // Back to the organization the later steps expect.
  await openMenu(ORGANIZATION_BUTTON, 'menu-org');
  await session.run('window.__e2eBeforeAlpha = true;');
  await clickText('#menu-org [role="menuitem"]', 'Alpha Aerial');
  await waitFor('the page to reload', async () => !(await session.run('return window.__e2eBeforeAlpha === true;')), { timeout: 30_000 });
  await waitSignedIn();
  assert.equal(await storage('currentOrganizationId'), ORG.alpha);
});

step('a folder without images is not uploaded: the notice says why in the pilot\'s language', async () => {
  trees.noImages = writeTree(path.join(WORK, 'trees', 'Notes only'), { 'notes.txt': 100, 'sub/readme.md': 50 });
  await dropPaths(DRAG_SOURCE, [trees.noImages.root]);
  await pickDrone('Kestrel A1', ['Kestrel A2', 'Kestrel A1']);
  const { title, message } = await notice('Upload Not Started');
  assert.equal(message, 'The folder holds no images to upload.');
  await shot('not-started');
  await reloadIn('it', IT.dropTitle);
  const italian = await notice('Caricamento Non Avviato');
  assert.equal(italian.message, 'La cartella non contiene immagini da caricare.');
  await shot('not-started-it');
  await reloadIn('en', EN.dropTitle);
  assert.equal((await notice('Upload Not Started')).title, title);
  await closeNoticeAndCheckReset();
});

step('Italian chosen in the user menu replaces the texts and is stored', async () => {
  await openMenu(AVATAR_BUTTON, 'menu-user');
  await clickText('#menu-user [role="menuitem"]', 'Language');
  await menuOpened('language-menu');
  await clickText('#language-menu [role="menuitem"]', 'Italiano');
  await waitFor('the Italian texts', () => bodyHas(IT.dropTitle), { timeout: 30_000 });
  assert.equal(await storage('i18nextLng'), 'it');
  await shot('italian');
});

/** Logs out through the user menu and waits for the provider's login form: its session ended too. */
async function logoutToLoginForm() {
  const endBefore = loggedRequests(CLOUD_STATE, 'idp GET /realms/Kavlo/session/end');
  await session.run('window.__e2eBeforeLogout = true;');
  await openMenu(AVATAR_BUTTON, 'menu-user');
  await clickText('#menu-user [role="menuitem"]', 'Logout');
  await waitFor('the provider\'s login form', () => onLoginPage(), { timeout: 60_000 });
  assert.ok(loggedRequests(CLOUD_STATE, 'idp GET /realms/Kavlo/session/end') > endBefore, 'the provider\'s session was ended');
}

step('logout ends the provider\'s session too: its login form asks, and another pilot signs in', async () => {
  await logoutToLoginForm();
  await shot('login-after-logout');
  await signIn(SOLO);
  await waitFor('our pages with the other pilot', async () => (await onOurPages()) && (await avatarText()) === SOLO.initials,
    { timeout: 90_000 });
  assert.ok(!(await session.run('return window.__e2eBeforeLogout === true;')), 'the pages were loaded anew');
  await shot('other-pilot');
  // And back to the first pilot for the steps that follow.
  await logoutToLoginForm();
  await signIn();
  await waitSignedIn(IT.dropTitle);
});

step('after a restart the pages are Italian and reuse the stored organization without a reload', async () => {
  await stopProgram();
  await startProgram();
  // The program keeps no sign-in of its own between runs.
  await waitFor('the sign-in or our pages', async () => (await onLoginPage()) || (await onOurPages() && (await avatarText()) === PILOT.initials), { timeout: 90_000 });
  if (await onLoginPage()) await signIn();
  await waitSignedIn(IT.dropTitle);
  await session.run('window.__e2eSecondStart = true;');
  assert.equal(await storage('i18nextLng'), 'it');
  assert.equal(await storage('currentOrganizationId'), ORG.alpha);
  assert.equal(await session.run('return document.documentElement.lang;'), 'it');
  await holds('the page was reloaded', async () => (await navigationType()) === 'navigate' &&
    (await session.run('return window.__e2eSecondStart === true;')), { during: NO_RELOAD_WITHIN });
  // The menu marks the stored organization.
  await openMenu(ORGANIZATION_BUTTON, 'menu-org');
  const selected = await waitFor('the organization menu', () => session.run(
    'const s = document.querySelector(\'#menu-org [role="menuitem"].Mui-selected\'); return s ? s.textContent.trim() : null;'));
  assert.equal(selected, 'Alpha Aerial');
  await shot('second-start-italian');
  await stopProgram();
});

step('started while the local cloud is down, the window tells why and signs in once the cloud is back', async () => {
  const { execFile } = await import('node:child_process');
  const { promisify } = await import('node:util');
  const run = promisify(execFile);
  await run(path.join(REPO, 'cloud/down'), ['--state', CLOUD_STATE]);
  await startProgram();
  // The stored language is Italian by now.
  await waitFor('the retry message', () => bodyHas('Impossibile raggiungere il servizio di accesso'), { timeout: 60_000 });
  await shot('sign-in-service-unreachable');
  await run(path.join(REPO, 'cloud/up'), ['--state', CLOUD_STATE]);
  // The provider may still know the pilot from before (its sessions survive a restart).
  await waitFor('the sign-in or our pages', async () => (await onLoginPage()) || (await onOurPages() && (await avatarText()) === PILOT.initials), { timeout: 120_000 });
  if (await onLoginPage()) await signIn();
  await waitSignedIn(IT.dropTitle);
  await stopProgram();
});
