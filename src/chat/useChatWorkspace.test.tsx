// The workspace's operations against the real chat service, its real-time channel and the stand-in AI
// platform, where a fault would lose or misplace what the user sees: sends that fail (stored by the
// service or not), a retry of the same text, the first send of an empty organisation, a second send
// while one runs, an update that fails, and reloads after real-time events whose answers come late,
// out of order or never (through a loopback gate in front of the service).
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import type { FormEvent } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  listConversations,
  postWebhook,
  prepareChatOrganization,
  startAnswerGate,
  type AnswerGate,
  type ChatOrganization,
} from '../../e2e/support/chat-fixtures';
import { apiRequest, startChatService, type ChatService } from '../../e2e/support/service';
import { startStandin, type Standin } from '../../e2e/support/standin';
import { TestHost } from '../core/testing/hostStandIn';
import { historyPath } from './conversations';
import { reloadRequestTimeoutMs, reloadWaitLimitMs } from './reloadGate';
import type { Conversation } from './types';
import type { ChatWorkspaceState } from './useChatWorkspace';

// A send longer than this is refused by the service before it is stored.
const maxBodySize = 1024;
const host = new TestHost();
let service: ChatService;
let standin: Standin;
let gate: AnswerGate;

beforeAll(async () => {
  [service, standin] = await Promise.all([
    startChatService({ args: ['--max-body-size', String(maxBodySize)] }),
    startStandin(),
  ]);
  gate = await startAnswerGate(service.url);
}, 60_000);
afterAll(async () => {
  await Promise.allSettled([gate?.stop(), service?.stop(), standin?.stop()]);
});
afterEach(async () => {
  cleanup();
  gate.release();
  await standin.fail(null);
  await standin.delay(0);
  vi.restoreAllMocks();
});

type Hook = { result: { current: ChatWorkspaceState } };

/** A fresh page load of the workspace, logged in as the organisation's administrator. */
async function mountWorkspace(org: ChatOrganization) {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem('vyk_backend_url', org.serviceUrl);
  localStorage.setItem('vyk_user', JSON.stringify(org.session.user));
  delete window.electronAPI;
  host.reset();
  host.token = org.token;
  window.__vykBridge = host;
  await import('../core/installBridge');
  const { apiClient } = await import('../core/apiClient');
  const calls: string[] = [];
  apiClient.interceptors.request.use((config) => {
    calls.push(`${config.method?.toUpperCase()} ${config.url}`);
    return config;
  });
  const { useChatWorkspace } = await import('./useChatWorkspace');
  // The list as every drawing of the workspace had it.
  const drawnLists: Conversation[][] = [];
  const hook = renderHook(() => {
    const state = useChatWorkspace();
    drawnLists.push(state.conversations);
    return state;
  });
  return { hook, calls, drawnLists };
}

const submit = { preventDefault() {} } as FormEvent;

/** Types `text` into the composer and submits it; resolves when the send has been handled. */
async function send(hook: Hook, text: string): Promise<void> {
  act(() => hook.result.current.setComposerText(text));
  await act(() => hook.result.current.sendMessage(submit));
}

/** The thread as "role: text" lines. */
function thread(hook: Hook): string[] {
  return hook.result.current.messages.map((message) => `${message.role}: ${message.content}`);
}

const failure = expect.stringMatching(/^system: Erro: \S/);

async function organisationWith(...contacts: { key: string; name: string; text: string }[]) {
  const org = await prepareChatOrganization(service.url, standin);
  for (const contact of contacts) {
    await postWebhook(standin, org, { conversationId: contact.key, contactName: contact.name, content: contact.text });
  }
  return org;
}

