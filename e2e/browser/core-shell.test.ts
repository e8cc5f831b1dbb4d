// The start document and the bridge shim of the production build, in chromium.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { distDir, HostStandIn, startWebClient, type WebClientHarness } from '../support/browser';

let web: WebClientHarness;

beforeAll(async () => {
  web = await startWebClient();
});
afterAll(() => web?.stop());

describe('page shell', () => {
  it('index.html names one module script and one style sheet, both "index-<hash>" under /assets/', async () => {
    const html = await readFile(path.join(distDir, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((match) => match[0]);
    const sheets = [...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)].map((match) => match[0]);
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/type="module"/);
    expect(scripts[0]).toMatch(/\bcrossorigin\b/);
    expect(scripts[0]).toMatch(/src="\/assets\/index-[\w-]+\.js"/);
    expect(sheets).toHaveLength(1);
    expect(sheets[0]).toMatch(/\bcrossorigin\b/);
    expect(sheets[0]).toMatch(/href="\/assets\/index-[\w-]+\.css"/);
  });

  it('outside the host the bridge still exists: version 1.0.0 and every call rejected', async () => {
    const client = await web.open({ bridge: false });
    try {
      const { page } = client;
      await page.getByRole('heading', { name: 'Rora Zorivad Corporativo' }).waitFor();
      const state = await page.evaluate(async () => {
        const bridge = window.electronAPI!;
        const outcomes = await Promise.allSettled([
          bridge.saveToken('t'),
          bridge.getToken(),
          bridge.clearToken(),
          bridge.openExternal('https://example.org/'),
        ]);
        return {
          version: bridge.version,
          platform: bridge.platform === navigator.platform,
          rejected: outcomes.map((outcome) => outcome.status === 'rejected' && typeof outcome.reason === 'string'),
          lang: document.documentElement.lang,
          htmlClass: document.documentElement.className,
          title: document.title,
        };
      });
      expect(state).toEqual({
        version: '1.0.0',
        platform: true,
        rejected: [true, true, true, true],
        lang: 'pt-BR',
        htmlClass: 'dark',
        title: 'Rora Zorivad - Davrilon',
      });
    } finally {
      await client.close();
    }
  });

  it('inside the host the bridge takes the host version; the page itself never scrolls', async () => {
    const host = new HostStandIn();
    host.version = '1.0.7';
    const client = await web.open({ host, viewport: { width: 800, height: 400 } });
    try {
      const { page } = client;
      await page.getByRole('heading', { name: 'Rora Zorivad Corporativo' }).waitFor();
      await page.getByRole('button', { name: 'Cadastre sua empresa' }).click();
      await expect.poll(() => page.evaluate(() => window.electronAPI?.version)).toBe('1.0.7');
      const layout = await page.evaluate(() => {
        window.scrollTo(0, 1000);
        const body = getComputedStyle(document.body);
        return {
          scrollY: window.scrollY,
          overflow: body.overflow,
          background: body.backgroundColor,
          userSelect: body.userSelect,
          margin: body.margin,
        };
      });
      expect(layout).toEqual({
        scrollY: 0,
        overflow: 'hidden',
        background: 'rgb(15, 23, 42)',
        userSelect: 'none',
        margin: '0px',
      });
    } finally {
      await client.close();
    }
  });
});
