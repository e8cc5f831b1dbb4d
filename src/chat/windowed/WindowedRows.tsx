// Windowed lists that behave like plain ones. A list draws only the rows in its window, each placed
// at its offset and measured as it is drawn, and (one module beside this one for each rule):
// - anchoring: keeps what is in view where it is when rows change above it: the first visible row,
//   found by its key, stays at its place (at the very top of a list new rows simply appear above).
//   This is the list's own anchoring; the engine's does not act on rows placed by transforms;
// - keptHeights: keeps a row's measured height by its key: a row drawn again while its pictures load
//   again counts with the height it had, and a row that grows or shrinks above the view moves nothing
//   in view; measures the rows that a smooth scroll passed over, once it has landed (the windowing
//   library measures only the rows around a smooth scroll's target while it travels); a list that
//   names itself (`heightsKeptAs`) keeps its heights across mountings, by its width and the rows'
//   keys, so that shown again it is measured from its first frame;
// - focusReach: keeps drawn the row that holds the keyboard focus and the nearest row on each side
//   that holds something to focus, known from the list's data (`focusable`) without drawing them;
// - drawnRange: draws, besides the window, the focused row's reach, the pressed row and any row the
//   list asks for (the dragged card), wherever the window is, each in its place in the document's
//   order; when the list asks (`ahead`), a screen's height beyond each edge of the view;
// - pressedRow: keeps drawn the row where the pointer was last pressed, from which the engine's keys
//   that scroll start when nothing is focused;
// - keyTarget: when the list asks (`keys`), it takes those keys when the engine has nothing to start
//   them from (nothing focused, nothing pressed since);
// - idleMeasuring: when the list asks (`ahead`), measures every other row in idle time, a few at a
//   time, so that a flick or a scrollbar drag meets rows at their real height and the scroll height
//   stands still under the user's hand;
// - scrollWriter: keeps a scroll position written since the element last reported one (in the same
//   frame) when it corrects the position for a row that changed height above the view.
import { useVirtualizer, type Range } from '@tanstack/react-virtual';
import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type ReactNode,
  type Ref,
  type RefObject,
} from 'react';
import { holdSuccessor, keepsViewOnResize, successorOfRemovedAnchor } from './anchoring';
import { drawnRange } from './drawnRange';
import { useFocusReach } from './focusReach';
import { useIdleMeasuring } from './idleMeasuring';
import { keptHeights } from './keptHeights';
import { useKeyTarget } from './keyTarget';
import { usePressedRow } from './pressedRow';
import { indexOfKey, rowKey, type KeyOf, type Rows } from './rows';
import { scrollWriter } from './scrollWriter';

export interface WindowedRowsOptions {
  count: number;
  /** The record key of a row: it identifies the row across reloads, moves and remeasurements. */
  keyOf: KeyOf;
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
  /** The name under which the rows' heights are kept across mountings of the list. */
  heightsKeptAs?: string;
  /**
   * Whether a row holds something that takes the keyboard focus (a link in a message, a card's
   * controls), told from the data; every row does when not given.
   */
  focusable?: (index: number) => boolean;
  /**
   * Draw a screen's height beyond each edge of the view and measure the other rows in idle time.
   * `ready` tells whether a row's first drawing has its final height yet (its pictures' sizes are
   * known); rows that are not wait, and are asked about again when `ready` changes.
   */
  ahead?: { ready: (index: number) => boolean };
  /** The list takes the keys that scroll when nothing is focused and nothing pressed since. */
  keys?: boolean;
}

export interface WindowedList {
  rows: Rows;
  focusRow: (key: string | null) => void;
}

const everyRow = () => true;

export function useWindowedRows(options: WindowedRowsOptions): WindowedList {
  const { count, keyOf, keep = null } = options;
  const drawn = useRef<Rows | null>(null);
  const [writer] = useState(scrollWriter);
  const [heights] = useState(() => keptHeights(options.heightsKeptAs));
  const reach = useFocusReach(count, keyOf, options.focusable ?? everyRow);
  const pressed = usePressedRow(count, keyOf, options.scroller);
  useKeyTarget(options.scroller, options.keys === true);
  const measuring = useIdleMeasuring({
    ready: options.ahead?.ready,
    count,
    keyOf,
    measured: heights.measured,
    drawn,
    scroller: options.scroller,
    writer,
  });
  // Rows drawn outside the window, found by key again whenever the list changes.
  const keptIndexes = useMemo(() => {
    const asked = keep === null ? [] : [indexOfKey(keep, count, keyOf)].filter((index) => index >= 0);
    return [...asked, ...reach.indexes, ...pressed, ...measuring];
  }, [keep, keyOf, count, reach.indexes, pressed, measuring]);
  const ahead = options.ahead !== undefined;
  const rangeExtractor = useCallback(
    (range: Range) => drawnRange(range, ahead ? drawn.current : null, keptIndexes),
    [keptIndexes, ahead],
  );
  // At the very top new rows appear above; anywhere else the first visible row holds its place.
  const atTop = useRef(true);
  const anchoring = !atTop.current;
  const wasScrolling = useRef(false);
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
    initialMeasurementsCache: heights.initial,
    measureElement: heights.measureRow,
    scrollToFn: writer.write,
    onChange: (instance) => {
      atTop.current = (instance.scrollOffset ?? 0) <= 0;
      const landed = wasScrolling.current && !instance.isScrolling;
      wasScrolling.current = instance.isScrolling;
      if (landed) heights.measureLanded(instance);
    },
  });
  rows.shouldAdjustScrollPositionOnItemSizeChange = keepsViewOnResize;
  drawn.current = rows;
  // Heights kept from a list of another width are not this list's: measured again.
  useLayoutEffect(() => {
    const width = options.scroller.current?.clientWidth;
    if (heights.initialWidth !== null && width !== undefined && width !== heights.initialWidth) rows.measure();
  }, [heights, rows, options.scroller]);
  // Written to the element once drawn.
  const moveTo = successor === null ? null : holdSuccessor(rows, successor, count, keyOf);
  useLayoutEffect(() => {
    const scroller = options.scroller.current;
    if (moveTo !== null && scroller !== null) scroller.scrollTop = moveTo;
  });
  return { rows, focusRow: reach.focusRow };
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