describe('a failed send', () => {
  it('stored by the service keeps its report after that message, and a retry of the same text shows as an ordinary message', async () => {
    const org = await organisationWith({ key: 'wa-ana', name: 'Ana', text: 'Oi' });
    const { hook } = await mountWorkspace(org);
    await waitFor(() => expect(thread(hook)).toEqual(['user: Oi']));

    await standin.fail(500);
    await send(hook, 'Qual o prazo?');
    expect(thread(hook)).toEqual(['user: Oi', 'user: Qual o prazo?', failure]);
    await standin.fail(null);
    await send(hook, 'Qual o prazo?');

    // The contact writes: the thread reloads through the real-time channel.
    await postWebhook(standin, org, { conversationId: 'wa-ana', content: 'Obrigado' });
    await waitFor(() => expect(thread(hook).at(-1)).toBe('user: Obrigado'));
    expect(thread(hook)).toEqual([
      'user: Oi',
      'user: Qual o prazo?',
      failure,
      'user: Qual o prazo?',
      'assistant: Resposta automática: Qual o prazo?',
      'user: Obrigado',
    ]);
  });

  it('not stored keeps the user’s text and its report where they were sent, across reloads, until another conversation is selected', async () => {
    const org = await organisationWith(
      { key: 'wa-bruno', name: 'Bruno', text: 'Sou o Bruno' },
      { key: 'wa-ana', name: 'Ana', text: 'Oi' },
    );
    const { hook } = await mountWorkspace(org);
    await waitFor(() => expect(thread(hook)).toEqual(['user: Oi']));

    const tooLong = 'x'.repeat(maxBodySize * 2);
    await send(hook, tooLong);
    expect(thread(hook)).toEqual(['user: Oi', `user: ${tooLong}`, failure]);

    await postWebhook(standin, org, { conversationId: 'wa-ana', content: 'Ainda aí?' });
    await waitFor(() => expect(thread(hook).at(-1)).toBe('user: Ainda aí?'));
    expect(thread(hook)).toEqual(['user: Oi', `user: ${tooLong}`, failure, 'user: Ainda aí?']);

    act(() => hook.result.current.selectConversation('wa-bruno'));
    await waitFor(() => expect(thread(hook)).toEqual(['user: Sou o Bruno']));
    act(() => hook.result.current.selectConversation('wa-ana'));
    await waitFor(() => expect(thread(hook)).toEqual(['user: Oi', 'user: Ainda aí?']));
  });
});

describe('the first send of an empty organisation', () => {
  it('goes without a key and selects the conversation the service made', async () => {
    const org = await organisationWith();
    const { hook, calls } = await mountWorkspace(org);
    await waitFor(() => expect(calls).toContain('GET /chat/conversations'));

    await send(hook, 'Olá');
    const key = hook.result.current.selectedConversationId;
    expect(key).toMatch(/^conv_/);
    await waitFor(() => expect(hook.result.current.conversations.map((c) => c.conversationId)).toEqual([key]));
    await waitFor(() => expect(thread(hook)).toEqual(['user: Olá', 'assistant: Resposta automática: Olá']));
    expect(hook.result.current.selectedConversation?.conversationId).toBe(key);
  });

  it.each([
    ['before', 0],
    ['after', 1500],
  ])('that fails after the service stored it keeps its report, answered %s the new conversation is listed and selected', async (_case, delay) => {
    const org = await organisationWith();
    const { hook, calls } = await mountWorkspace(org);
    await waitFor(() => expect(calls).toContain('GET /chat/conversations'));

    await standin.fail(500);
    await standin.delay(delay);
    await send(hook, 'Olá');
    expect(thread(hook)).toEqual(['user: Olá', failure]);
    // Storing the message is announced: the reloaded list brings the new conversation, which is selected.
    await waitFor(() => expect(hook.result.current.selectedConversationId).toMatch(/^conv_/));
    await waitFor(() => expect(calls.some((call) => call.startsWith('GET /chat/history'))).toBe(true));
    await waitFor(() => expect(thread(hook)).toEqual(['user: Olá', failure]));
    expect(hook.result.current.messages[0]._id).toBeTruthy();
  });
});

describe('while a send runs', () => {
  it('a second send is ignored and leaves its text in the composer', async () => {
    const org = await organisationWith({ key: 'wa-ana', name: 'Ana', text: 'Oi' });
    const { hook, calls } = await mountWorkspace(org);
    await waitFor(() => expect(thread(hook)).toEqual(['user: Oi']));

    await standin.delay(1500);
    act(() => hook.result.current.setComposerText('primeira'));
    let first!: Promise<void>;
    act(() => {
      first = hook.result.current.sendMessage(submit);
    });
    await waitFor(() => expect(hook.result.current.isSending).toBe(true));
    await send(hook, 'segunda');
    expect(hook.result.current.composerText).toBe('segunda');
    await act(() => first);
    expect(calls.filter((call) => call === 'POST /chat/message')).toHaveLength(1);
    expect(hook.result.current.isSending).toBe(false);
    expect(thread(hook)).not.toContain('user: segunda');
  });
});

describe('a failed update', () => {
  it.each([
    ['a value the service refuses', 'wa-ana', { status: 'arquivada' }],
    ['an unknown conversation', 'wa-ninguem', { status: 'waiting' }],
  ])('(%s) is logged, reloads nothing and leaves the list as it was', async (_case, key, patch) => {
    const org = await organisationWith({ key: 'wa-ana', name: 'Ana', text: 'Oi' });
    const { hook, calls } = await mountWorkspace(org);
    await waitFor(() => expect(thread(hook)).toEqual(['user: Oi']));
    const before = hook.result.current.conversations;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    calls.length = 0;

    await act(() => hook.result.current.updateConversation(key, patch as never));
    expect(calls).toEqual([`PATCH /chat/conversations/${key}`]);
    expect(logged).toHaveBeenCalledWith('Erro ao atualizar conversa:', expect.anything());
    expect(hook.result.current.conversations).toBe(before);
  });
});

