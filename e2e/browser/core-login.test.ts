// The web client core in chromium against the real chat service: login, sign-up, failures, the end of
// a login on 401, logout, and a restart of the page.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';
import { backendUrlPlaceholder, loginThroughScreen, startWebClient, type ClientSession, type WebClientHarness } from '../support/browser';
import { apiRequest, newOrganization, registerAndLogin, startChatService, type ChatService } from '../support/service';

let service: ChatService;
let web: WebClientHarness;

beforeAll(async () => {
  [service, web] = await Promise.all([startChatService(), startWebClient()]);
});
afterAll(async () => {
  await Promise.all([web?.stop(), service?.stop()]);
});

const loginFallback = 'Falha ao autenticar. Verifique seus dados e servidor.';

async function expectMainScreen(page: Page, tooltip: string) {
  await page.getByRole('button', { name: 'Sair' }).waitFor();
  expect(await page.getByTestId('rail-avatar').getAttribute('title')).toBe(tooltip);
}

async function expectLoginScreen(page: Page) {
  await page.getByRole('heading', { name: 'Rora Zorivad Corporativo' }).waitFor();
  expect(await page.getByRole('button', { name: 'Sair' }).count()).toBe(0);
}

const storage = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

/** Runs a test body with a client session that is closed afterwards, with its console on failure. */
async function withClient(client: ClientSession, body: (client: ClientSession) => Promise<void>) {
  try {
    await body(client);
  } catch (error) {
    (error as Error).message += `\npage console:\n${client.console.join('\n')}`;
    throw error;
  } finally {
    await client.close();
  }
}

describe('login screen', () => {
  it('logs an administrator in, keeps the token at the host and survives a restart logged in', async () => {
    const { organization, session } = await registerAndLogin(service.url);
    await withClient(await web.open(), async ({ page, host }) => {
      await expectLoginScreen(page);
      await loginThroughScreen(page, {
        email: organization.adminEmail,
        password: organization.adminPassword,
        backendUrl: service.url + '/',
      });
      await expectMainScreen(page, `${organization.adminName} (ADMIN)`);
      expect(host.token).toEqual(expect.any(String));
      expect(host.token).not.toBe('');
      expect(JSON.parse((await storage(page, 'vyk_user'))!)).toMatchObject({
        id: session.user.id,
        email: organization.adminEmail,
        role: 'ADMIN',
        organizationId: session.user.organizationId,
      });
      expect(await storage(page, 'vyk_backend_url')).toBe(service.url + '/');
      expect(await page.getByRole('button', { name: 'Chat', exact: true }).getAttribute('aria-pressed')).toBe('true');

      // A restart: the page loads again, the host still holds the token. Calls that start together
      // each ask the host; once it has answered, later calls do not ask again.
      host.calls.length = 0;
      const token = host.token;
      const reply = page.waitForResponse((response) => response.url().endsWith('/settings/latest-version'));
      await page.reload();
      await expectMainScreen(page, `${organization.adminName} (ADMIN)`);
      expect(await (await reply).request().headerValue('authorization')).toBe(`Bearer ${token}`);
      expect(host.commands()).toContain('get_token');
      await page.waitForLoadState('networkidle');
      const asked = host.commands().length;
      const organizationReply = page.waitForResponse((response) => response.url().endsWith('/organizations/my-org'));
      await page.getByRole('button', { name: 'Administração da Empresa' }).click();
      const orgResponse = await organizationReply;
      expect(orgResponse.status()).toBe(200);
      expect(await orgResponse.request().headerValue('authorization')).toBe(`Bearer ${token}`);
      expect(host.commands().length).toBe(asked);
    });
  });

  it('signs up a new organisation and lands on the main screen as its administrator', async () => {
    const organization = newOrganization({ phone: '(11) 98765-4321' });
    await withClient(await web.open({ backendUrl: service.url }), async ({ page, host }) => {
      await page.getByRole('button', { name: 'Cadastre sua empresa' }).click();
      await page.getByLabel('Nome da Empresa').fill(organization.organizationName);
      await page.getByLabel('CPF ou CNPJ (Alfanumérico)').pressSequentially(organization.cpfCnpj.toLowerCase());
      expect(await page.getByLabel('CPF ou CNPJ (Alfanumérico)').inputValue()).toBe(organization.cpfCnpj.toUpperCase());
      await page.getByLabel('Telefone / WhatsApp').fill(organization.phone);
      await page.getByLabel('Nome do Responsável (Admin)').fill(organization.adminName);
      await page.getByLabel('E-mail de Acesso').fill(organization.adminEmail);
      await page.getByLabel('Senha de Acesso').fill(organization.adminPassword);
      await page.getByRole('button', { name: 'Criar Conta' }).click();

      await expectMainScreen(page, `${organization.adminName} (ADMIN)`);
      await page.getByRole('button', { name: 'Administração da Empresa' }).waitFor();
      expect(host.token).toBeTruthy();
      const me = await apiRequest(service.url, 'GET', '/organizations/my-org', { token: host.token! });
      expect(me.status).toBe(200);
      expect(me.body).toMatchObject({ name: organization.organizationName });
    });
  });

  it('a wrong password shows the service message, stays on the login screen and clears the host token', async () => {
    const { organization } = await registerAndLogin(service.url);
    const refused = await apiRequest(service.url, 'POST', '/auth/login', {
      body: { email: organization.adminEmail, password: 'senha-errada' },
    });
    expect(refused.status).toBe(401);
    await withClient(await web.open({ backendUrl: service.url }), async ({ page, host }) => {
      host.token = 'left-over-token';
      await loginThroughScreen(page, { email: organization.adminEmail, password: 'senha-errada' });
      const alert = page.getByRole('alert');
      await alert.waitFor();
      expect(await alert.textContent()).toBe(refused.body?.message || loginFallback);
      await expectLoginScreen(page);
      expect(host.token).toBeNull();
      expect(await storage(page, 'vyk_user')).toBeNull();
      // The typed values stay for another attempt.
      expect(await page.getByLabel('E-mail', { exact: true }).inputValue()).toBe(organization.adminEmail);
    });
  });

  it('a server that is down gives the fixed text and stores nothing but the address', async () => {
    const closed = http.createServer();
    await new Promise<void>((resolve) => closed.listen(0, '127.0.0.1', resolve));
    const downUrl = `http://127.0.0.1:${(closed.address() as AddressInfo).port}`;
    await new Promise((resolve) => closed.close(resolve));

    await withClient(await web.open(), async ({ page, host }) => {
      await loginThroughScreen(page, { email: 'ninguem@empresa.example', password: 'qualquer', backendUrl: downUrl });
      const alert = page.getByRole('alert');
      await alert.waitFor();
      expect(await alert.textContent()).toBe(loginFallback);
      expect(await storage(page, 'vyk_backend_url')).toBe(downUrl);
      expect(await storage(page, 'vyk_user')).toBeNull();
      expect(host.token).toBeNull();
      expect(await page.getByRole('button', { name: 'Acessar Chat' }).isEnabled()).toBe(true);
    });
  });

  it('an emptied server field is stored empty, calls the page origin, and the next load uses the built-in address', async () => {
    await withClient(await web.open({ backendUrl: service.url }), async ({ page }) => {
      const sent = page.waitForRequest((request) => request.url().endsWith('/auth/login'));
      await loginThroughScreen(page, { email: 'ana@empresa.example', password: 'qualquer', backendUrl: '' });
      expect((await sent).url()).toBe(`${web.appUrl}/auth/login`);
      const alert = page.getByRole('alert');
      await alert.waitFor();
      expect(await alert.textContent()).toBe(loginFallback);
      expect(await storage(page, 'vyk_backend_url')).toBe('');

      await page.reload();
      await page.getByRole('button', { name: 'Configurar servidor do backend' }).click();
      expect(await page.getByPlaceholder(backendUrlPlaceholder).inputValue()).toMatch(/^https:\/\/\S+$/);
    });
  });
});

