// What the real program's pages may call: the framework's commands granted to the main window, the
// refusals of the command authority, remote pages, and the shell-open plugin reaching the desktop's
// default handler (a stand-in program registered through the test's own XDG folders).
import { existsSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  appIdentifier,
  makeTestHome,
  startSession,
  startXvfb,
  waitFor,
  type DesktopSession,
  type TestHome,
  type XDisplay,
} from './desktop';
import { installUrlHandler, type UrlHandlerStandIn } from '../support/system-url-handler';

const openRefusal =
  'Scoped command argument at position 0 was found, but failed regex validation ' +
  '^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+';

let display: XDisplay;
let home: TestHome;
let page: DesktopSession;
let handler: UrlHandlerStandIn;

beforeAll(async () => {
  display = await startXvfb();
  home = await makeTestHome();
  handler = await installUrlHandler(home);
  page = await startSession(display, home);
});
afterAll(async () => {
  await page?.close();
  await home?.remove();
  await display?.stop();
});

describe('framework commands from the main window page', () => {
  it('answers the app version, refuses ungranted commands and finds no tray set', async () => {
    expect(await page.invoke('plugin:app|version')).toEqual({ ok: true, value: '1.0.0' });
    expect(await page.invoke('plugin:app|name')).toEqual({ ok: true, value: 'VYK Rora Zorivad' });
    expect(await page.invoke('plugin:shell|execute', { program: 'sh', args: ['-c', 'true'] })).toEqual({
      ok: false,
      error: 'Command plugin:shell|execute not allowed by ACL',
    });
    expect(await page.invoke('plugin:app|exit')).toEqual({
      ok: false,
      error: 'Command plugin:app|exit not allowed by ACL',
    });
    expect(await page.invoke('plugin:APP|version')).toEqual({
      ok: false,
      error: 'Command plugin:APP|version not allowed by ACL',
    });
    expect(await page.invoke('plugin:tray|set_tooltip', { tooltip: 'x' })).toEqual({
      ok: false,
      error: 'Command set_tooltip not found',
    });
  });
});

describe('the shell-open plugin', () => {
  it('"plugin:shell|open" hands an https address to the default handler and refuses a file address', async () => {
    const before = (await handler.addresses()).length;
    const address = 'https://example.com/releases/VYK-1.2.0.exe?from=e2e&x=1';
    expect(await page.invoke('plugin:shell|open', { path: address })).toEqual({ ok: true, value: null });
    expect((await handler.waitForAddresses(before + 1)).slice(before)).toEqual([address]);

    expect(await page.invoke('plugin:shell|open', { path: 'file:///etc/passwd' })).toEqual({
      ok: false,
      error: openRefusal,
    });
    expect(await page.invoke('plugin:shell|open', {})).toEqual({
      ok: false,
      error: 'command open missing required key path',
    });
  });

  it('refuses an address with a NUL character, which the opener could not be handed whole', async () => {
    const before = (await handler.addresses()).length;
    // The rule alone would accept it, and a C string of it would open "https://a".
    expect(await page.invoke('plugin:shell|open', { path: 'https://a\u0000x' })).toEqual({ ok: false, error: openRefusal });
    expect(await page.invoke('plugin:shell|open', { path: 'https://example.com/\u0000' })).toEqual({ ok: false, error: openRefusal });
    // A later accepted address is the next and only one the handler sees.
    const address = 'https://example.com/after-nul';
    expect(await page.invoke('plugin:shell|open', { path: address })).toEqual({ ok: true, value: null });
    expect((await handler.waitForAddresses(before + 1)).slice(before)).toEqual([address]);
  });

  it('a click on a target="_blank" link opens its address with the default handler, not in the window', async () => {
    const before = (await handler.addresses()).length;
    const startUrl = await page.url();
    const address = 'https://example.com/help?topic=blank-link';
    await page.execute(
      `const link = document.createElement('a');
       link.id = 'e2e-blank-link';
       link.href = arguments[0];
       link.target = '_blank';
       link.style.cssText = 'position:fixed;top:8px;left:8px;z-index:2147483647;padding:8px;background:#fff;color:#000';
       const label = document.createElement('span');
       label.textContent = 'ajuda';
       link.appendChild(label);
       document.body.appendChild(link);`,
      address,
    );
    const [link] = await page.findElements('#e2e-blank-link span');
    await page.click(link);
    expect((await handler.waitForAddresses(before + 1)).slice(before)).toEqual([address]);
    expect(await page.url()).toBe(startUrl);
    await page.execute(`document.getElementById('e2e-blank-link').remove();`);
  });

  it('leaves to the web view a link without target="_blank", and a "_blank" link of another scheme', async () => {
    const before = (await handler.addresses()).length;
    const startUrl = await page.url();
    const links: [string, string | null][] = [
      ['https://example.com/help?topic=same-window', null],
      ['https://example.com/help?topic=named-window', 'help'],
      ['ftp://example.com/release.exe', '_blank'],
      ['file:///etc/hostname', '_blank'],
    ];
    // After the page script had its turn, the test records whether it took the click, then stops the
    // navigation itself so that the window keeps its page.
    await page.execute(`window.__e2eClicks = [];
      window.addEventListener('click', (event) => {
        window.__e2eClicks.push(event.defaultPrevented);
        event.preventDefault();
      });`);
    for (const [address, target] of links) {
      await page.execute(
        `const link = document.createElement('a');
         link.id = 'e2e-link';
         link.href = arguments[0];
         if (arguments[1] !== null) link.target = arguments[1];
         link.textContent = 'link';
         link.style.cssText = 'position:fixed;top:8px;left:8px;z-index:2147483647;padding:8px;background:#fff;color:#000';
         document.body.appendChild(link);`,
        address,
        target,
      );
      const [link] = await page.findElements('#e2e-link');
      await page.click(link);
      await page.execute(`document.getElementById('e2e-link').remove();`);
    }
    expect(await page.execute('return window.__e2eClicks')).toEqual(links.map(() => false));
    expect(await page.url()).toBe(startUrl);
    // The next address the handler sees is one opened on purpose: none of the links reached it.
    const address = 'https://example.com/after-links';
    expect(await page.invoke('plugin:shell|open', { path: address })).toEqual({ ok: true, value: null });
    expect((await handler.waitForAddresses(before + 1)).slice(before)).toEqual([address]);
  });
});

