// Measuring the windowed lists as they are drawn (the board's columns, the chat view's conversation
// list and thread), for the browser and the desktop end-to-end tests alike. The measuring code runs in
// the page: `pageGeometry` is self-contained (it closes over nothing of this module), so its source is
// sent to the page as text, through playwright's `page.evaluate` or WebDriver's execute script, and
// `listGeometry` wraps both behind one typed interface.
//
// A list is named by a CSS selector: the scrolling element itself, an element that holds the list's
// rows (a board column's section, the conversation list's aside), or an element inside the list (a
// message bubble, `[data-role]`). Its rows are the elements that the windowing places, marked with
// `data-index`; a row's key is its record's key where the row shows one (`data-key`, or the
// `data-conversation` of a card or list entry), otherwise its index. Boxes are in the page's
// coordinates (getBoundingClientRect), in CSS pixels.

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
  width: number;
  height: number;
}

export interface RowBox extends Box {
  key: string;
  index: number;
  /** Any part of the row is inside the list's visible area. */
  visible: boolean;
  /** The whole row is inside the list's visible area (to a pixel). */
  inView: boolean;
}

export interface ListReading {
  /** The scrolling element's visible area (its client box) and its scroll state. */
  view: Box & { scrollTop: number; scrollHeight: number; clientHeight: number; scrollWidth: number; clientWidth: number };
  /** The drawn rows, in index order. */
  rows: RowBox[];
  /** The page's rem in pixels. */
  rem: number;
}

export interface RowSpacing {
  /** Keys of the two consecutive rows (by index). */
  from: string;
  to: string;
  /** Space from the first row's bottom to the second row's top; negative when they overlap. */
  gap: number;
}

export interface RowMove {
  key: string;
  /** How far the row's top moved down (negative: up) between the two readings. */
  moved: number;
}

export interface HorizontalFit {
  scrollWidth: number;
  clientWidth: number;
  /** The scrolling element's visible area. */
  view: Box;
  /** The boxes of the list's elements that match the given selector (say, the bubbles). */
  items: Box[];
}

export interface FocusedElement {
  /** The same number for the same element node for as long as the page lives. */
  identity: number;
  tag: string;
  /** The body (or nothing) has focus. */
  isBody: boolean;
  /** The key of the row that holds the element, if any. */
  rowKey: string | null;
  label: string | null;
  text: string;
}

