// The whole system as a user meets it: the real desktop executable under Xvfb, driven through
// WebKitWebDriver, against the real chat service and the stand-in AI platform, each test with its own
// XDG folders. The tests keep screenshots of the login screen, the board and the chat view in
// .e2e-artifacts/screenshots/.
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  conversationByKey,
  postWebhook,
  prepareChatOrganization,
  type ChatOrganization,
} from '../support/chat-fixtures';
import { apiRequest, loginViaApi, newOrganization, startChatService, uniqueSuffix, type ChatService, type SuperadminAccount } from '../support/service';
import { startStandin, type Standin } from '../support/standin';
import {
  clickElement,
  dragWithPointer,
  keys,
  logIn,
  pageText,
  railButtons,
  saveScreenshot,
  waitForElement,
  waitForLoginScreen,
  waitForMainScreen,
} from '../support/system-desktop';
import { installUrlHandler } from '../support/system-url-handler';
import {
  appIdentifier,
  findWindows,
  makeTestHome,
  startSession,
  startXvfb,
  waitFor,
  type DesktopSession,
  type TestHome,
  type XDisplay,
} from './desktop';

const superadmin: SuperadminAccount = {
  email: 'sa@servico.example',
  name: 'Super Admin',
  organization: 'Operadora do Serviço',
  password: 'senha-do-servico-123',
};

let display: XDisplay;
let service: ChatService;
let standin: Standin;
const homes: TestHome[] = [];
const sessions: DesktopSession[] = [];
const services: ChatService[] = [];

beforeAll(async () => {
  [display, service, standin] = await Promise.all([startXvfb(), startChatService({ superadmin }), startStandin()]);
});

afterAll(async () => {
  await Promise.allSettled([display?.stop(), service?.stop(), standin?.stop()]);
});

afterEach(async (context) => {
  // A failed test leaves a picture of what the window showed, beside the other screenshots.
  if (context.task.result?.state === 'fail') {
    const name = `failed-${context.task.name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 60)}`;
    await Promise.allSettled(sessions.map((session, index) => saveScreenshot(session, `${name}-${index + 1}`)));
  }
  await Promise.allSettled(sessions.splice(0).map((session) => session.close()));
  await Promise.allSettled(services.splice(0).map((started) => started.stop()));
  await Promise.allSettled(homes.splice(0).map((home) => home.remove()));
});

async function newHome(): Promise<TestHome> {
  const home = await makeTestHome();
  homes.push(home);
  return home;
}

/** Starts the program (automation build) on the test's folders, through WebKitWebDriver. */
async function openProgram(home: TestHome): Promise<DesktopSession> {
  const session = await startSession(display, home);
  sessions.push(session);
  return session;
}

/** Closes the program's window the way a user does, and ends the session. */
async function closeProgram(session: DesktopSession): Promise<void> {
  await session.closeWindow();
  await session.close();
  sessions.splice(sessions.indexOf(session), 1);
}

function tokenFileOf(home: TestHome): string {
  return path.join(home.configHome, appIdentifier, 'auth_token.dat');
}

async function storedToken(page: DesktopSession): Promise<string> {
  const answer = await page.invoke('get_token');
  if (!answer.ok || typeof answer.value !== 'string' || answer.value === '') {
    throw new Error(`get_token gave no token: ${JSON.stringify(answer)}`);
  }
  return answer.value;
}

/** A new organisation whose AI agent is the stand-in, with one contact's conversation. */
async function organizationWithContact(key: string, contactName: string, content: string): Promise<ChatOrganization> {
  const org = await prepareChatOrganization(service.url, standin);
  await postWebhook(standin, org, { conversationId: key, contactName, content });
  return org;
}

/** The password of every organisation administrator that the sign-up helper creates. */
const adminPassword = newOrganization().adminPassword;