describe('a remote page in the main window', () => {
  it('has no invoke entry, and nothing it posts to the bridge runs or is answered', async () => {
    const server = http.createServer((_request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end('<!doctype html><html><head><title>remote</title></head><body><p>remote page</p></body></html>');
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const remoteUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
    const appUrl = await page.url();
    try {
      await page.navigate(remoteUrl);
      await waitFor('the remote page', async () =>
        (await page.execute<string>('return document.title')) === 'remote' ? true : undefined,
      );
      const outcome = await page.executeAsync<{ entry: string; settled: string[] }>(
        `const done = arguments[0];
         const settled = [];
         const handlers = window.webkit && window.webkit.messageHandlers;
         const channel = handlers && handlers.vykBridge;
         if (channel) {
           const post = (message) => channel.postMessage(message).then(
             (value) => settled.push('resolved: ' + value), (error) => settled.push('rejected: ' + error));
           post(JSON.stringify({ cmd: 'save_token', args: { token: 'from-remote' }, key: 'AAAAAAAAAAAAAAAAAAAA' }));
           post(JSON.stringify({ cmd: 'save_token', args: { token: 'from-remote' } }));
           post(JSON.stringify({ cmd: 'get_token', args: {} }));
           post(JSON.stringify({ cmd: 'plugin:app|version', args: {}, key: '' }));
           post('AAAAAAAAAAAAAAAAAAAA\\n' + JSON.stringify({ cmd: 'get_token', args: {} }));
           post('AAAAAAAAAAAAAAAAAAAA\\n{');
         }
         // Bounded wait: an answer would have arrived long before this.
         setTimeout(() => done({ entry: typeof window.__vykBridge, settled }), 2000);`,
      );
      expect(outcome).toEqual({ entry: 'undefined', settled: [] });
      expect(existsSync(path.join(home.configHome, appIdentifier, 'auth_token.dat'))).toBe(false);
    } finally {
      await page.navigate(appUrl);
      server.close();
    }
    await waitFor('the application page again', async () =>
      (await page.execute<string>('return typeof window.__vykBridge')) === 'object' ? true : undefined,
    );
    expect(await page.invoke('get_token')).toEqual({ ok: true, value: null });
  });
});
