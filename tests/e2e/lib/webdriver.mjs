// A small client of the W3C WebDriver protocol, enough to drive the program's web view through
// WebKitWebDriver: sessions, navigation, elements, scripts and screenshots.
import { spawn } from 'node:child_process';
import net from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Polls fn until it returns a truthy value; throws with the last value and error after the deadline. */
export async function waitFor(what, fn, { timeout = 60_000, interval = 250 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  let lastError;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      const detail = lastError ? `; last error: ${lastError.message}` : `; last value: ${JSON.stringify(last)}`;
      throw new Error(`timed out after ${timeout / 1000} s waiting for ${what}${detail}`);
    }
    await sleep(interval);
  }
}

/**
 * Proves a negative as far as a test can: fn stays truthy, polled for `during` ms; throws at the first
 * falsy value. Only for what would follow an event the test has already waited for.
 */
export async function holds(what, fn, { during, interval = 100 }) {
  const deadline = Date.now() + during;
  for (;;) {
    if (!(await fn())) throw new Error(what);
    if (Date.now() > deadline) return;
    await sleep(interval);
  }
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Starts WebKitWebDriver on a free loopback port with the given environment (inherited by the program). */
export async function startDriver({ env, log }) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (data) => log?.(`driver: ${data}`));
  child.stderr.on('data', (data) => log?.(`driver: ${data}`));
  const base = `http://127.0.0.1:${port}`;
  await waitFor('WebKitWebDriver to answer', async () => {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    const response = await fetch(`${base}/status`);
    return response.ok;
  }, { timeout: 30_000 });
  return {
    base,
    pid: child.pid,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await waitFor('WebKitWebDriver to stop', () => child.exitCode !== null || child.signalCode !== null, { timeout: 10_000 })
        .catch(() => child.kill('SIGKILL'));
    },
  };
}

async function call(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(120_000),
  });
  const text = await response.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${path}: ${response.status} ${text.slice(0, 300)}`);
  }
  if (!response.ok) {
    const { error, message } = json.value ?? {};
    throw new Error(`${method} ${path}: ${error ?? response.status}: ${message ?? text.slice(0, 300)}`);
  }
  return json.value;
}

export class Session {
  static async start(driver, binary, args) {
    const value = await call(driver.base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(driver.base, value.sessionId);
  }

  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.cmd('GET', '/url');
  }

  /** Runs a function body in the page; arguments arrive as `arguments`. */
  run(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /** Runs an async function body; it settles through the last argument, the callback. */
  runAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  /** Calls a method of the page runtime's App and returns its answer. */
  native(method, ...args) {
    return this.runAsync(`const done = arguments[arguments.length - 1];
      window.zovarez.app.App[arguments[0]](...arguments[1]).then((v) => done({ ok: v }), (e) => done({ error: String(e) }));`,
    method, args).then((answer) => {
      if (answer && 'error' in answer) throw new Error(`${method}: ${answer.error}`);
      return answer.ok;
    });
  }

  async find(css) {
    const value = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }

  /** The first element matching css whose visible text is exactly text, or null. */
  async findByText(css, text) {
    const value = await this.run(`const [css, text] = arguments;
      return [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text) ?? null;`, css, text);
    return value ? value[ELEMENT] : null;
  }

  click(element) {
    return this.cmd('POST', `/element/${element}/click`, {});
  }

  type(element, text) {
    return this.cmd('POST', `/element/${element}/value`, { text });
  }

  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  async end() {
    await this.cmd('DELETE', '');
  }
}
