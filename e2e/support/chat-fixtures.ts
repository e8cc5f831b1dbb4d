// Preparing an organisation's conversations for the chat workspace's browser tests: the AI settings
// that point the service at the stand-in platform, contact messages through the platform's webhook,
// collaborators, and opening the workspace as the organisation's administrator.
import http from 'node:http';
import net, { type AddressInfo } from 'node:net';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startWebClient, type ClientSession, type WebClientHarness } from './browser';
import { apiRequest, registerAndLogin, startChatService, uniqueSuffix, type ChatService, type LoginSession } from './service';
import { startStandin, type Standin } from './standin';

/** Bounds of the waits on what the page shows. */
export const pollOptions = { timeout: 15_000, interval: 100 };

export interface ChatStack {
  service: ChatService;
  standin: Standin;
  web: WebClientHarness;
  stop(): Promise<void>;
}

/** The chat service, the stand-in AI platform and chromium over the production build. */
export async function startChatStack(): Promise<ChatStack> {
  const [service, standin, web] = await Promise.allSettled([startChatService(), startStandin(), startWebClient()]);
  const stop = async () => {
    await Promise.allSettled(
      [web, service, standin].map((started) => (started.status === 'fulfilled' ? started.value.stop() : undefined)),
    );
  };
  if (service.status === 'rejected' || standin.status === 'rejected' || web.status === 'rejected') {
    await stop();
    const failure = [service, standin, web].find((started) => started.status === 'rejected') as PromiseRejectedResult;
    throw failure.reason;
  }
  return { service: service.value, standin: standin.value, web: web.value, stop };
}

/** Starts the stack before the file's tests and stops it after them; its fields are set from then on. */
export function useChatStack(): ChatStack {
  const stack = {} as ChatStack;
  beforeAll(async () => {
    Object.assign(stack, await startChatStack());
  });
  afterAll(async () => {
    await stack.stop?.();
  });
  beforeEach((context) => {
    context.onTestFailed(() => reportChatState(stack));
  });
  return stack;
}

/** What a failed test leaves behind: each open page's thread and the end of the service's log. */
async function reportChatState(stack: ChatStack): Promise<void> {
  const lines: string[] = [];
  for (const context of stack.web.browser.contexts()) {
    for (const page of context.pages()) {
      const thread = await page
        .locator('[data-role]')
        .evaluateAll((nodes) => nodes.map((node) => `${node.getAttribute('data-role')}: ${node.textContent}`))
        .catch(() => ['(page unreadable)']);
      lines.push(`page ${page.url()}`, ...thread.map((line) => `  ${line}`));
    }
  }
  lines.push(stack.service.program.output().slice(-6000));
  console.error(lines.join('\n'));
}

export interface ChatOrganization {
  serviceUrl: string;
  session: LoginSession;
  token: string;
  organizationKey: string;
}

export interface ServiceConversation {
  _id: string;
  conversationId?: string;
  contactName?: string;
  status?: string;
  attendantType?: string;
  assignedTo?: string | { _id: string; name: string } | null;
  lastMessage?: string;
  [field: string]: unknown;
}

async function expectOk<T = any>(what: string, reply: Promise<{ status: number; body: T }>): Promise<T> {
  const { status, body } = await reply;
  if (status < 200 || status > 299) throw new Error(`${what} answered ${status}: ${JSON.stringify(body)}`);
  return body;
}

/** A new organisation whose AI settings point at the stand-in platform, and its administrator's login. */
export async function prepareChatOrganization(serviceUrl: string, standin: Standin): Promise<ChatOrganization> {
  const { session } = await registerAndLogin(serviceUrl);
  const token = session.accessToken;
  await expectOk(
    'saving the AI settings',
    apiRequest(serviceUrl, 'PUT', '/organizations/my-org/gpt-settings', {
      token,
      body: { davrilonApiKey: standin.apiKey, davrilonAgentId: 'agente-e2e', davrilonBaseUrl: standin.url },
    }),
  );
  const organization = await expectOk('reading the organisation', apiRequest(serviceUrl, 'GET', '/organizations/my-org', { token }));
  if (typeof organization?.organizationKey !== 'string' || organization.organizationKey === '') {
    throw new Error(`the organisation has no key: ${JSON.stringify(organization)}`);
  }
  return { serviceUrl, session, token, organizationKey: organization.organizationKey };
}

