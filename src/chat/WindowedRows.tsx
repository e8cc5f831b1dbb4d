// Windowed lists that behave like plain ones. A list draws only the rows in its window, each placed
// at its offset and measured as it is drawn, and:
// - keeps what is in view where it is when rows change above it: the first visible row, found by its
//   key, stays at its place (at the very top of a list new rows simply appear above). This is the
//   list's own anchoring; the engine's does not act on rows placed by transforms;
// - keeps a row's measured height by its key: a row drawn again while its pictures load again counts
//   with the height it had, and a row that grows or shrinks above the view moves nothing in view;
// - measures the rows that a smooth scroll passed over, once it has landed (the windowing library
//   measures only the rows around a smooth scroll's target while it travels);
// - keeps drawn the row that holds the keyboard focus with its neighbours (as far as the nearest rows
//   that hold something to focus), and any row the list asks for (the dragged card), wherever the
//   window is, each in its place in the document's order;
// - when the list asks (`ahead`), draws a screen's height beyond each edge of the view and measures
//   every other row in idle time, a few at a time, so that a flick or a scrollbar drag meets rows at
//   their real height and the scroll height stands still under the user's hand;
// - keeps a scroll position written since the element last reported one (in the same frame) when it
//   corrects the position for a row that changed height above the view.
import {
  defaultRangeExtractor,
  elementScroll,
  measureElement as measureByObserver,
  useVirtualizer,
  type Range,
  type VirtualItem,
  type Virtualizer,
} from '@tanstack/react-virtual';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type ReactNode,
  type Ref,
  type RefObject,
} from 'react';

type Rows = Virtualizer<HTMLDivElement, HTMLDivElement>;

export interface WindowedRowsOptions {
  count: number;
  /** The record key of a row: it identifies the row across reloads, moves and remeasurements. */
  keyOf: (index: number) => string;
  scroller: RefObject<HTMLDivElement>;
  estimateSize: () => number;
  gap: number;
  paddingStart?: number;
  paddingEnd?: number;
  /** Where the rows start inside the scrolling area, when other content stands above them. */
  scrollMargin?: number;
  overscan: number;
  /** A row drawn wherever the window is (the dragged card), or null. */
  keep?: string | null;
  /**
   * Draw a screen's height beyond each edge of the view and measure the other rows in idle time.
   * `ready` tells whether a row's first drawing has its final height yet (its pictures' sizes are
   * known); rows that are not wait, and are asked about again when `ready` changes.
   */
  ahead?: { ready: (index: number) => boolean };
}

export interface WindowedList {
  rows: Rows;
  focusRow: (key: string | null) => void;
}

/** A row whose pictures are still loading: its height without them is not its height. */
function loadingPictures(row: Element): boolean {
  for (const picture of row.querySelectorAll('img')) if (!picture.complete) return true;
  return false;
}

const rowKey = (row: Element) => row.getAttribute('data-key') ?? '';

// The row's height, except while it waits for pictures whose height it already had.
function measureRow(row: HTMLDivElement, entry: ResizeObserverEntry | undefined, rows: Rows): number {
  const kept = rows.itemSizeCache.get(rowKey(row));
  if (kept !== undefined && loadingPictures(row)) return kept;
  return measureByObserver(row, entry, rows);
}

// A row that changes height moves the scroll position by as much when it lies wholly above the view;
// measured for the first time, also when only its top is above the view, since all of its guessed
// height was counted above what is shown.
function keepsViewOnResize(item: VirtualItem, _delta: number, rows: Rows): boolean {
  const offset = rows.scrollOffset ?? 0;
  return rows.itemSizeCache.has(item.key) ? item.end <= offset : item.start < offset;
}

// Scroll corrections (a row above the view changed height) keep a position written to the element
// since the list last heard of it (say, in an animation-frame callback of the same frame): the list
// counts from its last reported position, and its correction would undo that write. Its own last
// correction may have been cut short by the end of a sizer not grown yet; that is not such a write.
interface ScrollWriter {
  write: (offset: number, options: { adjustments?: number; behavior?: ScrollBehavior }, rows: Rows) => void;
  /** How far the list's own writes have moved the element since the last call. */
  takeOwnMoves: () => number;
}

