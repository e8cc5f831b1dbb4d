// A busy organisation's steady stream of real-time events, measured inside the page alike in every
// engine (chromium over its DevTools protocol, the desktop program's WebKitGTK web view through
// WebDriver): webhook messages into existing conversations at a fixed rate for a while, about a
// rotating set of conversations far down the list (each comes to the top of the list when its message
// arrives), while a user types into the page's text field. Every target of a round gets the same
// stream at the same time, each into an organisation of its own. Figures of a round, per target:
// - stale lists drawn: a message's text ("Evento N", N counting up) is shown in the conversations'
//   cards or list entries; a drawing whose newest N is older than one drawn before shows a list
//   older than one already shown;
// - keystroke to paint: from the keydown's time stamp to the paint of the frame after it. Chromium
//   stamps a key when its browser process sends it on, so the time it waits behind the page's other
//   work counts; WebKitGTK's keys come through WebDriver, whose key actions return before or after the
//   key is handled, so they cannot be timed from the driver's side, and the stamp is all there is;
// - idle after the last event: from the answer of the last webhook to the paint of the page's last
//   change, once nothing changed for a second and no reload is under way;
// - reloads still waiting 5 s after the last event: list and history requests sent and not ended.
import type { EvaluatingPage } from '../../e2e/support/renders';
import { postWebhook, type FilledOrganization } from './chat-data';
import { percentile, record } from './figures';
import { waitForChannel } from './in-page';

export interface StreamTarget {
  name: string;
  page: EvaluatingPage;
  org: FilledOrganization;
  /** A real key press of a space into the page's focused text field (the one showView focused). */
  pressSpace(): Promise<void>;
}

export type StreamView = 'board' | 'chat';

export interface StreamFigures {
  stale: number;
  keyP50: number;
  keyP99: number;
  idleMs: number;
  waiting: number;
}

/** The conversations the events are about: far down the list of the busy workspace. */
const rotating = Array.from({ length: 40 }, (_, i) => `wa-${String(600 + i).padStart(5, '0')}`);

function installInPage(): void {
  const page = window as any;
  if (page.__vykStream) return;
  const stream = { on: false, stale: 0, last: 0, newest: 0, pending: 0, keyMs: [] as number[] };
  const reloads = ['/chat/conversations', '/chat/history'];
  const open = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (this: any, ...args: any[]) {
    this.__vykReload = reloads.includes(new URL(String(args[1]), location.href).pathname);
    return (open as any).apply(this, args);
  };
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (this: any, body?: any) {
    if (this.__vykReload) {
      stream.pending += 1;
      this.addEventListener('loadend', () => (stream.pending -= 1), { once: true });
    }
    return send.call(this, body);
  };
  new MutationObserver(() => {
    if (!stream.on) return;
    let shown = 0;
    for (const item of document.querySelectorAll('[data-conversation]')) {
      const found = /Evento (\d+)/.exec(item.textContent ?? '');
      if (found) shown = Math.max(shown, Number(found[1]));
    }
    if (shown === 0 || shown === stream.last) return;
    if (shown < stream.newest) stream.stale += 1;
    stream.last = shown;
    stream.newest = Math.max(stream.newest, shown);
  }).observe(document, { childList: true, subtree: true, characterData: true });
  window.addEventListener(
    'keydown',
    (event: KeyboardEvent) => {
      const at = event.timeStamp;
      if (stream.on) requestAnimationFrame(() => setTimeout(() => stream.keyMs.push(performance.now() - at), 0));
    },
    { capture: true },
  );
  page.__vykStream = stream;
}

/** Installs the page's side once (bench/support/in-page.ts's must be installed already). */
export async function installStream(page: EvaluatingPage): Promise<void> {
  await page.evaluate(installInPage, undefined);
}

/**
 * Shows the board of the workspace, or the chat view with the conversation `openKey` open (it must be
 * among the first of the list the first time), and waits
 * until the page is quiet; the view's text field is then emptied.
 */
