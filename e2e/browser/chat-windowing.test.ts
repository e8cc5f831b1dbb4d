// The windowed lists of the chat workspace, measured as a user sees them: rows placed by their real
// heights (no overlaps, no gaps but the lists' spacing), rows in view that stay put when rows change
// above them or grow late, the focused row kept, the history spinner in the thread's flow, and long
// words broken at the bubble's edge. Each at the size that shows it: a column of 900 cards and a
// thread of 1,000 messages with code blocks and pictures that arrive late.
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ClientSession } from '../support/browser';
import {
  boardColumn,
  conversationItem,
  openChatWorkspace,
  patchConversation,
  pollOptions as poll,
  postWebhooks,
  prepareChatOrganization,
  startImageServer,
  useChatStack,
  type ChatOrganization,
  type ImageServer,
  type WebhookMessage,
} from '../support/chat-fixtures';

const stack = useChatStack();

// The lists' spacing between rows, in px: the thread's 1 rem, the board's cards, the chat list's entries.
const threadSpacing = 16;
const cardSpacing = 12;

interface RowBox {
  index: number;
  /** The row's conversation key, or the start of its text. */
  id: string;
  top: number;
  bottom: number;
}

interface ListShot {
  scrollTop: number;
  clientHeight: number;
  clientWidth: number;
  scrollWidth: number;
  rows: RowBox[];
}

/** The drawn rows of a windowed list, with their boxes relative to the top of its scrolling area. */
function shot(scroller: Locator): Promise<ListShot> {
  return scroller.evaluate((area) => {
    const origin = area.getBoundingClientRect().top + area.clientTop;
    const rows = [...area.querySelectorAll<HTMLElement>('[data-index]')].map((row) => {
      const box = row.getBoundingClientRect();
      const id =
        row.querySelector('[data-conversation]')?.getAttribute('data-conversation') ??
        (row.textContent ?? '').trim().slice(0, 48);
      return { index: Number(row.dataset.index), id, top: box.top - origin, bottom: box.bottom - origin };
    });
    rows.sort((a, b) => a.index - b.index);
    return {
      scrollTop: area.scrollTop,
      clientHeight: area.clientHeight,
      clientWidth: area.clientWidth,
      scrollWidth: area.scrollWidth,
      rows,
    };
  });
}

/** Waits (a bounded number of frames) until the list's position, its rows' boxes and its pictures stay unchanged. */
function settle(scroller: Locator): Promise<void> {
  return scroller.evaluate(async (area) => {
    let last = '';
    let same = 0;
    for (let frame = 0; frame < 900 && same < 20; frame++) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const boxes = [...area.querySelectorAll('[data-index]')].map((row) => {
        const box = row.getBoundingClientRect();
        return `${box.top},${box.height}`;
      });
      const pictures = [...area.querySelectorAll('img')].every((img) => img.complete);
      const now = `${area.scrollTop}|${pictures}|${boxes.join(';')}`;
      same = now === last && pictures ? same + 1 : 0;
      last = now;
    }
  });
}

/** Pairs of consecutive rows whose distance is not the list's spacing (an overlap is negative). */
function spacingFaults(rows: RowBox[], spacing: number): string[] {
  const faults: string[] = [];
  for (let i = 1; i < rows.length; i++) {
    const [above, below] = [rows[i - 1], rows[i]];
    if (below.index !== above.index + 1) continue;
    const distance = below.top - above.bottom;
    if (Math.abs(distance - spacing) > 1) faults.push(`${above.index}→${below.index}: ${Math.round(distance)} px`);
  }
  return faults;
}

/** The first row in view, whole or in part. */
function firstVisible(list: ListShot): RowBox {
  const row = list.rows.find((r) => r.bottom > 0 && r.top < list.clientHeight);
  if (!row) throw new Error(`no row in view: ${JSON.stringify(list.rows.slice(0, 5))}`);
  return row;
}

/** How far the row of the given id has moved since `before`, in px (NaN when it is no longer drawn). */
function moved(before: RowBox, after: ListShot): number {
  const row = after.rows.find((r) => r.id === before.id);
  return row ? row.top - before.top : NaN;
}

function threadArea(page: Page): Locator {
  return page.locator('.overflow-y-auto', { has: page.locator('[data-role]') });
}

function columnArea(page: Page, status: string): Locator {
  return boardColumn(page, status).locator('.overflow-y-auto');
}

