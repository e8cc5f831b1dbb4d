// Pages of Debian's chromium driven over the DevTools protocol alone, for figures measured inside the
// page. A page that playwright drives has the protocol's network recorder on: it copies and decodes
// every answer's body on the page's own thread, to keep it for the developer tools. For a list of
// 2,000 conversations that is about 10 ms after each load, which a user's page never spends. These
// pages enable only what the measuring needs (page events, script evaluation, the bridge's binding,
// input and chromium's own counters) and nothing that watches the network.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import type { Readable, Writable } from 'node:stream';
import { blankPagePath, bridgeScript, chromiumArgs, chromiumPath, clientStorage, HostStandIn } from '../../e2e/support/browser';

type Message = { id?: number; method?: string; params?: any; result?: any; error?: { message: string }; sessionId?: string };

/** One protocol connection to a chromium of its own, over the pipe that --remote-debugging-pipe opens. */
class Connection {
  private nextId = 0;
  private readonly pending = new Map<number, { resolve: (value: any) => void; reject: (error: Error) => void; method: string }>();
  private readonly listeners = new Map<string, Set<(params: any) => void>>();
  private buffered = '';

  constructor(private readonly toBrowser: Writable, fromBrowser: Readable) {
    // A write after chromium has gone fails the calls that wait (failAll), not the program.
    toBrowser.on('error', () => undefined);
    fromBrowser.setEncoding('utf8');
    fromBrowser.on('data', (chunk: string) => {
      this.buffered += chunk;
      let end: number;
      while ((end = this.buffered.indexOf('\0')) >= 0) {
        const text = this.buffered.slice(0, end);
        this.buffered = this.buffered.slice(end + 1);
        this.dispatch(JSON.parse(text) as Message);
      }
    });
  }

  private dispatch(message: Message): void {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiting) return;
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
      return;
    }
    const key = `${message.sessionId ?? ''}:${message.method}`;
    for (const listener of this.listeners.get(key) ?? []) listener(message.params);
  }

  send(method: string, params: object = {}, sessionId?: string): Promise<any> {
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });
  }

  on(sessionId: string, method: string, listener: (params: any) => void): () => void {
    const key = `${sessionId}:${method}`;
    if (!this.listeners.has(key)) this.listeners.set(key, new Set());
    this.listeners.get(key)!.add(listener);
    return () => this.listeners.get(key)!.delete(listener);
  }

  failAll(error: Error): void {
    for (const waiting of this.pending.values()) waiting.reject(error);
    this.pending.clear();
  }
}

export interface BareBrowser {
  /** A page in a browser context of its own (storage apart from every other page's). */
  newPage(viewport?: { width: number; height: number }): Promise<BarePage>;
  close(): Promise<void>;
}

// Beside the tests' arguments: a page that is not in front must keep its frames and timers running,
// as every page of the benchmark is measured while the others stay open.
const extraArgs = [
  '--remote-debugging-pipe',
  '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows',
  '--disable-renderer-backgrounding',
];

/**
 * Chromium, headless unless `display` names an X display to show its windows on (each page a window
 * at the screen's top left corner, large enough for a page of 1200×800 below the browser's bars).
 */
export async function launchBareBrowser(options: { display?: string } = {}): Promise<BareBrowser> {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'vyk-bench-chromium-'));
  const args = [...chromiumArgs, ...extraArgs, `--user-data-dir=${profile}`, 'about:blank'];
  const onScreen = options.display !== undefined;
  const child: ChildProcess = spawn(chromiumPath, onScreen ? [...args.filter((arg) => arg !== '--headless'), '--window-position=0,0', '--window-size=1280,1000'] : args, {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
    env: onScreen ? { ...process.env, DISPLAY: options.display } : process.env,
  });
  let output = '';
  child.stderr!.on('data', (chunk: Buffer) => (output = (output + chunk.toString()).slice(-4000)));
  const connection = new Connection(child.stdio[3] as Writable, child.stdio[4] as Readable);
  child.once('error', (error) => connection.failAll(error));
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  void exited.then(() => connection.failAll(new Error(`chromium exited: ${output}`)));
  try {
    await connection.send('Browser.getVersion');
  } catch (error) {
    child.kill('SIGKILL');
    await rm(profile, { recursive: true, force: true, maxRetries: 5 });
    throw error;
  }
  return {
    newPage: async (viewport = { width: 1200, height: 800 }) => {
      const { browserContextId } = await connection.send('Target.createBrowserContext', { disposeOnDetach: true });
      const { targetId } = await connection.send('Target.createTarget', { url: 'about:blank', browserContextId });
      const { sessionId } = await connection.send('Target.attachToTarget', { targetId, flatten: true });
      const page = new BarePage(connection, sessionId);
      await page.init(viewport);
      return page;
    },
    close: async () => {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
      await rm(profile, { recursive: true, force: true, maxRetries: 5 });
    },
  };
}

/** The entry that the bridge script relays to: each call goes to the test's side and back. */
const hostRelayScript = `
(() => {
  const send = window.__vykHostSend;
  const waiting = new Map();
  let next = 0;
  window.__vykHostReply = (id, reply) => {
    waiting.get(id)?.(reply);
    waiting.delete(id);
  };
  window.__vykHostStandIn = (command, args) =>
    new Promise((resolve) => {
      const id = ++next;
      waiting.set(id, resolve);
      send(JSON.stringify({ id, command, args }));
    });
})();
`;

// The page's side of waitForFunction: `check` is called with `value` until it gives a truthy value.
const pollSource = `(check, value, timeout, polling) =>
  new Promise((resolve, reject) => {
    const deadline = performance.now() + timeout;
    const poll = () => {
      let found;
      try {
        found = check(value);
      } catch (error) {
        reject(error);
        return;
      }
      if (found) resolve(found);
      else if (performance.now() > deadline) reject(new Error('timed out after ' + timeout + ' ms'));
      else setTimeout(poll, polling);
    };
    poll();
  })`;

