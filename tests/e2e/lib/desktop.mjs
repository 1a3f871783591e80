// The native side of the window under the virtual display: the folder dialog and drops through
// xdotool, screenshots of the whole screen, and a check that a loopback port is free.
import { execFile, spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import net from 'node:net';
import { promisify } from 'node:util';
import { sleep, waitFor } from './webdriver.mjs';

const exec = promisify(execFile);

function xdotool(...args) {
  return exec('xdotool', args, { timeout: 60_000 });
}

/** Answers the program's folder dialog with path: location bar, the path, no completion, Return. */
export async function pickFolder(path, beforeReturn = async () => {}) {
  // Waits until the dialog is shown and has the keyboard focus.
  await xdotool('search', '--sync', '--onlyvisible', '--name', '^Select a folder$', 'windowfocus', '--sync', 'key', 'ctrl+l');
  // Key strokes need a moment to land in the location bar; there is no state to poll for it.
  await sleep(300);
  await xdotool('type', '--delay', '40', path);
  await sleep(300);
  // Inline completion may have appended a sub-folder's name.
  await xdotool('key', 'Delete');
  await sleep(200);
  await beforeReturn();
  await xdotool('key', 'Return');
  await waitFor('the folder dialog to close', async () => {
    try {
      await exec('xdotool', ['search', '--onlyvisible', '--name', '^Select a folder$'], { timeout: 10_000 });
      return false;
    } catch {
      return true;
    }
  }, { timeout: 30_000 });
}

/** Drags paths from a small drag-source window onto the point x,y of the program's window. */
export async function dropPaths(dragSource, paths, { x = 600, y = 400 } = {}) {
  const source = spawn(dragSource, paths, { stdio: 'ignore' });
  try {
    await xdotool('search', '--sync', '--onlyvisible', '--name', '^drag source$');
    // The source sits at 1100,20 with a size of 150x150; the drag starts in its middle.
    const steps = [
      ['mousemove', '1175', '95'], ['mousedown', '1'], ['mousemove', '1150', '100'], ['mousemove', '1000', '200'],
      ['mousemove', '800', '300'], ['mousemove', String(x + 50), String(y)], ['mousemove', String(x), String(y)],
    ];
    for (const step of steps) {
      await xdotool(...step);
      // GTK needs motion events spread over time to start and follow a drag.
      await sleep(250);
    }
    await xdotool('mouseup', '1');
  } finally {
    await sleep(500);
    source.kill('SIGTERM');
  }
}

/**
 * Asks the visible windows named name that take the close message to close, as a window manager's
 * close button would (the close-window helper sends it; the virtual display has no window manager).
 */
export async function closeWindow(helper, name) {
  const { stdout } = await xdotool('search', '--onlyvisible', '--name', `^${name}$`);
  let asked = 0;
  for (const window of stdout.split('\n').filter(Boolean)) {
    // Exit status 3: not a window that takes the close message (GTK names some of its helpers alike).
    asked += await exec(helper, [window], { timeout: 10_000 }).then(() => 1, (error) => {
      if (error.code === 3) return 0;
      throw error;
    });
  }
  if (asked === 0) throw new Error(`no visible window named ${name} takes the close message`);
}

/** The whole virtual screen as a PNG file (native dialogs included). */
export async function screenShot(file) {
  await exec('import', ['-window', 'root', file], { timeout: 60_000 });
}

export function portInUse(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

/** The ids of the processes below ancestor (children, their children, …) that run the executable binary. */
export function processesOf(ancestor, binary) {
  const executable = realpathSync(binary);
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The parent's id is the second field after the command name, which may hold blanks and parentheses.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const below = (pid) => {
    for (let parent = parents.get(pid); parent; parent = parents.get(parent)) if (parent === ancestor) return true;
    return false;
  };
  return [...parents.keys()].filter((pid) => {
    try {
      return below(pid) && readlinkSync(`/proc/${pid}/exe`) === executable;
    } catch {
      return false;
    }
  });
}