/** The measuring functions; this function is sent to the page as source, so it must stay self-contained. */
export function pageGeometry() {
  const boxOf = (element: Element): Box => {
    const r = element.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
  };
  const scrolls = (element: Element) => {
    const overflowY = getComputedStyle(element).overflowY;
    return overflowY === 'auto' || overflowY === 'scroll';
  };
  const scrollingAncestor = (element: Element | null): HTMLElement | null => {
    for (let at = element; at !== null; at = at.parentElement) if (scrolls(at)) return at as HTMLElement;
    return null;
  };
  const scrollerOf = (selector: string): HTMLElement => {
    const named = document.querySelector(selector);
    if (named === null) throw new Error(`no element matches ${selector}`);
    if (scrolls(named)) return named as HTMLElement;
    const scroller = scrollingAncestor(named.querySelector('[data-index]') ?? named.parentElement);
    if (scroller === null) throw new Error(`${selector} is in no scrolling list`);
    return scroller;
  };
  const keyOf = (row: Element): string =>
    row.getAttribute('data-key') ??
    row.querySelector('[data-conversation]')?.getAttribute('data-conversation') ??
    `#${row.getAttribute('data-index')}`;
  const viewOf = (scroller: HTMLElement) => {
    const outer = scroller.getBoundingClientRect();
    const top = outer.top + scroller.clientTop;
    const left = outer.left + scroller.clientLeft;
    return {
      top,
      left,
      bottom: top + scroller.clientHeight,
      right: left + scroller.clientWidth,
      width: scroller.clientWidth,
      height: scroller.clientHeight,
      scrollTop: scroller.scrollTop,
      scrollHeight: scroller.scrollHeight,
      clientHeight: scroller.clientHeight,
      scrollWidth: scroller.scrollWidth,
      clientWidth: scroller.clientWidth,
    };
  };
  const read = (selector: string): ListReading => {
    const scroller = scrollerOf(selector);
    const view = viewOf(scroller);
    const rows = [...scroller.querySelectorAll('[data-index]')]
      .filter((row) => scrollingAncestor(row) === scroller)
      .map((row) => {
        const box = boxOf(row);
        return {
          ...box,
          key: keyOf(row),
          index: Number(row.getAttribute('data-index')),
          visible: box.bottom > view.top && box.top < view.bottom && box.height > 0,
          inView: box.top >= view.top - 1 && box.bottom <= view.bottom + 1,
        };
      })
      .sort((a, b) => a.index - b.index);
    return { view, rows, rem: parseFloat(getComputedStyle(document.documentElement).fontSize) };
  };
  const spacingOf = (reading: ListReading): RowSpacing[] => {
    const pairs: RowSpacing[] = [];
    for (let i = 1; i < reading.rows.length; i++) {
      const [first, second] = [reading.rows[i - 1], reading.rows[i]];
      if (second.index === first.index + 1) pairs.push({ from: first.key, to: second.key, gap: second.top - first.bottom });
    }
    return pairs;
  };
  const movesBetween = (before: ListReading, after: ListReading): RowMove[] => {
    const now = new Map(after.rows.map((row) => [row.key, row]));
    return before.rows
      .filter((row) => row.visible && now.has(row.key))
      .map((row) => ({ key: row.key, moved: now.get(row.key)!.top - row.top }));
  };
  // What lives from one call to the next is kept on the page's window.
  type Watch = {
    first: ListReading;
    largest: RowMove[];
    frames: number;
    running: boolean;
    blankFrames: number;
    blankSince: number | null;
    longestBlankMs: number;
    scroll: { top: number | null; moved: boolean; reachedEnd: boolean; still: number; longestStill: number };
  };
  type Kept = { __vykListWatches?: Map<string, Watch>; __vykFocusIds?: WeakMap<Element, number>; __vykFocusCount?: number };
  const kept = () => window as unknown as Kept;
  const watches = () => (kept().__vykListWatches ??= new Map());
  return {
    /** The list's visible area and its drawn rows. */
    rows: read,
    /** The space between each two consecutive drawn rows. */
    spacing: (selector: string): { rem: number; pairs: RowSpacing[] } => {
      const reading = read(selector);
      return { rem: reading.rem, pairs: spacingOf(reading) };
    },
    spacingOf,
    /** How far each row that was visible in `before` and is still drawn in `after` moved. */
    movesBetween,
    /**
     * Reads the list after every frame from now on, until `stopWatching`: catches a row that moves
     * for a frame or two and comes back, which two readings would miss, and a view left blank (rows
     * drawn, none of them in the view).
     */
    watch: (selector: string): void => {
      const watch: Watch = {
        first: read(selector),
        largest: [],
        frames: 0,
        running: true,
        blankFrames: 0,
        blankSince: null,
        longestBlankMs: 0,
        scroll: { top: null, moved: false, reachedEnd: false, still: 0, longestStill: 0 },
      };
      watches().set(selector, watch);
      // Read in the task after each frame, once it is painted: what the frame showed, not a state
      // that the frame's own layout work (a row measured, a scroll corrected) changes before painting.
      const afterFrame = () => {
        if (!watch.running) return;
        requestAnimationFrame(() => setTimeout(afterFrame, 0));
        let now: ListReading;
        try {
          now = read(selector);
        } catch {
          return; // the list is not shown in this frame
        }
        watch.frames += 1;
        for (const move of movesBetween(watch.first, now)) {
          const kept = watch.largest.find((m) => m.key === move.key);
          if (kept === undefined) watch.largest.push(move);
          else if (Math.abs(move.moved) > Math.abs(kept.moved)) kept.moved = move.moved;
        }
        const at = performance.now();
        if (now.rows.length > 0 && !now.rows.some((row) => row.visible)) {
          watch.blankFrames += 1;
          watch.blankSince ??= at;
          watch.longestBlankMs = Math.max(watch.longestBlankMs, at - watch.blankSince);
        } else {
          watch.blankSince = null;
        }
      };
      requestAnimationFrame(() => setTimeout(afterFrame, 0));
      // The scroll position, read once a frame's time by a timer, which also runs while the page is
      // idle but gets no frame (a renderer busy elsewhere: the scroll shown then stands still). Counts
      // the readings in a row that find the list standing still on its way to the end of its scroll
      // range: after it first moved, before it first got there.
      const scroll = watch.scroll;
      const sample = () => {
        if (!watch.running) return;
        setTimeout(sample, 1000 / 60);
        let scroller: HTMLElement;
        try {
          scroller = scrollerOf(selector);
        } catch {
          return;
        }
        const top = scroller.scrollTop;
        const atEnd = top >= scroller.scrollHeight - scroller.clientHeight - 1;
        const still = scroll.top === top;
        if (scroll.top !== null && !still) scroll.moved = true;
        if (scroll.moved && atEnd) scroll.reachedEnd = true;
        scroll.still = still && scroll.moved && !scroll.reachedEnd ? scroll.still + 1 : 0;
        scroll.longestStill = Math.max(scroll.longestStill, scroll.still);
        scroll.top = top;
      };
      setTimeout(sample, 0);
    },
    /**
     * Ends a watch: the largest move of each row visible at its start, over all frames read, and the
     * frames that showed rows drawn but none in view, with the longest time such a view lasted, and
     * the longest the list stood still on its way to the end of its scroll range, in frames' time.
     */
    stopWatching: (
      selector: string,
    ): { frames: number; moves: RowMove[]; blankFrames: number; longestBlankMs: number; longestStillOnWayToEnd: number } => {
      const watch = watches().get(selector);
      if (watch === undefined) throw new Error(`${selector} is not watched`);
      watch.running = false;
      watches().delete(selector);
      return {
        frames: watch.frames,
        moves: watch.largest,
        blankFrames: watch.blankFrames,
        longestBlankMs: watch.longestBlankMs,
        longestStillOnWayToEnd: watch.scroll.longestStill,
      };
    },
    /** Whether the list's content is wider than its visible area, and the boxes of `items` in it. */
    horizontalFit: (selector: string, items: string): HorizontalFit => {
      const scroller = scrollerOf(selector);
      const view = viewOf(scroller);
      return {
        scrollWidth: view.scrollWidth,
        clientWidth: view.clientWidth,
        view: { top: view.top, bottom: view.bottom, left: view.left, right: view.right, width: view.width, height: view.height },
        items: [...scroller.querySelectorAll(items)].map(boxOf),
      };
    },
    /** The boxes of the elements that match a selector (say, the history spinner and the first bubble). */
    boxes: (selector: string): Box[] => [...document.querySelectorAll(selector)].map(boxOf),
    /** Scrolls the list to `top` pixels, or to a fraction of its scroll range when `top` is below 1. */
    scrollTo: (selector: string, top: number): number => {
      const scroller = scrollerOf(selector);
      scroller.scrollTop = top < 1 ? top * (scroller.scrollHeight - scroller.clientHeight) : top;
      return scroller.scrollTop;
    },
    /**
     * Scrolls the list toward its row `index`, a frame apart, by the distance the rows in view suggest
     * (a screen at least), until that row is drawn, then focuses the first element in it that matches
     * `inside`; false when it found none.
     */
    focusInRow: async (selector: string, index: number, inside: string): Promise<boolean> => {
      const scroller = scrollerOf(selector);
      for (let step = 0; step < 300; step++) {
        const target = scroller.querySelector<HTMLElement>(`[data-index="${index}"] ${inside}`);
        if (target !== null) {
          target.focus();
          return true;
        }
        const view = viewOf(scroller);
        const inView = [...scroller.querySelectorAll('[data-index]')]
          .map((row) => ({ index: Number(row.getAttribute('data-index')), box: row.getBoundingClientRect() }))
          .filter(({ box }) => box.bottom > view.top && box.top < view.bottom)
          .sort((a, b) => a.index - b.index);
        if (inView.length > 0) {
          const first = inView[0];
          const last = inView[inView.length - 1];
          const perRow = (last.box.bottom - first.box.top) / (last.index - first.index + 1);
          const away = index < first.index ? index - first.index : index - last.index;
          const distance = Math.max(Math.abs(away) * perRow, scroller.clientHeight / 2);
          scroller.scrollTop += Math.sign(away) * distance;
        }
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      }
      return false;
    },
    /** What has keyboard focus, with an identity that tells one element node from another. */
    focused: (): FocusedElement => {
      const element = document.activeElement;
      if (element === null || element === document.body) {
        return { identity: 0, tag: element === null ? '' : 'body', isBody: true, rowKey: null, label: null, text: '' };
      }
      const ids = (kept().__vykFocusIds ??= new WeakMap());
      let identity = ids.get(element);
      if (identity === undefined) {
        identity = kept().__vykFocusCount = (kept().__vykFocusCount ?? 0) + 1;
        ids.set(element, identity);
      }
      const row = element.closest('[data-index]');
      return {
        identity,
        tag: element.tagName.toLowerCase(),
        isBody: false,
        rowKey: row === null ? null : keyOf(row),
        label: element.getAttribute('aria-label') ?? element.getAttribute('title'),
        text: (element.textContent ?? '').trim().slice(0, 80),
      };
    },
  };
}

