// The windowed lists (the thread, the board's columns, the chat view's conversation list) in the real
// program's web view, against the real chat service, decided from measured geometry
// (e2e/support/list-geometry.ts): consecutive messages neither overlap nor leave gaps other than the
// thread's 1 rem, and the thread's scroll ends with its last message in view; rows in view stay where
// they are when a row is added above them; long words break inside their bubble. Screenshots of the
// thread and the board go to .e2e-artifacts/screenshots/.
//
// The program draws with the machine's software GL, which compiles each of its shaders the first time
// it is needed and keeps it in a cache in the user's cache folder. A program started on a new cache
// folder gets no frame for up to a second and a half after the workspace first shows, while the page
// itself is idle: a scroll under way then seems to stop, and the frame shown before stays on the
// screen. A user, whose cache is kept, meets that once. The programs of this file share one shader
// cache, filled by a first program that shows the same lists, so that what is measured is the lists.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  postFocusableLists,
  postSparseLinks,
  postWebhook,
  prepareChatOrganization,
  startHistoryGate,
  startImageServer,
  type ChatOrganization,
  type HistoryGate,
  sparseLinkWalks,
  type ImageServer,
} from '../support/chat-fixtures';
import {
  listGeometry,
  movesBetween,
  spacingOf,
  webDriverRunner,
  type ListReading,
  type Measuring,
} from '../support/list-geometry';
import { newOrganization, startChatService, type ChatService } from '../support/service';
import { startStandin, type Standin } from '../support/standin';
import { clickElement, keys, logIn, saveScreenshot, waitForElement } from '../support/system-desktop';
import {
  blankBands,
  findWindows,
  makeTestHome,
  pointer,
  startSession,
  startXvfb,
  waitFor,
  type DesktopSession,
  type TestHome,
  type XDisplay,
} from './desktop';

let display: XDisplay;
let service: ChatService;
let standin: Standin;
let shaderCache: string | undefined;
const homes: TestHome[] = [];
const sessions: DesktopSession[] = [];

beforeAll(async () => {
  [display, service, standin, shaderCache] = await Promise.all([
    startXvfb(),
    startChatService(),
    startStandin(),
    mkdtemp(path.join(os.tmpdir(), 'vyk-desktop-e2e-shaders-')),
  ]);
  await fillShaderCache();
});

afterAll(async () => {
  await Promise.allSettled(sessions.splice(0).map((session) => session.close()));
  await Promise.allSettled(homes.splice(0).map((home) => home.remove()));
  await Promise.allSettled([display?.stop(), service?.stop(), standin?.stop()]);
  if (shaderCache) await rm(shaderCache, { recursive: true, force: true });
});

/** The password of every organisation administrator that the sign-up helper creates. */
const adminPassword = newOrganization().adminPassword;

interface Workspace {
  page: DesktopSession;
  measure: Measuring;
}

/**
 * The program (automation build) on folders of its own, logged in as the organisation's administrator
 * to the chat service (or to another address that leads to it).
 */
async function openWorkspace(org: ChatOrganization, serviceUrl = service.url): Promise<Workspace> {
  const home = await makeTestHome();
  homes.push(home);
  const page = await startSession(display, home, { env: { MESA_SHADER_CACHE_DIR: shaderCache! } });
  sessions.push(page);
  await logIn(page, serviceUrl, org.session.user.email, adminPassword);
  await waitForElement(page, 'button', 'Kanban');
  return { page, measure: listGeometry(webDriverRunner(page)) };
}

async function closeWorkspace(workspace: Workspace): Promise<void> {
  sessions.splice(sessions.indexOf(workspace.page), 1);
  await workspace.page.close();
}

/** Keeps a picture of a failed test's window. */
function screenshotOnFailure(workspace: () => Workspace | undefined) {
  afterEach(async (context) => {
    const shown = workspace();
    if (context.task.result?.state === 'fail' && shown) {
      const name = `failed-${context.task.name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 60)}`;
      await saveScreenshot(shown.page, name).catch(() => undefined);
    }
  });
}

/** A first program that shows the board, the chat view and a thread of code blocks from end to top. */
async function fillShaderCache(): Promise<void> {
  const org = await prepareChatOrganization(service.url, standin);
  await postThread(org, 'wa-longo', 'Cliente do histórico longo', tallEnd);
  await postWebhook(standin, org, { conversationId: 'wa-recente', contactName: 'Rita Prado', content: 'Bom dia' });
  const shown = await openWorkspace(org);
  try {
    const { page, measure } = shown;
    await clickElement(page, 'button', 'Chat (WhatsApp)');
    await waitForElement(page, '[data-role]', 'Bom dia');
    await clickElement(page, '[data-conversation="wa-longo"]');
    await waitFor('the end of the thread', async () =>
      (await measure.rows(thread)).rows.some((row) => row.index === tallEnd.length - 1) ? true : undefined,
    );
    await settled(measure, thread, 500);
    await measure.scrollTo(thread, 0);
    await settled(measure, thread, 500);
  } finally {
    await closeWorkspace(shown);
  }
}

/** Posts the messages of one conversation one after another, so that the thread keeps their order. */
async function postThread(org: ChatOrganization, key: string, contactName: string, contents: string[]): Promise<void> {
  for (const [i, content] of contents.entries()) {
    await postWebhook(standin, org, { conversationId: key, contactName, role: i % 2 === 0 ? 'user' : 'assistant', content });
  }
}

