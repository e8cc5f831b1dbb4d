// What a real-time event about one conversation draws again, counted in React's own commits: on the
// board only that conversation's card, and in the chat view no message of another conversation's thread,
// which also stays where the user scrolled it.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  bubbles,
  conversationItem,
  openChatWorkspace,
  postWebhook,
  pollOptions as poll,
  prepareChatOrganization,
  useChatStack,
  type ChatOrganization,
} from '../support/chat-fixtures';
import { countRenders, readRenders, resetRenders, waitForFrames } from '../support/renders';

const stack = useChatStack();
const contacts = 30;
const threadLength = 40;

/** `contacts` conversations; the most recent, "wa-thread", holds a thread of `threadLength` messages. */
async function busyOrganization(): Promise<ChatOrganization> {
  const org = await prepareChatOrganization(stack.service.url, stack.standin);
  for (let i = 1; i < contacts; i++) {
    const key = `wa-${String(i).padStart(2, '0')}`;
    await postWebhook(stack.standin, org, { conversationId: key, contactName: `Contato ${i}`, content: `Olá, sou o contato ${i}` });
  }
  for (let i = 0; i < threadLength; i++) {
    await postWebhook(stack.standin, org, {
      conversationId: 'wa-thread',
      contactName: 'Cliente antigo',
      role: i % 2 === 0 ? 'user' : 'assistant',
      content: `Mensagem **${i}** do histórico`,
    });
  }
  return org;
}

function threadScrollTop(page: Page): Promise<number> {
  return bubbles(page, 'user').first().evaluate((bubble) => bubble.closest('.overflow-y-auto')!.scrollTop);
}

/**
 * From now on, notes the keys of the rows that the thread puts into the page, and resolves with the
 * keys of the rows in its view now.
 */
function watchThreadRows(page: Page): Promise<string[]> {
  return bubbles(page, 'user')
    .first()
    .evaluate((bubble) => {
      const thread = bubble.closest('.overflow-y-auto')!;
      const added: string[] = ((window as unknown as { __threadRowsAdded: string[] }).__threadRowsAdded = []);
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            if (node instanceof Element && node.hasAttribute('data-key')) added.push(node.getAttribute('data-key')!);
          }
        }
      }).observe(thread, { childList: true, subtree: true });
      const view = thread.getBoundingClientRect();
      return [...thread.querySelectorAll('[data-key]')]
        .filter((row) => row.getBoundingClientRect().bottom > view.top && row.getBoundingClientRect().top < view.bottom)
        .map((row) => row.getAttribute('data-key')!);
    });
}

function threadRowsAdded(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __threadRowsAdded: string[] }).__threadRowsAdded);
}

describe('a real-time event about one conversation', () => {
  it('draws again only that conversation’s card on the board', async () => {
    const org = await busyOrganization();
    const { page } = await openChatWorkspace(stack.web, org);
    await countRenders(page);
    await conversationItem(page, 'wa-thread').waitFor();
    await waitForFrames(page, 10);
    await resetRenders(page);

    await postWebhook(stack.standin, org, { conversationId: 'wa-05', content: 'Mudou só esta conversa' });
    await conversationItem(page, 'wa-05').getByText('Mudou só esta conversa').waitFor();
    await waitForFrames(page, 10);
    expect(await readRenders(page)).toMatchObject({ cards: 1, bubbles: 0 });
  });

  it('draws again no message of the open thread of another conversation and leaves it where it was scrolled', async () => {
    const org = await busyOrganization();
    const { page } = await openChatWorkspace(stack.web, org);
    await countRenders(page);
    await page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
    await bubbles(page, 'assistant').first().waitFor();
    await waitForFrames(page, 10);
    // The user scrolls back to the start of the thread.
    await bubbles(page, 'user').first().evaluate((bubble) => bubble.closest('.overflow-y-auto')!.scrollTo({ top: 0 }));
    await expect.poll(() => threadScrollTop(page), poll).toBe(0);
    await waitForFrames(page, 10);
    await resetRenders(page);
    const inView = await watchThreadRows(page);

    const history = page.waitForResponse((response) => new URL(response.url()).pathname === '/chat/history');
    await postWebhook(stack.standin, org, { conversationId: 'wa-07', content: 'Novidade de outra conversa' });
    await history;
    await conversationItem(page.locator('aside'), 'wa-07').getByText('Novidade de outra conversa').waitFor();
    await waitForFrames(page, 10);
    // At the very top the history spinner shows above the messages while the thread reloads and moves
    // them down by its height, so a message at the window's edge below the view may leave the window
    // and come back, drawn anew. No message in view is, and no message is drawn again in place.
    const added = (await threadRowsAdded(page)).filter((key) => key !== 'loading');
    expect(added.filter((key) => inView.includes(key))).toEqual([]);
    expect(await readRenders(page)).toMatchObject({ bubbles: added.length, listEntries: 1 });
    expect(await threadScrollTop(page)).toBe(0);
  });
});
