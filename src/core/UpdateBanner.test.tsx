import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { startLoopbackApi, type LoopbackApi } from './testing/loopbackApi';
import { TestHost } from './testing/hostStandIn';

const host = new TestHost();
let api: LoopbackApi;

beforeAll(async () => {
  api = await startLoopbackApi();
});
afterAll(() => api.stop());
beforeEach(() => host.reset());
afterEach(cleanup);

/** A page load with the given host version, answering the version check with `answer`. */
async function loadBanner(answer: LoopbackApi['answer'], hostVersion = '1.0.0') {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem('vyk_backend_url', api.url);
  delete window.electronAPI;
  host.version = hostVersion;
  window.__vykBridge = host;
  api.answer = answer;
  await import('./installBridge');
  await vi.waitFor(() => expect(window.electronAPI!.version).toBe(hostVersion));
  return import('./UpdateBanner');
}

const release = (fields: Record<string, unknown>) => () => ({
  status: 200,
  body: { version: '1.1.0', downloadUrl: 'https://downloads.example/vyk-1.1.0.exe', notes: '', mandatory: false, ...fields },
});

describe('checkLatestVersion', { timeout: 20_000 }, () => {
  it.each([
    ['the running version', '1.0.0', release({ version: '1.0.0' }), false],
    ['an older version', '1.0.0', release({ version: '0.9.0' }), true],
    ['the running version written with a "v"', '1.0.0', release({ version: 'v1.0.0' }), true],
    ['an empty version', '1.0.0', release({ version: '' }), false],
    ['no version', '1.0.0', release({ version: undefined }), false],
    ['the host version', '2.0.0', release({ version: '2.0.0' }), false],
    ['a newer version than the host', '2.0.0', release({ version: '1.0.0' }), true],
    ['a failing check', '1.0.0', () => ({ status: 500, body: { message: 'x' } }), false],
    ['an empty reply', '1.0.0', () => ({ status: 200 }), false],
  ])('offers %s: %s', async (_name, hostVersion, answer, offered) => {
    const { checkLatestVersion } = await loadBanner(answer, hostVersion);
    const found = await checkLatestVersion();
    expect(found !== null).toBe(offered);
  });
});

describe('UpdateBanner', { timeout: 20_000 }, () => {
  it('a non-mandatory release shows its notes, downloads through the host and closes with "Fechar"', async () => {
    const { UpdateBanner } = await loadBanner(release({ notes: 'Correções' }));
    const user = userEvent.setup();
    render(<UpdateBanner />);
    const banner = await screen.findByRole('status');
    expect(banner.textContent).toBe('Nova versão v1.1.0 disponível!(Correções)Baixar Atualização');
    await user.click(screen.getByRole('button', { name: 'Baixar Atualização' }));
    await waitFor(() => expect(host.opened).toEqual(['https://downloads.example/vyk-1.1.0.exe']));
    expect(screen.getByRole('status')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Fechar' }));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a mandatory release has no close button; without an address the download does nothing', async () => {
    const { UpdateBanner } = await loadBanner(release({ mandatory: true, downloadUrl: '' }));
    const user = userEvent.setup();
    render(<UpdateBanner />);
    await screen.findByRole('status');
    expect(screen.queryByRole('button', { name: 'Fechar' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Baixar Atualização' }));
    expect(host.commands()).not.toContain('plugin:shell|open');
  });
});