function scrollWriter(): ScrollWriter {
  let last: { counted: number; landed: number } | null = null;
  let ownMoves = 0;
  return {
    write: (offset, options, rows) => {
      const element = rows.scrollElement;
      if (element === null) return;
      const before = element.scrollTop;
      if (!options.adjustments) {
        last = null;
        elementScroll(offset, options, rows);
      } else {
        const expected = last !== null && last.counted === offset ? last.landed : offset;
        const written = Math.abs(before - expected) >= 1 ? before - expected : 0;
        element.scrollTop = offset + options.adjustments + written;
        last = { counted: offset + options.adjustments, landed: element.scrollTop };
      }
      ownMoves += element.scrollTop - before;
    },
    takeOwnMoves: () => {
      const moves = ownMoves;
      ownMoves = 0;
      return moves;
    },
  };
}

// The indexes from a screen's height above the view to a screen's height below it.
function screenBeyond(rows: Rows, range: Range): [number, number] {
  const screen = rows.scrollRect?.height ?? 0;
  const top = rows.scrollOffset ?? 0;
  const items = rows.measurementsCache;
  let start = range.startIndex;
  while (start > 0 && items[start - 1] !== undefined && items[start - 1].end > top - screen) start--;
  let end = range.endIndex;
  while (end < range.count - 1 && items[end + 1] !== undefined && items[end + 1].start < top + 2 * screen) end++;
  return [start, end];
}

// An idle slice draws and measures as many rows as its time allows, judged by what the last ones cost
// (a slice's drawing of the list costs some time of its own, so a few rows are always worth it).
const sliceMs = 12;
// How long after the user's last scroll the measuring waits.
const userScrollPauseMs = 200;
const rowsPerSlice = (msPerRow: number) => Math.max(8, Math.min(40, Math.floor(sliceMs / Math.max(msPerRow, 0.05))));

// The next rows to measure: never measured, ready, nearest to the drawn rows first.
function rowsToMeasure(
  rows: Rows,
  count: number,
  keyOf: (index: number) => string,
  ready: (index: number) => boolean,
  wanted: number,
): number[] {
  const drawnItems = rows.getVirtualItems();
  if (drawnItems.length === 0) return [];
  const until = performance.now() + sliceMs / 2;
  const found: number[] = [];
  const unmeasured = (index: number) => !rows.itemSizeCache.has(keyOf(index)) && ready(index);
  let below = drawnItems[drawnItems.length - 1].index + 1;
  let above = drawnItems[0].index - 1;
  while (found.length < wanted && (below < count || above >= 0) && performance.now() < until) {
    if (below < count && unmeasured(below)) found.push(below);
    if (above >= 0 && found.length < wanted && unmeasured(above)) found.push(above);
    below++;
    above--;
  }
  return found;
}

type IdleHandle = { cancel: () => void };

function whenIdle(work: () => void): IdleHandle {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(work, { timeout: 500 });
    return { cancel: () => window.cancelIdleCallback(id) };
  }
  // After the next frame, so that slices leave every frame its time.
  let timer = 0;
  const frame = window.requestAnimationFrame(() => (timer = window.setTimeout(work, 0)));
  return {
    cancel: () => {
      window.cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    },
  };
}

