// The page's side of the command bridge to the desktop host. Every host command goes through
// invokeHostCommand; the rest of the client reaches the host only through window.electronAPI.

export const defaultAppVersion = '1.0.0';

/** The bridge object the rest of the client uses (window.electronAPI). */
export interface NativeBridge {
  platform: string;
  version: string;
  openExternal(url: string): Promise<void>;
  saveToken(token: string): Promise<unknown>;
  getToken(): Promise<string | null>;
  clearToken(): Promise<unknown>;
}

/** The invoke entry that the desktop host injects into its own pages. */
export interface HostInvokeEntry {
  invoke(command: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    electronAPI?: NativeBridge;
    __vykBridge?: HostInvokeEntry;
  }
}

/** Text of the rejection when the page runs outside the desktop host. */
export const hostUnavailableError = 'Desktop host bridge is not available';

/**
 * Sends one command to the host. Resolves with the command's answer and rejects with its error
 * value (a string for the host's own errors and the framework's refusals).
 */
export function invokeHostCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<T> {
  const entry = typeof window === 'undefined' ? undefined : window.__vykBridge;
  if (!entry || typeof entry.invoke !== 'function') {
    return Promise.reject(hostUnavailableError);
  }
  try {
    return entry.invoke(command, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function getAppVersion(): Promise<string> {
  return invokeHostCommand<string>('plugin:app|version');
}

/** Opens an address with the system's default handler, or with `program` when one is given. */
export async function openWithSystemHandler(address: string, program?: string): Promise<void> {
  const args: Record<string, unknown> = { path: address };
  if (program !== undefined) args.with = program;
  await invokeHostCommand('plugin:shell|open', args);
}

/** Defines window.electronAPI once per page load; the version is filled in when the host answers. */
export function installNativeBridge(): void {
  if (typeof window === 'undefined' || window.electronAPI !== undefined) return;

  const versionAnswer = getAppVersion();
  const bridge: NativeBridge = {
    platform: navigator.platform,
    version: defaultAppVersion,
    openExternal: (url) => openWithSystemHandler(url),
    saveToken: (token) => invokeHostCommand('save_token', { token }),
    getToken: () => invokeHostCommand<string | null>('get_token'),
    clearToken: () => invokeHostCommand('clear_token'),
  };
  window.electronAPI = bridge;

  versionAnswer.then(
    (version) => {
      if (typeof version === 'string') bridge.version = version;
    },
    () => {
      // The version stays at defaultAppVersion.
    },
  );
}