describe('reloads after real-time events', () => {
  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const lastMessageOf = (list: Conversation[], key: string) => list.find((c) => c.conversationId === key)?.lastMessage;

  /** Ana's conversation (selected, as the most recent) and Bruno's, with the workspace reaching the service through the gate. */
  async function gatedWorkspace() {
    const org = await organisationWith(
      { key: 'wa-bruno', name: 'Bruno', text: 'Sou o Bruno' },
      { key: 'wa-ana', name: 'Ana', text: 'Oi' },
    );
    const mounted = await mountWorkspace({ ...org, serviceUrl: gate.url });
    await waitFor(() => expect(thread(mounted.hook)).toEqual(['user: Oi']));
    return { org, ...mounted };
  }

  it('never draw a list answer over the answer of a later load', async () => {
    const { org, hook, drawnLists } = await gatedWorkspace();
    const heldBefore = gate.held;
    // The first event's list answer comes 1 s late; the second event comes 150 ms after the first.
    gate.hold('/chat/conversations', 1);
    await postWebhook(standin, org, { conversationId: 'wa-ana', content: 'primeira' });
    await waitFor(() => expect(gate.held).toBe(heldBefore + 1));
    const heldAt = Date.now();
    await sleep(150);
    await postWebhook(standin, org, { conversationId: 'wa-ana', content: 'segunda' });
    await sleep(1000 - (Date.now() - heldAt));
    gate.release();

    await waitFor(() => expect(lastMessageOf(hook.result.current.conversations, 'wa-ana')).toBe('segunda'));
    await sleep(500);
    const shown = drawnLists.map((list) => lastMessageOf(list, 'wa-ana')).filter((text, i, all) => text !== undefined && text !== all[i - 1]);
    expect(shown).toEqual(['Oi', 'primeira', 'segunda']);
  });

  it('after a burst of events while both reloads are in flight, show the list and thread as the service has them, with at most two reloads of each', async () => {
    const { org, hook, calls } = await gatedWorkspace();
    const heldBefore = gate.held;
    gate.hold('/chat/conversations', 1);
    gate.hold('/chat/history', 1);
    calls.length = 0;
    await postWebhook(standin, org, { conversationId: 'wa-ana', content: 'm0' });
    await waitFor(() => expect(gate.held).toBe(heldBefore + 2));
    for (let i = 1; i <= 6; i++) {
      await postWebhook(standin, org, { conversationId: i % 2 === 0 ? 'wa-ana' : 'wa-bruno', content: `m${i}` });
    }
    // Every event reaches the page before the held answers are let through.
    await sleep(500);
    gate.release();

    const history = await apiRequest(org.serviceUrl, 'GET', historyPath('wa-ana'), { token: org.token });
    const expectedThread = (history.body as { role: string; content: string }[]).map((m) => `${m.role}: ${m.content}`);
    expect(expectedThread.at(-1)).toBe('user: m6');
    const expectedList = (await listConversations(org)).map((c) => [c.conversationId, c.lastMessage]);
    await waitFor(() => expect(thread(hook)).toEqual(expectedThread));
    await waitFor(() => expect(hook.result.current.conversations.map((c) => [c.conversationId, c.lastMessage])).toEqual(expectedList));
    await sleep(500);
    expect(calls.filter((call) => call === 'GET /chat/conversations').length).toBeLessThanOrEqual(2);
    expect(calls.filter((call) => call.startsWith('GET /chat/history')).length).toBeLessThanOrEqual(2);
  });

  it('wait for a list answer that never comes for a bounded time only, and its request ends', async () => {
    const { org, hook } = await gatedWorkspace();
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const heldBefore = gate.held;
    const abandonedBefore = gate.abandoned;
    gate.hold('/chat/conversations', 1);
    await postWebhook(standin, org, { conversationId: 'wa-ana', content: 'um' });
    await waitFor(() => expect(gate.held).toBe(heldBefore + 1));
    await postWebhook(standin, org, { conversationId: 'wa-ana', content: 'dois' });
    await postWebhook(standin, org, { conversationId: 'wa-bruno', content: 'três' });

    const later = { timeout: reloadWaitLimitMs + 3000, interval: 100 };
    await waitFor(() => {
      const list = hook.result.current.conversations;
      expect([lastMessageOf(list, 'wa-ana'), lastMessageOf(list, 'wa-bruno')]).toEqual(['dois', 'três']);
    }, later);
    await waitFor(() => expect(gate.abandoned).toBe(abandonedBefore + 1), { timeout: reloadRequestTimeoutMs + 3000, interval: 100 });
    expect(logged).toHaveBeenCalledWith('Erro ao carregar conversas:', expect.objectContaining({ code: 'ECONNABORTED' }));
  }, 30_000);
});
