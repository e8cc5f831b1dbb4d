// The chat workspace in chromium: the production build (dist/) from a loopback static server, with the
// browser tests' stand-in for the desktop host's bridge, against the real chat service, in pages that no
// network recorder of the developer tools watches (bench/support/bare-page.ts); with a baseline
// (scripts/bench.sh --baseline REV web), the baseline's dist/ is measured beside it in the same run,
// each build with organisations of its own filled alike, so that the real-time events of one never
// reach the other. Figures, each the median of 15 runs (--runs N), measured inside the page:
// - board painted after the list: from the conversation list received to the frame that shows the
//   board with its column counts and cards, for 20 and for 2,000 conversations, and their ratio;
// - thread painted after the click: from the click on a conversation to the frame that shows its
//   thread, for 10 and for 1,000 Markdown messages, and their ratio;
// - keystroke to paint in the composer with a 300-message thread open;
// - real-time event to idle: from the event's arrival to the paint of the last change of the page
//   that followed it, once its two reloads were answered, with the board of 2,000 open and with the
//   300-message thread open (the event is about another conversation), the part of it after both
//   reloads were answered, the page's script time for one such event (chromium's own count, which the
//   noise of a shared machine and the wait for the next frame blur far less than the times above; it
//   includes the few checks for idle that the benchmark runs in the page meanwhile), and how many
//   cards and bubbles React drew again for one such event (counted through the developer tools hook,
//   e2e/support/renders.ts);
// - a steady stream of real-time events (bench/support/event-stream.ts) at 2, 10 and 20 a second for
//   20 s (--stream-seconds N), on the board of 2,000 and in the chat view with the 300-message thread
//   open, at full speed and with the page's CPU slowed down 4 times (chromium's own throttling, a
//   slower machine's stand-in): stale lists drawn, keystroke to paint p50 and p99, idle after the last
//   event and reloads still waiting 5 s after it. Every build gets the same stream at the same time.
// The board and the event are measured by the in-page code that the desktop web view's benchmark
// shares (bench/support/in-page.ts).
//
//   node bench/run-ts.mjs bench/web/render.ts [--runs 15] [--stream-seconds 20]
import { serveDist, type StaticServer } from '../../e2e/support/browser';
import { renderCounterScript, waitForFrames, type RenderCounts } from '../../e2e/support/renders';
import { startChatService, type ChatService } from '../../e2e/support/service';
import { launchBareBrowser, openClient, type BareBrowser, type BarePage } from '../support/bare-page';
import { baselineName, baselinePath } from '../support/baseline';
import { busyWorkspace, fillBusyWorkspace, fillConversations, newOrganization, postWebhook, type FilledOrganization } from '../support/chat-data';
import { interleaved, median, numberOption, record } from '../support/figures';
import { eventStream, installStream, recordStream, showView, type StreamTarget } from '../support/event-stream';
import { boardAfterList, eventToIdle as eventInPage, measuringScript } from '../support/in-page';

const benchmark = 'Web client render';
const small = { conversations: 20, thread: 10 };
const large = busyWorkspace;
const frameMs = 1000 / 60;
const longThread = 'wa-thread';
const openThread = busyWorkspace.openThreadKey;
// Text of the first message of every thread (markdownMessage(0)), found in no other conversation.
const firstMessageMark = '#10000';

// Installed before the page's own scripts: React's commit counter and the in-page measuring.
const pageScript = renderCounterScript + measuringScript;

interface Target {
  name: string;
  small: FilledOrganization;
  large: FilledOrganization;
  smallPage: BarePage;
  largePage: BarePage;
}

/** Two organisations filled alike for one build: 20 conversations, and 2,000 with two long threads. */
async function fillFor(service: ChatService) {
  const smallOrg = await newOrganization(service.url);
  await fillConversations(smallOrg, small.conversations, small.thread);
  const largeOrg = await newOrganization(service.url);
  await fillBusyWorkspace(largeOrg);
  return { small: smallOrg, large: largeOrg };
}

