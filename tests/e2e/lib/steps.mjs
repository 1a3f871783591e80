// What the end-to-end scenarios share: their environment, the pilot, the steps with their
// screenshots, and the checks and sign-in on the pages.
import { test } from 'node:test';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from './webdriver.mjs';
import { screenShot } from './desktop.mjs';

export const PILOT = { email: 'pilot@example.test', password: 'pilot-password', initials: 'TP' };
/** A second pilot of the local cloud, in another organization. */
export const SOLO = { email: 'solo@example.test', password: 'solo-password', initials: 'SP' };

/** A reader of the variables the runner script sets; a missing one names that script. */
export function runnerEnv(runner) {
  return (name) => {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: start the test with ${runner}`);
    return value;
  };
}

/**
 * Steps of one scenario, each skipped once an earlier one failed, and numbered screenshots in
 * output: shot() of the page, screen() of the whole virtual screen. currentSession() gives the
 * WebDriver session of the moment (or none).
 */
export function scenario({ output, timeout, currentSession }) {
  let shots = 0;
  let failedStep = null;
  const nextFile = (name) => {
    shots += 1;
    return path.join(output, `${String(shots).padStart(2, '0')}-${name}.png`);
  };

  async function shot(name) {
    const file = nextFile(name);
    const session = currentSession();
    if (session) writeFileSync(file, await session.screenshot());
    return file;
  }

  async function screen(name) {
    const file = nextFile(`${name}-screen`);
    await screenShot(file);
    return file;
  }

  function step(name, fn) {
    test(name, { timeout }, async (t) => {
      if (failedStep) {
        t.skip(`skipped: the step "${failedStep}" failed`);
        return;
      }
      try {
        await fn(t);
      } catch (error) {
        failedStep = name;
        await screen(`FAILED-${name.replace(/[^a-z0-9]+/gi, '-').slice(0, 40)}`).catch(() => {});
        if (currentSession()) await shot('FAILED-page').catch(() => {});
        throw error;
      }
    });
  }

  return { shot, screen, step };
}

/** Whether the page shows the words anywhere in its text. */
export const bodyHas = (session, words) =>
  session.run('return document.body ? document.body.innerText.includes(arguments[0]) : false;', words);

/** Whether the identity provider's login form is shown. */
export const onLoginPage = async (session) => (await session.url()).includes('/interaction/')
  && session.run('return !!document.querySelector("#email") && !!document.querySelector("#password");');

/**
 * The reason on the callback server's page for a failed sign-in, or null when another page is shown.
 * The pages start a sign-in at the address App.GetSignInURL gives (the server's root with this run's
 * ticket); a refusal there or a failed callback ends on that page instead of the provider's or ours.
 */
export const signInFailure = (session) => session.run(`const reason = document.querySelector('main#sign-in-failed pre');
  return reason ? reason.textContent : null;`);

/**
 * Signs the pilot (or another user) in on the provider's form and allows the consent page (shown
 * once per grant) until backHome() says the program's pages are shown again. shot() gets the login page.
 */
export async function signIn(session, { backHome, shot, timeout = 90_000, user = PILOT }) {
  const shown = await waitFor('the identity provider\'s login page', async () =>
    (await onLoginPage(session)) || (await signInFailure(session)), { timeout });
  if (typeof shown === 'string') throw new Error(`the sign-in failed before the login page: ${shown}`);
  await shot('login-page');
  await session.type(await session.find('#email'), user.email);
  await session.type(await session.find('#password'), user.password);
  await session.click(await session.find('#login'));
  await allowConsent(session, { backHome });
}

/**
 * Allows the provider's consent page when it is shown (once per grant: sign-out revokes the refresh
 * token and with it the grant) until backHome() says the program's pages are shown again.
 */
export async function allowConsent(session, { backHome, timeout = 60_000 }) {
  let allowed = false;
  const ended = await waitFor('the consent page or the program\'s pages', async () => {
    if (await backHome()) return true;
    const failure = await signInFailure(session);
    if (failure) return { failure };
    if (!allowed && (await session.run('return !!document.querySelector("#allow");'))) {
      allowed = true;
      await session.click(await session.find('#allow'));
    }
    return false;
  }, { timeout });
  if (ended.failure) throw new Error(`the sign-in failed: ${ended.failure}`);
}
