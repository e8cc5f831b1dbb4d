// The service-wide administrator's panels against the real chat service, in chromium: organisations
// and release publishing.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { loginThroughScreen, startWebClient, type WebClientHarness } from '../support/browser';
import { adminTestTimeout, answerDialogs, openAdminView, watchRequests } from '../support/admin-session';
import {
  apiRequest,
  loginViaApi,
  registerAndLogin,
  startChatService,
  uniqueSuffix,
  type ChatService,
  type LoginSession,
} from '../support/service';

const superadmin = {
  email: 'sa@servico.example',
  name: 'Sara Superadmin',
  organization: 'Operação Central',
  password: 'senha-do-sa-123',
};

let service: ChatService;
let web: WebClientHarness;
let saSession: LoginSession;

beforeAll(async () => {
  service = await startChatService({ superadmin });
  web = await startWebClient();
  saSession = await loginViaApi(service.url, superadmin.email, superadmin.password);
});

afterAll(async () => {
  await web?.stop();
  await service?.stop();
});

describe('service-wide administration', { timeout: adminTestTimeout }, () => {
  it('creates an organisation, resets its administrator password, and removes it with its users', async () => {
    const { page } = await openAdminView(web, service.url, saSession, 'superadmin');
    await page.getByText(superadmin.organization, { exact: true }).waitFor();

    const suffix = uniqueSuffix();
    const typed = {
      organizationName: `Loja ${suffix}`,
      cpfCnpj: `123.456.789-ab${suffix.slice(-3)}`,
      adminName: `Dono ${suffix}`,
      adminEmail: `dono-${suffix}@loja.example`,
      adminPassword: ' inicial-123 ',
    };
    const creations = watchRequests(page, 'POST', '/organizations/superadmin-create');
    await page.getByRole('button', { name: 'Nova Organização' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByPlaceholder('Nome da Empresa').fill(typed.organizationName);
    await dialog.getByPlaceholder('CPF ou CNPJ').fill(typed.cpfCnpj);
    await dialog.getByPlaceholder('Nome do Administrador').fill(typed.adminName);
    await dialog.getByPlaceholder('E-mail do Administrador').fill(typed.adminEmail);
    await dialog.getByPlaceholder('Senha inicial').fill(typed.adminPassword);
    await dialog.getByRole('button', { name: 'Criar Organização' }).click();
    await page.getByText('Organização criada com sucesso!').waitFor();
    await dialog.waitFor({ state: 'detached' });
    expect(creations.map((request) => request.postDataJSON())).toStrictEqual([typed]);

    const row = page.getByRole('row').filter({ hasText: typed.organizationName });
    await row.getByText(typed.cpfCnpj, { exact: true }).waitFor();

    // Reopening the dialog after a creation shows empty fields.
    await page.getByRole('button', { name: 'Nova Organização' }).click();
    expect(await dialog.getByPlaceholder('Nome da Empresa').inputValue()).toBe('');
    await dialog.getByRole('button', { name: 'Fechar' }).click();

    await row.click();
    await page.getByText(`Gerenciar: ${typed.organizationName}`).waitFor();
    await page.getByPlaceholder('Nova senha para o admin').fill('  redefinida-789  ');
    await page.getByRole('button', { name: 'Salvar Alterações' }).click();
    await page.getByText('Organização atualizada com sucesso!').first().waitFor();
    expect(await page.getByPlaceholder('Nova senha para o admin').inputValue()).toBe('');

    // The organisation's administrator logs in with the new password, without the blanks.
    const admin = await web.open({ backendUrl: service.url });
    await loginThroughScreen(admin.page, { email: typed.adminEmail, password: 'redefinida-789' });
    await admin.page.getByTitle(`${typed.adminName} (ADMIN)`).waitFor();
    await admin.close();

    const removals = watchRequests(page, 'DELETE', '/organizations/');
    const declined = answerDialogs(page, false);
    await page.getByRole('button', { name: 'Remover Organização e Dados' }).click();
    expect(await declined).toStrictEqual([
      `Tem certeza que deseja remover "${typed.organizationName}" e todos os usuários vinculados? Esta ação não pode ser desfeita.`,
    ]);
    const accepted = answerDialogs(page, true);
    await page.getByRole('button', { name: 'Remover Organização e Dados' }).click();
    await accepted;
    await page.getByText('Organização e dados vinculados removidos com sucesso!').waitFor();
    await row.waitFor({ state: 'detached' });
    expect(await page.getByText(`Gerenciar: ${typed.organizationName}`).count()).toBe(0);
    // One removal reached the service: the declined confirmation sent nothing before it.
    expect(removals).toHaveLength(1);
    expect((await apiRequest(service.url, 'POST', '/auth/login', {
      body: { email: typed.adminEmail, password: 'redefinida-789' },
    })).status).toBe(401);
  });

  it('shows the service refusal of a creation and keeps the dialog open with its values', async () => {
    const { organization } = await registerAndLogin(service.url);
    const { page } = await openAdminView(web, service.url, saSession, 'superadmin');
    const taken = {
      organizationName: `Outra ${uniqueSuffix()}`,
      cpfCnpj: '00.000.000/0001-00',
      adminName: 'Repetido',
      adminEmail: organization.adminEmail,
      adminPassword: 'senha-123456',
    };
    const refused = await apiRequest(service.url, 'POST', '/organizations/superadmin-create', {
      token: saSession.accessToken,
      body: taken,
    });
    expect(refused.status).toBe(409);

    await page.getByRole('button', { name: 'Nova Organização' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByPlaceholder('Nome da Empresa').fill(taken.organizationName);
    await dialog.getByPlaceholder('CPF ou CNPJ').fill(taken.cpfCnpj);
    await dialog.getByPlaceholder('Nome do Administrador').fill(taken.adminName);
    await dialog.getByPlaceholder('E-mail do Administrador').fill(taken.adminEmail);
    await dialog.getByPlaceholder('Senha inicial').fill(taken.adminPassword);
    await dialog.getByRole('button', { name: 'Criar Organização' }).click();
    await page.getByRole('alert').filter({ hasText: refused.body.message }).waitFor();
    expect(await dialog.getByPlaceholder('Nome da Empresa').inputValue()).toBe(taken.organizationName);
  });

  it('uploads an installer and publishes a release that a logged-in client then offers', async () => {
    const { page } = await openAdminView(web, service.url, saSession, 'admin');
    await page.getByRole('button', { name: 'Atualização do App' }).click();

    const upload = page.getByRole('button', { name: 'Enviar Arquivo' });
    expect(await upload.isDisabled()).toBe(true);
    const installer = Buffer.from(`MZ instalador de teste ${uniqueSuffix()}\n`.repeat(64));
    const picker = page.getByLabel('1. Fazer Upload do Executável (.exe)');
    await picker.setInputFiles({
      name: 'VYK-Setup-2.0.0.exe',
      mimeType: 'application/octet-stream',
      buffer: installer,
    });
    const shownFiles = () => picker.evaluate((input: HTMLInputElement) => [...(input.files ?? [])].map((file) => file.name));
    // The chosen file survives a change of tab, and the picker shows it again on return; a picker
    // closed without a choice keeps it too.
    await page.getByRole('button', { name: 'Credenciais Davrilon' }).click();
    await page.getByRole('button', { name: 'Atualização do App' }).click();
    expect(await shownFiles()).toStrictEqual(['VYK-Setup-2.0.0.exe']);
    await picker.setInputFiles([]);
    expect(await shownFiles()).toStrictEqual(['VYK-Setup-2.0.0.exe']);
    const urlField = page.getByLabel('3. URL de Download');
    await urlField.fill('https://digitado.example/antigo.exe');
    await upload.click();
    await page.getByText('Arquivo carregado com sucesso no servidor!').waitFor();
    const downloadUrl = await urlField.inputValue();
    expect(downloadUrl.startsWith(`${service.url}/uploads/`)).toBe(true);
    const served = await fetch(downloadUrl);
    expect(served.status).toBe(200);
    expect(Buffer.from(await served.arrayBuffer()).equals(installer)).toBe(true);

    await page.getByLabel('2. Número da Versão').fill('2.0.0');
    await page.getByLabel('Notas da Versão (Opcional)').fill('Correções de layout');
    await page.getByText('Atualização obrigatória').click();
    expect(await page.locator('#mandatory').isChecked()).toBe(true);
    await page.getByRole('button', { name: 'Publicar Atualização' }).click();
    await page.getByText('Nova versão publicada para todos os clientes!').waitFor();
    expect(await page.getByLabel('2. Número da Versão').inputValue()).toBe('');
    expect(await urlField.inputValue()).toBe('');
    expect(await page.locator('#mandatory').isChecked()).toBe(false);
    expect(await upload.isEnabled()).toBe(true);

    const latest = (await apiRequest(service.url, 'GET', '/settings/latest-version')).body;
    expect(latest).toMatchObject({ version: '2.0.0', downloadUrl, notes: 'Correções de layout', mandatory: true });

    // Another organisation's user, logged in on a client at version 1.0.0, is offered the release.
    const { session } = await registerAndLogin(service.url);
    const client = await web.open({ backendUrl: service.url, session });
    await client.page.getByText('Baixar Atualização').waitFor();
    await client.page.getByText('v2.0.0').waitFor();
    await client.page.getByText('Correções de layout').waitFor();
    expect(await client.page.getByTitle('Fechar').count()).toBe(0);
    await client.page.getByText('Baixar Atualização').click();
    await expect.poll(() => client.host.opened).toStrictEqual([downloadUrl]);
    await client.close();
  });
});
