// Reloads after real-time events whose answers come late or out of order, against the real chat
// service behind a loopback gate that can hold answers back: the board never goes back to an older
// list, a burst of events ends as the service has it after the last one, with few reloads, and an
// answer that never comes holds later ones back for a bounded time only.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  bubbles,
  conversationItem,
  listConversations,
  openChatWorkspace,
  postWebhook,
  pollOptions as poll,
  prepareChatOrganization,
  startAnswerGate,
  useChatStack,
  type AnswerGate,
} from '../support/chat-fixtures';
import { apiRequest } from '../support/service';
import { reloadRequestTimeoutMs, reloadWaitLimitMs } from '../../src/chat/reloadGate';

const stack = useChatStack();
let gate: AnswerGate;
beforeAll(async () => {
  gate = await startAnswerGate(stack.service.url);
});
afterAll(async () => {
  await gate?.stop();
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Ana's conversation (the most recent, selected) and Bruno's, opened on the board through the gate. */
async function gatedBoard() {
  const org = await prepareChatOrganization(stack.service.url, stack.standin);
  await postWebhook(stack.standin, org, { conversationId: 'wa-bruno', contactName: 'Bruno', content: 'Sou o Bruno' });
  await postWebhook(stack.standin, org, { conversationId: 'wa-ana', contactName: 'Ana', content: 'Oi' });
  const client = await openChatWorkspace(stack.web, { ...org, serviceUrl: gate.url });
  await conversationItem(client.page, 'wa-ana').getByText('Oi').waitFor();
  return { org, page: client.page };
}

/** From now on, notes every text that the card of `key` shows, in order. */
function watchCard(page: Page, key: string): Promise<void> {
  return page.evaluate((key) => {
    const seen: string[] = ((window as unknown as { __cardTexts: string[] }).__cardTexts = []);
    const note = () => {
      const text = document.querySelector(`section[data-column] [data-conversation="${key}"] p.line-clamp-2`)?.textContent ?? '';
      if (text !== seen.at(-1)) seen.push(text);
    };
    note();
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
  }, key);
}

describe('reloads after real-time events', () => {
  it('never draw the board from a list older than one already drawn', async () => {
    const { org, page } = await gatedBoard();
    await watchCard(page, 'wa-ana');
    const heldBefore = gate.held;
    // The first event's list answer comes 1 s late; the second event comes 150 ms after the first.
    gate.hold('/chat/conversations', 1);
    await postWebhook(stack.standin, org, { conversationId: 'wa-ana', content: 'primeira' });
    await expect.poll(() => gate.held, poll).toBe(heldBefore + 1);
    const heldAt = Date.now();
    await sleep(150);
    await postWebhook(stack.standin, org, { conversationId: 'wa-ana', content: 'segunda' });
    await sleep(1000 - (Date.now() - heldAt));
    gate.release();

    const seen = () => page.evaluate(() => (window as unknown as { __cardTexts: string[] }).__cardTexts);
    await expect.poll(async () => (await seen()).at(-1), poll).toBe('segunda');
    await sleep(500);
    expect(await seen()).toEqual(['Oi', 'primeira', 'segunda']);
  });

  it('after a burst of events while both reloads are in flight, show the list and thread as the service has them, with at most two reloads of each', async () => {
    const { org, page } = await gatedBoard();
    await page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
    await bubbles(page, 'user').getByText('Oi').waitFor();
    const requested: string[] = [];
    page.on('request', (request) => {
      if (request.method() === 'GET') requested.push(new URL(request.url()).pathname);
    });
    const heldBefore = gate.held;
    gate.hold('/chat/conversations', 1);
    gate.hold('/chat/history', 1);
    await postWebhook(stack.standin, org, { conversationId: 'wa-ana', content: 'm0' });
    await expect.poll(() => gate.held, poll).toBe(heldBefore + 2);
    for (let i = 1; i <= 6; i++) {
      await postWebhook(stack.standin, org, { conversationId: i % 2 === 0 ? 'wa-ana' : 'wa-bruno', content: `m${i}` });
    }
    // Every event reaches the page before the held answers are let through.
    await sleep(500);
    gate.release();

    const history = await apiRequest(org.serviceUrl, 'GET', '/chat/history?conversationId=wa-ana', { token: org.token });
    const expectedThread = (history.body as { content: string }[]).map((message) => message.content);
    const expectedList = (await listConversations(org)).map((c) => `${c.conversationId}: ${c.lastMessage}`);
    const shownThread = () => page.locator('[data-role="user"]').allTextContents();
    const shownList = () =>
      page
        .locator('aside [data-conversation]')
        .evaluateAll((entries) => entries.map((e) => `${e.getAttribute('data-conversation')}: ${e.querySelector('p.truncate')?.textContent}`));
    await expect.poll(shownThread, poll).toEqual(expectedThread);
    await expect.poll(shownList, poll).toEqual(expectedList);
    await sleep(500);
    expect(requested.filter((p) => p === '/chat/conversations').length).toBeLessThanOrEqual(2);
    expect(requested.filter((p) => p === '/chat/history').length).toBeLessThanOrEqual(2);
  });

  it('wait for a list answer that never comes for a bounded time only, and its request ends', async () => {
    const { org, page } = await gatedBoard();
    const heldBefore = gate.held;
    const abandonedBefore = gate.abandoned;
    gate.hold('/chat/conversations', 1);
    await postWebhook(stack.standin, org, { conversationId: 'wa-ana', content: 'um' });
    await expect.poll(() => gate.held, poll).toBe(heldBefore + 1);
    await postWebhook(stack.standin, org, { conversationId: 'wa-ana', content: 'dois' });
    await postWebhook(stack.standin, org, { conversationId: 'wa-bruno', content: 'três' });

    const later = { timeout: reloadWaitLimitMs + 3000, interval: 100 };
    await expect.poll(() => conversationItem(page, 'wa-ana').locator('p.line-clamp-2').textContent(), later).toBe('dois');
    await expect.poll(() => conversationItem(page, 'wa-bruno').locator('p.line-clamp-2').textContent(), later).toBe('três');
    await expect.poll(() => gate.abandoned, { timeout: reloadRequestTimeoutMs + 3000, interval: 100 }).toBe(abandonedBefore + 1);
  });
});
