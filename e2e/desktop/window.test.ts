// The real program under Xvfb: its window, its embedded start page, browser storage across restarts,
// two instances side by side and the way it ends.
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  appIdentifier,
  findWindows,
  makeTestHome,
  pointer,
  sendWmDelete,
  startApp,
  startSession,
  startXvfb,
  windowIconSize,
  windowName,
  windowProperty,
  windowSize,
  windowTitle,
  type DesktopSession,
  type DirectApp,
  type TestHome,
  type XDisplay,
  waitFor,
} from './desktop';

let display: XDisplay;
let home: TestHome;
const sessions: DesktopSession[] = [];
const apps: DirectApp[] = [];

beforeAll(async () => {
  display = await startXvfb();
});
afterAll(async () => {
  await display?.stop();
});
afterEach(async () => {
  await Promise.all(sessions.splice(0).map((session) => session.close()));
  await Promise.all(apps.splice(0).map((app) => app.kill()));
  await home?.remove();
});

async function session(): Promise<DesktopSession> {
  const opened = await startSession(display, home);
  sessions.push(opened);
  return opened;
}

async function filesUnder(folder: string): Promise<string[]> {
  const entries = await readdir(folder, { recursive: true });
  return entries.map((entry) => path.join(folder, entry));
}

describe('the main window', () => {
  it('opens titled, at 1200x800 with no menu bar, and shows the embedded start page', async () => {
    home = await makeTestHome();
    const page = await session();
    const [windowId] = await findWindows(display);
    expect(windowId).toBeDefined();

    expect(await windowName(display, windowId)).toBe(windowTitle);
    expect(await windowSize(display, windowId)).toEqual({ width: 1200, height: 800 });
    expect(await page.windowRect()).toMatchObject({ width: 1200, height: 800 });
    // The web view fills the whole window: nothing (no menu bar) takes room above it.
    expect(await page.execute('return [window.innerWidth, window.innerHeight]')).toEqual([1200, 800]);
    // The application icon is the window's icon.
    expect(await windowIconSize(display, windowId)).toEqual({ width: 256, height: 256 });

    expect(await page.title()).toBe('Rora Zorivad - Davrilon');
    expect(await page.url()).toBe('vyk://localhost/index.html');
    expect(
      await page.execute(`return {
        lang: document.documentElement.lang,
        background: getComputedStyle(document.body).backgroundColor,
        root: !!document.getElementById('root'),
      }`),
    ).toEqual({ lang: 'pt-BR', background: 'rgb(15, 23, 42)', root: true });
    const screenshot = await page.screenshot();
    expect(screenshot.subarray(1, 4).toString()).toBe('PNG');
  });

  it('serves its assets with their media type and origin header, as the page reads them', async () => {
    home = await makeTestHome();
    const page = await session();
    const bundles = await page.execute<{ script: string; sheet: string }>(`return {
      script: document.querySelector('script[src]').getAttribute('src'),
      sheet: document.querySelector('link[rel="stylesheet"]').getAttribute('href'),
    }`);
    expect(bundles.script).toMatch(/^\/assets\/index-[\w-]+\.js$/);
    expect(bundles.sheet).toMatch(/^\/assets\/index-[\w-]+\.css$/);
    const wrongCase = bundles.script.replace('/assets/index-', '/assets/INDEX-');
    const requests: [string, string][] = [
      ['/', 'text/html'],
      ['/index.html?x=1#y', 'text/html'],
      ['/nothing/here', 'text/html'],
      [bundles.script, 'text/javascript'],
      [bundles.sheet, 'text/css'],
      // Not found: the start page's bytes, typed after the path asked for.
      [wrongCase, 'text/javascript'],
    ];
    const answers = await page.execute<{ status: number; type: string | null; origin: string | null; csp: string | null; start: string }[]>(
      `return arguments[0].map(([address]) => {
        const request = new XMLHttpRequest();
        request.open('GET', address, false);
        request.send();
        return {
          status: request.status,
          type: request.getResponseHeader('Content-Type'),
          origin: request.getResponseHeader('Access-Control-Allow-Origin'),
          csp: request.getResponseHeader('Content-Security-Policy'),
          start: request.responseText.slice(0, 15),
        };
      });`,
      requests,
    );
    const startPage = answers[0].start;
    expect(startPage.toLowerCase()).toBe('<!doctype html>');
    requests.forEach(([address, type], i) => {
      expect(answers[i], address).toMatchObject({ status: 200, type, origin: 'vyk://localhost', csp: null });
      const servesStartPage = !address.startsWith('/assets/index-');
      expect(answers[i].start === startPage, address).toBe(servesStartPage);
    });
  });

  it('cannot be made smaller than 800x600 but can grow', async () => {
    home = await makeTestHome();
    const page = await session();
    const [windowId] = await findWindows(display);
    expect(await windowProperty(display, windowId, 'WM_NORMAL_HINTS')).toContain('minimum size: 800 by 600');

    await page.setWindowRect({ width: 400, height: 300 });
    expect(await page.windowRect()).toMatchObject({ width: 800, height: 600 });
    await page.setWindowRect({ width: 1400, height: 900 });
    expect(await page.windowRect()).toMatchObject({ width: 1400, height: 900 });
  });
});