export async function showView(page: EvaluatingPage, view: StreamView, openKey: string): Promise<void> {
  await page.evaluate(
    async ({ view, openKey }) => {
      const deadline = performance.now() + 60_000;
      const until = async (holds: () => boolean, what: string) => {
        while (!holds()) {
          if (performance.now() > deadline) throw new Error(`no ${what} within 60 s`);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      };
      const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLElement;
      if (view === 'board') {
        button('Kanban').click();
        await until(() => document.querySelector('section[data-column] [data-conversation]') !== null, 'board');
      } else {
        button('Chat (WhatsApp)').click();
        await until(() => document.querySelector('aside [data-conversation]') !== null, 'conversation list');
        // Opened once; later rounds find it still open, its entry perhaps pushed out of the list's window.
        const entry = document.querySelector(`aside [data-conversation="${openKey}"]`) as HTMLElement | null;
        if (entry !== null && entry.getAttribute('aria-current') !== 'true') entry.click();
        await until(() => document.querySelector('form input[type="text"]') !== null && document.querySelector('[aria-busy="true"]') === null, 'thread');
      }
      const field = document.querySelector(view === 'board' ? 'input[placeholder^="Buscar"]' : 'form input[type="text"]') as HTMLInputElement;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, '');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.focus();
      await (window as any).__vykMeasure.settled(1000);
    },
    { view, openKey },
  );
}

// The number of the next event per organisation: counting up across rounds, so that a card still
// showing an earlier round's message is older than every event of the next.
const nextEvent = new Map<string, number>();

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** One round: `rate` events a second for `seconds` into every target at once, with the view shown. */
export async function eventStream(
  targets: StreamTarget[],
  view: StreamView,
  options: { rate: number; seconds: number },
): Promise<StreamFigures[]> {
  const { rate, seconds } = options;
  for (const target of targets) {
    await waitForChannel(target.page);
    await target.page.evaluate(() => {
      Object.assign((window as any).__vykStream, { on: true, stale: 0, last: 0, newest: 0, keyMs: [] });
    }, undefined);
  }
  const count = Math.round(rate * seconds);
  const start = Date.now() + 200;
  return Promise.all(
    targets.map(async (target, t) => {
      const page = target.page;
      const first = nextEvent.get(target.org.organizationKey) ?? 1;
      nextEvent.set(target.org.organizationKey, first + count);
      let lastAnswered = 0;
      const events = Array.from({ length: count }, async (_, i) => {
        await sleep(start + (i * 1000) / rate - Date.now());
        await postWebhook(target.org, { conversationId: rotating[(i + t) % rotating.length], role: 'user', content: `Evento ${first + i}` });
        lastAnswered = Math.max(lastAnswered, Date.now());
      });
      const keys = (async () => {
        await sleep(start - Date.now());
        for (let pressed = 1; Date.now() < start + seconds * 1000; pressed++) {
          await sleep(100 + Math.random() * 100);
          await target.pressSpace();
          // One key at a time, each after the previous one's paint (a key lost on the way waits 3 s).
          await page.evaluate(async (n) => {
            const stream = (window as any).__vykStream;
            const deadline = Date.now() + 3000;
            while (stream.keyMs.length < n && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
          }, pressed);
        }
      })();
      await Promise.all(events);
      await sleep(lastAnswered + 5000 - Date.now());
      const waiting = await page.evaluate(() => (window as any).__vykStream.pending as number, undefined);
      await keys;
      const settled = await page.evaluate(async () => {
        const measure = (window as any).__vykMeasure;
        const stream = (window as any).__vykStream;
        const deadline = performance.now() + 120_000;
        for (;;) {
          const quiet = performance.now() - measure.state.changedAt >= 1000 && measure.state.paintedAt >= measure.state.changedAt;
          if ((quiet && stream.pending === 0) || performance.now() > deadline) break;
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        stream.on = false;
        return { paintedAt: performance.timeOrigin + measure.state.paintedAt, stale: stream.stale as number, keystrokes: stream.keyMs as number[] };
      }, undefined);
      const { keystrokes } = settled;
      return {
        stale: settled.stale,
        keyP50: percentile(keystrokes, 50),
        keyP99: percentile(keystrokes, 99),
        idleMs: Math.max(0, settled.paintedAt - lastAnswered),
        waiting,
      };
    }),
  );
}

/** The figures of one round as result rows: the first target's, beside the others'. */
export function recordStream(benchmark: string, round: string, targets: StreamTarget[], figures: StreamFigures[]): void {
  const rows: [string, string, (f: StreamFigures) => number][] = [
    ['stale lists drawn', 'lists', (f) => f.stale],
    ['keystroke to paint p50', 'ms', (f) => f.keyP50],
    ['keystroke to paint p99', 'ms', (f) => f.keyP99],
    ['idle after the last event', 'ms', (f) => f.idleMs],
    ['reloads waiting 5 s after the last event', 'requests', (f) => f.waiting],
  ];
  for (const [figure, unit, pick] of rows) {
    record({
      benchmark,
      figure: `${round}: ${figure}`,
      unit,
      value: pick(figures[0]),
      peers: targets.slice(1).map((target, i) => ({ name: target.name, value: pick(figures[i + 1]) })),
    });
  }
}