export interface WebhookMessage {
  conversationId: string;
  content: string;
  role?: 'user' | 'assistant';
  contactName?: string;
  contactPhone?: string;
}

/** The platform reports a message of a contact (or of its agent) through the webhook. */
export async function postWebhook(standin: Standin, org: ChatOrganization, message: WebhookMessage): Promise<void> {
  await expectOk(
    'the webhook',
    standin.webhook(org.serviceUrl, org.organizationKey, { role: 'user', ...message }),
  );
}

export async function listConversations(org: ChatOrganization): Promise<ServiceConversation[]> {
  return expectOk('listing conversations', apiRequest(org.serviceUrl, 'GET', '/chat/conversations', { token: org.token }));
}

export async function conversationByKey(org: ChatOrganization, key: string): Promise<ServiceConversation> {
  const found = (await listConversations(org)).find((c) => (c.conversationId || c._id) === key);
  if (!found) throw new Error(`conversation ${key} is not listed`);
  return found;
}

export async function patchConversation(org: ChatOrganization, key: string, patch: Record<string, unknown>): Promise<void> {
  await expectOk(
    `updating ${key}`,
    apiRequest(org.serviceUrl, 'PATCH', `/chat/conversations/${encodeURIComponent(key)}`, { token: org.token, body: patch }),
  );
}

/** Adds a collaborator to the organisation; resolves with its attendant id. */
export async function addCollaborator(org: ChatOrganization, name: string): Promise<string> {
  const email = `colab-${uniqueSuffix()}@empresa.example`;
  await expectOk(
    'adding a collaborator',
    apiRequest(org.serviceUrl, 'POST', '/users', {
      token: org.token,
      body: { email, name, password: 'senha-colab-123', role: 'USER' },
    }),
  );
  const attendants: { _id: string; name: string }[] = await expectOk(
    'listing attendants',
    apiRequest(org.serviceUrl, 'GET', '/chat/attendants', { token: org.token }),
  );
  const attendant = attendants.find((a) => a.name === name);
  if (!attendant) throw new Error(`attendant ${name} is not listed: ${JSON.stringify(attendants)}`);
  return attendant._id;
}

/** Opens the client logged in as the organisation's administrator; it starts on the chat workspace. */
export async function openChatWorkspace(web: WebClientHarness, org: ChatOrganization): Promise<ClientSession> {
  const client = await web.open({ backendUrl: org.serviceUrl, session: org.session });
  await client.page.getByRole('button', { name: 'Nova Conversa' }).waitFor();
  return client;
}

/** The board's column of a status. */
export function boardColumn(page: Page, status: string): Locator {
  return page.locator(`section[data-column="${status}"]`);
}

/** A card of the board, or an entry of the chat view's conversation list, by its key. */
export function conversationItem(scope: Page | Locator, key: string): Locator {
  return scope.locator(`[data-conversation="${key}"]`);
}

/** The chat view's thread bubbles of a role ("user", "assistant", "system", "pending"). */
export function bubbles(page: Page, role: string): Locator {
  return page.locator(`[data-role="${role}"]`);
}

/**
 * Posts messages straight to the service's webhook, as the platform does, `parallel` at a time (one at
 * a time keeps a thread's order). For the large fixtures: thousands of messages in seconds.
 */
export async function postWebhooks(
  org: ChatOrganization,
  messages: (WebhookMessage & { timestamp?: string })[],
  parallel = 1,
): Promise<void> {
  const url = `${org.serviceUrl}/davrilon/webhook/${encodeURIComponent(org.organizationKey)}`;
  let next = 0;
  const worker = async () => {
    while (next < messages.length) {
      const message = messages[next++];
      const reply = await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ role: 'user', ...message }),
      });
      const text = await reply.text();
      if (reply.status !== 200) throw new Error(`the webhook answered ${reply.status}: ${text}`);
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, messages.length) }, worker));
}