describe('the login token', () => {
  it('is kept protected across a restart of the program, and logging out removes it', async () => {
    const org = await organizationWithContact('wa-restart', 'Rita Prado', 'Bom dia');
    const home = await newHome();
    const first = await openProgram(home);
    await waitForLoginScreen(first);
    await saveScreenshot(first, 'login-screen');

    await logIn(first, service.url, org.session.user.email, adminPassword);
    await waitForElement(first, '[data-conversation="wa-restart"]');

    const tokenFile = tokenFileOf(home);
    expect(existsSync(tokenFile)).toBe(true);
    const token = await storedToken(first);
    const onDisk = await readFile(tokenFile);
    expect(onDisk.length).toBeGreaterThan(0);
    expect(onDisk.includes(Buffer.from(token))).toBe(false);
    expect(onDisk.includes(Buffer.from(token.slice(0, 16)))).toBe(false);
    // The token lives in the host's file alone, and it is the one the service gave this login.
    expect(await first.execute("return localStorage.getItem('vyk_token')")).toBeNull();
    expect((await apiRequest(service.url, 'GET', '/organizations/my-org', { token })).status).toBe(200);

    await closeProgram(first);
    const second = await openProgram(home);
    // Logged in at once, on the chat workspace, and its REST calls carry the stored token.
    await waitForMainScreen(second);
    await waitForElement(second, 'section[data-column="new"] [data-conversation="wa-restart"]');
    expect(await second.findElements('#login-email')).toEqual([]);
    expect(await storedToken(second)).toBe(token);

    await clickElement(second, 'nav button[aria-label="Sair"]');
    await waitForLoginScreen(second);
    await waitFor('the token file to be removed', () => (existsSync(tokenFile) ? undefined : true));
    expect(await second.execute("return localStorage.getItem('vyk_user')")).toBeNull();
    // The host has no token left to give.
    const afterLogout = await second.invoke('get_token');
    expect(afterLogout.ok && (afterLogout.value ?? '')).toBe('');
  });

  it('ends the login when the service revokes it: the login screen comes back', async () => {
    const org = await organizationWithContact('wa-revoke', 'Caio Nunes', 'Olá');
    const home = await newHome();
    const page = await openProgram(home);
    await logIn(page, service.url, org.session.user.email, adminPassword);
    await waitForElement(page, '[data-conversation="wa-revoke"]');
    expect(existsSync(tokenFileOf(home))).toBe(true);

    // The service-wide administrator resets the organisation administrator's password, which ends
    // that administrator's sessions.
    const operator = await loginViaApi(service.url, superadmin.email, superadmin.password);
    const reset = await apiRequest(service.url, 'PUT', `/organizations/${encodeURIComponent(org.session.user.organizationId)}`, {
      token: operator.accessToken,
      body: { resetAdminPassword: 'senha-nova-456' },
    });
    expect(reset.status).toBe(200);

    // The next call of the program is refused with 401.
    await clickElement(page, 'button[title="Atualizar conversas"]');
    await waitForLoginScreen(page);
    await waitFor('the token file to be removed', () => (existsSync(tokenFileOf(home)) ? undefined : true));
    expect(await page.execute("return localStorage.getItem('vyk_user')")).toBeNull();

    // The new password opens a new session.
    await logIn(page, service.url, org.session.user.email, 'senha-nova-456');
    await waitForElement(page, '[data-conversation="wa-revoke"]');
  });
});

describe('the chat workspace in the window', () => {
  it('sends a message, shows the agent reply, and a webhook refreshes the open thread', async () => {
    const org = await organizationWithContact('wa-ana', 'Ana Lima', 'Oi, sou a Ana');
    const page = await openProgram(await newHome());
    await logIn(page, service.url, org.session.user.email, adminPassword);
    await clickElement(page, 'button', 'Chat (WhatsApp)');
    await waitForElement(page, 'header h2', 'Ana Lima');
    await waitForElement(page, '[data-role="user"]', 'Oi, sou a Ana');

    const composer = await waitForElement(page, 'form input[type="text"]');
    await page.sendKeys(composer, `Qual o prazo de entrega?${keys.enter}`);
    // The platform is asked first, then the page shows its reply: a failure says which step it missed.
    const platformCall = await waitFor('the platform to be asked about wa-ana', async () =>
      (await standin.requests()).filter((call) => call.body?.conversationId === 'wa-ana').at(-1),
    );
    expect(platformCall.body).toMatchObject({ mode: 'reply', message: 'Qual o prazo de entrega?' });
    await waitForElement(page, '[data-role="assistant"]', 'Resposta automática: Qual o prazo de entrega?');

    // The contact writes again: the platform's webhook reaches the service, which tells the program.
    await postWebhook(standin, org, { conversationId: 'wa-ana', content: 'Chegou meu pedido, obrigada!' });
    await waitForElement(page, '[data-role="user"]', 'Chegou meu pedido, obrigada!');
    await waitForElement(page, '[data-role="assistant"]', 'Resposta automática: Qual o prazo de entrega?');
    await saveScreenshot(page, 'chat-view');
  });

  it('moves a card dragged to another column of the board to that status', async () => {
    const org = await organizationWithContact('wa-drag', 'Davi Souza', 'Preciso de ajuda');
    const page = await openProgram(await newHome());
    await logIn(page, service.url, org.session.user.email, adminPassword);
    const card = await waitForElement(page, 'section[data-column="new"] [data-conversation="wa-drag"]');
    await saveScreenshot(page, 'board');

    const [windowId] = await findWindows(display);
    expect(windowId).toBeDefined();
    const target = await waitForElement(page, 'section[data-column="in_progress"]');
    await dragWithPointer(display, page, windowId, card, target);

    await waitForElement(page, 'section[data-column="in_progress"] [data-conversation="wa-drag"]');
    await waitFor('the service to hold the new status', async () =>
      (await conversationByKey(org, 'wa-drag')).status === 'in_progress' ? true : undefined,
    );
  });
});

