// Web client rendering in chromium: the production build (dist/) from a loopback static server, with
// the browser tests' stand-in for the desktop host's bridge, against the real chat service filled with
// 2,000 conversations, one of them a thread of 1,000 Markdown messages. Figures (medians of several
// runs, measured inside the page):
// - board: from the start of the page's navigation to the board's 2,000 cards painted (and, to show
//   where that time goes, to the conversation list received from the service);
// - thread: from the click on the conversation to its 1,000 messages painted (history fetch included).
//
//   node bench/run-ts.mjs bench/web/render.ts [--runs 3]
import { startWebClient } from '../../e2e/support/browser';
import { startChatService } from '../../e2e/support/service';
import { fillConversations, newOrganization } from '../support/chat-data';
import { median, record } from '../support/figures';

const benchmark = 'Web client render';
const conversations = 2000;
const threadMessages = 1000;
const cardSelector = 'section[data-column] [data-conversation]';
const bubbleSelector = '[data-role="user"], [data-role="assistant"]';

// Resolves with performance.now() once `count` elements match `selector` and a frame with them has
// been painted (the timeout after the animation frame runs once that frame is out).
const markScript = `
window.__vykPainted = (selector, count) => new Promise((resolve) => {
  let done = false;
  const check = () => {
    if (done || document.querySelectorAll(selector).length < count) return;
    done = true;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true });
  check();
});
window.__vykBoardPainted = window.__vykPainted(${JSON.stringify(cardSelector)}, ${conversations});
`;

function option(args: string[], name: string, fallback: number): number {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
}

export async function main(args: string[]): Promise<void> {
  const runs = option(args, 'runs', 2);
  const service = await startChatService();
  const web = await startWebClient().catch(async (error) => {
    await service.stop();
    throw error;
  });
  try {
    const org = await newOrganization(service.url);
    const fillStart = performance.now();
    // The thread is the oldest conversation, so that the chat view first opens another one.
    const thread = await fillConversations(org, conversations, threadMessages, { threadMostRecent: false });
    console.log(`  filled ${conversations} conversations and a ${threadMessages}-message thread in ${((performance.now() - fillStart) / 1000).toFixed(1)} s`);

    const client = await web.open({ backendUrl: org.serviceUrl, session: org.session });
    const { page } = client;
    await page.getByRole('button', { name: 'Nova Conversa' }).waitFor({ timeout: 60_000 });
    await page.context().addInitScript(markScript);

    const board: number[] = [];
    const listed: number[] = [];
    for (let run = 0; run < runs + 1; run++) {
      await page.reload();
      const [painted, answered] = await page.evaluate(async () => {
        const painted = await ((window as any).__vykBoardPainted as Promise<number>);
        // When the conversation list had arrived (resource timing gives responseEnd across origins).
        const request = performance
          .getEntriesByType('resource')
          .find((e) => new URL(e.name).pathname === '/chat/conversations') as PerformanceResourceTiming | undefined;
        return [painted, request?.responseEnd ?? NaN];
      });
      const shown = await page.locator(cardSelector).count();
      if (shown !== conversations) throw new Error(`the board shows ${shown} cards, not ${conversations}`);
      if (run > 0) {
        // The first load warms up the browser and the service.
        board.push(painted);
        listed.push(answered);
      }
    }
    const n = conversations.toLocaleString('en-US');
    record({ benchmark, figure: `board with ${n} conversations, navigation to painted`, unit: 'ms', value: median(board) });
    record({ benchmark, figure: `board with ${n} conversations, navigation to the list received`, unit: 'ms', value: median(listed) });

    await page.getByRole('button', { name: 'Chat (WhatsApp)' }).click();
    const list = page.locator('aside [data-conversation]');
    await list.first().waitFor();
    const other = (await list.first().getAttribute('data-conversation'))!;
    if (other === thread) throw new Error('the chat view opened the long thread first');
    const threadTimes: number[] = [];
    for (let run = 0; run < runs + 1; run++) {
      await page.locator(`aside [data-conversation="${other}"]`).click();
      await page.waitForFunction((s) => document.querySelectorAll(s).length === 1, bubbleSelector, { timeout: 30_000 });
      const took = await page.evaluate(
        async ({ key, selector, count }) => {
          const entry = document.querySelector(`aside [data-conversation="${key}"]`) as HTMLElement;
          const painted = (window as any).__vykPainted(selector, count) as Promise<number>;
          const start = performance.now();
          entry.click();
          return (await painted) - start;
        },
        { key: thread, selector: bubbleSelector, count: threadMessages },
      );
      if (run > 0) threadTimes.push(took);
    }
    record({ benchmark, figure: `thread of ${threadMessages.toLocaleString('en-US')} Markdown messages, click to painted`, unit: 'ms', value: median(threadTimes) });
    await client.close();
  } finally {
    await Promise.allSettled([web.stop(), service.stop()]);
  }
}
