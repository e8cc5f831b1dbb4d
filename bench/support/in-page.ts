// The moments that the web benchmarks measure inside the page, one code for every engine: chromium
// driven over its DevTools protocol (bench/support/bare-page.ts) and the desktop program's WebKitGTK
// web view driven through WebDriver (bench/desktop/webview.ts). Nothing here needs an engine's own
// tools: the times are the page's performance.now(), resource timing entries, requestAnimationFrame
// and the page's own observers, so that the figures of two engines are measured alike.
//
// - The board painted after the list: from the conversation list received (its resource timing
//   entry's responseEnd) to the frame that shows the board with every conversation counted in its
//   columns and a card drawn.
// - A real-time event to idle: from the event's arrival on the page's socket to the paint of the
//   last change of the page's document that followed it, once both reloads it causes (list and
//   history) were answered and nothing changed for a while.
import type { EvaluatingPage } from '../../e2e/support/renders';

/**
 * Installs the page's side once (later calls do nothing): before the page's own scripts as an init
 * script, or into a running page, where it watches every socket opened from then on.
 * - window.__vykMeasure.paintedWhen(holds): a promise of the paint of the first frame in which
 *   `holds()` is true, checked at every change of the document;
 * - the arrival time of the latest "davrilon:event", and each socket's join of its namespace: the
 *   sockets are found through the message handler that the page sets on them (WebSocket.prototype's
 *   onmessage), whatever WebSocket constructor the page's modules kept when they were loaded;
 * - the time of the latest change of the document (nodes, text, attributes) and of the paint of the
 *   frame that shows it.
 */
function installInPage(): void {
  const page = window as any;
  if (page.__vykMeasure) return;
  const state = { eventAt: NaN, changedAt: NaN, paintedAt: NaN, sockets: [] as WebSocket[] };
  const noteMessage = function (this: any, event: MessageEvent) {
    if (typeof event.data !== 'string') return;
    // The service's answer to the namespace's connect packet: from here on, events reach this socket.
    if (event.data.startsWith('40')) this.__vykJoined = true;
    if (event.data.includes('davrilon:event')) state.eventAt = performance.now();
  };
  const onmessage = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage')!;
  Object.defineProperty(WebSocket.prototype, 'onmessage', {
    configurable: true,
    enumerable: onmessage.enumerable,
    get(this: WebSocket) {
      return onmessage.get!.call(this);
    },
    set(this: WebSocket, handler: unknown) {
      if (!state.sockets.includes(this)) {
        state.sockets.push(this);
        // Registered before the page's handler, so it runs first.
        this.addEventListener('message', noteMessage);
      }
      onmessage.set!.call(this, handler);
    },
  });
  const watchers = new Set<() => void>();
  new MutationObserver(() => {
    const at = (state.changedAt = performance.now());
    // The frame callback runs before the frame is painted; the task after it, once it is.
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (state.changedAt === at) state.paintedAt = performance.now();
      }, 0),
    );
    for (const check of watchers) check();
  }).observe(document, { childList: true, subtree: true, characterData: true, attributes: true });
  page.__vykMeasure = {
    state,
    joined: () => state.sockets.some((socket: any) => socket.readyState === WebSocket.OPEN && socket.__vykJoined === true),
    paintedWhen: (holds: () => boolean) =>
      new Promise<number>((resolve) => {
        const check = () => {
          if (!watchers.has(check) || !holds()) return;
          watchers.delete(check);
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
        };
        watchers.add(check);
        check();
      }),
    // The board counts `expected` conversations in its columns and shows a card.
    boardShows: (expected: number) => {
      const counts = [...document.querySelectorAll('section[data-column] [data-count]')];
      const shown = counts.reduce((sum, badge) => sum + Number(badge.textContent), 0);
      return shown === expected && document.querySelector('section[data-column] [data-conversation]') !== null;
    },
    // Resolves once nothing changed for quietMs and the last change is painted.
    settled: (quietMs: number) =>
      new Promise<void>((resolve) => {
        const poll = () => {
          const quiet = !(performance.now() - state.changedAt < quietMs);
          if (quiet && !(state.paintedAt < state.changedAt)) resolve();
          else setTimeout(poll, 50);
        };
        poll();
      }),
  };
}

export const measuringScript = `(${installInPage.toString()})();`;

/** Installs the page's side into a page that is already running (see measuringScript). */
export async function installMeasuring(page: EvaluatingPage): Promise<void> {
  await page.evaluate(installInPage, undefined);
}

/**
 * The board painted after the list, in ms: waits in the page for the frame that shows the board with
 * all `conversations` counted, then measures it from the latest conversation list's arrival. The list
 * must arrive after this is called: after a reload of the page whose list is still on its way, or,
 * with `remount`, on the list that showing the chat workspace again (the navigation rail's "Chat"
 * button, from another view) loads.
 */
