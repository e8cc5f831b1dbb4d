// Debian's chromium driven by playwright-core, showing the production build (dist/) from a loopback
// static server. A page in a browser has no desktop host, so each test context gets a stand-in for the
// host's invoke entry (window.__vykBridge): the token lives on the test's side, like the host's token
// file, and survives reloads of the page.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { HostStandIn } from './hostStandIn';
import { repoRoot } from './process';

export { HostStandIn, type HostCall } from './hostStandIn';

export const chromiumPath = '/usr/bin/chromium';
export const distDir = path.join(repoRoot, 'dist');

export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Nothing a test does may leave the machine: every name but the loopback address fails to resolve.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

/** Launches chromium with a fresh profile of its own (playwright creates and removes it). */
export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
}

const mediaTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
};

/** A blank page on the client's origin, used to prepare browser storage before the client loads. */
export const blankPagePath = '/__e2e_blank.html';

export interface StaticServer {
  url: string;
  stop(): Promise<void>;
}

/**
 * Serves a web build (this checkout's dist/ unless another folder is given) on a free loopback port;
 * unknown paths get the start page, as the desktop host does.
 */
export async function serveDist(root: string = distDir): Promise<StaticServer> {
  if (!existsSync(path.join(root, 'index.html'))) {
    throw new Error(`${root}/index.html is missing: build the web client first (npm run build)`);
  }
  const server = http.createServer(async (request, response) => {
    const pathname = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    if (pathname === blankPagePath) {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end('<!doctype html><title>blank</title>');
      return;
    }
    let file = path.join(root, path.normalize(pathname));
    if (!file.startsWith(root + path.sep) || !existsSync(file) || pathname.endsWith('/')) {
      file = path.join(root, 'index.html');
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': mediaTypes[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(500);
      response.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    stop: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

// Installed into the top frame before the page's own scripts, like the host's injected bridge.
export const bridgeScript = `
if (window.top === window) {
  const relay = window.__vykHostStandIn;
  Object.defineProperty(window, '__vykBridge', {
    value: Object.freeze({
      invoke(command, args = {}, options) {
        return relay(command, args).then((reply) => (reply.ok ? reply.value : Promise.reject(reply.error)));
      },
    }),
  });
}
`;

export interface ClientSession {
  context: BrowserContext;
  page: Page;
  host: HostStandIn;
  /** Messages the page wrote to its console, for failure messages. */
  console: string[];
  close(): Promise<void>;
}

export interface OpenClientOptions {
  /** Stored under vyk_backend_url before the client loads. */
  backendUrl?: string;
  /** A logged-in user: its user goes under vyk_user and its token into the stand-in host. */
  session?: { accessToken: string; user: unknown };
  /** Further browser storage entries to set before the client loads. */
  storage?: Record<string, string>;
  /** A stand-in host shared with an earlier session (for a "restart" of the program). */
  host?: HostStandIn;
  viewport?: { width: number; height: number };
  /** false opens the page like a plain browser would, without the host's invoke entry. */
  bridge?: boolean;
}

/** The browser storage entries that `options` asks for before the client loads. */
export function clientStorage(options: Pick<OpenClientOptions, 'backendUrl' | 'session' | 'storage'>): Record<string, string> {
  const storage: Record<string, string> = { ...options.storage };
  if (options.backendUrl !== undefined) storage.vyk_backend_url = options.backendUrl;
  if (options.session) storage.vyk_user = JSON.stringify(options.session.user);
  return storage;
}

export interface WebClientHarness {
  browser: Browser;
  appUrl: string;
  /** Opens the client in a fresh browser context, with its storage prepared as given. */
  open(options?: OpenClientOptions): Promise<ClientSession>;
  stop(): Promise<void>;
}

/** Starts chromium and the static server over dist/ (or `options.distDir`); call stop() in afterAll. */
export async function startWebClient(options: { distDir?: string } = {}): Promise<WebClientHarness> {
  const server = await serveDist(options.distDir);
  let browser: Browser;
  try {
    browser = await launchChromium();
  } catch (error) {
    await server.stop();
    throw error;
  }
  const sessions = new Set<ClientSession>();

  const open = async (options: OpenClientOptions = {}): Promise<ClientSession> => {
    const host = options.host ?? new HostStandIn();
    if (options.session) host.token = options.session.accessToken;
    const context = await browser.newContext({ viewport: options.viewport ?? { width: 1200, height: 800 } });
    if (options.bridge !== false) {
      await context.exposeFunction('__vykHostStandIn', (command: string, args: Record<string, unknown>) =>
        host.answer(command, args ?? {}),
      );
      await context.addInitScript(bridgeScript);
    }
    const page = await context.newPage();
    const consoleLines: string[] = [];
    page.on('console', (message) => consoleLines.push(`${message.type()}: ${message.text()}`));
    page.on('pageerror', (error) => consoleLines.push(`pageerror: ${error.message}`));

    const storage = clientStorage(options);
    if (Object.keys(storage).length > 0) {
      await page.goto(server.url + blankPagePath);
      await page.evaluate((entries) => {
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      }, storage);
    }
    await page.goto(server.url + '/');

    const session: ClientSession = {
      context,
      page,
      host,
      console: consoleLines,
      close: async () => {
        sessions.delete(session);
        await context.close();
      },
    };
    sessions.add(session);
    return session;
  };

  return {
    browser,
    appUrl: server.url,
    open,
    stop: async () => {
      for (const session of [...sessions]) await session.close().catch(() => undefined);
      await browser.close().catch(() => undefined);
      await server.stop();
    },
  };
}

/** The example address in the login screen's server field. */
export const backendUrlPlaceholder = 'http://localhost:3000';

/** Logs in through the login screen, optionally pointing the client at a backend address first. */
export async function loginThroughScreen(
  page: Page,
  credentials: { email: string; password: string; backendUrl?: string },
): Promise<void> {
  if (credentials.backendUrl !== undefined) {
    await page.getByRole('button', { name: 'Configurar servidor do backend' }).click();
    await page.getByPlaceholder(backendUrlPlaceholder).fill(credentials.backendUrl);
  }
  await page.getByLabel('E-mail', { exact: true }).fill(credentials.email);
  await page.getByLabel('Senha', { exact: true }).fill(credentials.password);
  await page.getByRole('button', { name: 'Acessar Chat' }).click();
}
