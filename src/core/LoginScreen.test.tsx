import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { startLoopbackApi, type LoopbackApi } from './testing/loopbackApi';
import { TestHost } from './testing/hostStandIn';

const host = new TestHost();
let api: LoopbackApi;
const admin = { id: 'u1', name: 'Ana', email: 'ana@empresa.example', role: 'ADMIN', organizationId: 'o1', extra: 7 };

beforeAll(async () => {
  api = await startLoopbackApi();
});
afterAll(() => api.stop());
beforeEach(() => {
  api.requests.length = 0;
  host.reset();
});
afterEach(cleanup);

async function renderLoginScreen(storage: Record<string, string> = {}) {
  vi.resetModules();
  localStorage.clear();
  for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
  delete window.electronAPI;
  window.__vykBridge = host;
  await import('./installBridge');
  const { defaultBackendUrl } = await import('./apiClient');
  const { LoginScreen } = await import('./LoginScreen');
  const onLoginSuccess = vi.fn();
  render(<LoginScreen onLoginSuccess={onLoginSuccess} />);
  return { onLoginSuccess, defaultBackendUrl };
}

describe('LoginScreen', { timeout: 20_000 }, () => {
  it.each([
    ['stored address', { vyk_backend_url: 'http://10.0.0.5:3000' }, 'http://10.0.0.5:3000'],
    ['no stored address', {}, null],
    ['an empty stored address', { vyk_backend_url: '' }, null],
  ])('the server field starts hidden and holds the %s', async (_name, storage, expected) => {
    const { defaultBackendUrl } = await renderLoginScreen(storage);
    const user = userEvent.setup();
    expect(screen.queryByPlaceholderText('http://localhost:3000')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Configurar servidor do backend' }));
    expect(screen.getByPlaceholderText('http://localhost:3000')).toHaveProperty('value', expected ?? defaultBackendUrl);
    await user.click(screen.getByRole('button', { name: 'Ocultar servidor' }));
    expect(screen.queryByPlaceholderText('http://localhost:3000')).toBeNull();
  });

  it('keeps a failed login error across the switch to sign-up, then signs up with capitals and an empty phone', async () => {
    api.answer = (request) => {
      if (request.path === '/auth/login' && (request.body as { password: string }).password === 'errada') {
        return { status: 401, body: { message: 'Credenciais inválidas' } };
      }
      if (request.path === '/auth/login') return { status: 200, body: { accessToken: 'new-token', user: admin } };
      return { status: 201, body: { ok: true } };
    };
    const { onLoginSuccess } = await renderLoginScreen();
    const user = userEvent.setup();

    await user.click(screen.getByRole('button', { name: 'Configurar servidor do backend' }));
    const serverField = screen.getByPlaceholderText('http://localhost:3000');
    await user.clear(serverField);
    await user.type(serverField, api.url + '/');
    await user.type(screen.getByLabelText('E-mail'), 'ana@empresa.example');
    await user.type(screen.getByLabelText('Senha'), 'errada');
    await user.click(screen.getByRole('button', { name: 'Acessar Chat' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Credenciais inválidas');
    expect(localStorage.getItem('vyk_backend_url')).toBe(api.url + '/');

    await user.click(screen.getByRole('button', { name: 'Cadastre sua empresa' }));
    expect(screen.getByRole('alert').textContent).toBe('Credenciais inválidas');
    await user.type(screen.getByLabelText('Nome da Empresa'), 'Loja Azul');
    const document = screen.getByLabelText('CPF ou CNPJ (Alfanumérico)');
    await user.type(document, '12.abc.345/0001-x9');
    expect(document).toHaveProperty('value', '12.ABC.345/0001-X9');
    await user.type(screen.getByLabelText('Nome do Responsável (Admin)'), 'Ana');
    await user.type(screen.getByLabelText('E-mail de Acesso'), 'ana@empresa.example');
    await user.type(screen.getByLabelText('Senha de Acesso'), 'segredo1');
    await user.click(screen.getByRole('button', { name: 'Criar Conta' }));

    await waitFor(() => expect(onLoginSuccess).toHaveBeenCalledWith(admin));
    expect(screen.queryByRole('alert')).toBeNull();
    const register = api.requests.find((r) => r.path === '/organizations/register')!;
    expect(JSON.stringify(register.body)).toBe(
      JSON.stringify({
        organizationName: 'Loja Azul',
        cpfCnpj: '12.ABC.345/0001-X9',
        adminName: 'Ana',
        adminEmail: 'ana@empresa.example',
        adminPassword: 'segredo1',
        phone: '',
      }),
    );
    expect(api.requests.at(-1)!.body).toEqual({ email: 'ana@empresa.example', password: 'segredo1' });
    expect(host.token).toBe('new-token');
    expect(JSON.parse(localStorage.getItem('vyk_user')!)).toEqual(admin);
  });

  it('a token the host cannot store fails the login with the fixed text and stores no user', async () => {
    api.answer = () => ({ status: 200, body: { accessToken: 'new-token', user: admin } });
    const { onLoginSuccess } = await renderLoginScreen({ vyk_backend_url: api.url });
    host.failures.set('save_token', 'Failed to write token: read-only');
    const user = userEvent.setup();
    await user.type(screen.getByLabelText('E-mail'), 'ana@empresa.example');
    await user.type(screen.getByLabelText('Senha'), 'segredo1');
    await user.click(screen.getByRole('button', { name: 'Acessar Chat' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Falha ao autenticar. Verifique seus dados e servidor.');
    expect(onLoginSuccess).not.toHaveBeenCalled();
    expect(localStorage.getItem('vyk_user')).toBeNull();
  });
});