export function useWindowedRows(options: WindowedRowsOptions): WindowedList {
  const { count, keyOf, keep = null } = options;
  const [focused, setFocused] = useState<string | null>(null);
  // How many rows before and after the focused one are kept drawn: one on each side, and more on a
  // side where none of them holds anything that takes the focus and the window does not join them.
  const [reach, setReach] = useState<Reach>({ key: null, before: 1, after: 1 });
  const { before, after } = reach.key === focused ? reach : { before: 1, after: 1 };
  // Rows drawn outside the window, found by key again whenever the list changes: the row asked for,
  // and the focused row with the rows around it, so that Tab and Shift+Tab reach the rows a plain list
  // would (the engine then scrolls the one they reach into view).
  const focusedIndex = useMemo(
    () => (focused === null ? -1 : indexOfKey(focused, count, keyOf)),
    [focused, keyOf, count],
  );
  const keptIndexes = useMemo(() => {
    const found = new Set<number>();
    if (keep !== null) found.add(indexOfKey(keep, count, keyOf));
    if (focusedIndex >= 0) for (let at = focusedIndex - before; at <= focusedIndex + after; at++) found.add(at);
    return [...found].filter((index) => index >= 0 && index < count);
  }, [focusedIndex, before, after, keep, keyOf, count]);
  // Rows drawn for an idle slice to measure them, for the rows they were chosen among.
  const [measuring, setMeasuring] = useState<{ keyOf: (index: number) => string; indexes: number[] }>({ keyOf, indexes: [] });
  const measuringIndexes = measuring.keyOf === keyOf ? measuring.indexes : [];
  const drawn = useRef<Rows | null>(null);
  const ahead = options.ahead !== undefined;
  const rangeExtractor = useCallback(
    (range: Range) => {
      let indexes: number[];
      if (ahead && drawn.current !== null && range.count > 0) {
        const [start, end] = screenBeyond(drawn.current, range);
        indexes = Array.from({ length: end - start + 1 }, (_, i) => start + i);
      } else {
        indexes = defaultRangeExtractor(range);
      }
      const missing = [...keptIndexes, ...measuringIndexes].filter((index) => index < range.count && !indexes.includes(index));
      return missing.length === 0 ? indexes : [...new Set([...indexes, ...missing])].sort((a, b) => a - b);
    },
    [keptIndexes, measuringIndexes, ahead],
  );
  // At the very top new rows appear above; anywhere else the first visible row holds its place.
  const atTop = useRef(true);
  const anchoring = !atTop.current;
  const wasScrolling = useRef(false);
  const [writer] = useState(scrollWriter);
  // The library anchors to the row at the scroll position; when that row itself goes, the first row
  // after it that stays holds its place instead.
  const successor = drawn.current !== null && anchoring ? successorOfRemovedAnchor(drawn.current, count, keyOf) : null;
  const rows = useVirtualizer<HTMLDivElement, HTMLDivElement>({
    count,
    getScrollElement: () => options.scroller.current,
    getItemKey: keyOf,
    estimateSize: options.estimateSize,
    gap: options.gap,
    paddingStart: options.paddingStart,
    paddingEnd: options.paddingEnd,
    scrollMargin: options.scrollMargin,
    overscan: options.overscan,
    rangeExtractor,
    anchorTo: anchoring ? 'end' : 'start',
    measureElement: measureRow,
    scrollToFn: writer.write,
    onChange: (instance) => {
      atTop.current = (instance.scrollOffset ?? 0) <= 0;
      const landed = wasScrolling.current && !instance.isScrolling;
      wasScrolling.current = instance.isScrolling;
      if (landed) measureLanded(instance);
    },
  });
  rows.shouldAdjustScrollPositionOnItemSizeChange = keepsViewOnResize;
  drawn.current = rows;
  // Taken before the rows of this drawing are placed, as the library does with its own anchor, so
  // that the window drawn is the one the scroll position will show; written to the element once
  // drawn.
  let moveTo: number | null = null;
  if (successor !== null) {
    const index = indexOfKey(successor.key, count, keyOf);
    const item = index < 0 ? undefined : rows.measurementsCache[index];
    if (item !== undefined && item.start + successor.offset !== rows.scrollOffset) {
      moveTo = Math.max(0, item.start + successor.offset);
      rows.scrollOffset = moveTo;
    }
  }
  useLayoutEffect(() => {
    const scroller = options.scroller.current;
    if (moveTo !== null && scroller !== null) scroller.scrollTop = moveTo;
  });
  // Once drawn: a side of the focused row whose kept rows hold nothing to focus, with rows not drawn
  // beyond them, keeps twice as many, until they hold something or join the window.
  useLayoutEffect(() => {
    if (focused === null || focusedIndex < 0) return;
    const drawnIndexes = new Set(rows.getVirtualItems().map((item) => item.index));
    const widen = (side: number, step: -1 | 1) => {
      const beyond = focusedIndex + step * (side + 1);
      if (beyond < 0 || beyond >= count || drawnIndexes.has(beyond)) return side;
      for (let at = 1; at <= side; at++) {
        const row = rows.elementsCache.get(keyOf(focusedIndex + step * at));
        if (row === undefined || row.querySelector(focusable) !== null) return side;
      }
      return side * 2;
    };
    const wider = { key: focused, before: widen(before, -1), after: widen(after, 1) };
    if (wider.before !== before || wider.after !== after) setReach(wider);
  });
  // One idle slice after each drawing of rows to measure, until every row is measured or waits to be
  // ready; not while the user scrolls (moves of the list's own corrections aside), which would change
  // its height under the user's hand.
  const ready = options.ahead?.ready;
  const sliceCost = useRef({ rows: 0, msPerRow: 1 });
  // The cost of a slice: from the start of its drawing to its rows measured.
  const drawingStarted = performance.now();
  const userScroll = useRef({ top: null as number | null, at: 0 });
  useLayoutEffect(() => {
    const cost = sliceCost.current;
    if (cost.rows > 0) cost.msPerRow = (cost.msPerRow + (performance.now() - drawingStarted) / cost.rows) / 2;
    cost.rows = 0;
  }, [measuring]);
  useEffect(() => {
    if (ready === undefined) return;
    let pending: IdleHandle | null = null;
    const slice = () => {
      const instance = drawn.current;
      const element = options.scroller.current;
      if (instance === null || element === null) return;
      const seen = userScroll.current;
      const own = writer.takeOwnMoves();
      if (seen.top !== null && Math.abs(element.scrollTop - seen.top - own) > 1) seen.at = performance.now();
      seen.top = element.scrollTop;
      if (performance.now() - seen.at < userScrollPauseMs) {
        pending = whenIdle(slice);
        return;
      }
      const cost = sliceCost.current;
      const indexes = rowsToMeasure(instance, count, keyOf, ready, rowsPerSlice(cost.msPerRow));
      cost.rows = indexes.length;
      setMeasuring((now) => (indexes.length === 0 && now.indexes.length === 0 ? now : { keyOf, indexes }));
    };
    pending = whenIdle(slice);
    return () => pending?.cancel();
  }, [ready, count, keyOf, measuring, writer, options.scroller]);
  return { rows, focusRow: setFocused };
}

