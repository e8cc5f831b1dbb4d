// The windowed lists of the chat workspace, measured as a user sees them: rows placed by their real
// heights (no overlaps, no gaps but the lists' spacing), rows in view that stay put when rows change
// above them or grow late, the focused row kept, the history spinner in the thread's flow, and long
// words broken at the bubble's edge. Each at the size that shows it: a column of 900 cards and a
// thread of 1,000 messages with code blocks and pictures that arrive late.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ClientSession } from '../support/browser';
import {
  boardColumn,
  conversationItem,
  openChatWorkspace,
  patchConversation,
  pollOptions as poll,
  postFocusableLists,
  postSparseLinks,
  postWebhooks,
  prepareChatOrganization,
  sparseLinkWalks,
  startImageServer,
  useChatStack,
  type ChatOrganization,
  type ImageServer,
  type WebhookMessage,
} from '../support/chat-fixtures';
import {
  listGeometry,
  movesBetween,
  playwrightRunner,
  spacingOf,
  type ListReading,
  type Measuring,
  type RowBox,
} from '../support/list-geometry';

const stack = useChatStack();

// The lists' spacing between rows, in px: the thread's 1 rem, the board's cards, the chat list's entries.
const threadSpacing = 16;
const cardSpacing = 12;

/** The page's measuring functions (shared with the desktop tests). */
function measure(page: Page): Measuring {
  return listGeometry(playwrightRunner(page));
}

// The lists, named as the measuring functions take them.
const threadList = '[data-role]';
const column = (status: string) => `section[data-column="${status}"]`;
const chatList = 'aside';

/** Waits (a bounded number of frames) until the list's position, its rows' boxes and its pictures stay unchanged. */
async function settle(page: Page, list: string): Promise<ListReading> {
  await page.evaluate(async (selector) => {
    // The scrolling element above the list's rows (as the measuring functions find it).
    const named = document.querySelector(selector);
    let area: Element | null = named?.querySelector('[data-index]') ?? named;
    while (area !== null && !['auto', 'scroll'].includes(getComputedStyle(area).overflowY)) area = area.parentElement;
    if (area === null) throw new Error(`${selector} is in no scrolling list`);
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
  }, list);
  return measure(page).rows(list);
}

/** Puts the mouse pointer in the middle of the list, where the wheel scrolls it. */
async function pointAt(page: Page, list: string): Promise<void> {
  const { view } = await measure(page).rows(list);
  await page.mouse.move(view.left + view.width / 2, view.top + view.height / 2);
}

/** Pairs of consecutive rows whose distance is not the list's spacing (an overlap is negative). */
function spacingFaults(reading: ListReading, spacing: number): string[] {
  return spacingOf(reading)
    .filter((pair) => Math.abs(pair.gap - spacing) > 1)
    .map((pair) => `${pair.from}→${pair.to}: ${Math.round(pair.gap)} px`);
}

/** The first row in view, whole or in part. */
function firstVisible(reading: ListReading): RowBox {
  const row = reading.rows.find((r) => r.visible);
  if (!row) throw new Error(`no row in view: ${JSON.stringify(reading.rows.slice(0, 5))}`);
  return row;
}