/** Runs `work` over `items`, `width` at a time. */
async function inPool<T>(items: T[], width: number, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await work(items[next++]);
  };
  await Promise.all(Array.from({ length: width }, worker));
}

/**
 * Reads the list until it has shown the same for `quietMs` (scroll position, height and every drawn
 * row where it was) with rows drawn in its view: the smooth scroll, the drawing and measuring of rows
 * and any correction have ended. A scroll that pauses on its way for a moment is not at rest.
 */
async function settled(measure: Measuring, list: string, quietMs = 1500): Promise<ListReading> {
  let last: ListReading | undefined;
  let quietSince = Date.now();
  return waitFor(
    `${list} to come to rest`,
    async () => {
      const now = await measure.rows(list);
      const same =
        last !== undefined &&
        now.rows.some((row) => row.visible) &&
        now.view.scrollTop === last.view.scrollTop &&
        now.view.scrollHeight === last.view.scrollHeight &&
        now.rows.map((row) => row.key).join() === last.rows.map((row) => row.key).join() &&
        movesBetween(last, now).every((move) => Math.abs(move.moved) < 0.5);
      if (!same) quietSince = Date.now();
      last = now;
      return same && Date.now() - quietSince >= quietMs ? now : undefined;
    },
    60_000,
    250,
  );
}

// ---------------------------------------------------------------------------------------------------
// Thread contents

/** A message of three lines (hard line breaks). */
const threeLines = (i: number) => `Mensagem ${i}: primeira linha\\\nsegunda linha do texto\\\nterceira e última linha`;

/** A fenced code block of `lines` lines. */
const codeBlock = (i: number, lines: number) =>
  ['```', ...Array.from({ length: lines }, (_, n) => `pedido_${i}.linha(${n + 1}) = ${(n * 7919) % 10007};`), '```'].join('\n');

/** Short messages, then tall and short ones taking turns at the end. */
const tallEnd: string[] = [
  ...Array.from({ length: 20 }, (_, i) => threeLines(i)),
  codeBlock(20, 200),
  threeLines(21),
  threeLines(22),
  codeBlock(23, 200),
  threeLines(24),
];

/** The Markdown of a busy WhatsApp thread, with a code block now and then. */
function busyMessage(i: number): string {
  if (i % 40 === 35) return codeBlock(i, 120);
  const forms = [
    `Olá! Meu pedido **#${10000 + i}** ainda não chegou. Podem verificar?`,
    `Claro! Seguem as opções:\n\n1. Reenviar o pedido\n2. Estornar o valor\n3. Falar com um atendente\n\nResponda com o número.`,
    `O código de rastreio é \`BR${(i * 7919) % 1000000}XX\` e a previsão é *amanhã*.`,
    `Veja a [política de trocas](https://loja.example/trocas/${i}) e os prazos:\n\n- até 7 dias: troca grátis\n- até 30 dias: **crédito na loja**`,
    `> Mensagem anterior: "quero trocar o tamanho"\n\nPerfeito, anotado. Tamanho M agora é **G**.`,
  ];
  return forms[i % forms.length];
}
const thousand = Array.from({ length: 1000 }, (_, i) => busyMessage(i));

// ---------------------------------------------------------------------------------------------------

const thread = '[data-role]';

