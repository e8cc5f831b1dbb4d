// Filling the real chat service with an organisation's conversations and messages through its public
// API: sign-up and login, then the AI platform's webhook for every contact message.
import { apiRequest, registerAndLogin, type LoginSession } from '../../e2e/support/service';
import { inPool } from './figures';

export interface FilledOrganization {
  serviceUrl: string;
  session: LoginSession;
  token: string;
  organizationId: string;
  organizationKey: string;
}

export async function newOrganization(serviceUrl: string): Promise<FilledOrganization> {
  const { session } = await registerAndLogin(serviceUrl);
  const org = await apiRequest(serviceUrl, 'GET', '/organizations/my-org', { token: session.accessToken });
  if (org.status !== 200 || typeof org.body?.organizationKey !== 'string') {
    throw new Error(`reading the organisation answered ${org.status}: ${JSON.stringify(org.body)}`);
  }
  return {
    serviceUrl,
    session,
    token: session.accessToken,
    organizationId: session.user.organizationId,
    organizationKey: org.body.organizationKey,
  };
}

export function webhookUrl(org: FilledOrganization): string {
  return `${org.serviceUrl}/davrilon/webhook/${encodeURIComponent(org.organizationKey)}`;
}

/** A contact's or agent's message with the Markdown a WhatsApp conversation typically carries. */
export function markdownMessage(i: number): string {
  const forms = [
    `Olá! Meu pedido **#${10000 + i}** ainda não chegou. Podem verificar?`,
    `Claro! Seguem as opções:\n\n1. Reenviar o pedido\n2. Estornar o valor\n3. Falar com um atendente\n\nResponda com o número.`,
    `O código de rastreio é \`BR${(i * 7919) % 1000000}XX\` e a previsão é *amanhã*.`,
    `Veja a [política de trocas](https://loja.example/trocas/${i}) e os prazos:\n\n- até 7 dias: troca grátis\n- até 30 dias: **crédito na loja**`,
    `> Mensagem anterior: "quero trocar o tamanho"\n\nPerfeito, anotado. ~~Tamanho M~~ agora é **G**.`,
  ];
  return forms[i % forms.length];
}

const base = Date.parse('2026-01-05T09:00:00Z');
const at = (minute: number) => new Date(base + minute * 60_000).toISOString();

export interface WebhookMessage {
  conversationId: string;
  role: 'user' | 'assistant';
  content: string;
  contactName?: string;
  contactPhone?: string;
  timestamp?: string;
}

/** One message through the AI platform's webhook, as the platform sends it. */
export async function postWebhook(org: FilledOrganization, message: WebhookMessage): Promise<void> {
  const reply = await fetch(webhookUrl(org), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(message),
  });
  if (reply.status !== 200) throw new Error(`the webhook answered ${reply.status}: ${await reply.text()}`);
  await reply.arrayBuffer();
}

/**
 * A thread of `messages` Markdown messages in conversation `key`, alternating between the contact and
 * the agent, from minute `startMinute` of the data's clock on; posted one after another, so that they
 * keep their order.
 */
export async function fillThread(org: FilledOrganization, key: string, messages: number, startMinute: number): Promise<void> {
  for (let i = 0; i < messages; i++) {
    await postWebhook(org, {
      conversationId: key,
      role: i % 2 === 0 ? 'user' : 'assistant',
      content: markdownMessage(i),
      contactName: 'Cliente do histórico longo',
      contactPhone: '+55 11 900000000',
      timestamp: at(startMinute + i / 1000),
    });
  }
}

/**
 * `conversations` conversations with one contact message each; the first (key "wa-thread", the most
 * recent of all unless `threadMostRecent` is false) holds a thread of `threadMessages` Markdown
 * messages (see fillThread). Resolves with the thread's key.
 */
export async function fillConversations(
  org: FilledOrganization,
  conversations: number,
  threadMessages: number,
  options: { threadMostRecent?: boolean } = {},
): Promise<string> {
  const thread = 'wa-thread';
  const others = Array.from({ length: conversations - 1 }, (_, i) => i + 1);
  await inPool(others, 16, (i) =>
    postWebhook(org, {
      conversationId: `wa-${String(i).padStart(5, '0')}`,
      role: 'user',
      content: markdownMessage(i),
      contactName: `Contato ${i}`,
      contactPhone: `+55 11 9${String(10000000 + i).slice(-8)}`,
      timestamp: at(i),
    }),
  );
  const threadStart = options.threadMostRecent === false ? -threadMessages - 10 : conversations + 10;
  await fillThread(org, thread, threadMessages, threadStart);
  return thread;
}

/** The busy organisation that the web benchmarks open: its sizes and the keys of its two long threads. */
export const busyWorkspace = {
  conversations: 2000,
  /** "wa-thread": the long thread, second in the list. */
  thread: 1000,
  /** "wa-recent": the most recent conversation, the one a page load selects. */
  openThread: 300,
  openThreadKey: 'wa-recent',
};

/** Fills `org` as busyWorkspace describes. */
export async function fillBusyWorkspace(org: FilledOrganization): Promise<void> {
  await fillConversations(org, busyWorkspace.conversations - 1, busyWorkspace.thread);
  await fillThread(org, busyWorkspace.openThreadKey, busyWorkspace.openThread, busyWorkspace.conversations + 100);
}
