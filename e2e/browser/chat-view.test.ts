// The chat view against the real chat service and the stand-in AI platform: sending and the agent's
// reply, a failed send, changes arriving through the real-time channel, a new conversation, and
// replies that arrive after the user has moved on to another conversation.
import type { Page, Request, Route } from 'playwright-core';
import { afterEach, describe, expect, it } from 'vitest';
import type { ClientSession } from '../support/browser';
import {
  bubbles,
  conversationItem,
  listConversations,
  openChatWorkspace,
  postWebhook,
  pollOptions as poll,
  prepareChatOrganization,
  useChatStack,
  type ChatOrganization,
} from '../support/chat-fixtures';

const stack = useChatStack();

afterEach(async () => {
  await stack.standin.fail(null);
});

/** An organisation with two contacts, Ana (the most recent, so listed first) and Bruno. */
async function twoContacts(): Promise<ChatOrganization> {
  const org = await prepareChatOrganization(stack.service.url, stack.standin);
  await postWebhook(stack.standin, org, { conversationId: 'wa-bruno', contactName: 'Bruno Reis', content: 'Oi, sou o Bruno' });
  await postWebhook(stack.standin, org, { conversationId: 'wa-ana', contactName: 'Ana Lima', content: 'Oi, sou a Ana' });
  return org;
}

async function openChatView(org: ChatOrganization): Promise<ClientSession> {
  const client = await openChatWorkspace(stack.web, org);
  await client.page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
  return client;
}

function composer(page: Page) {
  return page.locator('form input[type="text"]');
}

async function send(page: Page, text: string): Promise<void> {
  await composer(page).fill(text);
  await composer(page).press('Enter');
}

function texts(page: Page, role: string): Promise<string[]> {
  return bubbles(page, role).allTextContents();
}

function isApiCall(request: Request, method: string, pathname: string): boolean {
  return request.method() === method && new URL(request.url()).pathname === pathname;
}

/** Holds matching requests until released, so that their replies arrive late. */
async function holdRequests(page: Page, match: (request: Request) => boolean) {
  let release: () => void = () => undefined;
  const released = new Promise<void>((resolve) => (release = resolve));
  const held: Request[] = [];
  await page.route('**/*', async (route: Route) => {
    if (!match(route.request())) return route.fallback();
    held.push(route.request());
    await released;
    await route.continue();
  });
  return { held, release };
}

/** Sends matching requests at once but holds their answers from the page until released. */
async function holdAnswers(page: Page, match: (request: Request) => boolean) {
  let release: () => void = () => undefined;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route('**/*', async (route: Route) => {
    if (!match(route.request())) return route.fallback();
    const response = await route.fetch();
    await released;
    await route.fulfill({ response });
  });
  return { release };
}

/**
 * Watches the page's real-time connections from now on; `joinedOnlyAfter(n)` tells whether the
 * latest one was opened after the first n seen, has joined its namespace and is the only one open.
 */
function watchChannels(page: Page) {
  const sockets: { joined: boolean; closed: boolean }[] = [];
  page.on('websocket', (socket) => {
    const entry = { joined: false, closed: false };
    sockets.push(entry);
    socket.on('framereceived', ({ payload }) => {
      if (typeof payload === 'string' && payload.startsWith('40')) entry.joined = true;
    });
    socket.on('close', () => (entry.closed = true));
  });
  return {
    get count() {
      return sockets.length;
    },
    joinedOnlyAfter(seen: number): boolean {
      const latest = sockets.at(-1);
      return (
        sockets.length > seen &&
        latest !== undefined &&
        latest.joined &&
        !latest.closed &&
        sockets.slice(0, -1).every((socket) => socket.closed)
      );
    },
  };
}

