// The update banner in chromium against the real chat service: a release published by the
// service-wide administrator is offered to a logged-in user.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startWebClient, type WebClientHarness } from '../support/browser';
import { apiRequest, loginViaApi, registerAndLogin, startChatService, type ChatService, type LoginSession } from '../support/service';

const superadmin = {
  email: 'sa@rorazorivad.example',
  name: 'Service Admin',
  organization: 'Rora Zorivad',
  password: 'superadmin-password-1',
};

let service: ChatService;
let web: WebClientHarness;
let superSession: LoginSession;

beforeAll(async () => {
  [service, web] = await Promise.all([startChatService({ superadmin }), startWebClient()]);
  superSession = await loginViaApi(service.url, superadmin.email, superadmin.password);
});
afterAll(async () => {
  await Promise.all([web?.stop(), service?.stop()]);
});

async function publish(release: { version: string; downloadUrl: string; notes: string; mandatory: boolean }) {
  const reply = await apiRequest(service.url, 'POST', '/settings/release', { token: superSession.accessToken, body: release });
  expect(reply.status, JSON.stringify(reply.body)).toBeGreaterThanOrEqual(200);
  expect(reply.status).toBeLessThan(300);
}

describe('update banner', () => {
  it('offers a published release, downloads through the host, closes, and returns at the next login', async () => {
    const downloadUrl = `${service.url}/downloads/vyk-1.2.0.exe`;
    await publish({ version: '1.2.0', downloadUrl, notes: 'Correções de estabilidade', mandatory: false });
    const { session } = await registerAndLogin(service.url);
    const client = await web.open({ backendUrl: service.url, session });
    try {
      const { page, host } = client;
      const banner = page.getByRole('status').filter({ hasText: 'Nova versão' });
      await banner.waitFor();
      expect(await banner.innerText()).toMatch(/Nova versão v1\.2\.0 disponível!\s*\(Correções de estabilidade\)/);

      await page.getByRole('button', { name: 'Baixar Atualização' }).click();
      await expect.poll(() => host.opened).toEqual([downloadUrl]);
      await page.getByRole('button', { name: 'Fechar' }).click();
      await banner.waitFor({ state: 'detached' });

      // Changing the view does not bring it back; showing the main screen again does.
      await page.getByRole('button', { name: 'Administração da Empresa' }).click();
      await page.getByRole('button', { name: 'Chat', exact: true }).click();
      expect(await banner.count()).toBe(0);
      await page.reload();
      await banner.waitFor();
    } finally {
      await client.close();
    }
  });

  it('a mandatory release has no close button, and the running version is not offered', async () => {
    const { session } = await registerAndLogin(service.url);
    await publish({ version: '2.0.0', downloadUrl: `${service.url}/downloads/vyk-2.0.0.exe`, notes: '', mandatory: true });
    const client = await web.open({ backendUrl: service.url, session });
    try {
      const { page } = client;
      await page.getByText('v2.0.0').waitFor();
      expect(await page.getByRole('button', { name: 'Fechar' }).count()).toBe(0);

      await publish({ version: '1.0.0', downloadUrl: `${service.url}/downloads/vyk-1.0.0.exe`, notes: '', mandatory: true });
      const checked = page.waitForResponse((response) => response.url().endsWith('/settings/latest-version'));
      await page.reload();
      await checked;
      await page.getByRole('button', { name: 'Sair' }).waitFor();
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
      expect(await page.getByText('Nova versão').count()).toBe(0);
    } finally {
      await client.close();
    }
  });
});