describe('a thread that scrolls to its end (messages of very different heights)', () => {
  let shown: Workspace | undefined;
  screenshotOnFailure(() => shown);
  afterEach(async () => {
    if (shown) await closeWorkspace(shown);
    shown = undefined;
  });

  const cases = [
    { name: 'code blocks of 200 lines beside 3-line messages, opened from the list', contents: tallEnd, how: 'open' },
    { name: 'the 1,000-message thread, opened from the list', contents: thousand, how: 'open' },
    { name: 'code blocks of 200 lines beside 3-line messages, a message arriving while drawn at its top', contents: tallEnd, how: 'arrive' },
  ] as const;

  for (const { name, contents, how } of cases) {
    it(`${name}: every message in its place, the last one in view`, async () => {
      const org = await prepareChatOrganization(service.url, standin);
      await postThread(org, 'wa-longo', 'Cliente do histórico longo', contents);
      let count = contents.length;
      if (how === 'open') {
        // Another contact wrote last, so the workspace selects that one first.
        await postWebhook(standin, org, { conversationId: 'wa-recente', contactName: 'Rita Prado', content: 'Bom dia' });
      }
      shown = await openWorkspace(org);
      const { page, measure } = shown;

      if (how === 'open') {
        await clickElement(page, 'button', 'Chat (WhatsApp)');
        await waitForElement(page, 'header h2', 'Rita Prado');
        await waitForElement(page, '[data-role]', 'Bom dia');
        await measure.watch(thread);
        await clickElement(page, '[data-conversation="wa-longo"]');
        await waitForElement(page, 'header h2', 'Cliente do histórico longo');
      } else {
        // The view is drawn anew at every visit, with the thread at its top.
        await clickElement(page, 'button', 'Chat (WhatsApp)');
        await waitForElement(page, 'header h2', 'Cliente do histórico longo');
        await waitFor('the whole history', async () => {
          await measure.scrollTo(thread, 10_000_000);
          return (await measure.rows(thread)).rows.some((row) => row.index === count - 1) ? true : undefined;
        });
        await clickElement(page, 'button', 'Kanban');
        await clickElement(page, 'button', 'Chat (WhatsApp)');
        await waitForElement(page, '[data-role]');
        const top = await settled(measure, thread);
        expect(top.view.scrollTop).toBe(0);
        await measure.watch(thread);
        await postWebhook(standin, org, { conversationId: 'wa-longo', content: threeLines(count) });
        count += 1;
        await waitForElement(page, '[data-role="user"]', `Mensagem ${count - 1}`, { contains: true });
      }

      const reading = await waitFor('the last message to be drawn', async () => {
        const now = await settled(measure, thread);
        return now.rows.some((row) => row.index === count - 1) ? now : undefined;
      });
      const watched = await measure.stopWatching(thread);
      await saveScreenshot(page, `windowed-thread-${name.replace(/[^A-Za-z0-9]+/g, '-').slice(0, 70)}`);

      // On its way the thread always shows messages: no frames with every drawn row out of view
      // (one frame of it is let pass).
      expect(watched.frames).toBeGreaterThan(0);
      expect(watched.longestBlankMs, `the thread showed no message in ${watched.blankFrames} of ${watched.frames} frames`).toBeLessThan(50);
      // It moves at every frame until it is at its end: it does not stop on its way (at an end
      // estimated before the rows there were measured) and then jump.
      expect(watched.longestStillOnWayToEnd, "frames' time the thread stood still on its way to its end").toBeLessThanOrEqual(6);
      const misplaced = spacingOf(reading).filter((pair) => Math.abs(pair.gap - reading.rem) > 1);
      expect(misplaced, `gaps other than ${reading.rem} px between drawn messages`).toEqual([]);
      expect(reading.rows.length).toBeGreaterThan(1);
      const last = reading.rows.at(-1)!;
      expect(last.index).toBe(count - 1);
      // Its end is shown (a message taller than the view shows its end).
      expect(
        last.visible && last.bottom <= reading.view.bottom + 1,
        `the end of the last message (${last.top}..${last.bottom}) in the thread's view (${reading.view.top}..${reading.view.bottom})`,
      ).toBe(true);
    });
  }
});

describe('rows in view when a row is added above them', () => {
  let org: ChatOrganization;
  let shown: Workspace | undefined;
  let newContacts = 0;
  screenshotOnFailure(() => shown);

  beforeAll(async () => {
    org = await prepareChatOrganization(service.url, standin);
    const contacts = Array.from({ length: 900 }, (_, i) => i);
    await inPool(contacts, 8, (i) =>
      postWebhook(standin, org, {
        conversationId: `wa-${String(i).padStart(4, '0')}`,
        contactName: `Contato ${i}`,
        contactPhone: `+55 11 9${String(10000000 + i).slice(-8)}`,
        content: busyMessage(i),
      }),
    );
    shown = await openWorkspace(org);
    await waitForElement(shown.page, 'section[data-column="new"] [data-count]', '900');
  });

  const cases = [
    {
      name: 'the board column "Novo / Triagem"',
      view: 'Kanban',
      list: 'section[data-column="new"]',
      count: 'section[data-column="new"] [data-count]',
      screenshot: 'windowed-board',
    },
    {
      name: "the chat view's conversation list",
      view: 'Chat (WhatsApp)',
      list: 'aside',
      count: 'aside span.font-mono',
      screenshot: 'windowed-conversation-list',
    },
  ];

  for (const { name, view, list, count, screenshot } of cases) {
    it(`${name}, scrolled to its middle: a first-time contact writing moves no visible row`, async () => {
      const { page, measure } = shown!;
      await clickElement(page, 'button', view);
      const total = Number(await page.elementText(await waitForElement(page, count)));
      await measure.scrollTo(list, 0.5);
      const before = await settled(measure, list);
      expect(before.view.scrollTop).toBeGreaterThan(0);
      expect(before.rows.filter((row) => row.visible).length).toBeGreaterThan(1);

      await measure.watch(list);
      newContacts += 1;
      await postWebhook(standin, org, {
        conversationId: `wa-novo-${newContacts}`,
        contactName: `Contato novo ${newContacts}`,
        content: 'Olá, é a primeira vez que escrevo',
      });
      await waitForElement(page, count, String(total + 1));
      const after = await settled(measure, list);
      const watched = await measure.stopWatching(list);
      await saveScreenshot(page, screenshot);

      const moved = movesBetween(before, after).filter((move) => Math.abs(move.moved) > 1);
      expect(moved, 'visible rows that moved').toEqual([]);
      expect(watched.frames).toBeGreaterThan(0);
      expect(watched.moves.filter((move) => Math.abs(move.moved) > 1), 'visible rows that moved in some frame').toEqual([]);
    });
  }
});