export function boardAfterList(page: EvaluatingPage, conversations: number, options: { remount?: boolean } = {}): Promise<number> {
  return page.evaluate(
    async ({ expected, remount }) => {
      const measure = (window as any).__vykMeasure;
      const armedAt = performance.now();
      const painted = measure.paintedWhen(() => measure.boardShows(expected)) as Promise<number>;
      if (remount) (document.querySelector('nav button[aria-label="Chat"]') as HTMLElement).click();
      const at = await painted;
      // After a reload the list may have been asked for before this was called; shown again, it is not.
      const list = performance
        .getEntriesByType('resource')
        .find((e) => new URL(e.name).pathname === '/chat/conversations' && (!remount || e.startTime >= armedAt)) as
        | PerformanceResourceTiming
        | undefined;
      return at - (list?.responseEnd ?? NaN);
    },
    { expected: conversations, remount: options.remount === true },
  );
}

/** Waits until the board counts all `conversations` and shows a card. */
export async function waitForBoard(page: EvaluatingPage, conversations: number, timeoutMs = 60_000): Promise<void> {
  await page.evaluate(
    async ({ expected, timeout }) => {
      const deadline = performance.now() + timeout;
      while (!(window as any).__vykMeasure.boardShows(expected)) {
        if (performance.now() > deadline) throw new Error(`the board did not count ${expected} conversations within ${timeout} ms`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    { expected: conversations, timeout: timeoutMs },
  );
}

/**
 * Leaves the chat workspace for the administration view and waits there until the page is quiet, so
 * that boardAfterList(page, n, { remount: true }) then mounts the workspace anew.
 */
export async function leaveWorkspace(page: EvaluatingPage): Promise<void> {
  await page.evaluate(async () => {
    (document.querySelector('nav button[aria-label="Administração da Empresa"]') as HTMLElement).click();
    const deadline = performance.now() + 30_000;
    while (document.querySelector('section[data-column]') !== null || document.querySelector('main h1') === null) {
      if (performance.now() > deadline) throw new Error('the administration view did not replace the workspace');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await (window as any).__vykMeasure.settled(300);
    performance.clearResourceTimings();
  }, undefined);
}

/** Waits until the page's real-time channel has joined its namespace (events sent before would be lost). */
export async function waitForChannel(page: EvaluatingPage, timeoutMs = 30_000): Promise<void> {
  await page.evaluate(async (timeout) => {
    const deadline = performance.now() + timeout;
    while (!(window as any).__vykMeasure.joined()) {
      if (performance.now() > deadline) throw new Error(`the real-time channel did not join within ${timeout} ms`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }, timeoutMs);
}

export interface EventFigures {
  /** From the event's arrival to the paint of its last change. */
  ms: number;
  /** From the later of the two reloads' answers to that paint. */
  afterAnswers: number;
}

/**
 * A real-time event about another conversation, sent by `send` once the page's channel has joined:
 * from its arrival to the paint of the last change of the document after it, once both reloads that
 * it causes (list and history) were answered and the page has been quiet for 300 ms since the later
 * of that change and those answers.
 */
export async function eventToIdle(page: EvaluatingPage, send: () => Promise<void>, timeoutMs = 60_000): Promise<EventFigures> {
  await page.evaluate(() => {
    (window as any).__vykMeasure.state.eventAt = NaN;
    performance.clearResourceTimings();
  }, undefined);
  await waitForChannel(page);
  await send();
  return page.evaluate(async (timeout) => {
    const state = (window as any).__vykMeasure.state;
    const deadline = performance.now() + timeout;
    for (;;) {
      const eventAt = state.eventAt as number;
      if (!Number.isNaN(eventAt)) {
        const reloads = performance
          .getEntriesByType('resource')
          .filter((e) => e.startTime >= eventAt && ['/chat/conversations', '/chat/history'].includes(new URL(e.name).pathname));
        if (new Set(reloads.map((e) => new URL(e.name).pathname)).size === 2) {
          const answered = Math.max(...reloads.map((e) => (e as PerformanceResourceTiming).responseEnd));
          const changedAt = state.changedAt as number;
          const quiet = performance.now() - Math.max(changedAt, answered) >= 300;
          if (answered > 0 && changedAt > eventAt && quiet && state.paintedAt >= changedAt) {
            return { ms: state.paintedAt - eventAt, afterAnswers: state.paintedAt - answered };
          }
        }
      }
      if (performance.now() > deadline) {
        const resources = performance.getEntriesByType('resource').map((e) => [e.name, e.startTime, (e as PerformanceResourceTiming).responseEnd]);
        throw new Error(`no idle after the event: ${JSON.stringify({ state: { ...state, sockets: state.sockets.length }, now: performance.now(), resources })}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }, timeoutMs);
}
