// The idle loop: every row the list has not measured yet is drawn and measured in idle time, a few at
// a time, nearest to the drawn rows first, so that a flick or a scrollbar drag meets rows at their
// real height and the scroll height stands still under the user's hand. One idle slice follows each
// drawing of rows to measure, until every row is measured or waits to be ready; not while the user
// scrolls (moves of the list's own corrections aside), which would change its height under the hand.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { KeyOf, Rows } from './rows';
import type { ScrollWriter } from './scrollWriter';

// An idle slice draws and measures as many rows as its time allows, judged by what the last ones cost
// (a slice's drawing of the list costs some time of its own, so a few rows are always worth it).
const sliceMs = 12;
// How long after the user's last scroll the measuring waits.
const userScrollPauseMs = 200;
const rowsPerSlice = (msPerRow: number) => Math.max(8, Math.min(40, Math.floor(sliceMs / Math.max(msPerRow, 0.05))));

// The next rows to measure: not measured at a lasting height, ready, nearest to the drawn rows first.
function rowsToMeasure(
  rows: Rows,
  count: number,
  keyOf: KeyOf,
  measured: (rows: Rows, key: string) => boolean,
  ready: (index: number) => boolean,
  wanted: number,
): number[] {
  const drawnItems = rows.getVirtualItems();
  if (drawnItems.length === 0) return [];
  const until = performance.now() + sliceMs / 2;
  const found: number[] = [];
  const unmeasured = (index: number) => !measured(rows, keyOf(index)) && ready(index);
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

export interface IdleMeasuringOptions {
  /** Whether a row's first drawing has its final height yet; undefined: the list does not measure. */
  ready: ((index: number) => boolean) | undefined;
  count: number;
  keyOf: KeyOf;
  measured: (rows: Rows, key: string) => boolean;
  drawn: RefObject<Rows | null>;
  scroller: RefObject<HTMLDivElement>;
  writer: ScrollWriter;
}

/** The rows drawn for the current idle slice to measure them. */
export function useIdleMeasuring({ ready, count, keyOf, measured, drawn, scroller, writer }: IdleMeasuringOptions): number[] {
  // Kept with the rows they were chosen among.
  const [measuring, setMeasuring] = useState<{ keyOf: KeyOf; indexes: number[] }>({ keyOf, indexes: [] });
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
      const element = scroller.current;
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
      const indexes = rowsToMeasure(instance, count, keyOf, measured, ready, rowsPerSlice(cost.msPerRow));
      cost.rows = indexes.length;
      setMeasuring((now) => (indexes.length === 0 && now.indexes.length === 0 ? now : { keyOf, indexes }));
    };
    pending = whenIdle(slice);
    return () => pending?.cancel();
  }, [ready, count, keyOf, measured, measuring, writer, scroller, drawn]);
  return measuring.keyOf === keyOf ? measuring.indexes : [];
}