/** How far the row has moved since it was read, in px (NaN when it is no longer drawn). */
function moved(row: RowBox, after: ListReading): number {
  return movesBetween({ ...after, rows: [{ ...row, visible: true }] }, after)[0]?.moved ?? NaN;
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
async function openThread(page: Page, key: string, lastText: string): Promise<ListReading> {
  await conversationItem(page.locator(chatList), key).click();
  await page.locator('[data-role]', { hasText: lastText }).first().waitFor();
  return settle(page, threadList);
}

/** The thread is at its end, and its last message (the one with this text) wholly in view. */
async function endsInView(page: Page, reading: ListReading, lastText: string): Promise<boolean> {
  const { view } = reading;
  const bubble = await page.locator('[data-role]', { hasText: lastText }).last().boundingBox();
  return (
    bubble !== null &&
    view.scrollTop >= view.scrollHeight - view.clientHeight - 1 &&
    bubble.y >= view.top - 1 &&
    bubble.y + bubble.height <= view.bottom + 1
  );
}

/** Holds the page's history answers (fetched from the service, kept back) until released. */
async function holdHistory(page: Page): Promise<{ held: () => number; release: () => Promise<void> }> {
  let release: () => void = () => undefined;
  const released = new Promise<void>((resolve) => (release = resolve));
  let held = 0;
  await page.route('**/chat/history*', async (route) => {
    held += 1;
    const response = await route.fetch();
    await released;
    await route.fulfill({ response });
  });
  return {
    held: () => held,
    release: async () => {
      release();
      // The answers held go through before the route is gone.
      await page.unrouteAll({ behavior: 'wait' });
    },
  };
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
    let reading = await openThread(page, 'wa-uneven', 'fim-7');
    let lastText = 'fim-7';
    if (reopen) {
      // Switching views draws the thread at its top; then a message arrives.
      await page.getByRole('button', { name: 'Kanban' }).click();
      await page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
      await channelUp(page, org);
      expect((await settle(page, threadList)).view.scrollTop).toBe(0);
      lastText = 'fim-8';
      await postWebhooks(org, thread('wa-uneven', [`fim-8 chegou\n\n${codeBlock(3, 'fim-8')}`], 1));
      await page.locator('[data-role]', { hasText: lastText }).first().waitFor();
      reading = await settle(page, threadList);
    }
    expect(spacingFaults(reading, threadSpacing)).toEqual([]);
    expect(await endsInView(page, reading, lastText)).toBe(true);
    // A wheel nudge brings the rows above into view, each at its real height as well.
    await pointAt(page, threadList);
    for (let notch = 0; notch < 6; notch++) await page.mouse.wheel(0, -400);
    expect(spacingFaults(await settle(page, threadList), threadSpacing)).toEqual([]);
  });

  it('"Atender" on the board for another contact: the previous thread, at its top, shows the spinner in full above it', async () => {
    const { page } = await openChatView(org);
    await openThread(page, 'wa-uneven', 'fim-7');
    await page.getByRole('button', { name: 'Kanban' }).click();
    const history = await holdHistory(page);
    await conversationItem(page, 'wa-recent').getByTitle('Abrir no Chat').click();
    await page.locator('header h2', { hasText: 'Contato wa-recent' }).waitFor();
    await expect.poll(history.held, poll).toBeGreaterThan(0);
    const reading = await settle(page, threadList);
    expect(reading.view.scrollTop).toBe(0);
    expect(reading.rows[0]).toMatchObject({ key: 'loading', inView: true });
    expect(spacingFaults(reading, threadSpacing)).toEqual([]);
    expect(await page.locator('[data-role]').first().textContent()).toContain('m0 ');
    await history.release();
    await page.locator('[data-role]', { hasText: 'o mais recente' }).waitFor();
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
    const reading = await openThread(page, 'wa-long', 'fim-7');
    expect(spacingFaults(reading, threadSpacing)).toEqual([]);
    expect(await endsInView(page, reading, 'fim-7')).toBe(true);
  });

  it('fault 5: the history spinner stands above the first message, in full at the top, and elsewhere moves no visible row', async () => {
    const { page } = await openChatView(org);
    await openThread(page, 'wa-long', 'fim-7');
    const spinner = page.locator('[aria-busy="true"]');
    await channelUp(page, org);
    for (const place of ['end', 'middle', 'top'] as const) {
      if (place === 'middle') {
        // A row spans the top edge of the view, where an overlay would cover it.
        await measure(page).scrollTo(threadList, 40_000);
        const reading = await settle(page, threadList);
        const row = reading.rows.find((r) => r.top > reading.view.top + 8)!;
        await measure(page).scrollTo(threadList, reading.view.scrollTop + row.top - reading.view.top + 20);
      } else if (place === 'top') {
        await measure(page).scrollTo(threadList, 0);
      }
      const before = await settle(page, threadList);
      const row = firstVisible(before);
      const history = await holdHistory(page);
      await measure(page).watch(threadList);
      // Any real-time event reloads the selected thread.
      await postWebhooks(org, thread('wa-other', [`evento ${place}`], 3000));
      await expect.poll(history.held, poll).toBeGreaterThan(0);
      const showing = await settle(page, threadList);
      const watched = await measure(page).stopWatching(threadList);
      // Drawn or not (away from the top it is a row above the view), it covers no message in view.
      const icons = await measure(page).boxes('[aria-busy="true"] svg');
      const messages = (await measure(page).boxes('[data-role]')).filter(
        (b) => b.bottom > showing.view.top && b.top < showing.view.bottom,
      );
      for (const icon of icons) {
        expect(messages.filter((b) => b.top < icon.bottom && b.bottom > icon.top)).toEqual([]);
      }
      if (place === 'top') {
        // At the very top it shows in full above the first message, which moves down by its row and
        // the spacing, as in a plain layout.
        expect(icons).toHaveLength(1);
        expect(showing.view.scrollTop).toBe(0);
        expect(showing.rows[0]).toMatchObject({ key: 'loading', inView: true });
        expect(moved(row, showing)).toBeCloseTo(showing.rows[0].height + threadSpacing, 0);
        // In one step: no frame shows it further down.
        expect(watched.moves.find((move) => move.key === row.key)?.moved).toBeCloseTo(showing.rows[0].height + threadSpacing, 0);
      } else {
        expect(moved(row, showing)).toBe(0);
      }
      if (place === 'end') expect(await endsInView(page, showing, 'fim-7')).toBe(true);
      const answered = page.waitForResponse((response) => new URL(response.url()).pathname === '/chat/history');
      await history.release();
      await answered;
      await spinner.waitFor({ state: 'detached' });
      const after = await settle(page, threadList);
      expect(moved(row, after)).toBe(0);
      if (place === 'end') expect(await endsInView(page, after, 'fim-7')).toBe(true);
    }
  });
});