describe('the chat view', () => {
  it('selects the first conversation, sends a message and shows the agent reply', async () => {
    const org = await twoContacts();
    const { page } = await openChatView(org);
    await page.locator('header').filter({ hasText: 'Ana Lima' }).waitFor();
    await bubbles(page, 'user').filter({ hasText: 'Oi, sou a Ana' }).waitFor();

    await send(page, '   Qual o prazo de entrega?  ');
    expect(await composer(page).inputValue()).toBe('');
    await bubbles(page, 'assistant').filter({ hasText: 'Resposta automática: Qual o prazo de entrega?' }).waitFor();
    await expect.poll(() => texts(page, 'user'), poll).toEqual(['Oi, sou a Ana', 'Qual o prazo de entrega?']);
    expect(await bubbles(page, 'pending').count()).toBe(0);

    const platformCalls = (await stack.standin.requests()).filter((r) => r.body?.conversationId === 'wa-ana');
    expect(platformCalls.at(-1)?.body).toMatchObject({ mode: 'reply', message: 'Qual o prazo de entrega?' });
    // The list is reloaded after the send.
    await conversationItem(page.locator('aside'), 'wa-ana')
      .getByText('Resposta automática: Qual o prazo de entrega?')
      .waitFor();
  });

  it('shows a failed send as a system message that later reloads of the thread keep', async () => {
    const org = await twoContacts();
    const { page } = await openChatView(org);
    await bubbles(page, 'user').filter({ hasText: 'Oi, sou a Ana' }).waitFor();
    await stack.standin.fail(500);

    await send(page, 'Alguém aí?');
    const failure = bubbles(page, 'system');
    await failure.waitFor();
    // The service's own message, not the client's fallback text.
    expect(await failure.textContent()).toMatch(/^Erro: \S/);
    expect(await failure.textContent()).not.toBe('Erro: Falha ao processar mensagem');
    expect(await texts(page, 'user')).toEqual(['Oi, sou a Ana', 'Alguém aí?']);
    expect(await bubbles(page, 'assistant').count()).toBe(0);
    expect(await page.locator('button[type="submit"]').isDisabled()).toBe(true);

    // A contact message reloads the thread: the report stays after the message it belongs to.
    await postWebhook(stack.standin, org, { conversationId: 'wa-ana', content: 'Pode responder?' });
    await bubbles(page, 'user').filter({ hasText: 'Pode responder?' }).waitFor();
    expect(await page.locator('[data-role]').evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-role')))).toEqual([
      'user',
      'user',
      'system',
      'user',
    ]);
  });

  it('reloads the list and the open thread when the platform reports a message', async () => {
    const org = await twoContacts();
    const { page } = await openChatView(org);
    await bubbles(page, 'user').filter({ hasText: 'Oi, sou a Ana' }).waitFor();
    const list = page.locator('aside');

    await postWebhook(stack.standin, org, { conversationId: 'wa-ana', content: 'Ainda estou esperando' });
    await bubbles(page, 'user').filter({ hasText: 'Ainda estou esperando' }).waitFor();
    await conversationItem(list, 'wa-ana').getByText('Ainda estou esperando').waitFor();

    await postWebhook(stack.standin, org, { conversationId: 'wa-clara', contactName: 'Clara Dias', content: 'Primeira vez aqui' });
    await conversationItem(list, 'wa-clara').getByText('Clara Dias').waitFor();
    expect(await texts(page, 'user')).toEqual(['Oi, sou a Ana', 'Ainda estou esperando']);
    expect(await page.locator('aside [aria-current="true"]').getAttribute('data-conversation')).toBe('wa-ana');
  });

  it('starts a new conversation with "Nova Conversa", shows the agent reply once and lists it', async () => {
    const org = await twoContacts();
    const { page } = await openChatWorkspace(stack.web, org);
    await conversationItem(page, 'wa-ana').waitFor();
    const channels = watchChannels(page);
    const seen = channels.count;

    await page.getByRole('button', { name: 'Nova Conversa' }).click();
    await page.getByText('Inicie uma nova mensagem ou converse com o contato').waitFor();
    expect(await page.locator('header').count()).toBe(0);
    expect(await page.locator('aside [aria-current="true"]').count()).toBe(0);
    // The new selection has its own connection, which hears the service store the messages.
    await expect.poll(() => channels.joinedOnlyAfter(seen), poll).toBe(true);

    // The thread reloaded on the service's announcement holds the reply before the send's answer
    // arrives: the answer's copy of the same stored message must not show a second time.
    const answers = await holdAnswers(page, (r) => isApiCall(r, 'POST', '/chat/message'));
    await send(page, 'Mensagem de teste');
    const reply = bubbles(page, 'assistant').filter({ hasText: 'Resposta automática: Mensagem de teste' });
    await reply.waitFor();
    expect(await bubbles(page, 'pending').count()).toBe(1);
    answers.release();
    await bubbles(page, 'pending').waitFor({ state: 'detached' });

    const created = (await listConversations(org)).find((c) => /^conv_\d+$/.test(c.conversationId ?? ''));
    expect(created).toBeDefined();
    const key = created!.conversationId!;
    await page.locator(`aside [aria-current="true"][data-conversation="${key}"]`).waitFor();
    await page.locator('header').filter({ hasText: `Lead #${key.slice(-4)}` }).waitFor();
    expect(await texts(page, 'user')).toEqual(['Mensagem de teste']);
    expect(await texts(page, 'assistant')).toEqual(['Resposta automática: Mensagem de teste']);
  });
});

