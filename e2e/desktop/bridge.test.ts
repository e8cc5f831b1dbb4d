// The command bridge of the real program, through its own page: the host's token commands, their
// errors, and requests that carry a wrong invoke key.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  appIdentifier,
  makeTestHome,
  startSession,
  startXvfb,
  type DesktopSession,
  type TestHome,
  type XDisplay,
} from './desktop';

let display: XDisplay;
let home: TestHome;
let page: DesktopSession;

beforeAll(async () => {
  display = await startXvfb();
});
afterAll(async () => {
  await display?.stop();
});
beforeEach(async () => {
  home = await makeTestHome();
  page = await startSession(display, home);
});
afterEach(async () => {
  await page?.close();
  await home?.remove();
});

describe('token commands from the page', () => {
  it('save, read and clear a token; the file on disk does not hold it in clear', async () => {
    const tokenFile = path.join(home.configHome, appIdentifier, 'auth_token.dat');
    const token = '  eyJhbGciOi.token-with-spaces and line breaks\n';

    expect(await page.invoke('get_token')).toEqual({ ok: true, value: null });
    expect(await page.invoke('save_token', { token })).toEqual({ ok: true, value: true });
    expect(await page.invoke('get_token')).toEqual({ ok: true, value: token });

    const stored = await readFile(tokenFile);
    expect(stored.length).toBeGreaterThan(0);
    expect(stored.includes(Buffer.from('eyJhbGciOi'))).toBe(false);

    expect(await page.invoke('clear_token')).toEqual({ ok: true, value: true });
    expect(existsSync(tokenFile)).toBe(false);
    expect(await page.invoke('get_token')).toEqual({ ok: true, value: null });
    expect(await page.invoke('clear_token')).toEqual({ ok: true, value: true });
  });

  it('rejects unknown commands and bad arguments with the error text itself', async () => {
    const cases: [string, Record<string, unknown> | undefined, RegExp | string][] = [
      ['Get_token', undefined, 'Command Get_token not found'],
      ['get_token ', undefined, 'Command get_token  not found'],
      ['no_such_command', { any: 1 }, 'Command no_such_command not found'],
      ['save_token', {}, 'command save_token missing required key token'],
      ['save_token', { token: 5 }, /^invalid args `token` for command `save_token`: .+/],
    ];
    for (const [command, args, expected] of cases) {
      const result = await page.invoke(command, args);
      expect(result.ok, command).toBe(false);
      if (!result.ok) {
        expect(typeof result.error, command).toBe('string');
        if (typeof expected === 'string') expect(result.error, command).toBe(expected);
        else expect(result.error, command).toMatch(expected);
      }
    }
    // Neither argument error touched the disk.
    expect(existsSync(path.join(home.configHome, appIdentifier, 'auth_token.dat'))).toBe(false);
  });

  it('answers a request that cannot be read with an error, and runs nothing', async () => {
    // JSON.stringify writes a lone surrogate as the escape "\udc00", which no JSON reader accepts as
    // text; a command name that is not a string cannot be read either.
    const outcome = await page.executeAsync<string[]>(
      `const done = arguments[0];
       const settle = (call) => Promise.race([
         call.then((value) => 'resolved: ' + value, (error) => typeof error + ': ' + error),
         new Promise((resolve) => setTimeout(() => resolve('no answer within a second'), 1000)),
       ]);
       Promise.all([
         settle(window.__vykBridge.invoke('save_token', { token: 'a\\udc00b' })),
         settle(window.__vykBridge.invoke(5)),
       ]).then(done);`,
    );
    expect(outcome).toHaveLength(2);
    expect(outcome[0]).toMatch(/^string: invalid request: .*surrogate/);
    expect(outcome[1]).toBe('string: invalid request: the command name is not a string');
    expect(existsSync(path.join(home.configHome, appIdentifier, 'auth_token.dat'))).toBe(false);
  });
});

describe('the invoke key', () => {
  it('a request with another key is neither run nor answered', async () => {
    const outcome = await page.executeAsync<{ settled: string[]; answered: unknown }>(
      `const done = arguments[0];
       const channel = window.webkit.messageHandlers.vykBridge;
       const settled = [];
       const wrong = (message) => channel.postMessage(message).then(
         (value) => settled.push('resolved: ' + value), (error) => settled.push('rejected: ' + error));
       wrong(JSON.stringify({ cmd: 'save_token', args: { token: 'forged' }, key: 'AAAAAAAAAAAAAAAAAAAA' }));
       wrong(JSON.stringify({ cmd: 'save_token', args: { token: 'forged' } }));
       wrong('not a request');
       wrong('AAAAAAAAAAAAAAAAAAAA\\n' + JSON.stringify({ cmd: 'save_token', args: { token: 'forged' } }));
       // Unreadable, and not from the key's holder: not even an error comes back.
       wrong('AAAAAAAAAAAAAAAAAAAA\\n' + JSON.stringify({ cmd: 'save_token', args: { token: 'a\\udc00b' } }));
       wrong('\\nnot a request');
       // A proper call made after them is answered; by then the host has handled those above.
       window.__vykBridge.invoke('get_token').then((answered) =>
         setTimeout(() => done({ settled, answered }), 500));`,
    );
    expect(outcome).toEqual({ settled: [], answered: null });
    expect(existsSync(path.join(home.configHome, appIdentifier, 'auth_token.dat'))).toBe(false);
  });

  it('keeps its key from the page: the entry cannot be replaced and hooks see no request', async () => {
    expect(
      await page.execute(`
        const entry = window.__vykBridge;
        try { window.__vykBridge = { invoke: () => 'replaced' }; } catch (e) {}
        try { delete window.__vykBridge; } catch (e) {}
        return { members: Object.keys(entry), same: window.__vykBridge === entry, frozen: Object.isFrozen(entry) };`),
    ).toEqual({ members: ['invoke'], same: true, frozen: true });

    // The page hooks what a careless entry would call at request time; none of it sees the request.
    const seen = await page.executeAsync<{ answer: unknown; leaks: string[] }>(`
      const done = arguments[0];
      const leaks = [];
      const record = (value) => {
        try {
          if (value && typeof value === 'object' && ('key' in value || 'cmd' in value)) leaks.push('the request');
          if (typeof value === 'string' && value.includes('"cmd"')) leaks.push(value);
        } catch (e) {}
      };
      Object.defineProperty(Object.prototype, 'toJSON', {
        configurable: true,
        get() { record(this); return undefined; },
      });
      const reflectApply = Reflect.apply;
      for (const name of ['call', 'apply', 'bind']) {
        const original = Function.prototype[name];
        Function.prototype[name] = function (...args) {
          for (const arg of args) (Array.isArray(arg) ? arg : [arg]).forEach(record);
          return reflectApply(original, this, args);
        };
      }
      const originalStringify = JSON.stringify;
      JSON.stringify = function (value, ...rest) { record(value); return originalStringify(value, ...rest); };
      window.__vykBridge.invoke('get_token').then((answer) => done({ answer, leaks }), (e) => done({ answer: e, leaks }));`);
    expect(seen).toEqual({ answer: null, leaks: [] });
  });
});