async function openSession(browser: BareBrowser, appUrl: string, org: FilledOrganization): Promise<BarePage> {
  const page = await openClient(browser, appUrl, { backendUrl: org.serviceUrl, session: org.session, initScript: pageScript });
  await page.waitForSelector('button', 'Nova Conversa', 60_000);
  return page;
}

/** One page load: from the conversation list received to the board painted with its counts and cards. */
async function boardAfterLoad(page: BarePage, conversations: number): Promise<number> {
  await page.reload();
  return boardAfterList(page, conversations);
}

async function showBoard(page: BarePage): Promise<void> {
  await page.click('button', 'Kanban');
  await page.waitForSelector('section[data-column] [data-conversation]');
  await waitForFrames(page, 5);
}

async function showChatView(page: BarePage): Promise<void> {
  await page.click('button', 'Chat (WhatsApp)');
  await page.waitForSelector('aside [data-conversation]');
}

/** From a click on the thread's list entry to the frame that shows its first message; starts from another conversation. */
async function threadAfterClick(page: BarePage, other: string): Promise<number> {
  await page.click(`aside [data-conversation="${other}"]`);
  await page.waitForFunction(
    (mark) =>
      document.querySelectorAll('[data-role="user"]').length > 0 &&
      ![...document.querySelectorAll('[data-role]')].some((bubble) => bubble.textContent?.includes(mark)) &&
      document.querySelector('[aria-busy="true"]') === null,
    firstMessageMark,
    { timeout: 30_000 },
  );
  await waitForFrames(page, 2);
  return page.evaluate(
    async ({ key, mark }) => {
      const entry = document.querySelector(`aside [data-conversation="${key}"]`) as HTMLElement;
      const painted = (window as any).__vykMeasure.paintedWhen(() =>
        [...document.querySelectorAll('[data-role]')].some((bubble) => bubble.textContent?.includes(mark)),
      ) as Promise<number>;
      const start = performance.now();
      entry.click();
      return (await painted) - start;
    },
    { key: longThread, mark: firstMessageMark },
  );
}

/** Opens a conversation in the chat view and waits until its thread has settled at its end. */
async function openConversation(page: BarePage, key: string): Promise<void> {
  await page.click(`aside [data-conversation="${key}"]`);
  await page.waitForFunction(() => document.querySelector('[aria-busy="true"]') === null, undefined, { timeout: 30_000 });
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await waitForFrames(page, 5);
}

/**
 * From a key press in the composer to the frame that shows it. A key comes at any moment of a frame;
 * presses sent a fixed time after the previous paint would all wait nearly a whole frame, or none, so
 * each one waits a random part of a frame first.
 */
async function keystroke(page: BarePage, key: string): Promise<number> {
  await page.evaluate(() => {
    (window as any).__vykKeystroke = new Promise<number>((resolve) => {
      window.addEventListener(
        'keydown',
        (event) => {
          const start = event.timeStamp;
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
        },
        { capture: true, once: true },
      );
    });
  });
  await new Promise((resolve) => setTimeout(resolve, Math.random() * frameMs));
  await page.press(key);
  return page.evaluate(() => (window as any).__vykKeystroke as Promise<number>);
}

/**
 * A real-time event about another conversation (bench/support/in-page.ts), with chromium's count of
 * the page's script time meanwhile and what React drew again.
 */
interface EventFigures {
  /** From the event's arrival to idle, and from the later of the two reload answers to idle. */
  ms: number;
  afterAnswers: number;
  /** The page's script time from just before the event to idle. */
  scriptMs: number;
  drawn: RenderCounts;
}