export class BarePage {
  readonly host = new HostStandIn();

  constructor(
    private readonly connection: Connection,
    private readonly sessionId: string,
  ) {}

  private send(method: string, params: object = {}): Promise<any> {
    return this.connection.send(method, params, this.sessionId);
  }

  async init(viewport: { width: number; height: number }): Promise<void> {
    await Promise.all([
      this.send('Page.enable'),
      this.send('Runtime.enable'),
      this.send('Performance.enable'),
      this.send('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 1, mobile: false }),
      this.send('Emulation.setFocusEmulationEnabled', { enabled: true }),
      this.send('Runtime.addBinding', { name: '__vykHostSend' }),
    ]);
    this.connection.on(this.sessionId, 'Runtime.bindingCalled', (event: { name: string; payload: string; executionContextId: number }) => {
      if (event.name !== '__vykHostSend') return;
      const { id, command, args } = JSON.parse(event.payload) as { id: number; command: string; args?: Record<string, unknown> };
      const reply = this.host.answer(command, args ?? {});
      void this.send('Runtime.evaluate', {
        expression: `window.__vykHostReply(${id}, ${JSON.stringify(reply)})`,
        contextId: event.executionContextId,
      }).catch(() => undefined);
    });
    await this.addInitScript(hostRelayScript + bridgeScript);
  }

  /** Runs before the page's own scripts at every later load. */
  async addInitScript(source: string): Promise<void> {
    await this.send('Page.addScriptToEvaluateOnNewDocument', { source });
  }

  private async navigated(start: () => Promise<unknown>): Promise<void> {
    const loaded = new Promise<void>((resolve) => {
      const off = this.connection.on(this.sessionId, 'Page.loadEventFired', () => {
        off();
        resolve();
      });
    });
    await start();
    await loaded;
  }

  goto(url: string): Promise<void> {
    return this.navigated(() => this.send('Page.navigate', { url }));
  }

  reload(): Promise<void> {
    return this.navigated(() => this.send('Page.reload'));
  }

  /** `fn(arg)` in the page, awaited there; its value comes back as JSON. */
  evaluate<R, A = undefined>(fn: (arg: A) => R | Promise<R>, arg?: A): Promise<R> {
    return this.evaluateCall(fn.toString(), [arg]);
  }

  /** Polls `fn(arg)` in the page every `polling` ms until it gives a truthy value, which it resolves with. */
  waitForFunction<R, A = undefined>(
    fn: (arg: A) => R,
    arg?: A,
    options: { timeout?: number; polling?: number } = {},
  ): Promise<Exclude<R, false | null | undefined | 0 | ''>> {
    const { timeout = 30_000, polling = 50 } = options;
    return this.evaluateCall(`(${pollSource}).bind(null, ${fn.toString()})`, [arg, timeout, polling]);
  }

  private async evaluateCall<R>(functionSource: string, args: unknown[]): Promise<R> {
    const list = args.map((value) => (value === undefined ? 'undefined' : JSON.stringify(value))).join(', ');
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
      expression: `(${functionSource})(${list})`,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    }
    return result.value as R;
  }

  /** Waits until an element matches `selector` (and shows `text`, when given). */
  async waitForSelector(selector: string, text?: string, timeout = 30_000): Promise<void> {
    await this.waitForFunction(
      ({ s, t }) => [...document.querySelectorAll(s)].some((e) => t === null || e.textContent?.trim() === t),
      { s: selector, t: text ?? null },
      { timeout },
    );
  }

  /**
   * A real mouse click on the middle of the first element that matches `selector` (and shows `text`,
   * when given), once there is one.
   */
  async click(selector: string, text?: string): Promise<void> {
    const { x, y } = await this.waitForFunction(
      ({ s, t }) => {
        const element = [...document.querySelectorAll(s)].find((e) => t === null || e.textContent?.trim() === t);
        if (!element) return null;
        element.scrollIntoView({ block: 'center', inline: 'center' });
        const box = element.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      },
      { s: selector, t: text ?? null },
    );
    for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased']) {
      await this.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', clickCount: type === 'mouseMoved' ? 0 : 1 });
    }
  }

  /** A real key press of one printable character into whatever has the focus. */
  async press(key: string): Promise<void> {
    await this.send('Input.dispatchKeyEvent', { type: 'keyDown', key, text: key, unmodifiedText: key });
    await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key });
  }

  /** Slows the page's CPU down `rate` times (1: full speed), as chromium's developer tools do. */
  async cpuSlowdown(rate: number): Promise<void> {
    await this.send('Emulation.setCPUThrottlingRate', { rate });
  }

  /** Chromium's count of the page's script time so far, in ms. */
  async scriptTime(): Promise<number> {
    const { metrics } = await this.send('Performance.getMetrics');
    return ((metrics as { name: string; value: number }[]).find((metric) => metric.name === 'ScriptDuration')?.value ?? NaN) * 1000;
  }
}

/** Opens the client of `appUrl` in a new page, logged in as `session` against `backendUrl`. */
export async function openClient(
  browser: BareBrowser,
  appUrl: string,
  options: {
    backendUrl: string;
    session: { accessToken: string; user: unknown };
    initScript?: string;
    viewport?: { width: number; height: number };
  },
): Promise<BarePage> {
  const page = await browser.newPage(options.viewport);
  page.host.token = options.session.accessToken;
  if (options.initScript) await page.addInitScript(options.initScript);
  await page.goto(appUrl + blankPagePath);
  await page.evaluate(
    (entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    },
    clientStorage(options),
  );
  await page.goto(appUrl + '/');
  return page;
}