describe('end of a login', () => {
  it('a stored user whose token the service refuses returns to the login screen', async () => {
    const { session } = await registerAndLogin(service.url);
    const client = await web.open({
      backendUrl: service.url,
      session: { accessToken: 'token-the-service-never-issued', user: session.user },
    });
    await withClient(client, async ({ page, host }) => {
      await expectLoginScreen(page);
      expect(host.token).toBeNull();
      expect(host.commands()).toContain('clear_token');
      expect(await storage(page, 'vyk_user')).toBeNull();
      expect(await storage(page, 'vyk_backend_url')).toBe(service.url);
    });
  });

  it('logout returns to the login screen, and the next login starts on the chat view', async () => {
    const { organization, session } = await registerAndLogin(service.url);
    await withClient(await web.open({ backendUrl: service.url, session }), async ({ page, host }) => {
      await expectMainScreen(page, `${organization.adminName} (ADMIN)`);
      await page.getByRole('button', { name: 'Administração da Empresa' }).click();
      expect(await page.getByRole('button', { name: 'Administração da Empresa' }).getAttribute('aria-pressed')).toBe('true');

      await page.getByRole('button', { name: 'Sair' }).click();
      await expectLoginScreen(page);
      expect(host.token).toBeNull();
      expect(await storage(page, 'vyk_user')).toBeNull();
      expect(await storage(page, 'vyk_backend_url')).toBe(service.url);

      await loginThroughScreen(page, { email: organization.adminEmail, password: organization.adminPassword });
      await expectMainScreen(page, `${organization.adminName} (ADMIN)`);
      expect(await page.getByRole('button', { name: 'Chat', exact: true }).getAttribute('aria-pressed')).toBe('true');
    });
  });

  it('a logout that the host cannot complete keeps the user logged in', async () => {
    const { organization, session } = await registerAndLogin(service.url);
    await withClient(await web.open({ backendUrl: service.url, session }), async ({ page, host }) => {
      await expectMainScreen(page, `${organization.adminName} (ADMIN)`);
      host.failures.set('clear_token', 'Failed to remove token: permission denied');
      await page.getByRole('button', { name: 'Sair' }).click();
      await expect.poll(() => host.commands().includes('clear_token')).toBe(true);
      await expectMainScreen(page, `${organization.adminName} (ADMIN)`);
      expect(await storage(page, 'vyk_user')).not.toBeNull();
    });
  });
});