describe('loads and connections', () => {
  it('opens one connection per selection and loads once per real-time event', async () => {
    const org = await twoContacts();
    const client = await stack.web.open({ backendUrl: org.serviceUrl, session: org.session });
    const { page } = client;
    await page.goto('about:blank');
    const sockets: { url: string; closed: boolean }[] = [];
    page.on('websocket', (socket) => {
      const entry = { url: socket.url(), closed: false };
      sockets.push(entry);
      socket.on('close', () => (entry.closed = true));
    });
    const calls: string[] = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (request.method() === 'GET' && url.pathname.startsWith('/chat/')) calls.push(url.pathname + url.search);
    });
    // Watched from the start of a fresh page load.
    await page.goto(stack.web.appUrl + '/');
    await page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
    await bubbles(page, 'user').filter({ hasText: 'Oi, sou a Ana' }).waitFor();

    // The first load selects Ana: the connection opened at mounting is replaced by one for the selection.
    await expect.poll(() => sockets.map((s) => s.closed), poll).toEqual([true, false]);
    expect(new URL(sockets[1].url).pathname).toBe('/socket.io/');
    expect(new URL(sockets[1].url).searchParams.get('transport')).toBe('websocket');
    expect(calls.sort()).toEqual(['/chat/attendants', '/chat/conversations', '/chat/history?conversationId=wa-ana']);

    calls.length = 0;
    await postWebhook(stack.standin, org, { conversationId: 'wa-bruno', content: 'Novidade do Bruno' });
    await conversationItem(page.locator('aside'), 'wa-bruno').getByText('Novidade do Bruno').waitFor();
    await expect.poll(() => [...calls].sort(), poll).toEqual(['/chat/conversations', '/chat/history?conversationId=wa-ana']);

    await conversationItem(page.locator('aside'), 'wa-bruno').click();
    await bubbles(page, 'user').filter({ hasText: 'Novidade do Bruno' }).waitFor();
    await expect.poll(() => sockets.map((s) => s.closed), poll).toEqual([true, true, false]);
    await client.close();
  });
  it('works without the channel when the stored user has no organisation id', async () => {
    const org = await twoContacts();
    const user = { ...org.session.user, organizationId: '' };
    const client = await stack.web.open({ backendUrl: org.serviceUrl, session: { ...org.session, user } });
    const { page } = client;
    await page.goto('about:blank');
    const sockets: string[] = [];
    page.on('websocket', (socket) => sockets.push(socket.url()));
    await page.goto(stack.web.appUrl + '/');
    await page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
    await bubbles(page, 'user').filter({ hasText: 'Oi, sou a Ana' }).waitFor();
    await send(page, 'Sem canal');
    await bubbles(page, 'assistant').filter({ hasText: 'Resposta automática: Sem canal' }).waitFor();
    expect(sockets).toEqual([]);
    await client.close();
  });
});

