import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startLoopbackApi, type LoopbackApi } from './testing/loopbackApi';
import { TestHost } from './testing/hostStandIn';

const host = new TestHost();
let api: LoopbackApi;

beforeAll(async () => {
  api = await startLoopbackApi();
});
afterAll(() => api.stop());
beforeEach(() => {
  api.requests.length = 0;
  api.answer = () => ({ status: 200, body: { ok: true } });
});

/** A fresh page load: bridge first, then the HTTP client module, with browser storage as given. */
async function loadClient(storage: Record<string, string> = {}) {
  vi.resetModules();
  localStorage.clear();
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  delete window.electronAPI;
  host.reset();
  window.__vykBridge = host;
  await import('./installBridge');
  const client = await import('./apiClient');
  host.calls.length = 0; // forget the version query
  return client;
}

describe('joinBackendUrl', { timeout: 20_000 }, () => {
  it.each([
    ['http://h:1', '/auth/login', 'http://h:1/auth/login'],
    ['http://h:1/', '/auth/login', 'http://h:1/auth/login'],
    ['http://h:1//', '//auth/login', 'http://h:1/auth/login'],
    ['http://h:1/api', 'chat/conversations', 'http://h:1/api/chat/conversations'],
    ['', '/auth/login', '/auth/login'],
    ['', '//other.host/x', '/other.host/x'],
  ])('%s + %s', async (base, path, expected) => {
    const { joinBackendUrl } = await import('./apiClient');
    expect(joinBackendUrl(base, path)).toBe(expected);
  });

  it('sends calls to the stored base address, whatever its trailing slashes', async () => {
    const { apiClient } = await loadClient({ vyk_backend_url: api.url + '///' });
    await apiClient.get('/settings/latest-version');
    expect(api.requests.map((r) => r.path)).toEqual(['/settings/latest-version']);
  });

  it.each([[{}], [{ vyk_backend_url: '' }]])('falls back to the built-in address when storage holds %j', async (storage) => {
    const { getBackendBaseUrl, defaultBackendUrl } = await loadClient(storage);
    expect(defaultBackendUrl).toMatch(/^https:\/\//);
    expect(getBackendBaseUrl()).toBe(defaultBackendUrl);
  });
});

describe('token store', { timeout: 20_000 }, () => {
  it('after a restart asks the host once and sends the token with every call', async () => {
    const { apiClient } = await loadClient({ vyk_backend_url: api.url });
    host.token = 'stored-token';
    await apiClient.get('/chat/conversations');
    await apiClient.get('/chat/attendants');
    expect(host.commands()).toEqual(['get_token']);
    expect(api.requests.map((r) => r.headers.authorization)).toEqual(['Bearer stored-token', 'Bearer stored-token']);
  });

  it.each([[null], ['']])('with no stored token (%j) asks the host for every call and sends no header', async (stored) => {
    const { apiClient } = await loadClient({ vyk_backend_url: api.url });
    host.token = stored;
    await apiClient.get('/a');
    await apiClient.get('/b', { headers: { Authorization: 'Bearer caller-set' } });
    expect(host.commands()).toEqual(['get_token', 'get_token']);
    expect(api.requests.map((r) => r.headers.authorization)).toEqual([undefined, undefined]);
  });

  it('replaces an Authorization header the caller set', async () => {
    const { apiClient, setAuthToken } = await loadClient({ vyk_backend_url: api.url });
    await setAuthToken('fresh');
    await apiClient.get('/a', { headers: { Authorization: 'Bearer caller-set' } });
    expect(api.requests[0].headers.authorization).toBe('Bearer fresh');
  });

  it('saves through the host and removes vyk_token; a failed save keeps the token in memory', async () => {
    const { apiClient, setAuthToken } = await loadClient({ vyk_backend_url: api.url, vyk_token: 'old' });
    await setAuthToken('first');
    expect(host.token).toBe('first');
    expect(localStorage.getItem('vyk_token')).toBeNull();

    localStorage.setItem('vyk_token', 'old');
    host.failures.set('save_token', 'Failed to write token: disk full');
    await expect(setAuthToken('second')).rejects.toBe('Failed to write token: disk full');
    expect(localStorage.getItem('vyk_token')).toBe('old');
    await apiClient.get('/a');
    expect(api.requests[0].headers.authorization).toBe('Bearer second');
  });

  it('clearing empties memory, tells the host and removes vyk_token; a refused clear leaves vyk_token', async () => {
    const { apiClient, setAuthToken, clearAuthToken } = await loadClient({ vyk_backend_url: api.url });
    await setAuthToken('t');
    localStorage.setItem('vyk_token', 'old');
    host.failures.set('clear_token', 'Failed to remove token: busy');
    await expect(clearAuthToken()).rejects.toBe('Failed to remove token: busy');
    expect(localStorage.getItem('vyk_token')).toBe('old');

    host.failures.clear();
    await clearAuthToken();
    expect(host.token).toBeNull();
    expect(localStorage.getItem('vyk_token')).toBeNull();
    await apiClient.get('/a');
    expect(api.requests[0].headers.authorization).toBeUndefined();
  });

  it('a token the host cannot read is cleared once, and the call goes out without it', async () => {
    const { apiClient } = await loadClient({ vyk_backend_url: api.url });
    host.token = 'damaged';
    host.failures.set('get_token', 'Failed to read token: bad blob');
    await apiClient.post('/auth/login', { email: 'a@b.c', password: 'x' });
    expect(host.commands()).toEqual(['get_token', 'clear_token']);
    expect(host.token).toBeNull();
    expect(api.requests[0].headers.authorization).toBeUndefined();
  });

  it('when the host can neither read nor clear the token, no request is sent and no login ends', async () => {
    const { apiClient } = await loadClient({ vyk_backend_url: api.url, vyk_user: '{"id":"u1"}' });
    host.failures.set('get_token', 'Failed to read token: bad blob');
    host.failures.set('clear_token', 'Failed to remove token: busy');
    const expired = vi.fn();
    window.addEventListener('auth-expired', expired);
    await expect(apiClient.get('/a')).rejects.toBe('Failed to read token: bad blob');
    window.removeEventListener('auth-expired', expired);
    expect(api.requests).toEqual([]);
    expect(expired).not.toHaveBeenCalled();
    expect(localStorage.getItem('vyk_user')).toBe('{"id":"u1"}');
  });
});

describe('status 401', { timeout: 20_000 }, () => {
  it('clears the token, then the stored user, then raises auth-expired, and the caller still fails', async () => {
    const { apiClient, setAuthToken } = await loadClient({ vyk_backend_url: api.url, vyk_user: '{"id":"u1"}' });
    await setAuthToken('refused');
    api.answer = () => ({ status: 401, body: { message: 'Sessão expirada' } });
    const seen: string[] = [];
    const onExpired = () => seen.push(`event: host=${host.token} user=${localStorage.getItem('vyk_user')}`);
    window.addEventListener('auth-expired', onExpired);
    const failure = await apiClient.get('/chat/conversations').catch((error) => error);
    window.removeEventListener('auth-expired', onExpired);

    expect(failure.response.status).toBe(401);
    expect(host.commands()).toEqual(['save_token', 'clear_token']);
    expect(seen).toEqual(['event: host=null user=null']);
    // The cache was emptied too: the next call asks the host.
    await apiClient.get('/again').catch(() => undefined);
    expect(host.commands().slice(2, 3)).toEqual(['get_token']);
  });

  it('a refused clear stops the end of the login and the caller gets the host error', async () => {
    const { apiClient } = await loadClient({ vyk_backend_url: api.url, vyk_user: '{"id":"u1"}' });
    api.answer = () => ({ status: 401, body: {} });
    host.failures.set('clear_token', 'Failed to remove token: busy');
    const expired = vi.fn();
    window.addEventListener('auth-expired', expired);
    await expect(apiClient.get('/a')).rejects.toBe('Failed to remove token: busy');
    window.removeEventListener('auth-expired', expired);
    expect(expired).not.toHaveBeenCalled();
    expect(localStorage.getItem('vyk_user')).toBe('{"id":"u1"}');
  });

  it('other failing statuses keep the login', async () => {
    const { apiClient, setAuthToken } = await loadClient({ vyk_backend_url: api.url, vyk_user: '{"id":"u1"}' });
    await setAuthToken('kept');
    api.answer = () => ({ status: 403, body: { message: 'Proibido' } });
    await expect(apiClient.get('/a')).rejects.toMatchObject({ response: { status: 403 } });
    expect(host.token).toBe('kept');
    expect(localStorage.getItem('vyk_user')).toBe('{"id":"u1"}');
  });
});

describe('apiErrorMessage', { timeout: 20_000 }, () => {
  const cases: Array<[string, LoopbackApi['answer'], string]> = [
    ['the server message', () => ({ status: 400, body: { message: 'E-mail já cadastrado' } }), 'E-mail já cadastrado'],
    ['an empty message', () => ({ status: 400, body: { message: '' } }), 'fallback'],
    ['a body that is not JSON', () => ({ status: 500, text: 'Internal Server Error' }), 'fallback'],
    ['a message that is not text', () => ({ status: 400, body: { message: ['a', 'b'] } }), 'fallback'],
  ];
  it.each(cases)('shows %s', async (_name, answer, expected) => {
    const { apiClient, apiErrorMessage } = await loadClient({ vyk_backend_url: api.url });
    api.answer = answer;
    const failure = await apiClient.get('/a').catch((error) => error);
    expect(apiErrorMessage(failure, 'fallback')).toBe(expected);
  });

  it('shows the fallback for a server that does not answer and for a host error', async () => {
    const { apiClient, apiErrorMessage } = await loadClient({ vyk_backend_url: 'http://127.0.0.1:9' });
    const failure = await apiClient.get('/a').catch((error) => error);
    expect(failure.response).toBeUndefined();
    expect(apiErrorMessage(failure, 'fallback')).toBe('fallback');
    expect(apiErrorMessage('Failed to read token: x', 'fallback')).toBe('fallback');
  });
});