function listArea(page: Page): Locator {
  return page.locator('aside .overflow-y-auto');
}

function scrollTo(area: Locator, top: number): Promise<void> {
  return area.evaluate((element, to) => element.scrollTo({ top: to }), top);
}

const minute = 60_000;
const clock = Date.parse('2026-03-02T08:00:00Z');
const at = (minutes: number) => new Date(clock + minutes * minute).toISOString();

function codeBlock(lines: number, tag: string): string {
  return ['```', ...Array.from({ length: lines }, (_, i) => `linha ${i + 1} de ${tag}`), '```'].join('\n');
}

/** A thread's i-th message: mostly short Markdown, with code blocks and (given a server) pictures. */
function threadMessage(i: number, pictures?: ImageServer): string {
  if (pictures && i % 4 === 1) return `m${i} foto\n\n![foto ${i}](${pictures.image(`f${i}`, i % 8 === 1 ? 360 : 180)})`;
  if (i % 25 === 7) return `m${i} código\n\n${codeBlock(12 + (i % 30), `m${i}`)}`;
  if (i % 3 === 0) return `m${i} Olá! Meu pedido **#${10000 + i}** ainda não chegou. Podem verificar?`;
  return `m${i} Claro! Seguem as opções:\n\n1. Reenviar o pedido\n2. Estornar o valor\n3. Falar com um atendente`;
}

/** The end of a thread whose last messages differ a lot in height. */
const unevenEnd = [
  `fim-1 curto`,
  `fim-2 código\n\n${codeBlock(200, 'fim-2')}`,
  `fim-3 três linhas\n\nsegunda\n\nterceira`,
  `fim-4 código\n\n${codeBlock(60, 'fim-4')}`,
  `fim-5 curto`,
  `fim-6 código\n\n${codeBlock(120, 'fim-6')}`,
  `fim-7 três linhas\n\nsegunda\n\nterceira`,
];

