// The organisation administration panel against the real chat service, in chromium.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startWebClient, type WebClientHarness } from '../support/browser';
import { adminTestTimeout, answerDialogs, openAdminView, watchRequests } from '../support/admin-session';
import {
  apiRequest,
  loginViaApi,
  registerAndLogin,
  startChatService,
  uniqueSuffix,
  type ChatService,
} from '../support/service';

let service: ChatService;
let web: WebClientHarness;

beforeAll(async () => {
  service = await startChatService();
  web = await startWebClient();
});

afterAll(async () => {
  await web?.stop();
  await service?.stop();
});

describe('organisation administration panel', { timeout: adminTestTimeout }, () => {
  it('saves the AI settings, shows the masked key and the webhook address, and keeps the key on a save without one', async () => {
    const { organization, session } = await registerAndLogin(service.url);
    const { page } = await openAdminView(web, service.url, session, 'admin');

    const myOrg = (await apiRequest(service.url, 'GET', '/organizations/my-org', { token: session.accessToken })).body;
    expect(myOrg.organizationKey).toBeTruthy();
    await page.getByRole('heading', { name: organization.organizationName }).waitFor();
    await page.getByText(myOrg.organizationKey, { exact: true }).first().waitFor();
    // An administrator gets three tabs; release publishing is the service-wide administrator's.
    await page.getByRole('button', { name: 'Colaboradores (1)' }).waitFor();
    expect(await page.getByRole('button', { name: 'Atualização do App' }).count()).toBe(0);

    const webhook = page.locator('code', { hasText: '/davrilon/webhook/' });
    expect(await webhook.textContent()).toBe(`${service.url}/davrilon/webhook/${myOrg.organizationKey}`);

    const keyField = page.getByLabel('Chave de API (Davrilon)');
    expect(await keyField.getAttribute('placeholder')).toBe('Cole a API Key da sua empresa');
    const secret = `sk-live-${uniqueSuffix()}-abcdefghijkl`;
    await keyField.fill(secret);
    await page.getByLabel('Agent ID').fill('agente-atendimento');
    await page.getByLabel('Base URL (Opcional)').fill('https://ai.exemplo.test/v2');
    await page.getByRole('button', { name: 'Salvar Configurações' }).click();
    await page.getByText('Configurações Davrilon salvas com sucesso!').waitFor();
    expect(await keyField.inputValue()).toBe('');

    const saved = (await apiRequest(service.url, 'GET', '/organizations/my-org', { token: session.accessToken })).body;
    expect(saved.maskedApiKey).toBeTruthy();
    expect(saved.maskedApiKey).not.toContain(secret);
    expect(saved.davrilonAgentId).toBe('agente-atendimento');
    await expect.poll(() => keyField.getAttribute('placeholder')).toBe(`Atual: ${saved.maskedApiKey}`);
    expect(await page.content()).not.toContain(secret);

    // Saving again with the key field empty sends the masked key back, which keeps the stored key.
    const puts = watchRequests(page, 'PUT', '/organizations/my-org/gpt-settings');
    await page.getByLabel('Agent ID').fill('agente-2');
    await page.getByRole('button', { name: 'Salvar Configurações' }).click();
    await expect.poll(() => puts.length).toBe(1);
    expect(puts[0].postDataJSON()).toStrictEqual({
      davrilonApiKey: saved.maskedApiKey,
      davrilonAgentId: 'agente-2',
      davrilonBaseUrl: 'https://ai.exemplo.test/v2',
    });
    await expect
      .poll(async () => (await apiRequest(service.url, 'GET', '/organizations/my-org', { token: session.accessToken })).body)
      .toMatchObject({ davrilonAgentId: 'agente-2', maskedApiKey: saved.maskedApiKey });
  });

  it('adds a collaborator, keeps it when the confirmation is declined, removes it when accepted, and shows a refusal', async () => {
    const { organization, session } = await registerAndLogin(service.url);
    const { page } = await openAdminView(web, service.url, session, 'admin');
    await page.getByRole('button', { name: 'Colaboradores (1)' }).click();

    // The administrator's own row has no remove button.
    const adminRow = page.getByRole('row').filter({ hasText: organization.adminEmail });
    await adminRow.waitFor();
    expect(await adminRow.getByRole('button', { name: 'Remover colaborador' }).count()).toBe(0);

    const email = `colab-${uniqueSuffix()}@empresa.example`;
    await page.getByLabel('Nome', { exact: true }).fill('Carla Atendente');
    await page.getByLabel('E-mail Corporativo').fill(email);
    await page.getByLabel('Senha Inicial').fill('senha-colab-1');
    await page.getByRole('button', { name: 'Cadastrar Colaborador' }).click();
    await page.getByText('Colaborador adicionado!').waitFor();
    await page.getByRole('button', { name: 'Colaboradores (2)' }).waitFor();
    expect(await page.getByLabel('E-mail Corporativo').inputValue()).toBe('');
    const row = page.getByRole('row').filter({ hasText: email });
    expect(await row.getByText('USER', { exact: true }).count()).toBe(1);

    // The service refuses a second account with the same e-mail; its message is shown and the fields stay.
    const duplicate = { email, name: 'Carla de Novo', password: 'senha-colab-2', role: 'USER' };
    const refused = await apiRequest(service.url, 'POST', '/users', { token: session.accessToken, body: duplicate });
    expect(refused.status).toBe(409);
    await page.getByLabel('Nome', { exact: true }).fill('Carla de Novo');
    await page.getByLabel('E-mail Corporativo').fill(email);
    await page.getByLabel('Senha Inicial').fill('senha-colab-2');
    await page.getByRole('button', { name: 'Cadastrar Colaborador' }).click();
    await page.getByRole('alert').filter({ hasText: refused.body.message }).waitFor();
    expect(await page.getByLabel('Nome', { exact: true }).inputValue()).toBe('Carla de Novo');
    expect(await page.getByLabel('Senha Inicial').inputValue()).toBe('senha-colab-2');

    const deletes = watchRequests(page, 'DELETE', '/users/');
    const declined = answerDialogs(page, false);
    await row.getByRole('button', { name: 'Remover colaborador' }).click();
    expect(await declined).toStrictEqual(['Deseja realmente remover este colaborador?']);

    const accepted = answerDialogs(page, true);
    await row.getByRole('button', { name: 'Remover colaborador' }).click();
    await accepted;
    await row.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Colaboradores (1)' }).waitFor();
    // One removal reached the service: the declined confirmation sent nothing before it.
    expect(deletes).toHaveLength(1);
    const users = (await apiRequest(service.url, 'GET', '/users', { token: session.accessToken })).body;
    expect(users.map((user: { email: string }) => user.email)).toStrictEqual([organization.adminEmail]);

    // A removal the service refuses (the collaborator is already gone) shows its message in an alert.
    const other = `colab-${uniqueSuffix()}@empresa.example`;
    await page.getByLabel('E-mail Corporativo').fill(other);
    await page.getByRole('button', { name: 'Cadastrar Colaborador' }).click();
    const otherRow = page.getByRole('row').filter({ hasText: other });
    await otherRow.waitFor();
    const listed = (await apiRequest(service.url, 'GET', '/users', { token: session.accessToken })).body;
    const otherPath = `/users/${listed.find((user: { email: string }) => user.email === other)._id}`;
    expect((await apiRequest(service.url, 'DELETE', otherPath, { token: session.accessToken })).status).toBe(200);
    const gone = await apiRequest(service.url, 'DELETE', otherPath, { token: session.accessToken });
    expect(gone.status).toBe(404);
    const dialogs = answerDialogs(page, true, true);
    await otherRow.getByRole('button', { name: 'Remover colaborador' }).click();
    expect(await dialogs).toStrictEqual(['Deseja realmente remover este colaborador?', gone.body.message]);
    expect(await otherRow.count()).toBe(1);
  });

  it('changes the own name, which the rail follows, and shows the refusal of a wrong current password', async () => {
    const { organization, session } = await registerAndLogin(service.url);
    const { page } = await openAdminView(web, service.url, session, 'admin');
    await page.getByRole('button', { name: 'Minha Conta (Admin)' }).click();

    const nameField = page.getByLabel('Nome', { exact: true });
    expect(await nameField.inputValue()).toBe(organization.adminName);
    expect(await page.getByLabel('E-mail', { exact: true }).inputValue()).toBe(organization.adminEmail);

    // A wrong current password is refused by the service; its message shows, every field keeps its text
    // and the login goes on.
    const wrongChange = { name: organization.adminName, email: organization.adminEmail, password: 'outra-senha-456', currentPassword: 'nao-e-a-senha' };
    const refused = await apiRequest(service.url, 'PUT', '/users/profile', { token: session.accessToken, body: wrongChange });
    expect(refused.status).toBeGreaterThanOrEqual(400);
    expect(refused.status).not.toBe(401);
    await page.getByLabel('Senha Atual').fill('nao-e-a-senha');
    await page.getByLabel('Nova Senha').fill('outra-senha-456');
    await page.getByRole('button', { name: 'Salvar Alterações' }).click();
    await page.getByRole('alert').filter({ hasText: refused.body.message }).waitFor();
    expect(await page.getByLabel('Nova Senha').inputValue()).toBe('outra-senha-456');
    expect(await page.getByLabel('Senha Atual').inputValue()).toBe('nao-e-a-senha');

    await nameField.fill('Beatriz Gestora');
    await page.getByLabel('Senha Atual').fill(organization.adminPassword);
    await page.getByRole('button', { name: 'Salvar Alterações' }).click();
    await page.getByText('Perfil do administrador atualizado!').waitFor();
    expect(await page.getByLabel('Senha Atual').inputValue()).toBe('');
    expect(await page.getByLabel('Nova Senha').inputValue()).toBe('');
    expect(await nameField.inputValue()).toBe('Beatriz Gestora');

    await page.getByTitle('Beatriz Gestora (ADMIN)').waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('vyk_user') ?? 'null'));
    expect(stored).toMatchObject({ name: 'Beatriz Gestora', email: organization.adminEmail, role: 'ADMIN' });
    expect((await loginViaApi(service.url, organization.adminEmail, 'outra-senha-456')).user.name).toBe('Beatriz Gestora');

    // Leaving the panel and coming back starts afresh on the settings tab.
    await page.getByRole('button', { name: 'Chat', exact: true }).click();
    await page.getByRole('button', { name: 'Administração da Empresa', exact: true }).click();
    await page.getByRole('button', { name: 'Salvar Configurações' }).waitFor();
    expect(await page.getByText('Perfil do administrador atualizado!').count()).toBe(0);
  });
});