/**
 * Lists long enough to scroll far away from a focused row: 300 contacts with one message each (a
 * card and a list entry hold buttons), then the most recent conversation, "wa-links" ("Cliente dos
 * links"), of 300 messages, of which the first and every fourth from the third hold a link.
 */
export async function postFocusableLists(org: ChatOrganization): Promise<void> {
  const at = (minutes: number) => new Date(Date.parse('2026-03-02T08:00:00Z') + minutes * 60_000).toISOString();
  const contacts = Array.from({ length: 300 }, (_, i) => ({
    conversationId: `wa-${String(i).padStart(4, '0')}`,
    contactName: `Contato ${i}`,
    content: `Bom dia, quero saber do pedido ${i}`,
    timestamp: at(i),
  }));
  await postWebhooks(org, contacts, 8);
  const links = Array.from({ length: 300 }, (_, i) => ({
    conversationId: 'wa-links',
    contactName: 'Cliente dos links',
    role: i % 2 === 0 ? ('user' as const) : ('assistant' as const),
    content: i === 0 || i % 4 === 2 ? `m${i} veja o [pedido ${i}](https://loja.example/pedido/${i})` : `m${i} sem endereço`,
    timestamp: at(1000 + i / 1000),
  }));
  await postWebhooks(org, links);
}

/** The messages of the thread of few links that carry one; the others are tall and hold none. */
export const sparseLinks = [13, 23, 28, 38, 200];

/**
 * Where Tab and Shift+Tab go from the link in one message of the thread of few links, as in a plain
 * list: to the link in the nearest message before or after that carries one, however far away.
 */
export const sparseLinkWalks = [
  { from: 13, key: 'Tab', to: 23 },
  { from: 23, key: 'Tab', to: 28 },
  { from: 28, key: 'Shift+Tab', to: 23 },
  { from: 38, key: 'Tab', to: 200 },
  { from: 200, key: 'Shift+Tab', to: 38 },
] as const;

/**
 * A conversation "wa-poucos-links" of 300 messages where only those of `sparseLinks` carry a link
 * (the text "pedido N"), each of the others a code block of 14 short lines.
 */
export async function postSparseLinks(org: ChatOrganization): Promise<void> {
  const at = (i: number) => new Date(Date.parse('2026-03-03T08:00:00Z') + i * 1000).toISOString();
  const content = (i: number) =>
    sparseLinks.includes(i)
      ? `m${i} veja o [pedido ${i}](https://loja.example/pedido/${i})`
      : ['```', ...Array.from({ length: 14 }, (_, n) => `m${i}.linha(${n + 1});`), '```'].join('\n');
  const messages = Array.from({ length: 300 }, (_, i) => ({
    conversationId: 'wa-poucos-links',
    contactName: 'Cliente de poucos links',
    role: i % 2 === 0 ? ('user' as const) : ('assistant' as const),
    content: content(i),
    timestamp: at(i),
  }));
  await postWebhooks(org, messages);
}

export interface ImageServer {
  /**
   * Address of a picture `height` px tall (320 px wide), answered after the server's delay; the
   * browser may keep it in its cache when `cacheable`, and must fetch it again otherwise.
   */
  image(name: string, height: number, cacheable?: boolean): string;
  /** Delay of every answer from now on, in ms. */
  delay: number;
  /** Requests answered so far. */
  served: number;
  /** Whether every picture of these names has been answered at least once. */
  servedAll(names: string[]): boolean;
  stop(): Promise<void>;
}

/**
 * Pictures for messages, on a loopback port, each answered late and (unless asked otherwise) never
 * kept by the browser's cache, so that a bubble drawn again waits for its picture again, as with a
 * slow network.
 */