interface Reach {
  key: string | null;
  before: number;
  after: number;
}

// What the keyboard's Tab can reach.
const focusable = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

function indexOfKey(key: string, count: number, keyOf: (index: number) => string): number {
  for (let index = 0; index < count; index++) if (keyOf(index) === key) return index;
  return -1;
}

// Before the list changes: when the row at the scroll position is no longer listed, the first row
// after it that still is, with how far the scroll position lies from its start.
function successorOfRemovedAnchor(
  rows: Rows,
  count: number,
  keyOf: (index: number) => string,
): { key: string; offset: number } | null {
  if (rows.options.getItemKey === keyOf || rows.options.count === 0) return null;
  const scrollOffset = rows.scrollOffset ?? 0;
  const anchor = rows.getVirtualItemForOffset(scrollOffset);
  if (anchor === undefined || indexOfKey(String(anchor.key), count, keyOf) >= 0) return null;
  for (let index = anchor.index + 1; index < rows.options.count; index++) {
    const item = rows.measurementsCache[index];
    if (item !== undefined && indexOfKey(String(item.key), count, keyOf) >= 0) {
      return { key: String(item.key), offset: scrollOffset - item.start };
    }
  }
  return null;
}

// Once a scroll has landed, the drawn rows whose height the library did not take while it travelled.
function measureLanded(rows: Rows): void {
  for (const [key, row] of rows.elementsCache) {
    if (!row.isConnected || loadingPictures(row)) continue;
    const height = row.offsetHeight;
    if (height !== rows.itemSizeCache.get(key)) rows.resizeItem(rows.indexFromElement(row), height);
  }
}

export function WindowedRows({
  list,
  renderRow,
  offset = 0,
  boxRef,
}: {
  list: WindowedList;
  renderRow: (index: number) => ReactNode;
  /** Where the box starts inside the scrolling area, when the rows' offsets count from its top. */
  offset?: number;
  boxRef?: Ref<HTMLDivElement>;
}) {
  const { rows, focusRow } = list;
  const focus = (event: FocusEvent<HTMLDivElement>) => {
    const row = event.target.closest('[data-key]');
    focusRow(row === null ? null : rowKey(row));
  };
  const blur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget)) focusRow(null);
  };
  return (
    <div
      ref={boxRef}
      onFocus={focus}
      onBlur={blur}
      className="relative w-full"
      style={{ height: rows.getTotalSize() }}
    >
      {rows.getVirtualItems().map((row) => (
        <div
          key={row.key}
          data-index={row.index}
          data-key={row.key}
          ref={rows.measureElement}
          className="absolute top-0 left-0 w-full"
          style={{ transform: `translateY(${row.start - offset}px)` }}
        >
          {renderRow(row.index)}
        </div>
      ))}
    </div>
  );
}
