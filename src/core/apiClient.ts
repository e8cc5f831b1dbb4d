// The client's one HTTP client: base address, bearer token store and the end of a login on 401.
import axios, { AxiosHeaders, isAxiosError, type InternalAxiosRequestConfig } from 'axios';
import { removeStoredUser } from './session';
import type { NativeBridge } from './nativeBridge';

/** The chat service's public address, built into the client. */
export const defaultBackendUrl: string =
  import.meta.env.VITE_DEFAULT_BACKEND_URL || 'https://api.rorazorivad.example';

export const backendUrlKey = 'vyk_backend_url';
const legacyTokenKey = 'vyk_token';

/** The JSON body of a failed call. */
export interface BackendErrorBody {
  message?: string;
  /**
   * Of a failed POST "/chat/message" only, when the service stored the message: its `_id`, and the key
   * of the conversation it went to.
   */
  _id?: string;
  conversationId?: string;
}

let backendBaseUrl: string = localStorage.getItem(backendUrlKey) || defaultBackendUrl;
let tokenCache: string | null = null;

/** The current base address, used unchanged (it may be empty). */
export function getBackendBaseUrl(): string {
  return backendBaseUrl;
}

/** Makes `url` the base address of every later call and keeps it for the next start. */
export function setBackendBaseUrl(url: string): void {
  localStorage.setItem(backendUrlKey, url);
  backendBaseUrl = url;
}

/**
 * The full address of a call: the base without its trailing slashes, one "/", and the path without
 * its leading slashes. An empty base keeps the call on the page's own origin.
 */
export function joinBackendUrl(base: string, path: string): string {
  const trimmedPath = path.replace(/^\/+/, '');
  if (base === '') return '/' + trimmedPath;
  return base.replace(/\/+$/, '') + '/' + trimmedPath;
}

function hostBridge(): NativeBridge {
  const bridge = typeof window === 'undefined' ? undefined : window.electronAPI;
  if (!bridge) throw new Error('window.electronAPI is not installed');
  return bridge;
}

/** Stores a new token: in memory first, then in the host's token file. */
export async function setAuthToken(token: string): Promise<void> {
  tokenCache = token;
  await hostBridge().saveToken(token);
  localStorage.removeItem(legacyTokenKey);
}

/**
 * The token, from memory or else from the host. A token the host cannot read is cleared at the host
 * once, so that a damaged token file does not block every call (the login included) for good.
 */
export async function getAuthToken(): Promise<string | null> {
  if (tokenCache) return tokenCache;
  const bridge = hostBridge();
  let answer: string | null;
  try {
    answer = await bridge.getToken();
  } catch (readFailure) {
    try {
      await bridge.clearToken();
    } catch {
      throw readFailure;
    }
    localStorage.removeItem(legacyTokenKey);
    return null;
  }
  tokenCache = typeof answer === 'string' && answer !== '' ? answer : null;
  return tokenCache;
}

/** Forgets the token in memory and at the host. */
export async function clearAuthToken(): Promise<void> {
  tokenCache = null;
  await hostBridge().clearToken();
  localStorage.removeItem(legacyTokenKey);
}

/** The text a screen shows for a failed call: the server's message, else the screen's own text. */
export function apiErrorMessage(failure: unknown, fallback: string): string {
  if (isAxiosError(failure) && failure.response) {
    const body: unknown = failure.response.data;
    if (body !== null && typeof body === 'object') {
      const message = (body as BackendErrorBody).message;
      if (typeof message === 'string' && message !== '') return message;
    }
  }
  return fallback;
}

export const apiClient = axios.create();

async function attachBearerToken(config: InternalAxiosRequestConfig): Promise<InternalAxiosRequestConfig> {
  config.url = joinBackendUrl(backendBaseUrl, config.url ?? '');
  config.baseURL = undefined;
  const token = await getAuthToken();
  const headers = AxiosHeaders.from(config.headers);
  if (token) headers.set('Authorization', `Bearer ${token}`);
  else headers.delete('Authorization');
  config.headers = headers;
  return config;
}

async function handleUnauthorized(failure: unknown): Promise<never> {
  if (isAxiosError(failure) && failure.response?.status === 401) {
    await clearAuthToken();
    removeStoredUser();
    window.dispatchEvent(new Event('auth-expired'));
  }
  throw failure;
}

apiClient.interceptors.request.use(attachBearerToken);
apiClient.interceptors.response.use(undefined, handleUnauthorized);
