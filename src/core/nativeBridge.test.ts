import { beforeEach, describe, expect, it, vi } from 'vitest';
import { TestHost } from './testing/hostStandIn';

async function freshBridgeModule() {
  vi.resetModules();
  delete window.electronAPI;
  delete window.__vykBridge;
  return import('./nativeBridge');
}

describe('installNativeBridge', { timeout: 20_000 }, () => {
  beforeEach(() => {
    delete window.electronAPI;
  });

  it('outside the host installs a bridge whose version stays 1.0.0 and whose calls all reject', async () => {
    const { installNativeBridge, hostUnavailableError } = await freshBridgeModule();
    installNativeBridge();
    const bridge = window.electronAPI!;
    expect(bridge.version).toBe('1.0.0');
    expect(bridge.platform).toBe(navigator.platform);
    const outcomes = await Promise.allSettled([
      bridge.saveToken('t'),
      bridge.getToken(),
      bridge.clearToken(),
      bridge.openExternal('https://example.org/'),
    ]);
    expect(outcomes).toEqual(Array(4).fill({ status: 'rejected', reason: hostUnavailableError }));
    expect(window.electronAPI!.version).toBe('1.0.0');
  });

  it('inside the host takes the host version and passes commands and answers through unchanged', async () => {
    const { installNativeBridge } = await freshBridgeModule();
    const host = new TestHost();
    host.version = '2.3.4';
    const invoke = vi.spyOn(host, 'invoke');
    window.__vykBridge = host;
    installNativeBridge();
    expect(window.electronAPI!.version).toBe('1.0.0');
    await vi.waitFor(() => expect(window.electronAPI!.version).toBe('2.3.4'));

    host.failures.set('plugin:shell|open', 'Not allowed to open path file:///etc/passwd');
    await expect(window.electronAPI!.openExternal('file:///etc/passwd')).rejects.toBe(
      'Not allowed to open path file:///etc/passwd',
    );
    await window.electronAPI!.saveToken('abc');
    await expect(window.electronAPI!.getToken()).resolves.toBe('abc');
    expect(invoke.mock.calls.map(([command, args]) => [command, args])).toEqual([
      ['plugin:app|version', {}],
      ['plugin:shell|open', { path: 'file:///etc/passwd' }],
      ['save_token', { token: 'abc' }],
      ['get_token', {}],
    ]);
  });

  it('keeps an existing bridge and a failed version query leaves 1.0.0', async () => {
    const { installNativeBridge } = await freshBridgeModule();
    const host = new TestHost();
    host.failures.set('plugin:app|version', 'boom');
    window.__vykBridge = host;
    installNativeBridge();
    const first = window.electronAPI;
    installNativeBridge();
    expect(window.electronAPI).toBe(first);
    await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(window.electronAPI!.version).toBe('1.0.0');
    expect(host.commands()).toEqual(['plugin:app|version']);
  });
});