describe('fault 3: a thread of photos read back with the wheel', () => {
  let org: ChatOrganization;
  let pictures: ImageServer;
  beforeAll(async () => {
    pictures = await startImageServer(400);
    org = await prepareChatOrganization(stack.service.url, stack.standin);
    const photos = Array.from(
      { length: 150 },
      (_, i) => `foto ${i}\n\n![foto ${i}](${pictures.image(`p${i}`, 360 + (i % 3) * 140)})`,
    );
    await postWebhooks(org, thread('wa-photos', photos, 0));
    await postWebhooks(org, thread('wa-recent', ['o mais recente'], 100));
  }, 120_000);
  afterAll(async () => {
    await pictures?.stop();
  });

  it('moves the content by the distance scrolled, not by the heights of pictures that arrive above the view', async () => {
    const { page } = await openChatView(org);
    await openThread(page, 'wa-photos', 'foto 149');
    await pointAt(page, threadList);
    // Scrolling up without a pause, 6 px a frame, as a reader does: the rows that come into view
    // above get their pictures meanwhile (the first time, and again after going down and back up:
    // drawn again, a row waits for its picture again, as the server forbids caching, but its height
    // is known). A row in view must have moved by the distance scrolled, and no more.
    const readBack = () =>
      page.evaluate(async (selector) => {
        const area = document.querySelector(selector)!.closest('.overflow-y-auto')!;
        const top = area.getBoundingClientRect().top;
        const row = [...area.querySelectorAll('[data-index]')].find((r) => r.getBoundingClientRect().bottom > top)!;
        const start = row.getBoundingClientRect().top;
        let scrolled = 0;
        for (let frame = 0; frame < 90; frame++) {
          await new Promise((resolve) => requestAnimationFrame(resolve));
          const from = area.scrollTop;
          area.scrollTop = from - 6;
          scrolled += from - area.scrollTop;
        }
        await new Promise((resolve) => setTimeout(resolve, 600));
        return Math.round(row.getBoundingClientRect().top - start - scrolled);
      }, threadList);
    const moves: number[] = [];
    for (let round = 0; round < 12; round++) {
      moves.push(await readBack());
      if (round === 6) {
        await measure(page).scrollTo(threadList, (await measure(page).rows(threadList)).view.scrollTop + 3000);
        await settle(page, threadList);
      }
    }
    expect(moves.filter((move) => Math.abs(move) > 1), `moves beyond the distance scrolled: ${moves}`).toEqual([]);
    expect(pictures.served).toBeGreaterThan(0);
  });
});