export type PageGeometry = ReturnType<typeof pageGeometry>;

/** A JavaScript expression that runs one measuring function in the page and yields its result. */
export function geometryExpression<K extends keyof PageGeometry>(name: K, ...args: Parameters<PageGeometry[K]>): string {
  return `(${pageGeometry.toString()})()[${JSON.stringify(name)}](...${JSON.stringify(args)})`;
}

/** Runs an expression in the page and resolves with its value. */
export type PageRunner = (expression: string) => Promise<unknown>;

/** The runner of a playwright page (or of anything that evaluates an expression's text). */
export function playwrightRunner(page: { evaluate(expression: string): Promise<unknown> }): PageRunner {
  return (expression) => page.evaluate(expression);
}

/** The runner of a WebDriver session (execute script: a function body, `return` gives the value). */
export function webDriverRunner(session: { execute(script: string): Promise<unknown> }): PageRunner {
  return (expression) => session.execute(`return ${expression};`);
}

export type Measuring = {
  [K in keyof PageGeometry]: (...args: Parameters<PageGeometry[K]>) => Promise<ReturnType<PageGeometry[K]>>;
};

/** The measuring functions, each run in the page through `run`. */
export function listGeometry(run: PageRunner): Measuring {
  const names = Object.keys(pageGeometry()) as (keyof PageGeometry)[];
  return Object.fromEntries(
    names.map((name) => [name, (...args: never[]) => run(geometryExpression(name, ...(args as never as [string])))]),
  ) as unknown as Measuring;
}

// Comparing two readings needs no page: the same functions, run here.
export const spacingOf = (reading: ListReading): RowSpacing[] => pageGeometry().spacingOf(reading);
export const movesBetween = (before: ListReading, after: ListReading): RowMove[] => pageGeometry().movesBetween(before, after);
