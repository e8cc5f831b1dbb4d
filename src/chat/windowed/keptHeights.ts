// Kept heights: a row's measured height is kept by its key, so that a row drawn again while its
// pictures load again counts with the height it had. A row measured while it waited for the size of a
// picture has a height that will not last: it counts as not measured yet, so that it is measured again
// once its pictures' sizes are known, before it comes into view. A list that names itself (`heightsKeptAs`) also
// keeps them across its mountings, by its width and the rows' keys, so that a list shown again (a
// thread opened again) is measured already from its first frame: its scroll height is final at once,
// and nothing is left to measure in idle time.
import { measureElement as measureByObserver, type VirtualItem } from '@tanstack/react-virtual';
import { rowKey, waitsForPictures, type Rows } from './rows';

// By list name and width: each row's height, the most recently measured last.
const heightsKept = 20_000;
const widthsKept = 8;
const remembered = new Map<string, Map<string, number>>();
const lastWidths = new Map<string, number>();
const storeName = (list: string, width: number) => `${list}@${width}`;

function remember(list: string, width: number, key: string, height: number): void {
  const name = storeName(list, width);
  let heights = remembered.get(name);
  if (heights === undefined) {
    if (remembered.size >= widthsKept) remembered.delete(remembered.keys().next().value as string);
    heights = new Map();
    remembered.set(name, heights);
  }
  heights.delete(key);
  if (heights.size >= heightsKept) heights.delete(heights.keys().next().value as string);
  heights.set(key, height);
  lastWidths.set(list, width);
}

// The width the rows are measured at: the scrolling area's, which the rows' box fills.
const widthOf = (rows: Rows) => rows.scrollElement?.clientWidth ?? 0;


export interface KeptHeights {
  /** The heights remembered from earlier mountings, as the library takes its initial measurements. */
  initial: VirtualItem[];
  /** The width they were measured at, or null when there were none. */
  initialWidth: number | null;
  measureRow: (row: HTMLDivElement, entry: ResizeObserverEntry | undefined, rows: Rows) => number;
  /** Whether the row of this key has been measured at a height that lasts. */
  measured: (rows: Rows, key: string) => boolean;
  /**
   * Once a scroll has landed: the drawn rows whose height the library did not take while it
   * travelled (it measures only the rows around a smooth scroll's target).
   */
  measureLanded: (rows: Rows) => void;
}

/** The heights of one mounting of a list, remembered under `list` when it is given. */
export function keptHeights(list: string | undefined): KeptHeights {
  const width = list === undefined ? undefined : lastWidths.get(list);
  const earlier = list === undefined || width === undefined ? undefined : remembered.get(storeName(list, width));
  const initial = [...(earlier ?? [])].map(([key, size]) => ({ key, size, index: 0, start: 0, end: size, lane: 0 }));
  // Rows measured while they waited for a picture's size.
  const provisional = new Set<string>();
  const note = (rows: Rows, key: string, height: number) => {
    provisional.delete(key);
    if (list !== undefined) remember(list, widthOf(rows), key, height);
  };
  return {
    initial,
    initialWidth: initial.length > 0 && width !== undefined ? width : null,
    // The row's height, except while it waits for pictures' sizes and has a height already.
    measureRow: (row, entry, rows) => {
      const key = rowKey(row);
      const kept = rows.itemSizeCache.get(key);
      if (!waitsForPictures(row)) {
        const height = measureByObserver(row, entry, rows);
        note(rows, key, height);
        return height;
      }
      if (kept !== undefined) return kept;
      provisional.add(key);
      return measureByObserver(row, entry, rows);
    },
    measured: (rows, key) => rows.itemSizeCache.has(key) && !provisional.has(key),
    measureLanded: (rows) => {
      for (const [key, row] of rows.elementsCache) {
        if (!row.isConnected || waitsForPictures(row)) continue;
        const height = row.offsetHeight;
        if (height === rows.itemSizeCache.get(key)) continue;
        rows.resizeItem(rows.indexFromElement(row), height);
        note(rows, String(key), height);
      }
    },
  };
}