describe('fault 1: photos that arrive late, the thread read a screen at a time', () => {
  // A photo every third message; the server answers each picture 600 ms late, and either lets the
  // browser keep it or makes it fetch it again whenever it is drawn again.
  let org: ChatOrganization;
  let pictures: ImageServer;
  const length = 120;
  const names = (key: string) => Array.from({ length }, (_, i) => `${key}-${i}`).filter((_, i) => i % 3 === 1);
  const photoThread = (key: string, cacheable: boolean) =>
    Array.from({ length }, (_, i) =>
      i % 3 === 1
        ? `${key} ${i}\n\n![foto ${i}](${pictures.image(`${key}-${i}`, 200 + (i % 4) * 90, cacheable)})`
        : threadMessage(i),
    ).concat(`${key} fim`);
  beforeAll(async () => {
    pictures = await startImageServer(600);
    org = await prepareChatOrganization(stack.service.url, stack.standin);
    await postWebhooks(org, thread('wa-keep', photoThread('wa-keep', true), 0));
    await postWebhooks(org, thread('wa-nostore', photoThread('wa-nostore', false), 10));
    await postWebhooks(org, thread('wa-recent', ['o mais recente'], 100));
  }, 120_000);
  afterAll(async () => {
    await pictures?.stop();
  });

  /** Waits until the thread's scroll position has stood still for 6 frames (a step has landed). */
  const landed = (page: Page) =>
    page.evaluate(async (selector) => {
      const area = document.querySelector(selector)!.closest('.overflow-y-auto')!;
      let last = -1;
      for (let frame = 0, same = 0; frame < 240 && same < 6; frame++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        same = area.scrollTop === last ? same + 1 : 0;
        last = area.scrollTop;
      }
    }, threadList);

  it.each([
    { case: 'pictures the browser keeps', key: 'wa-keep' },
    { case: 'pictures fetched again at every drawing', key: 'wa-nostore' },
  ])('$case: after each step nothing in view moves, also after the board and back', async ({ key }) => {
    const { page } = await openChatView(org);
    await openThread(page, key, `${key} fim`);
    // A plain list has every picture by now; let the page have had the time to fetch them too.
    await expect.poll(() => pictures.servedAll(names(key)), { timeout: 20_000 }).toBe(true).catch(() => undefined);
    await pointAt(page, threadList);
    const steps: Record<string, () => Promise<void>> = {
      'wheel up': () => page.mouse.wheel(0, -1000),
      'Page Up': () => page.keyboard.press('PageUp'),
      'wheel down': () => page.mouse.wheel(0, 1000),
      'Page Down': () => page.keyboard.press('PageDown'),
    };
    const faults: string[] = [];
    const readAtPace = async (names: string[]) => {
      for (const [n, name] of names.entries()) {
        const before = (await measure(page).rows(threadList)).view.scrollTop;
        await steps[name]();
        await landed(page);
        const reading = await measure(page).rows(threadList);
        // The pictures of the rows that came into view arrive meanwhile.
        await measure(page).watch(threadList);
        await page.waitForTimeout(1200);
        const watched = await measure(page).stopWatching(threadList);
        const pushed = watched.moves.filter((move) => Math.abs(move.moved) > 1);
        if (pushed.length > 0) faults.push(`step ${n} (${name}) pushed ${pushed.map((m) => `${m.key} ${m.moved}`).join(', ')}`);
        const overlaps = spacingFaults(await measure(page).rows(threadList), threadSpacing);
        if (overlaps.length > 0) faults.push(`step ${n} (${name}) spacing ${overlaps.join(', ')}`);
        expect(Math.abs(reading.view.scrollTop - before), `step ${n} (${name}) scrolled`).toBeGreaterThan(300);
      }
    };
    // Keyboard steps scroll the element last clicked: the thread.
    await page.mouse.click((await measure(page).rows(threadList)).view.left + 2, (await measure(page).rows(threadList)).view.top + 2);
    await readAtPace(['wheel up', 'Page Up', 'wheel up', 'Page Up', 'wheel up', 'Page Up']);
    // The view is drawn anew, at the thread's top; the heights of its pictures are not forgotten.
    await page.getByRole('button', { name: 'Kanban' }).click();
    await page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
    await measure(page).scrollTo(threadList, 0.6);
    await landed(page);
    await pointAt(page, threadList);
    await page.mouse.click((await measure(page).rows(threadList)).view.left + 2, (await measure(page).rows(threadList)).view.top + 2);
    await readAtPace(['wheel down', 'Page Down', 'wheel up', 'Page Up', 'wheel down', 'Page Down']);
    expect(faults).toEqual([]);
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

  /** The board, its real-time channel delivering, with the column "new" scrolled to `top`. */
  async function openColumn(top: number) {
    const { page } = await openChatWorkspace(stack.web, org);
    await conversationItem(boardColumn(page, 'new'), 'wa-0899').waitFor();
    await channelUp(page, org);
    await measure(page).scrollTo(column('new'), top);
    return { page, reading: await settle(page, column('new')) };
  }

  const count = (page: Page) => boardColumn(page, 'new').locator('[data-count]').textContent().then(Number);

  it.each([
    { case: 'a first-time contact writes', change: () => postWebhooks(org, [newContact()]), delta: 1 },
    { case: 'a card above the view leaves the column', change: () => patchConversation(org, 'wa-0897', { status: 'waiting' }), delta: -1 },
    { case: 'a card lands above the view', change: () => patchConversation(org, 'wa-0897', { status: 'new' }), delta: 1 },
  ])('a column of 900 cards scrolled to its middle: $case', async ({ change, delta }) => {
    const { page, reading } = await openColumn(60_000);
    const total = await count(page);
    const row = firstVisible(reading);
    await change();
    await expect.poll(() => count(page), poll).toBe(total + delta);
    expect(moved(row, await settle(page, column('new')))).toBe(0);
  });

  it('when the first card in view itself leaves, the cards after it stay put', async () => {
    const { page, reading } = await openColumn(30_000);
    const leaving = firstVisible(reading);
    const next = reading.rows[reading.rows.indexOf(leaving) + 1];
    await patchConversation(org, leaving.key, { status: 'resolved' });
    await conversationItem(boardColumn(page, 'resolved'), leaving.key).waitFor({ state: 'attached' });
    const after = await settle(page, column('new'));
    expect(moved(next, after)).toBe(0);
    expect(spacingFaults(after, cardSpacing)).toEqual([]);
  });

  it('at the top of a column a new card simply appears above', async () => {
    const { page } = await openColumn(0);
    const added = newContact();
    await postWebhooks(org, [added]);
    await conversationItem(boardColumn(page, 'new'), added.conversationId).waitFor();
    const reading = await settle(page, column('new'));
    expect(reading.view.scrollTop).toBe(0);
    expect(reading.rows[0]).toMatchObject({ index: 0, key: added.conversationId, top: reading.view.top + cardSpacing });
    expect(spacingFaults(reading, cardSpacing)).toEqual([]);
  });

  it('the chat list scrolled to its middle does not move when a new contact writes', async () => {
    const { page } = await openChatView(org);
    const entries = page.locator('aside h2 + span');
    await conversationItem(page.locator(chatList), 'wa-0899').waitFor();
    await channelUp(page, org);
    const total = Number(await entries.textContent());
    await measure(page).scrollTo(chatList, 20_000);
    const row = firstVisible(await settle(page, chatList));
    await postWebhooks(org, [newContact()]);
    await expect.poll(async () => Number(await entries.textContent()), poll).toBe(total + 1);
    expect(moved(row, await settle(page, chatList))).toBe(0);
  });

  it('fault 4: keyboard focus stays on a card scrolled far out of its column', async () => {
    const { page } = await openChatWorkspace(stack.web, org);
    const button = conversationItem(boardColumn(page, 'new'), 'wa-0898').getByTitle('Abrir no Chat');
    await button.focus();
    const focused = await measure(page).focused();
    await measure(page).scrollTo(column('new'), 80_000);
    await settle(page, column('new'));
    expect(await measure(page).focused()).toEqual({ ...focused, rowKey: 'wa-0898', label: 'Abrir no Chat' });
  });

  it('fault 4: keyboard focus stays on a list entry that an event moves to the top', async () => {
    const { page } = await openChatView(org);
    await conversationItem(page.locator(chatList), 'wa-0899').waitFor();
    await channelUp(page, org);
    await measure(page).scrollTo(chatList, 20_000);
    const entry = firstVisible(await settle(page, chatList));
    await conversationItem(page.locator(chatList), entry.key).focus();
    const focused = await measure(page).focused();
    const reloaded = page.waitForResponse((response) => new URL(response.url()).pathname === '/chat/conversations');
    await postWebhooks(org, [{ conversationId: entry.key, content: 'De volta ao topo' }]);
    await reloaded;
    await settle(page, chatList);
    expect(await measure(page).focused()).toMatchObject({ identity: focused.identity, isBody: false, rowKey: entry.key });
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
    await settle(page, threadList);
    const fit = await measure(page).horizontalFit(threadList, '[data-role] > div:last-child');
    expect(fit.scrollWidth).toBeLessThanOrEqual(fit.clientWidth);
    expect(fit.items.filter((bubble) => bubble.right > fit.view.right)).toEqual([]);
  });
});

describe('Tab and Shift+Tab after the list was scrolled away from the focused row go where a plain list sends them', () => {
  let org: ChatOrganization;
  beforeAll(async () => {
    org = await prepareChatOrganization(stack.service.url, stack.standin);
    await postFocusableLists(org);
  }, 180_000);

  // From the third row's first or last focusable element. Near the top of the list every row is drawn,
  // as in a plain list: where the key sends focus there is where it must go after the wheel has taken
  // the list 10,000 px away, and the row it reaches comes back into view.
  it.each([
    { list: column('new'), view: 'Kanban', key: 'Tab', from: 'last' },
    { list: column('new'), view: 'Kanban', key: 'Shift+Tab', from: 'first' },
    { list: chatList, view: 'Chat (WhatsApp)', key: 'Tab', from: 'first' },
    { list: chatList, view: 'Chat (WhatsApp)', key: 'Shift+Tab', from: 'first' },
    { list: threadList, view: 'Chat (WhatsApp)', key: 'Tab', from: 'first' },
    { list: threadList, view: 'Chat (WhatsApp)', key: 'Shift+Tab', from: 'first' },
  ] as const)('$list: $key from the third row', async ({ list, view, key, from }) => {
    const { page } = await openChatWorkspace(stack.web, org);
    await page.getByRole('button', { name: view }).click();
    await page.locator(list).first().waitFor();
    await settle(page, list);
    await measure(page).scrollTo(list, 0);
    const top = await settle(page, list);
    expect(top.view.scrollTop).toBe(0);
    const third = top.rows.find((row) => row.index === 2)!;
    const start = page.locator(`[data-key="${third.key}"]`).locator('a[href], button, select');
    const focusStart = () => (from === 'first' ? start.first() : start.last()).focus();

    await focusStart();
    await page.keyboard.press(key);
    const plain = await measure(page).focused();
    expect(plain.rowKey).not.toBe(third.key);

    await focusStart();
    const started = await measure(page).focused();
    await pointAt(page, list);
    for (let notch = 0; notch < 10; notch++) await page.mouse.wheel(0, 1000);
    const away = await settle(page, list);
    expect(away.view.scrollTop).toBeGreaterThan(9000);
    expect(await measure(page).focused()).toEqual(started);
    await page.keyboard.press(key);
    const reached = await measure(page).focused();
    expect(reached).toMatchObject({ rowKey: plain.rowKey, tag: plain.tag, label: plain.label, text: plain.text });
    const after = await settle(page, list);
    expect(after.rows.find((row) => row.key === reached.rowKey)?.visible).toBe(true);
  });
});

describe('Tab and Shift+Tab in a thread where few messages carry a link', () => {
  let org: ChatOrganization;
  beforeAll(async () => {
    org = await prepareChatOrganization(stack.service.url, stack.standin);
    await postSparseLinks(org);
  }, 180_000);

  // The rows between two links hold none, and are taller together than the window beyond the view:
  // the key must reach the next link however far it is, and the list must not draw every row meanwhile.
  it.each(sparseLinkWalks)('$key from the link in message $from goes to the link in message $to', async ({ from, key, to }) => {
    const { page } = await openChatView(org);
    await page.locator('[data-role]').first().waitFor();
    await settle(page, threadList);
    expect(await measure(page).focusInRow(threadList, from, 'a[href]')).toBe(true);
    await settle(page, threadList);
    await page.keyboard.press(key);
    const reached = await measure(page).focused();
    expect(reached).toMatchObject({ tag: 'a', text: `pedido ${to}` });
    const after = await settle(page, threadList);
    expect(after.rows.find((row) => row.key === reached.rowKey)?.visible, 'the reached message in view').toBe(true);
    // Scrolled away from the focused link: a window's rows and the focused row's reach, no more.
    await pointAt(page, threadList);
    for (let notch = 0; notch < 10; notch++) await page.mouse.wheel(0, 1000);
    const away = await settle(page, threadList);
    expect(await measure(page).focused()).toEqual(reached);
    expect(away.rows.length, 'rows drawn').toBeLessThan(40);
  });
});