function thread(key: string, contents: string[], startMinute: number): (WebhookMessage & { timestamp: string })[] {
  return contents.map((content, i) => ({
    conversationId: key,
    contactName: `Contato ${key}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content,
    timestamp: at(startMinute + i / 1000),
  }));
}

/**
 * Waits until the page's real-time channel delivers: a message of a contact listed last reloads the
 * page's list (a bounded number of tries).
 */
async function channelUp(page: Page, org: ChatOrganization): Promise<void> {
  for (let attempt = 0; attempt < 10; attempt++) {
    const reloaded = page
      .waitForResponse((response) => new URL(response.url()).pathname === '/chat/conversations', { timeout: 1500 })
      .then(
        () => true,
        () => false,
      );
    await postWebhooks(org, [{ conversationId: 'wa-sinal', contactName: 'Sinal', content: `sinal ${attempt}`, timestamp: at(-10) }]);
    if (await reloaded) return;
  }
  throw new Error('the real-time channel never delivered');
}

async function openChatView(org: ChatOrganization): Promise<ClientSession> {
  const client = await openChatWorkspace(stack.web, org);
  await client.page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
  return client;
}

/** Opens a conversation from the chat list and waits until its thread has scrolled to its end. */
async function openThread(page: Page, key: string, lastText: string): Promise<ListShot> {
  await conversationItem(listArea(page), key).click();
  await page.locator('[data-role]', { hasText: lastText }).first().waitFor();
  await settle(threadArea(page));
  return shot(threadArea(page));
}

/** The last message is wholly in view, at the end of the thread. */
function endsInView(list: ListShot, lastText: string): boolean {
  const last = list.rows.at(-1);
  return last !== undefined && last.id.startsWith(lastText) && last.top >= -1 && last.bottom <= list.clientHeight + 1;
}

describe('fault 1: every row that comes into view is placed by its real height', () => {
  let org: ChatOrganization;
  beforeAll(async () => {
    org = await prepareChatOrganization(stack.service.url, stack.standin);
    const filler = Array.from({ length: 40 }, (_, i) => threadMessage(i));
    await postWebhooks(org, thread('wa-uneven', [...filler, ...unevenEnd], 0));
    await postWebhooks(org, thread('wa-recent', ['o mais recente'], 100));
  });

  it.each([
    { case: 'opening a thread whose last messages differ a lot in height', reopen: false },
    { case: 'a message arriving while the thread was drawn at its top', reopen: true },
  ])('$case', async ({ reopen }) => {
    const { page } = await openChatView(org);
    let list = await openThread(page, 'wa-uneven', 'fim-7');
    let lastText = 'fim-7';
    if (reopen) {
      // Switching views draws the thread at its top; then a message arrives.
      await page.getByRole('button', { name: 'Kanban' }).click();
      await page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
      await settle(threadArea(page));
      expect((await shot(threadArea(page))).scrollTop).toBe(0);
      lastText = 'fim-8';
      await channelUp(page, org);
      await settle(threadArea(page));
      await postWebhooks(org, thread('wa-uneven', [`fim-8 chegou\n\n${codeBlock(3, 'fim-8')}`], 1));
      await page.locator('[data-role]', { hasText: lastText }).first().waitFor();
      await settle(threadArea(page));
      list = await shot(threadArea(page));
    }
    expect(spacingFaults(list.rows, threadSpacing)).toEqual([]);
    expect(endsInView(list, lastText), JSON.stringify(list.rows.slice(-3))).toBe(true);
    // A wheel nudge brings the rows above into view, each at its real height as well.
    await threadArea(page).hover();
    for (let notch = 0; notch < 6; notch++) await page.mouse.wheel(0, -400);
    await settle(threadArea(page));
    expect(spacingFaults((await shot(threadArea(page))).rows, threadSpacing)).toEqual([]);
  });
});

describe('the thread of 1,000 messages with code blocks and pictures that arrive late', () => {
  let org: ChatOrganization;
  let pictures: ImageServer;
  const length = 1000;
  beforeAll(async () => {
    pictures = await startImageServer(300);
    org = await prepareChatOrganization(stack.service.url, stack.standin);
    const contents = Array.from({ length: length - unevenEnd.length }, (_, i) => threadMessage(i, pictures));
    await postWebhooks(org, thread('wa-long', [...contents, ...unevenEnd], 0));
    await postWebhooks(org, thread('wa-recent', ['o mais recente'], 2000));
  }, 180_000);
  afterAll(async () => {
    await pictures?.stop();
  });

  it('fault 1: ends with the last message in view and every row at its real height', async () => {
    const { page } = await openChatView(org);
    const list = await openThread(page, 'wa-long', 'fim-7');
    expect(spacingFaults(list.rows, threadSpacing)).toEqual([]);
    expect(endsInView(list, 'fim-7'), JSON.stringify(list.rows.slice(-3))).toBe(true);
  });

  it('fault 3: scrolling up, rows whose pictures arrive late move nothing in view', async () => {
    const { page } = await openChatView(org);
    await openThread(page, 'wa-long', 'fim-7');
    const area = threadArea(page);
    await area.hover();
    // Each notch of the wheel must move the content by the notch, not by the pictures' heights too.
    // Past the first notches the pictures come back into view: drawn again, they wait for their
    // picture again (the server forbids caching), while their height is already known.
    const notch = 360;
    const moves: number[] = [];
    for (let i = 0; i < 14; i++) {
      const before = await shot(area);
      const row = firstVisible(before);
      await page.mouse.wheel(0, -notch);
      await settle(area);
      const after = await shot(area);
      moves.push(Math.round(moved(row, after) - notch));
      if (i === 6) {
        // Back down and up again over the same rows.
        await scrollTo(area, before.scrollTop + 4 * notch);
        await settle(area);
      }
    }
    expect(moves.filter((m) => Math.abs(m) > 1), `moves beyond the notch: ${moves}`).toEqual([]);
    expect(pictures.served).toBeGreaterThan(0);
  });

  it('fault 5: the history spinner stands above the first message and moves no visible row', async () => {
    const { page } = await openChatView(org);
    await openThread(page, 'wa-long', 'fim-7');
    const area = threadArea(page);
    const spinner = page.locator('[aria-busy="true"]');
    await channelUp(page, org);
    for (const place of ['end', 'middle', 'top'] as const) {
      if (place === 'end') {
        // As opened: at its end, where it stays.
      } else if (place === 'middle') {
        // A row spans the top edge of the view, where an overlay would cover it.
        await scrollTo(area, 40_000);
        await settle(area);
        const row = (await shot(area)).rows.find((r) => r.top > 8 && r.top < 400)!;
        await scrollTo(area, 40_000 + row.top + 20);
      } else {
        await scrollTo(area, 0);
      }
      await settle(area);
      const before = await shot(area);
      const row = firstVisible(before);
      let release: () => void = () => undefined;
      const released = new Promise<void>((resolve) => (release = resolve));
      let held = 0;
      await page.route('**/chat/history*', async (route) => {
        held += 1;
        const response = await route.fetch();
        await released;
        await route.fulfill({ response });
      });
      // Any real-time event reloads the selected thread.
      await postWebhooks(org, thread('wa-other', [`evento ${place}`], 3000));
      await expect.poll(() => held, poll).toBeGreaterThan(0);
      await settle(area);
      const showing = await shot(area);
      // Drawn or not (away from the top it is a row above the view), it covers no message in view.
      const origin = await area.evaluate((element) => element.getBoundingClientRect().top + element.clientTop);
      const boxes = await spinner.locator('svg').evaluateAll(
        (icons, top) => icons.map((icon) => ({ top: icon.getBoundingClientRect().top - top, bottom: icon.getBoundingClientRect().bottom - top })),
        origin,
      );
      for (const box of boxes) {
        // (The spinner's own row is the one without text.)
        const covered = showing.rows.filter(
          (r) => r.id !== '' && r.bottom > 0 && r.top < showing.clientHeight && r.top < box.bottom && r.bottom > box.top,
        );
        expect(covered.map((r) => r.id)).toEqual([]);
      }
      expect(moved(row, showing)).toBe(0);
      if (place === 'end') expect(endsInView(showing, 'fim-7')).toBe(true);
      if (place === 'top') {
        // Drawn just above the first message, in the thread's flow.
        const first = showing.rows.find((r) => r.id.startsWith('m0 '))!;
        expect(boxes).toHaveLength(1);
        expect(first.top - boxes[0].bottom).toBeGreaterThan(threadSpacing / 2);
      }
      const answered = page.waitForResponse((response) => new URL(response.url()).pathname === '/chat/history');
      release();
      await answered;
      await spinner.waitFor({ state: 'detached' });
      await page.unroute('**/chat/history*');
      await settle(area);
      const after = await shot(area);
      expect(moved(row, after)).toBe(0);
      if (place === 'end') expect(endsInView(after, 'fim-7')).toBe(true);
    }
  });
});

describe('fault 2: rows in view stay put when rows change above them', () => {
  let org: ChatOrganization;
  const cards = 900;
  beforeAll(async () => {
    org = await prepareChatOrganization(stack.service.url, stack.standin);
    const contacts = Array.from({ length: cards }, (_, i) => ({
      conversationId: `wa-${String(i).padStart(4, '0')}`,
      contactName: `Contato ${i}`,
      contactPhone: `+55 11 9${String(10000000 + i).slice(-8)}`,
      content: i % 3 === 0 ? 'Olá' : `Bom dia, quero saber do pedido ${i} que ainda não chegou até agora, por favor`,
      timestamp: at(i),
    }));
    await postWebhooks(org, contacts, 16);
  }, 180_000);

  let contact = 0;
  const newContact = () => ({ conversationId: `wa-novo-${++contact}`, contactName: `Novo ${contact}`, content: 'Primeira mensagem' });

  it.each([
    { case: 'a first-time contact writes', change: () => postWebhooks(org, [newContact()]), delta: 1 },
    { case: 'a card above the view leaves the column', change: () => patchConversation(org, 'wa-0897', { status: 'waiting' }), delta: -1 },
    { case: 'a card lands above the view', change: () => patchConversation(org, 'wa-0897', { status: 'new' }), delta: 1 },
  ])('a column of 900 cards scrolled to its middle: $case', async ({ change, delta }) => {
    const { page } = await openChatWorkspace(stack.web, org);
    const column = boardColumn(page, 'new');
    const area = columnArea(page, 'new');
    await conversationItem(column, 'wa-0899').waitFor();
    await channelUp(page, org);
    const total = Number(await column.locator('[data-count]').textContent());
    await scrollTo(area, 60_000);
    await settle(area);
    const row = firstVisible(await shot(area));
    await change();
    await expect.poll(async () => Number(await column.locator('[data-count]').textContent()), poll).toBe(total + delta);
    await settle(area);
    expect(moved(row, await shot(area))).toBe(0);
  });

  it('when the first card in view itself leaves, the cards after it stay put', async () => {
    const { page } = await openChatWorkspace(stack.web, org);
    const column = boardColumn(page, 'new');
    const area = columnArea(page, 'new');
    await conversationItem(column, 'wa-0899').waitFor();
    await channelUp(page, org);
    await scrollTo(area, 30_000);
    await settle(area);
    const before = await shot(area);
    const leaving = firstVisible(before);
    const next = before.rows[before.rows.indexOf(leaving) + 1];
    await patchConversation(org, leaving.id, { status: 'resolved' });
    await conversationItem(boardColumn(page, 'resolved'), leaving.id).waitFor({ state: 'attached' });
    await settle(area);
    const after = await shot(area);
    expect(moved(next, after)).toBe(0);
    expect(spacingFaults(after.rows, cardSpacing)).toEqual([]);
  });

  it('at the top of a column a new card simply appears above', async () => {
    const { page } = await openChatWorkspace(stack.web, org);
    const column = boardColumn(page, 'new');
    await conversationItem(column, 'wa-0899').waitFor();
    await channelUp(page, org);
    const added = newContact();
    await postWebhooks(org, [added]);
    await conversationItem(column, added.conversationId).waitFor();
    await settle(columnArea(page, 'new'));
    const list = await shot(columnArea(page, 'new'));
    expect(list.scrollTop).toBe(0);
    expect(list.rows[0]).toMatchObject({ index: 0, id: added.conversationId, top: cardSpacing });
    expect(spacingFaults(list.rows, cardSpacing)).toEqual([]);
  });

  it('the chat list scrolled to its middle does not move when a new contact writes', async () => {
    const { page } = await openChatView(org);
    const area = listArea(page);
    const count = page.locator('aside h2 + span');
    await conversationItem(area, 'wa-0899').waitFor();
    await channelUp(page, org);
    const total = Number(await count.textContent());
    await scrollTo(area, 20_000);
    await settle(area);
    const row = firstVisible(await shot(area));
    await postWebhooks(org, [newContact()]);
    await expect.poll(async () => Number(await count.textContent()), poll).toBe(total + 1);
    await settle(area);
    expect(moved(row, await shot(area))).toBe(0);
  });

  it('fault 4: keyboard focus stays on a card scrolled far out of its column', async () => {
    const { page } = await openChatWorkspace(stack.web, org);
    const column = boardColumn(page, 'new');
    const button = conversationItem(column, 'wa-0898').getByTitle('Abrir no Chat');
    await button.focus();
    await scrollTo(columnArea(page, 'new'), 80_000);
    await settle(columnArea(page, 'new'));
    expect(await page.evaluate(() => document.activeElement?.closest('[data-conversation]')?.getAttribute('data-conversation') ?? document.activeElement?.tagName)).toBe('wa-0898');
  });

  it('fault 4: keyboard focus stays on a list entry that an event moves to the top', async () => {
    const { page } = await openChatView(org);
    const area = listArea(page);
    await conversationItem(area, 'wa-0899').waitFor();
    await channelUp(page, org);
    await scrollTo(area, 20_000);
    await settle(area);
    const entry = firstVisible(await shot(area));
    await conversationItem(area, entry.id).focus();
    const reloaded = page.waitForResponse((response) => new URL(response.url()).pathname === '/chat/conversations');
    await postWebhooks(org, [{ conversationId: entry.id, content: 'De volta ao topo' }]);
    await reloaded;
    await settle(area);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-conversation') ?? document.activeElement?.tagName)).toBe(entry.id);
  });
});

describe('fault 6: long words and addresses break at the bubble’s edge', () => {
  it.each([
    { case: 'a word of 600 letters', content: 'a'.repeat(600) },
    { case: 'a long address', content: `<https://loja.example/${'rastreio/'.repeat(40)}pedido>` },
  ])('$case: the thread never scrolls sideways', async ({ content }) => {
    const org = await prepareChatOrganization(stack.service.url, stack.standin);
    await postWebhooks(org, thread('wa-wide', ['antes', content, 'depois'], 0));
    const { page } = await openChatView(org);
    await page.locator('[data-role]', { hasText: 'depois' }).waitFor();
    const area = threadArea(page);
    await settle(area);
    const list = await shot(area);
    expect(list.scrollWidth).toBeLessThanOrEqual(list.clientWidth);
    const widest = await area.evaluate((element) => {
      const right = element.getBoundingClientRect().right;
      return Math.max(...[...element.querySelectorAll('[data-role] > div:last-child')].map((b) => b.getBoundingClientRect().right - right));
    });
    expect(widest).toBeLessThanOrEqual(0);
  });
});
