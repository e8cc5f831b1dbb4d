// Driving the real desktop executable in end-to-end tests: an X server of its own (Xvfb), the program
// started directly or through WebKitWebDriver (W3C WebDriver over fetch), temporary XDG folders, and
// small X11 helpers (window lookup, geometry, size hints, closing the way a window manager does).
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { repoRoot } from '../support/process';

const run = promisify(execFile);

export const desktopBuildDir = path.join(repoRoot, 'build/desktop');
/** The program as users get it. */
export const appBinary = path.join(desktopBuildDir, 'vyk-rora-zorivad');
/** The test build: the same program with WebKit automation allowed. */
export const automationBinary = path.join(desktopBuildDir, 'vyk-rora-zorivad-automation');
const wmDeleteBinary = path.join(desktopBuildDir, 'vyk-send-wm-delete');
const windowShotBinary = path.join(desktopBuildDir, 'vyk-window-shot');
const blankBandsBinary = path.join(desktopBuildDir, 'vyk-blank-bands');
const windowColoursBinary = path.join(desktopBuildDir, 'vyk-window-colours');

export const windowTitle = 'VYK Rora Zorivad';
export const appIdentifier = 'com.empresa.vykchat';

// Programs still running when the test process ends are stopped too.
const running = new Set<ChildProcess>();
process.once('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

function track(child: ChildProcess): ChildProcess {
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

function exitOf(child: ChildProcess): Promise<number | null> {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve(child.exitCode);
    else child.once('exit', (code) => resolve(code));
  });
}

async function stopChild(child: ChildProcess, graceMs = 5_000): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = exitOf(child);
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  await exited;
  clearTimeout(timer);
}

