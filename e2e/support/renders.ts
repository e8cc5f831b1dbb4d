// Counts what React draws in a page, through the hook that React's developer tools use (installed
// before the page's own scripts, it works on the production build too): at every commit it walks the
// parts of the tree that were drawn again and counts the cards of the board, the entries of the chat
// view's list and the message bubbles among them. A subtree that React left as it was is not entered.
// It also notes when the latest commit happened and when the frame that shows it was painted.
import type { Page } from 'playwright-core';

export interface RenderCounts {
  commits: number;
  cards: number;
  listEntries: number;
  bubbles: number;
  /** performance.now() of the latest commit, and of the paint of the frame after it (NaN before). */
  committedAt: number;
  paintedAt: number;
}

export const renderCounterScript = `
(() => {
  const hostComponent = 5;
  const counts = { commits: 0, cards: 0, listEntries: 0, bubbles: 0 };
  let committedAt = NaN;
  let paintedAt = NaN;
  const messageRoles = new Set(['user', 'assistant', 'system']);
  const count = (props) => {
    if (props === null || typeof props !== 'object') return;
    if (typeof props['data-conversation'] === 'string') {
      if (props.draggable) counts.cards += 1;
      else counts.listEntries += 1;
    } else if (messageRoles.has(props['data-role'])) {
      counts.bubbles += 1;
    }
  };
  const walk = (next, prev) => {
    if (next.tag === hostComponent && (prev === null || prev.memoizedProps !== next.memoizedProps)) count(next.memoizedProps);
    if (prev !== null && next.child === prev.child) return;
    for (let child = next.child; child !== null; child = child.sibling) walk(child, child.alternate);
  };
  let renderers = 0;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(renderer) {
      renderers += 1;
      this.renderers.set(renderers, renderer);
      return renderers;
    },
    onScheduleFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      counts.commits += 1;
      walk(root.current, root.current.alternate);
      const at = (committedAt = performance.now());
      // The frame callback runs before the frame is painted; the task after it, once it is.
      requestAnimationFrame(() => setTimeout(() => {
        if (committedAt === at) paintedAt = performance.now();
      }, 0));
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
  window.__vykRenders = {
    read: () => ({ ...counts, committedAt, paintedAt }),
    reset: () => {
      for (const name of Object.keys(counts)) counts[name] = 0;
    },
  };
})();
`;

/** Installs the counter for every later page load of the page's context, and reloads the page. */
export async function countRenders(page: Page): Promise<void> {
  await page.context().addInitScript(renderCounterScript);
  await page.reload();
}

export function resetRenders(page: Page): Promise<void> {
  return page.evaluate(() => (window as any).__vykRenders.reset());
}

export function readRenders(page: Page): Promise<RenderCounts> {
  return page.evaluate(() => (window as any).__vykRenders.read());
}

/** What waitForFrames needs of a page: playwright's pages have it, and so do the benchmarks' bare ones. */
export interface EvaluatingPage {
  evaluate<R, A>(fn: (arg: A) => R | Promise<R>, arg: A): Promise<R>;
}

/** Waits until the page has drawn `count` more frames, so that what the last work caused is painted. */
export function waitForFrames(page: EvaluatingPage, count: number): Promise<unknown> {
  return page.evaluate(
    (n) =>
      new Promise<void>((resolve) => {
        const next = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
        next(n);
      }),
    count,
  );
}