async function eventToIdle(page: BarePage, org: FilledOrganization, about: string): Promise<EventFigures> {
  const scriptBefore = await page.scriptTime();
  await page.evaluate(() => (window as any).__vykRenders.reset());
  const idle = await eventInPage(page, () => postWebhook(org, { conversationId: about, role: 'user', content: `Novidade ${Date.now()}` })).catch((error: unknown) => {
    throw new Error(`no idle after the event about ${about}: ${error instanceof Error ? error.message : String(error)}`);
  });
  const scriptMs = (await page.scriptTime()) - scriptBefore;
  const drawn = await page.evaluate(() => (window as any).__vykRenders.read() as RenderCounts);
  return { ...idle, scriptMs, drawn };
}

function recordRow(targets: Target[], figure: string, unit: string, values: number[]): void {
  record({
    benchmark,
    figure,
    unit,
    value: values[0],
    peers: targets.slice(1).map((target, i) => ({ name: target.name, value: values[i + 1] })),
  });
}

export async function main(args: string[]): Promise<void> {
  // Many samples: where the frame clock's phase falls and how soon the service answers move a
  // sample by up to a frame, and a median of a few still moves with them.
  const runs = numberOption(args, 'runs', 15);
  const baselineDist = baselinePath('dist');
  const service = await startChatService();
  const running: { stop(): Promise<void> }[] = [];
  try {
    const builds = [{ name: 'ours', distDir: undefined as string | undefined }];
    if (baselineDist) builds.push({ name: baselineName, distDir: baselineDist });
    const targets: Target[] = [];
    for (const build of builds) {
      const server: StaticServer = await serveDist(build.distDir);
      running.push(server);
      const browser = await launchBareBrowser();
      running.push({ stop: () => browser.close() });
      const fillStart = performance.now();
      const orgs = await fillFor(service);
      console.log(`  ${build.name}: filled ${small.conversations} and ${large.conversations} conversations in ${((performance.now() - fillStart) / 1000).toFixed(1)} s`);
      targets.push({
        name: build.name,
        ...orgs,
        smallPage: await openSession(browser, server.url, orgs.small),
        largePage: await openSession(browser, server.url, orgs.large),
      });
    }
    const n = (value: number) => value.toLocaleString('en-US');

    const boardSmall = await interleaved(targets, runs, (t) => boardAfterLoad(t.smallPage, small.conversations));
    const boardLarge = await interleaved(targets, runs, (t) => boardAfterLoad(t.largePage, large.conversations));
    recordRow(targets, `board painted after the list, ${small.conversations} conversations`, 'ms', boardSmall);
    recordRow(targets, `board painted after the list, ${n(large.conversations)} conversations`, 'ms', boardLarge);
    recordRow(targets, `board painted after the list, ${n(large.conversations)} over ${small.conversations} conversations`, '×', boardLarge.map((v, i) => v / boardSmall[i]));

    for (const t of targets) {
      await showChatView(t.smallPage);
      await showChatView(t.largePage);
    }
    const otherOf = (page: BarePage) =>
      page.evaluate(
        (skip) =>
          [...document.querySelectorAll('aside [data-conversation]')]
            .map((e) => e.getAttribute('data-conversation'))
            .find((key) => key !== null && !skip.includes(key)) as string,
        [longThread, openThread],
      );
    const others = await Promise.all(targets.map(async (t) => [await otherOf(t.smallPage), await otherOf(t.largePage)]));
    const threadSmall = await interleaved(targets, runs, (t) => threadAfterClick(t.smallPage, others[targets.indexOf(t)][0]));
    const threadLarge = await interleaved(targets, runs, (t) => threadAfterClick(t.largePage, others[targets.indexOf(t)][1]));
    recordRow(targets, `thread painted after the click, ${small.thread} messages`, 'ms', threadSmall);
    recordRow(targets, `thread painted after the click, ${n(large.thread)} messages`, 'ms', threadLarge);
    recordRow(targets, `thread painted after the click, ${n(large.thread)} over ${small.thread} messages`, '×', threadLarge.map((v, i) => v / threadSmall[i]));

    for (const t of targets) {
      await openConversation(t.largePage, openThread);
      await t.largePage.click('form input[type="text"]');
    }
    const keys = 'abcdefghijklmnopqrstuvwxyz';
    const keystrokes = await interleaved(targets, runs, (t, run) => keystroke(t.largePage, keys[run % keys.length]));
    recordRow(targets, `keystroke to paint, ${large.openThread}-message thread`, 'ms', keystrokes);
    // The typed letters out of the composer again, as an input event would take them out.
    for (const t of targets) {
      await t.largePage.evaluate(() => {
        const input = document.querySelector('form input[type="text"]') as HTMLInputElement;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '');
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    }

    const threadEvents = targets.map(() => [] as EventFigures[]);
    const threadEvent = await interleaved(targets, runs, async (t, run) => {
      const figures = await eventToIdle(t.largePage, t.large, `wa-${String(700 + run).padStart(5, '0')}`);
      if (run > 0) threadEvents[targets.indexOf(t)].push(figures);
      return figures.ms;
    });
    // Back to the board of 2,000: an event about a conversation far down the list. Last, as each such
    // conversation then comes first in the chat view's list, and fifteen of them push the long
    // thread's entry out of the list's window.
    for (const t of targets) await showBoard(t.largePage);
    const boardEvents = targets.map(() => [] as EventFigures[]);
    const boardEvent = await interleaved(targets, runs, async (t, run) => {
      const figures = await eventToIdle(t.largePage, t.large, `wa-${String(500 + run).padStart(5, '0')}`);
      if (run > 0) boardEvents[targets.indexOf(t)].push(figures);
      return figures.ms;
    });

    const medianOf = (events: EventFigures[][], pick: (figures: EventFigures) => number) =>
      events.map((figures) => median(figures.map(pick)));
    const board = `board of ${n(large.conversations)}`;
    const thread = `${large.openThread}-message thread`;
    recordRow(targets, `real-time event to idle, ${board}`, 'ms', boardEvent);
    recordRow(targets, `real-time event to idle, ${board}: from the reloads answered`, 'ms', medianOf(boardEvents, (f) => f.afterAnswers));
    recordRow(targets, `real-time event to idle, ${thread}`, 'ms', threadEvent);
    recordRow(targets, `real-time event to idle, ${thread}: from the reloads answered`, 'ms', medianOf(threadEvents, (f) => f.afterAnswers));
    recordRow(targets, `script time of one real-time event, ${board}`, 'ms', medianOf(boardEvents, (f) => f.scriptMs));
    recordRow(targets, `script time of one real-time event, ${thread}`, 'ms', medianOf(threadEvents, (f) => f.scriptMs));
    recordRow(targets, `cards drawn again by one real-time event, ${board}`, 'cards', medianOf(boardEvents, (f) => f.drawn.cards));
    recordRow(targets, `bubbles drawn again by one real-time event, ${thread}`, 'bubbles', medianOf(threadEvents, (f) => f.drawn.bubbles));

    const streamSeconds = numberOption(args, 'stream-seconds', 20);
    const streams: StreamTarget[] = targets.map((t) => ({ name: t.name, page: t.largePage, org: t.large, pressSpace: () => t.largePage.press(' ') }));
    for (const t of targets) await installStream(t.largePage);
    for (const view of ['board', 'chat'] as const) {
      for (const slowdown of [1, 4]) {
        for (const rate of [2, 10, 20]) {
          for (const t of targets) {
            await t.largePage.cpuSlowdown(1);
            await showView(t.largePage, view, openThread);
            await t.largePage.cpuSlowdown(slowdown);
          }
          const figures = await eventStream(streams, view, { rate, seconds: streamSeconds });
          const where = view === 'board' ? board : `chat view, ${thread}`;
          recordStream(benchmark, `${rate} events/s for ${streamSeconds} s, ${where}${slowdown > 1 ? `, ${slowdown}× CPU slow-down` : ''}`, streams, figures);
        }
      }
    }
    for (const t of targets) await t.largePage.cpuSlowdown(1);
  } finally {
    await Promise.allSettled([...running.map((part) => part.stop()), service.stop()]);
  }
}