/** Polls `probe` until it returns a value other than undefined, or fails after `timeoutMs`. */
export async function waitFor<T>(
  what: string,
  probe: () => Promise<T | undefined> | T | undefined,
  timeoutMs = 20_000,
  intervalMs = 100,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let lastError: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${String(lastError)}` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

// ---------------------------------------------------------------------------------------------------
// Processes

export interface ProcessEntry {
  pid: number;
  /** The kernel's name of the process (its file name, cut to 15 characters). */
  name: string;
}

/** The processes started by `pid`, by their children and so on, as /proc shows them now. */
export async function descendantsOf(pid: number): Promise<ProcessEntry[]> {
  const parents = new Map<number, ProcessEntry[]>();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat: string;
    try {
      stat = await readFile(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    parents.set(parent, [...(parents.get(parent) ?? []), { pid: Number(entry), name }]);
  }
  const found: ProcessEntry[] = [];
  const visit = (parent: number) => {
    for (const child of parents.get(parent) ?? []) {
      found.push(child);
      visit(child.pid);
    }
  };
  visit(pid);
  return found;
}

/** The web engine's web processes of a running program: the processes behind its pages. */
export async function webProcessesOf(programPid: number): Promise<number[]> {
  return (await descendantsOf(programPid)).filter((entry) => entry.name.startsWith('WebKitWebProces')).map((entry) => entry.pid);
}

// ---------------------------------------------------------------------------------------------------
// X server

export interface XDisplay {
  /** The DISPLAY value, e.g. ":12". */
  name: string;
  stop(): Promise<void>;
}

/** Starts Xvfb on a free display number (chosen by the server itself) with a 1920x1080 screen. */
export async function startXvfb(): Promise<XDisplay> {
  const child = track(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    }),
  );
  let stderr = '';
  child.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const display = await new Promise<string>((resolve, reject) => {
    let written = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start in time\n${stderr}`)), 15_000);
    (child.stdio[3] as NodeJS.ReadableStream).on('data', (chunk: Buffer) => {
      written += chunk.toString();
      const match = /^(\d+)\n/.exec(written);
      if (match) {
        clearTimeout(timer);
        resolve(`:${match[1]}`);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with code ${code}\n${stderr}`));
    });
  });
  return { name: display, stop: () => stopChild(child) };
}

// ---------------------------------------------------------------------------------------------------
// Per-test folders and environment

export interface TestHome {
  /** $XDG_CONFIG_HOME (the roaming data folder: the token file). */
  configHome: string;
  /** $XDG_DATA_HOME (the local data folder: the web view's data). */
  dataHome: string;
  root: string;
  /** The environment for the program: DISPLAY and the two XDG folders, plus `extra`. */
  env(display: XDisplay, extra?: Record<string, string>): NodeJS.ProcessEnv;
  remove(): Promise<void>;
}

export async function makeTestHome(): Promise<TestHome> {
  const root = await mkdtemp(path.join(os.tmpdir(), 'vyk-desktop-e2e-'));
  const configHome = path.join(root, 'config');
  const dataHome = path.join(root, 'data');
  return {
    root,
    configHome,
    dataHome,
    env: (display, extra = {}) => ({
      ...process.env,
      DISPLAY: display.name,
      XDG_CONFIG_HOME: configHome,
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: path.join(root, 'cache'),
      XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR ?? root,
      ...extra,
    }),
    // The web engine's helper processes may still be writing caches for a moment after the program ends.
    remove: () => rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }),
  };
}

// ---------------------------------------------------------------------------------------------------
// The program started directly

export interface DirectApp {
  child: ChildProcess;
  pid: number;
  /** Resolves with the exit code (null when ended by a signal). */
  exited: Promise<number | null>;
  output(): string;
  /** The id of the program's visible window titled "VYK Rora Zorivad". */
  waitForWindow(timeoutMs?: number): Promise<string>;
  kill(): Promise<void>;
}

/** Starts a build of the program directly (no WebDriver). */
export function startApp(
  display: XDisplay,
  home: TestHome,
  options: { binary?: string; env?: Record<string, string>; args?: string[] } = {},
): DirectApp {
  const child = track(
    spawn(options.binary ?? appBinary, options.args ?? [], {
      env: home.env(display, options.env),
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  );
  let stdout = '';
  let stderr = '';
  child.stdout!.on('data', (chunk: Buffer) => (stdout += chunk.toString()));
  child.stderr!.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = exitOf(child);
  return {
    child,
    pid: child.pid!,
    exited,
    output: () => `--- stdout ---\n${stdout}\n--- stderr ---\n${stderr}`,
    waitForWindow: (timeoutMs = 30_000) =>
      waitFor(
        'the program window',
        async () => {
          if (child.exitCode !== null) throw new Error(`the program exited with ${child.exitCode}`);
          return (await findWindows(display, child.pid!))[0];
        },
        timeoutMs,
      ),
    kill: () => stopChild(child),
  };
}

// ---------------------------------------------------------------------------------------------------
// X11 helpers

async function x11(display: XDisplay, command: string, args: string[]): Promise<string> {
  const { stdout } = await run(command, args, { env: { ...process.env, DISPLAY: display.name } });
  return stdout;
}

/** Visible windows titled exactly "VYK Rora Zorivad" (of one process when `pid` is given). */
export async function findWindows(display: XDisplay, pid?: number): Promise<string[]> {
  const args = ['search', '--all', '--onlyvisible'];
  if (pid !== undefined) args.push('--pid', String(pid));
  args.push('--name', `^${windowTitle}$`);
  try {
    return (await x11(display, 'xdotool', args)).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function windowName(display: XDisplay, windowId: string): Promise<string> {
  return (await x11(display, 'xdotool', ['getwindowname', windowId])).replace(/\n$/, '');
}

/** Inner size of a window as the X server has it. */
export async function windowSize(display: XDisplay, windowId: string): Promise<{ width: number; height: number }> {
  const info = await x11(display, 'xwininfo', ['-id', windowId]);
  return {
    width: Number(/Width:\s+(\d+)/.exec(info)![1]),
    height: Number(/Height:\s+(\d+)/.exec(info)![1]),
  };
}

/** A window property as xprop prints it (for instance WM_NORMAL_HINTS). */
export async function windowProperty(display: XDisplay, windowId: string, property: string): Promise<string> {
  return x11(display, 'xprop', ['-id', windowId, property]);
}

/** Width and height of the first image of the window's icon (_NET_WM_ICON), or undefined. */
export async function windowIconSize(
  display: XDisplay,
  windowId: string,
): Promise<{ width: number; height: number } | undefined> {
  const text = await x11(display, 'xprop', ['-id', windowId, '-notype', '-f', '_NET_WM_ICON', '32c', ' = $0, $1\n', '_NET_WM_ICON']);
  const match = /= (\d+), (\d+)/.exec(text);
  return match ? { width: Number(match[1]), height: Number(match[2]) } : undefined;
}

/**
 * The real pointer (XTest through xdotool) inside a window; coordinates are relative to the window's
 * top-left corner. A drag is press, moves in small steps, release; tests wait on the page between the
 * steps (say, for "dragstart") because the web engine starts a drag asynchronously.
 */
export function pointer(display: XDisplay, windowId: string) {
  let at = { x: 0, y: 0 };
  const xdotool = (args: string[]) => x11(display, 'xdotool', args);
  return {
    async moveTo(x: number, y: number, steps = 1): Promise<void> {
      const args: string[] = [];
      for (let i = 1; i <= steps; i += 1) {
        const stepX = Math.round(at.x + ((x - at.x) * i) / steps);
        const stepY = Math.round(at.y + ((y - at.y) * i) / steps);
        args.push('mousemove', '--window', windowId, String(stepX), String(stepY));
        if (i < steps) args.push('sleep', '0.02');
      }
      await xdotool(args);
      at = { x, y };
    },
    down: (button = 1) => xdotool(['mousedown', String(button)]).then(() => undefined),
    up: (button = 1) => xdotool(['mouseup', String(button)]).then(() => undefined),
    /** Turns the wheel by `clicks` notches (negative: up), `delayMs` apart, where the pointer is. */
    wheel: (clicks: number, delayMs = 15) =>
      xdotool(['click', '--repeat', String(Math.abs(clicks)), '--delay', String(delayMs), clicks < 0 ? '4' : '5']).then(() => undefined),
  };
}

/** Saves what the window shows as a PNG file, read from the X server (it needs no page in the window). */
export async function saveWindowPicture(display: XDisplay, windowId: string, file: string): Promise<void> {
  await x11(display, windowShotBinary, [windowId, file]);
}

/**
 * Reads one-pixel columns of the window at `columns` (window coordinates), from `top` down `height`
 * px, for `ms`, and resolves with, for each reading, the tallest band in which every column holds only
 * `colour` ("RRGGBB"), in px: what the screen showed.
 */
export async function blankBands(
  display: XDisplay,
  windowId: string,
  colour: string,
  band: { top: number; height: number; columns: number[] },
  ms: number,
): Promise<number[]> {
  const where = [band.top, band.height].map((n) => String(Math.round(n)));
  const out = await x11(display, blankBandsBinary, [windowId, colour, ...where, String(ms), ...band.columns.map((x) => String(Math.round(x)))]);
  return (JSON.parse(out) as { bands: number[] }).bands;
}

/** The colours a window showed, as `windowColours` reads them ("RRGGBB" keys, lower case). */
export interface WindowColours {
  readings: number;
  /** Readings in which every pixel read had one colour (an empty frame), by that colour. */
  plain: Record<string, number>;
  /** The last reading's pixels by colour. */
  colours: Record<string, number>;
  /** The columns of the last reading that hold anything besides its most common colour. */
  inked: number[];
}

/**
 * Reads whole-height one-pixel columns of the window at `columns` (window coordinates) over and over
 * for `ms` (at least once): what the screen showed, frame after frame.
 */
export async function windowColours(display: XDisplay, windowId: string, columns: number[], ms: number): Promise<WindowColours> {
  const out = await x11(display, windowColoursBinary, [windowId, String(ms), ...columns.map((x) => String(Math.round(x)))]);
  return JSON.parse(out) as WindowColours;
}

/** Asks the window to close the way a window manager does (WM_PROTOCOLS / WM_DELETE_WINDOW). */
export async function sendWmDelete(display: XDisplay, windowId: string): Promise<void> {
  await x11(display, wmDeleteBinary, [windowId]);
}

// ---------------------------------------------------------------------------------------------------
// WebDriver

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {
  constructor(
    readonly status: number,
    readonly error: string,
    message: string,
  ) {
    super(`WebDriver ${status} ${error}: ${message}`);
  }
}

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A page call's outcome: the answer, or the error value the promise rejected with. */
export type InvokeResult = { ok: true; value: unknown } | { ok: false; error: unknown };

/** A WebDriver session on the program's own window (the automation build). */
export class DesktopSession {
  constructor(
    private readonly base: string,
    readonly id: string,
    private readonly driver: ChildProcess,
    private readonly driverOutput: () => string,
    private readonly binary: string,
  ) {}

  private async command<T>(method: string, route: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.base}/session/${this.id}${route}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const payload = (await response.json()) as { value: T & { error?: string; message?: string } };
    if (!response.ok) {
      throw new WebDriverError(response.status, payload.value?.error ?? '', payload.value?.message ?? '');
    }
    return payload.value as T;
  }

  navigate(url: string): Promise<void> {
    return this.command('POST', '/url', { url });
  }
  url(): Promise<string> {
    return this.command('GET', '/url');
  }
  title(): Promise<string> {
    return this.command('GET', '/title');
  }
  refresh(): Promise<void> {
    return this.command('POST', '/refresh', {});
  }

  /** Runs a function body in the page and returns its result (`arguments` holds `args`). */
  execute<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.command('POST', '/execute/sync', { script, args });
  }

  /** Runs a function body whose last argument is the callback that returns the result. */
  executeAsync<T = unknown>(script: string, ...args: unknown[]): Promise<T> {
    return this.command('POST', '/execute/async', { script, args });
  }

  /** Calls a command through the page's bridge entry and reports how its promise settled. */
  invoke(command: string, args?: Record<string, unknown>): Promise<InvokeResult> {
    return this.executeAsync<InvokeResult>(
      `const [command, args, done] = arguments;
       window.__vykBridge.invoke(command, args === null ? undefined : args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: typeof error === 'string' ? error : String(error) }));`,
      command,
      args ?? null,
    );
  }

  setScriptTimeout(ms: number): Promise<void> {
    return this.command('POST', '/timeouts', { script: ms });
  }

  /** Element ids (W3C element references) of the elements matching a CSS selector. */
  async findElements(selector: string): Promise<string[]> {
    const found = await this.command<Record<string, string>[]>('POST', '/elements', {
      using: 'css selector',
      value: selector,
    });
    return found.map((element) => Object.values(element)[0]);
  }
  click(elementId: string): Promise<void> {
    return this.command('POST', `/element/${elementId}/click`, {});
  }
  elementText(elementId: string): Promise<string> {
    return this.command('GET', `/element/${elementId}/text`);
  }
  sendKeys(elementId: string, text: string): Promise<void> {
    return this.command('POST', `/element/${elementId}/value`, { text });
  }

  /** W3C actions (pointer and key input sources), then releases what they left pressed. */
  async performActions(actions: unknown[]): Promise<void> {
    await this.command('POST', '/actions', { actions });
    await this.command('DELETE', '/actions');
  }

  /** A PNG screenshot of the page. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.command<string>('GET', '/screenshot'), 'base64');
  }

  windowRect(): Promise<WindowRect> {
    return this.command('GET', '/window/rect');
  }
  setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return this.command('POST', '/window/rect', rect);
  }

  /** Closes the program's window (the program then exits by itself). */
  closeWindow(): Promise<unknown> {
    return this.command('DELETE', '/window');
  }

  /** Ends the session and stops WebKitWebDriver (and with it any program still running). */
  async close(): Promise<void> {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' });
    } catch {
      // the driver may already be gone
    }
    await stopChild(this.driver);
  }

  output(): string {
    return this.driverOutput();
  }

  /** The process id of the program that WebKitWebDriver started. */
  async programPid(): Promise<number> {
    const programName = path.basename(this.binary).slice(0, 15);
    const program = (await descendantsOf(this.driver.pid!)).find((entry) => entry.name === programName);
    if (!program) throw new Error('the program is not running under WebKitWebDriver');
    return program.pid;
  }
}

/**
 * Starts WebKitWebDriver on a free loopback port with the automation build as its browser, and opens
 * a session on the program's window. The program inherits the driver's environment: DISPLAY and the
 * test's XDG folders, plus `env`.
 */
export async function startSession(
  display: XDisplay,
  home: TestHome,
  options: { env?: Record<string, string>; binary?: string } = {},
): Promise<DesktopSession> {
  const binary = options.binary ?? automationBinary;
  if (!existsSync(binary)) throw new Error(`${binary} is missing: build the desktop client first`);
  const port = await freePort();
  const driver = track(
    spawn('WebKitWebDriver', [`--host=127.0.0.1`, `--port=${port}`], {
      env: home.env(display, options.env),
      stdio: ['ignore', 'pipe', 'pipe'],
    }),
  );
  let log = '';
  driver.stdout!.on('data', (chunk: Buffer) => (log += chunk.toString()));
  driver.stderr!.on('data', (chunk: Buffer) => (log += chunk.toString()));
  const output = () => `--- WebKitWebDriver ---\n${log}`;
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(
      'WebKitWebDriver',
      async () => {
        if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited\n${output()}`);
        const response = await fetch(`${base}/status`);
        const status = (await response.json()) as { value: { ready: boolean } };
        return status.value.ready ? true : undefined;
      },
      15_000,
    );
    const response = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
      }),
      signal: AbortSignal.timeout(60_000),
    });
    const payload = (await response.json()) as { value: { sessionId?: string; message?: string } };
    if (!response.ok || !payload.value.sessionId) {
      throw new Error(`no WebDriver session: ${payload.value.message ?? response.status}\n${output()}`);
    }
    const session = new DesktopSession(base, payload.value.sessionId, driver, output, binary);
    // The page is loaded by the program itself; wait until its document is complete.
    await waitFor('the start page', async () =>
      (await session.execute<string>('return document.readyState')) === 'complete' ? true : undefined,
    );
    return session;
  } catch (error) {
    await stopChild(driver);
    throw error;
  }
}