describe('long words', () => {
  const word = 'a'.repeat(600);
  const address = `<https://loja.example/rastreio/${'x'.repeat(400)}>`;
  const cases = [
    { name: 'a 600-letter word from the contact', key: 'wa-palavra', role: 'user', content: word, shows: 'aaaa' },
    { name: 'a 600-letter word from the agent', key: 'wa-agente', role: 'assistant', content: `Resposta: ${word}`, shows: 'Resposta' },
    { name: 'a long address', key: 'wa-endereco', role: 'user', content: `Veja ${address}`, shows: 'Veja https://loja.example' },
  ] as const;
  let shown: Workspace | undefined;
  screenshotOnFailure(() => shown);

  beforeAll(async () => {
    const org = await prepareChatOrganization(service.url, standin);
    for (const { key, role, content } of cases) {
      await postWebhook(standin, org, { conversationId: key, contactName: `Contato ${key}`, content: 'Oi' });
      await postWebhook(standin, org, { conversationId: key, role, content });
    }
    shown = await openWorkspace(org);
    await clickElement(shown.page, 'button', 'Chat (WhatsApp)');
  });

  for (const { name, key, role, shows } of cases) {
    it(`${name} breaks at the bubble edge: the thread does not scroll sideways`, async () => {
      const { page, measure } = shown!;
      await clickElement(page, `[data-conversation="${key}"]`);
      await waitForElement(page, 'header h2', `Contato ${key}`);
      await waitForElement(page, `[data-role="${role}"]`, shows, { contains: true });
      await settled(measure, thread);
      if (key === 'wa-palavra') await saveScreenshot(page, 'windowed-long-word');
      // The bubble is the second child of its row (the avatar is the first).
      const fit = await measure.horizontalFit(thread, `[data-role="${role}"] > :nth-child(2)`);
      expect(fit.scrollWidth, 'the thread scrolls sideways').toBeLessThanOrEqual(fit.clientWidth);
      expect(fit.items.length).toBeGreaterThan(0);
      const outside = fit.items.filter(
        (bubble) => bubble.width > fit.view.width || bubble.left < fit.view.left - 1 || bubble.right > fit.view.right + 1,
      );
      expect(outside, `bubbles not inside the thread's view (${fit.view.left}..${fit.view.right})`).toEqual([]);
    });
  }
});

/** Presses a key (with Shift, when asked) in the program's window. */
function press(page: DesktopSession, key: 'Tab' | 'Shift+Tab') {
  const down = key === 'Tab' ? [keys.tab] : [keys.shift, keys.tab];
  return page.performActions([
    {
      type: 'key',
      id: 'keyboard',
      actions: [...down.map((value) => ({ type: 'keyDown', value })), ...[...down].reverse().map((value) => ({ type: 'keyUp', value }))],
    },
  ]);
}

/** Ten turns of the mouse wheel of 1,000 px each over the middle of the list. */
async function wheelDown(page: DesktopSession, reading: ListReading) {
  const x = Math.round(reading.view.left + reading.view.width / 2);
  const y = Math.round(reading.view.top + reading.view.height / 2);
  for (let turn = 0; turn < 10; turn++) {
    await page.performActions([
      { type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x, y, deltaX: 0, deltaY: 1000, origin: 'viewport' }] },
    ]);
  }
}

describe('the keyboard and the history spinner after the lists were scrolled', () => {
  let org: ChatOrganization;
  let gate: HistoryGate;
  let shown: Workspace | undefined;
  screenshotOnFailure(() => shown);

  beforeAll(async () => {
    org = await prepareChatOrganization(service.url, standin);
    await postFocusableLists(org);
    gate = await startHistoryGate(service.url);
    shown = await openWorkspace(org, gate.url);
  }, 180_000);

  afterAll(async () => {
    if (shown) await closeWorkspace(shown);
    await gate?.stop();
  });

  const chatList = 'aside';

  // From the third row's first or last focusable element. Near the top of the list every row is
  // drawn, as in a plain list: where the key sends focus there is where it must go after the wheel has
  // taken the list 10,000 px away, and the row it reaches comes back into view.
  const cases = [
    { list: 'section[data-column="new"]', view: 'Kanban', key: 'Tab', from: 'last' },
    { list: 'section[data-column="new"]', view: 'Kanban', key: 'Shift+Tab', from: 'first' },
    { list: chatList, view: 'Chat (WhatsApp)', key: 'Tab', from: 'first' },
    { list: chatList, view: 'Chat (WhatsApp)', key: 'Shift+Tab', from: 'first' },
    { list: thread, view: 'Chat (WhatsApp)', key: 'Tab', from: 'first' },
    { list: thread, view: 'Chat (WhatsApp)', key: 'Shift+Tab', from: 'first' },
  ] as const;

  for (const { list, view, key, from } of cases) {
    it(`${list}: ${key} from the third row`, async () => {
      const { page, measure } = shown!;
      await clickElement(page, 'button', view);
      await waitForElement(page, list);
      await settled(measure, list, 500);
      await measure.scrollTo(list, 0);
      const top = await settled(measure, list, 500);
      expect(top.view.scrollTop).toBe(0);
      const third = top.rows.find((row) => row.index === 2)!;
      const focusStart = () =>
        page.execute(
          `const found = document.querySelector(arguments[0]).querySelectorAll('a[href], button, select');
           found[arguments[1] === 'first' ? 0 : found.length - 1].focus();`,
          `[data-key="${third.key}"]`,
          from,
        );

      await focusStart();
      await press(page, key);
      const plain = await measure.focused();
      expect(plain.rowKey).not.toBe(third.key);

      await focusStart();
      const started = await measure.focused();
      await wheelDown(page, top);
      const away = await settled(measure, list, 500);
      expect(away.view.scrollTop).toBeGreaterThan(9000);
      expect(await measure.focused()).toEqual(started);
      await press(page, key);
      const reached = await measure.focused();
      expect(reached).toMatchObject({ rowKey: plain.rowKey, tag: plain.tag, label: plain.label, text: plain.text });
      const after = await settled(measure, list, 500);
      expect(after.rows.find((row) => row.key === reached.rowKey)?.visible).toBe(true);
    });
  }

  it('"Atender" on the board for another contact: the previous thread, at its top, shows the spinner in full above it', async () => {
    const { page, measure } = shown!;
    await clickElement(page, 'button', 'Kanban');
    await clickElement(page, 'button', 'Chat (WhatsApp)');
    await waitForElement(page, 'header h2', 'Cliente dos links');
    await waitForElement(page, '[data-role]', 'm0 veja', { contains: true });
    await measure.scrollTo(thread, 10_000_000);
    await settled(measure, thread, 500);
    await clickElement(page, 'button', 'Kanban');
    gate.hold();
    try {
      await clickElement(page, 'section[data-column="new"] [data-conversation="wa-0299"] button[title="Abrir no Chat"]');
      await waitForElement(page, 'header h2', 'Contato 299');
      await waitFor('the history to be asked for', () => (gate.held > 0 ? true : undefined));
      const reading = await settled(measure, thread, 500);
      await saveScreenshot(page, 'windowed-thread-spinner-at-top');
      expect(reading.view.scrollTop).toBe(0);
      expect(reading.rows[0]).toMatchObject({ key: 'loading', inView: true });
      expect(spacingOf(reading).filter((pair) => Math.abs(pair.gap - reading.rem) > 1)).toEqual([]);
      expect(await page.execute<string>(`return document.querySelector('[data-role]').textContent;`)).toContain('m0 veja');
    } finally {
      gate.release();
    }
    await waitForElement(page, '[data-role]', 'Bom dia, quero saber do pedido 299');
  });
});