export async function startImageServer(delay = 400): Promise<ImageServer> {
  const state = { delay, served: 0 };
  const names = new Set<string>();
  const server = http.createServer((request, response) => {
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    const query = url.searchParams;
    const height = Number(query.get('h')) || 180;
    const caching = query.has('keep') ? 'max-age=3600' : 'no-store';
    setTimeout(() => {
      state.served += 1;
      names.add(decodeURIComponent(url.pathname.slice(1).replace(/\.svg$/, '')));
      response.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Cache-Control': caching });
      response.end(
        `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="${height}"><rect width="320" height="${height}" fill="#3b82f6"/></svg>`,
      );
    }, state.delay);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    image: (name, height, cacheable = false) =>
      `http://127.0.0.1:${port}/${encodeURIComponent(name)}.svg?h=${height}${cacheable ? '&keep' : ''}`,
    get delay() {
      return state.delay;
    },
    set delay(ms: number) {
      state.delay = ms;
    },
    get served() {
      return state.served;
    },
    servedAll: (wanted) => wanted.every((name) => names.has(name)),
    stop: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

export interface AnswerGate {
  /** The address to give the client in place of the service's. */
  url: string;
  /**
   * From now on, holds the answers of `pathname` (the history's unless given) until `release`: the
   * next `count` of them, or every one. A held answer's head is sent, its body is not.
   */
  hold(pathname?: string, count?: number): void;
  /** Lets the held answers through, and the later ones at once. */
  release(): void;
  /** Answers held so far. */
  held: number;
  /** Held answers whose client gave up on them (closed the request) before they were let through. */
  abandoned: number;
  /** Requests of `pathname` received so far. */
  received(pathname: string): number;
  stop(): Promise<void>;
}

/**
 * A loopback proxy in front of the chat service that passes every request and the real-time channel
 * through, and can hold the answers of chosen paths (fetched from the service, then kept back): a slow
 * load, or one whose answer never comes, for any client, the desktop program included.
 */
export async function startAnswerGate(serviceUrl: string): Promise<AnswerGate> {
  const target = new URL(serviceUrl);
  const state = { holds: new Map<string, number>(), held: 0, abandoned: 0, waiting: [] as (() => void)[] };
  const received = new Map<string, number>();
  const sockets = new Set<net.Socket>();
  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url ?? '/', serviceUrl).pathname;
    if (request.method !== 'OPTIONS') received.set(pathname, (received.get(pathname) ?? 0) + 1);
    const upstream = http.request(
      { host: target.hostname, port: target.port, path: request.url, method: request.method, headers: request.headers },
      (answer) => {
        response.writeHead(answer.statusCode ?? 502, answer.headers);
        const pass = () => void answer.pipe(response);
        const toHold = request.method === 'OPTIONS' ? 0 : (state.holds.get(pathname) ?? 0);
        if (toHold > 0) {
          // The head goes at once, the body when released: a browser that lets one request of an
          // address wait for another's head (a cache lock) does not wait for a held answer.
          response.flushHeaders();
          state.holds.set(pathname, toHold - 1);
          state.held += 1;
          state.waiting.push(pass);
          response.on('close', () => {
            if (!response.writableFinished) state.abandoned += 1;
          });
        } else {
          pass();
        }
      },
    );
    upstream.on('error', () => response.destroy());
    request.pipe(upstream);
  });
  // The real-time channel's upgrade: the request as it came, then both ways byte for byte.
  server.on('upgrade', (request, socket: net.Socket, head: Buffer) => {
    const upstream = net.connect(Number(target.port), target.hostname, () => {
      const lines = [`${request.method} ${request.url} HTTP/${request.httpVersion}`];
      for (let i = 0; i < request.rawHeaders.length; i += 2) lines.push(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}`);
      upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
      upstream.write(head);
      socket.pipe(upstream).pipe(socket);
    });
    for (const end of [socket, upstream]) {
      sockets.add(end);
      end.on('error', () => (socket.destroy(), upstream.destroy()));
      end.on('close', () => (sockets.delete(end), socket.destroy(), upstream.destroy()));
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  const release = () => {
    state.holds.clear();
    for (const pass of state.waiting.splice(0)) pass();
  };
  return {
    url: `http://127.0.0.1:${port}`,
    hold: (pathname = '/chat/history', count = Infinity) => void state.holds.set(pathname, count),
    release,
    get held() {
      return state.held;
    },
    get abandoned() {
      return state.abandoned;
    },
    received: (pathname) => received.get(pathname) ?? 0,
    stop: () =>
      new Promise<void>((resolve) => {
        release();
        for (const socket of sockets) socket.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** The gate that the windowed lists' tests hold history answers with. */
export const startHistoryGate = startAnswerGate;
export type HistoryGate = AnswerGate;