describe('the page', () => {
  it('keeps its own HTML drag and drop, also for a drag that carries no data', async () => {
    home = await makeTestHome();
    const page = await session();
    // Two cards: one drag carries the page's own item, the other none at all (as the board's cards);
    // the web view hands the second to a drop target only thanks to the host's empty item.
    await page.execute(`
      document.body.innerHTML = '';
      document.body.style.overflow = 'visible';
      const make = (id, left, top) => {
        const box = document.createElement('div');
        box.id = id;
        box.style.cssText = 'position:absolute;width:200px;height:100px;background:#888;left:' + left + 'px;top:' + top + 'px';
        document.body.appendChild(box);
        return box;
      };
      window.__drags = [];
      window.__drops = [];
      for (const [id, left] of [['with-data', 100], ['bare', 400]]) {
        const card = make(id, left, 50);
        card.draggable = true;
        card.addEventListener('dragstart', (event) => {
          if (id === 'with-data') event.dataTransfer.setData('text/plain', 'card-1');
          window.__drags.push(id);
        });
      }
      const column = make('column', 100, 400);
      column.style.width = '500px';
      column.addEventListener('dragover', (event) => {
        event.preventDefault();
        window.__draggedOver = true;
      });
      column.addEventListener('drop', (event) => {
        event.preventDefault();
        window.__drops.push(event.dataTransfer.getData('text/plain'));
      });`);
    // A real pointer drag on the X server, from a card's middle to the column's.
    const [windowId] = await findWindows(display);
    const mouse = pointer(display, windowId);
    const pageValue = <T>(expression: string) => page.execute<T>(`return ${expression}`);
    const drag = async (x: number, count: number) => {
      await page.execute('window.__draggedOver = false');
      await mouse.moveTo(x, 100);
      await mouse.down();
      await mouse.moveTo(x, 140, 4);
      await waitFor('dragstart', async () => ((await pageValue<number>('window.__drags.length')) === count) || undefined, 10_000);
      await mouse.moveTo(x, 450, 10);
      // The drag may begin after the pointer reached the column: nudge it until the column sees it.
      let nudge = 0;
      await waitFor(
        'dragover on the column',
        async () => {
          nudge += 1;
          await mouse.moveTo(x + (nudge % 2) * 4, 450);
          return (await pageValue<boolean>('window.__draggedOver === true')) || undefined;
        },
        10_000,
      );
      await mouse.up();
      return waitFor(
        'the drop',
        async () => (await pageValue<string[]>('window.__drops')).length === count ? pageValue<string[]>('window.__drops') : undefined,
        10_000,
      );
    };
    expect(await drag(200, 1)).toEqual(['card-1']);
    expect(await drag(500, 2)).toEqual(['card-1', '']);
  });
});

describe('browser storage', () => {
  it('survives a restart and lies under the local data folder', async () => {
    home = await makeTestHome();
    const first = await session();
    await first.execute("localStorage.setItem('vyk_e2e_probe', 'still here')");
    await first.closeWindow();
    await first.close();
    sessions.splice(0);

    const second = await session();
    expect(await second.execute("return localStorage.getItem('vyk_e2e_probe')")).toBe('still here');

    const dataFolder = path.join(home.dataHome, appIdentifier);
    const files = await filesUnder(dataFolder);
    expect(files.some((file) => /localstorage/i.test(file))).toBe(true);
  });
});

describe('the process', () => {
  it('runs twice side by side, and each closes with exit code 0 on WM_DELETE_WINDOW', async () => {
    home = await makeTestHome();
    const first = startApp(display, home);
    const second = startApp(display, home);
    apps.push(first, second);
    const firstWindow = await first.waitForWindow();
    const secondWindow = await second.waitForWindow();
    expect(firstWindow).not.toBe(secondWindow);

    await sendWmDelete(display, firstWindow);
    expect(await first.exited).toBe(0);
    // The other instance is untouched.
    expect(second.child.exitCode).toBeNull();
    // The X server tears the first window down after the process has gone; a search that meets it
    // half torn down fails as a whole (and reads as no window), so the search may run again.
    await expect.poll(() => findWindows(display, second.pid), { timeout: 5_000, interval: 100 }).toEqual([secondWindow]);

    await sendWmDelete(display, secondWindow);
    expect(await second.exited).toBe(0);
  });

  it('ignores command-line arguments', async () => {
    home = await makeTestHome();
    const app = startApp(display, home, { args: ['--help', '--version', 'file.txt'] });
    apps.push(app);
    const windowId = await app.waitForWindow();
    await sendWmDelete(display, windowId);
    expect(await app.exited).toBe(0);
  });

  it('exits with code 101 and a message when the window system cannot be reached', async () => {
    home = await makeTestHome();
    const app = startApp({ name: ':9999', stop: async () => {} }, home);
    apps.push(app);
    expect(await app.exited).toBe(101);
    expect(app.output()).toMatch(/error while running the application: .+/);
  });
});