describe('Tab and Shift+Tab in a thread where few messages carry a link', () => {
  let shown: Workspace | undefined;
  screenshotOnFailure(() => shown);

  beforeAll(async () => {
    const org = await prepareChatOrganization(service.url, standin);
    await postSparseLinks(org);
    shown = await openWorkspace(org);
    await clickElement(shown.page, 'button', 'Chat (WhatsApp)');
    await waitForElement(shown.page, 'header h2', 'Cliente de poucos links');
    await settled(shown.measure, thread, 500);
  }, 180_000);

  afterAll(async () => {
    if (shown) await closeWorkspace(shown);
  });

  // The rows between two links hold none, and are taller together than the window beyond the view:
  // the key must reach the next link however far it is, and the list must not draw every row meanwhile.
  for (const { from, key, to } of sparseLinkWalks) {
    it(`${key} from the link in message ${from} goes to the link in message ${to}`, async () => {
      const { page, measure } = shown!;
      expect(await measure.focusInRow(thread, from, 'a[href]')).toBe(true);
      await settled(measure, thread, 500);
      await press(page, key);
      const reached = await measure.focused();
      expect(reached).toMatchObject({ tag: 'a', text: `pedido ${to}` });
      const after = await settled(measure, thread, 500);
      expect(after.rows.find((row) => row.key === reached.rowKey)?.visible, 'the reached message in view').toBe(true);
      // Scrolled away from the focused link: a window's rows and the focused row's reach, no more.
      await wheelDown(page, after);
      const away = await settled(measure, thread, 500);
      expect(await measure.focused()).toEqual(reached);
      expect(away.rows.length, 'rows drawn').toBeLessThan(40);
    });
  }
});