describe('replies that arrive after the selection changed', () => {
  it('never shows a late history reply under another conversation', async () => {
    const org = await twoContacts();
    const { page } = await openChatView(org);
    await bubbles(page, 'user').filter({ hasText: 'Oi, sou a Ana' }).waitFor();
    const list = page.locator('aside');
    const spinner = page.locator('[aria-busy="true"]');
    const historyOf = (key: string) => (r: Request) =>
      isApiCall(r, 'GET', '/chat/history') && new URL(r.url()).searchParams.get('conversationId') === key;

    const bruno = await holdRequests(page, historyOf('wa-bruno'));
    await conversationItem(list, 'wa-bruno').click();
    await expect.poll(() => bruno.held.length, poll).toBe(1);
    // The previous thread stays under the spinner until the reply arrives.
    expect(await spinner.count()).toBe(1);
    expect(await texts(page, 'user')).toEqual(['Oi, sou a Ana']);

    const ana = await holdRequests(page, historyOf('wa-ana'));
    await conversationItem(list, 'wa-ana').click();
    await page.locator('header').filter({ hasText: 'Ana Lima' }).waitFor();
    await expect.poll(() => ana.held.length, poll).toBe(1);

    // Bruno's reply arrives while Ana's load still runs: it is not shown, and the spinner stays.
    const late = page.waitForResponse((response) => response.request() === bruno.held[0]);
    bruno.release();
    await late;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(null))));
    expect(await texts(page, 'user')).toEqual(['Oi, sou a Ana']);
    expect(await spinner.count()).toBe(1);

    ana.release();
    await spinner.waitFor({ state: 'detached' });
    expect(await texts(page, 'user')).toEqual(['Oi, sou a Ana']);
    expect(await page.locator('header').filter({ hasText: 'Ana Lima' }).count()).toBe(1);
  });

  it('keeps a late agent reply out of the thread of the conversation now shown', async () => {
    const org = await twoContacts();
    const { page } = await openChatView(org);
    await bubbles(page, 'user').filter({ hasText: 'Oi, sou a Ana' }).waitFor();
    const list = page.locator('aside');

    const sending = await holdRequests(page, (r) => isApiCall(r, 'POST', '/chat/message'));
    await send(page, 'Pergunta da Ana');
    await expect.poll(() => sending.held.length, poll).toBe(1);
    await conversationItem(list, 'wa-bruno').click();
    await bubbles(page, 'user').filter({ hasText: 'Oi, sou o Bruno' }).waitFor();

    // Bruno's thread reloads only once the check is done, so that nothing replaces a wrong append.
    const reloads = await holdRequests(
      page,
      (r) => isApiCall(r, 'GET', '/chat/history') && new URL(r.url()).searchParams.get('conversationId') === 'wa-bruno',
    );
    const answered = page.waitForResponse((response) => response.request() === sending.held[0]);
    sending.release();
    expect((await answered).status()).toBe(200);
    await bubbles(page, 'pending').waitFor({ state: 'detached' });
    expect(await texts(page, 'assistant')).toEqual([]);
    expect(await texts(page, 'user')).toEqual(['Oi, sou o Bruno']);
    reloads.release();

    // The stored reply shows when Ana's conversation is opened again.
    await conversationItem(list, 'wa-ana').click();
    await bubbles(page, 'assistant').filter({ hasText: 'Resposta automática: Pergunta da Ana' }).waitFor();
  });
});