describe('navigation by role', () => {
  it('offers each role its panels, and each panel loads from the service', async () => {
    const org = await prepareChatOrganization(service.url, standin);
    const collaborator = { email: `colab-${uniqueSuffix()}@empresa.example`, name: 'Colaboradora Teste', password: 'senha-colab-123' };
    const added = await apiRequest(service.url, 'POST', '/users', {
      token: org.token,
      body: { ...collaborator, role: 'USER' },
    });
    expect(added.status).toBeLessThan(300);
    const organizationName = (await apiRequest(service.url, 'GET', '/organizations/my-org', { token: org.token })).body.name as string;

    const page = await openProgram(await newHome());
    const roles = [
      { role: 'USER', email: collaborator.email, password: collaborator.password, rail: ['Chat'], panels: [] },
      {
        role: 'ADMIN',
        email: org.session.user.email,
        password: adminPassword,
        rail: ['Chat', 'Administração da Empresa'],
        panels: [{ button: 'Administração da Empresa', heading: organizationName }],
      },
      {
        role: 'SUPERADMIN',
        email: superadmin.email,
        password: superadmin.password,
        rail: ['Chat', 'Painel Superadmin (SA)', 'Configurações Globais'],
        panels: [
          { button: 'Painel Superadmin (SA)', heading: 'Painel Superadmin (SA)', shows: organizationName },
          { button: 'Configurações Globais', heading: superadmin.organization },
        ],
      },
    ];
    for (const { role, email, password, rail, panels } of roles) {
      await logIn(page, service.url, email, password);
      expect(await railButtons(page), role).toEqual(rail);
      // Every login starts on the chat workspace.
      await waitForElement(page, 'button', 'Kanban');
      for (const panel of panels as { button: string; heading: string; shows?: string }[]) {
        await clickElement(page, `nav button[aria-label="${panel.button}"]`);
        await waitForElement(page, 'main h1', panel.heading);
        if (panel.shows) {
          await waitFor(`"${panel.shows}" in the panel`, async () => ((await pageText(page)).includes(panel.shows!) ? true : undefined));
        }
      }
      await clickElement(page, 'nav button[aria-label="Sair"]');
      await waitForLoginScreen(page);
    }
  });
});

describe('client releases', () => {
  it('shows a published release in the banner, and its download goes to the desktop default handler', async () => {
    // A service of its own: the release it publishes would show in every later test's window.
    const releases = await startChatService({ superadmin });
    services.push(releases);
    const operator = await loginViaApi(releases.url, superadmin.email, superadmin.password);
    const installer = Buffer.from(`instalador de teste ${uniqueSuffix()}`);
    const form = new FormData();
    form.append('file', new Blob([installer]), 'vyk-rora-zorivad-1.0.1.exe');
    const uploaded = await fetch(`${releases.url}/settings/upload-release`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${operator.accessToken}` },
      body: form,
    });
    expect(uploaded.status).toBe(200);
    const { downloadUrl } = (await uploaded.json()) as { downloadUrl: string };
    const published = await apiRequest(releases.url, 'POST', '/settings/release', {
      token: operator.accessToken,
      body: { version: '1.0.1', downloadUrl, notes: 'Correções de estabilidade', mandatory: false },
    });
    expect(published.status).toBe(200);

    const home = await newHome();
    const handler = await installUrlHandler(home);
    const page = await openProgram(home);
    await logIn(page, releases.url, superadmin.email, superadmin.password);
    const banner = await waitForElement(page, '[role="status"]', 'Nova versão v1.0.1 disponível!', { contains: true });
    expect(await page.elementText(banner)).toContain('Correções de estabilidade');

    await clickElement(page, '[role="status"] button', 'Baixar Atualização');
    expect(await handler.waitForAddresses()).toEqual([downloadUrl]);
    // The recorded address is the service's download of the uploaded file.
    const download = await fetch(downloadUrl);
    expect(download.status).toBe(200);
    expect(Buffer.from(await download.arrayBuffer()).equals(installer)).toBe(true);
  });
});