describe('a thread read at a user\'s pace', () => {
  let org: ChatOrganization;
  let pictures: ImageServer;
  let shown: Workspace | undefined;
  screenshotOnFailure(() => shown);
  // A photo every third message, answered a second late; the browser may keep every other one.
  const photoCount = 120;
  const photoNames = Array.from({ length: photoCount }, (_, i) => `foto-${i}`).filter((_, i) => i % 3 === 1);
  const photoThread = (count = photoCount, name = 'foto') =>
    Array.from({ length: count }, (_, i) =>
      i % 3 === 1 ? `Foto ${i}\n\n![foto ${i}](${pictures.image(`${name}-${i}`, 200 + (i % 4) * 90, i % 2 === 0)})` : threeLines(i),
    ).concat('Fim das fotos');

  beforeAll(async () => {
    pictures = await startImageServer(1000);
    org = await prepareChatOrganization(service.url, standin);
    await postThread(org, 'wa-fotos', 'Cliente das fotos', photoThread());
    await postThread(org, 'wa-fotos-400', 'Cliente das 400 fotos', photoThread(400, 'foto400'));
    await postThread(org, 'wa-longo', 'Cliente do histórico longo', thousand);
    await postWebhook(standin, org, { conversationId: 'wa-recente', contactName: 'Rita Prado', content: 'Bom dia' });
  }, 300_000);
  afterAll(async () => {
    await pictures?.stop();
  });
  afterEach(async () => {
    if (shown) await closeWorkspace(shown);
    shown = undefined;
  });

  /** The program showing the chat view with this conversation's thread at its end, at rest. */
  async function openThread(key: string, count: number) {
    shown = await openWorkspace(org);
    const { page, measure } = shown;
    await clickElement(page, 'button', 'Chat (WhatsApp)');
    await waitForElement(page, '[data-role]', 'Bom dia');
    await clickElement(page, `[data-conversation="${key}"]`);
    await waitFor('the end of the thread', async () => {
      const now = await settled(measure, thread, 1000);
      return now.rows.some((row) => row.index === count - 1 && row.visible) ? now : undefined;
    }, 90_000);
    const [windowId] = await findWindows(display);
    const hand = pointer(display, windowId);
    const { view } = await measure.rows(thread);
    await hand.moveTo(Math.round(view.left + view.width / 2), Math.round(view.top + view.height / 2));
    return { page, measure, hand, view, windowId };
  }

  /**
   * Waits until the scroll position has moved `distance` px from `from` (or 3 s have passed) and has
   * stood still for 300 ms: a step has landed (a busy machine may hold a frame for a while).
   */
  async function landed(measure: Measuring, from: number, distance = 1): Promise<ListReading> {
    let last = from;
    let since = Date.now();
    const started = Date.now();
    return waitFor(
      'the step to land',
      async () => {
        const now = await measure.rows(thread);
        if (now.view.scrollTop !== last) since = Date.now();
        last = now.view.scrollTop;
        const moved = Math.abs(now.view.scrollTop - from) >= distance || Date.now() - started > 3000;
        return moved && Date.now() - since >= 300 ? now : undefined;
      },
      10_000,
      25,
    );
  }

  it('photos that arrive late: after each screen-sized step nothing in view moves, also after the board and back', async () => {
    const { page, measure, hand, view } = await openThread('wa-fotos', photoCount + 1);
    // A plain list has every picture by now; the page has had the time to fetch them too.
    await waitFor('the pictures', async () => (pictures.servedAll(photoNames) ? true : undefined), 20_000).catch(() => undefined);
    // A flick of 8 notches moves the thread about 700 px.
    const steps: Record<string, () => Promise<void>> = {
      'wheel up': () => hand.wheel(-8),
      'wheel down': () => hand.wheel(8),
    };
    const faults: string[] = [];
    const readAtPace = async (names: string[]) => {
      for (const [n, name] of names.entries()) {
        const before = (await measure.rows(thread)).view.scrollTop;
        await steps[name]();
        const reading = await landed(measure, before, 300);
        expect(Math.abs(reading.view.scrollTop - before), `step ${n} (${name}) scrolled`).toBeGreaterThan(100);
        // The pictures of the rows that came into view arrive meanwhile.
        await measure.watch(thread);
        await new Promise((resolve) => setTimeout(resolve, 1200));
        const watched = await measure.stopWatching(thread);
        const pushed = watched.moves.filter((move) => Math.abs(move.moved) > 1);
        if (pushed.length > 0) faults.push(`step ${n} (${name}) pushed ${pushed.map((m) => `${m.key} ${Math.round(m.moved)}`).join(', ')}`);
        const after = await measure.rows(thread);
        const misplaced = spacingOf(after).filter((pair) => Math.abs(pair.gap - after.rem) > 1);
        if (misplaced.length > 0) faults.push(`step ${n} (${name}) gaps ${misplaced.map((p) => Math.round(p.gap)).join(', ')}`);
      }
    };
    await readAtPace(['wheel up', 'wheel up', 'wheel up', 'wheel up', 'wheel up', 'wheel up']);
    // The view is drawn anew, at the thread's top; the heights of its pictures are not forgotten.
    await clickElement(page, 'button', 'Kanban');
    await clickElement(page, 'button', 'Chat (WhatsApp)');
    await waitForElement(page, '[data-role]');
    await measure.scrollTo(thread, 0.6);
    await settled(measure, thread, 500);
    await readAtPace(['wheel down', 'wheel down', 'wheel up', 'wheel up', 'wheel down', 'wheel down']);
    await saveScreenshot(page, 'windowed-thread-photos-read-back');
    expect(faults).toEqual([]);
  });

  /**
   * Grabs the thread's scrollbar thumb (`hoverMs` after the pointer came to it) and drags it up `steps`
   * times by `stepPx`, `pauseMs` apart: the
   * content's move per pointer pixel and the scroll height after each step, and what a plain list
   * moves per pointer pixel (the scroll range over the thumb's free way).
   */
  async function dragThumb(
    measure: Measuring,
    hand: ReturnType<typeof pointer>,
    drag: { hoverMs: number; steps: number; stepPx: number; pauseMs: number },
  ) {
    const { steps, stepPx, pauseMs } = drag;
    const grabbed = await measure.rows(thread);
    // Where the thumb is: in the scroller's right edge (in its scrollbar, or over the content when
    // the scrollbar is drawn over it), at the scroll position's share of the track.
    const box = (await measure.boxes('.overflow-y-auto:has([data-role])'))[0];
    const { scrollTop, scrollHeight, clientHeight } = grabbed.view;
    const barWidth = box.width - grabbed.view.clientWidth;
    const x = Math.round(box.right - (barWidth > 2 ? barWidth / 2 : 4));
    const thumbLength = Math.max((clientHeight * clientHeight) / scrollHeight, 20);
    const y = Math.round(box.top + (scrollTop / (scrollHeight - clientHeight)) * (clientHeight - thumbLength) + thumbLength / 2);
    const plain = (scrollHeight - clientHeight) / (clientHeight - thumbLength);
    await hand.moveTo(x, y);
    await new Promise((resolve) => setTimeout(resolve, drag.hoverMs));
    await hand.down();
    const samples: { perPixel: number; scrollHeight: number }[] = [];
    try {
      let at = scrollTop;
      for (let step = 1; step <= steps; step++) {
        await hand.moveTo(x, y - step * stepPx);
        await new Promise((resolve) => setTimeout(resolve, pauseMs));
        const now = (await measure.rows(thread)).view;
        samples.push({ perPixel: (at - now.scrollTop) / stepPx, scrollHeight: now.scrollHeight });
        at = now.scrollTop;
      }
    } finally {
      await hand.up();
    }
    return { samples, plain, scrollHeight };
  }

  /** The steps of a drag whose move per pointer pixel is not about a plain list's, rounded. */
  const erratic = ({ samples, plain }: { samples: { perPixel: number }[]; plain: number }) =>
    samples
      .filter((sample) => sample.perPixel !== 0)
      .map((sample) => Math.round(sample.perPixel))
      .filter((perPixel) => perPixel < plain * 0.4 || perPixel > plain * 1.6);

  it('a drag of the scrollbar thumb moves the content steadily, by the same distance per pointer pixel', async () => {
    const { page, measure, hand } = await openThread('wa-longo', thousand.length);
    // The whole thread at rest: its scroll height no longer changes while nothing happens.
    const rest = await settled(measure, thread, 2000);
    const drag = await dragThumb(measure, hand, { hoverMs: 300, steps: 30, stepPx: 6, pauseMs: 60 });
    await saveScreenshot(page, 'windowed-thread-thumb-drag');
    const heights = [...new Set(drag.samples.map((sample) => sample.scrollHeight))];
    expect(heights, 'scroll heights during the drag').toEqual([rest.view.scrollHeight]);
    // Each sample moves the way of the drag; samples of a pointer step that falls between two
    // repaints may show half a step or one and a half.
    expect(drag.samples.filter((sample) => sample.perPixel !== 0).length, 'samples that moved').toBeGreaterThan(20);
    expect(erratic(drag), `px per pointer px beside ${Math.round(drag.plain)} for a plain list`).toEqual([]);
  });

  it('opened again, the thread is measured from its first frame: the screen shows it at once, and a thumb drag right away moves steadily', async () => {
    const { page, measure, hand, view, windowId } = await openThread('wa-longo', thousand.length);
    // The first opening measures every message.
    await settled(measure, thread, 2000);
    await clickElement(page, 'button', 'Kanban');
    await waitForElement(page, 'section[data-column="new"]');
    // The screen, 60 times a second, from the click that opens the thread again.
    const columns = [40, 80, view.width / 2, view.width - 80, view.width - 40].map((x) => view.left + x);
    const screen = blankBands(display, windowId, '0f172a', { top: view.top, height: view.height, columns }, 1500);
    await clickElement(page, 'button', 'Chat (WhatsApp)');
    await waitForElement(page, '[data-role]');
    const shown = await measure.rows(thread);
    // Grabbed as a user would, a moment after the rows show: 3 px every 60 ms.
    const drag = await dragThumb(measure, hand, { hoverMs: 150, steps: 39, stepPx: 3, pauseMs: 60 });
    const bands = await screen;
    await saveScreenshot(page, 'windowed-thread-reopened-drag');
    const heights = [...new Set([shown.view.scrollHeight, ...drag.samples.map((sample) => sample.scrollHeight)])];
    expect(heights, 'scroll heights from the rows shown to the end of the drag').toEqual([shown.view.scrollHeight]);
    expect(drag.samples.filter((sample) => sample.perPixel < 0), 'steps that moved the content backwards').toEqual([]);
    expect(erratic(drag), `px per pointer px beside ${Math.round(drag.plain)} for a plain list`).toEqual([]);
    // Once the thread first shows, no reading of the screen shows it wholly blank.
    const first = bands.findIndex((band) => band < view.height - 1);
    expect(first, 'readings before the thread first showed').toBeGreaterThanOrEqual(0);
    expect(bands.slice(first).filter((band) => band >= view.height - 1), 'wholly blank readings after it showed').toEqual([]);
  });

  it('a fresh thread of 400 messages with late photos, read upwards a screen at a time: nothing in view moves', async () => {
    const count = 401;
    const { measure, hand } = await openThread('wa-fotos-400', count);
    const pushes: string[] = [];
    for (let step = 0; step < 20; step++) {
      const before = (await measure.rows(thread)).view.scrollTop;
      if (before <= 0) break;
      await hand.wheel(-8);
      const reading = await landed(measure, before, 300);
      // The pictures of the rows that came into view arrive meanwhile.
      await measure.watch(thread);
      await new Promise((resolve) => setTimeout(resolve, 1200));
      const watched = await measure.stopWatching(thread);
      const pushed = watched.moves.filter((move) => Math.abs(move.moved) > 1);
      if (pushed.length > 0) pushes.push(`step ${step} at ${reading.view.scrollTop}: ${pushed.map((m) => `${m.key} ${Math.round(m.moved)}`).join(', ')}`);
    }
    expect(pushes).toEqual([]);
  });

  /**
   * What the screen shows of the thread while `steps` run, read from the X server every 8 ms (every
   * frame at 60 frames a second): the tallest blank band of each reading, through columns across the
   * avatars and the bubbles of both sides and the middle, so that each row, whichever its side, covers
   * one of them over its whole height.
   */
  async function blankWhile(windowId: string, view: ListReading['view'], ms: number, steps: () => Promise<void>) {
    const columns = [40, 80, view.width / 2, view.width - 80, view.width - 40].map((x) => view.left + x);
    const shown = blankBands(display, windowId, '0f172a', { top: view.top, height: view.height, columns }, ms);
    await steps();
    const bands = await shown;
    expect(bands.length, 'readings of the screen').toBeGreaterThan(ms / 50);
    return bands.filter((band) => band > 80);
  }

  const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

  it('wheel steps of 1,000 px, flicks and a burst right after opening: the screen never shows a blank band over 80 px', async () => {
    const { page, measure, hand, view, windowId } = await openThread('wa-longo', thousand.length);
    // An ordinary burst of 5 notches as soon as the thread shows its end.
    const burst = await blankWhile(windowId, view, 1500, () => hand.wheel(-5, 15));
    await settled(measure, thread, 2000);
    // Twelve steps of 1,000 px up, 1.2 s apart.
    const x = Math.round(view.left + view.width / 2);
    const y = Math.round(view.top + view.height / 2);
    const steps = await blankWhile(windowId, view, 12 * 1200 + 800, async () => {
      for (let step = 0; step < 12; step++) {
        await page.performActions([
          { type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x, y, deltaX: 0, deltaY: -1000, origin: 'viewport' }] },
        ]);
        await pause(1200);
      }
    });
    // Flicks of 40 notches 15 ms apart, up then down.
    const flicks: number[][] = [];
    for (let run = 0; run < 3; run++) {
      const from = (await measure.rows(thread)).view.scrollTop;
      flicks.push(await blankWhile(windowId, view, 2500, async () => {
        await hand.wheel(-40, 15);
        await hand.wheel(40, 15);
      }));
      await landed(measure, from);
    }
    await saveScreenshot(page, 'windowed-thread-after-flicks');
    expect({ burst, steps, flicks }, 'readings of the screen with a blank band over 80 px').toEqual({ burst: [], steps: [], flicks: [[], [], []] });
  }, 300_000);

  // The engine's keys in the middle of the 1,000-message thread: Page Up and Page Down move a page (the
  // engine's page is four fifths of the view; 481 px here, in a plain list too) at every press, also
  // once the row that the keys started from has left the window.
  const scrollKeys = { PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010', Home: '\uE011', ArrowDown: '\uE015' } as const;
  const keyCases = [
    { name: 'after a click in a message', how: 'click' },
    { name: 'with nothing clicked once the thread is opened from the board', how: 'board' },
  ] as const;

  for (const { name, how } of keyCases) {
    it(`Page Up, the arrows, Page Down, Home and End scroll the thread ${name}`, async () => {
      const { page, measure, hand } = await openThread('wa-longo', thousand.length);
      if (how === 'board') {
        await clickElement(page, 'button', 'Kanban');
        await clickElement(page, 'section [data-conversation="wa-longo"] button[title="Abrir no Chat"]');
        await waitForElement(page, 'header h2', 'Cliente do histórico longo');
      }
      // Every row measured: what moves is the keys' doing.
      await settled(measure, thread, 2000);
      await measure.scrollTo(thread, 60_000);
      const middle = await settled(measure, thread, 1000);
      const { view } = middle;
      if (how === 'click') {
        const row = middle.rows.filter((r) => r.visible).sort((a, b) => Math.abs((a.top + a.bottom) / 2 - (view.top + view.height / 2)) - Math.abs((b.top + b.bottom) / 2 - (view.top + view.height / 2)))[0];
        const at = Math.round(Math.min(Math.max((row.top + row.bottom) / 2, view.top + 20), view.bottom - 20));
        await hand.moveTo(Math.round(view.left + 120), at);
        await hand.down();
        await hand.up();
      }
      const moves: string[] = [];
      const press = async (key: keyof typeof scrollKeys) => {
        const before = (await measure.rows(thread)).view.scrollTop;
        await page.performActions([
          { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: scrollKeys[key] }, { type: 'keyUp', value: scrollKeys[key] }] },
        ]);
        const after = (await landed(measure, before)).view;
        moves.push(`${key} ${Math.round(after.scrollTop - before)}`);
        return after;
      };
      const aPage = view.clientHeight * 0.75;
      const short: string[] = [];
      for (const key of ['PageUp', 'PageUp', 'PageUp', 'PageUp', 'PageUp', 'ArrowDown', 'ArrowDown', 'PageDown', 'PageDown', 'PageDown'] as const) {
        const before = (await measure.rows(thread)).view.scrollTop;
        const after = await press(key);
        const wanted = key === 'ArrowDown' ? 1 : aPage;
        if (Math.abs(after.scrollTop - before) < wanted) short.push(moves.at(-1)!);
      }
      const top = await press('Home');
      const end = await press('End');
      await saveScreenshot(page, `windowed-thread-keys-${how}`);
      expect(short, `keys that moved the thread too little (${moves.join(', ')}; the view is ${view.clientHeight} px)`).toEqual([]);
      expect(top.scrollTop, 'Home').toBe(0);
      expect(end.scrollTop, 'End').toBeGreaterThanOrEqual(end.scrollHeight - end.clientHeight - 1);
    }, 300_000);
  }
});
