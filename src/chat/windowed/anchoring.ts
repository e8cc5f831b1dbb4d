// Anchoring: what is in view stays where it is when rows change above it. The engine's own anchoring
// does not act on rows placed by transforms, so the list does it.
import type { VirtualItem } from '@tanstack/react-virtual';
import { indexOfKey, type KeyOf, type Rows } from './rows';

// A row that changes height moves the scroll position by as much when it lies wholly above the view;
// measured for the first time, also when only its top is above the view, since all of its guessed
// height was counted above what is shown.
export function keepsViewOnResize(item: VirtualItem, _delta: number, rows: Rows): boolean {
  const offset = rows.scrollOffset ?? 0;
  return rows.itemSizeCache.has(item.key) ? item.end <= offset : item.start < offset;
}

export interface Successor {
  key: string;
  /** How far the scroll position lies from the row's start. */
  offset: number;
}

// Before the list changes: when the row at the scroll position is no longer listed, the first row
// after it that still is. (The library anchors to the row at the scroll position; when that row itself
// goes, this one holds its place instead.)
export function successorOfRemovedAnchor(rows: Rows, count: number, keyOf: KeyOf): Successor | null {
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

// Once the changed list is placed: the scroll position that keeps the successor where it was, or null
// when it is there already. Taken before the rows of this drawing are placed, as the library does with
// its own anchor, so that the window drawn is the one the scroll position will show.
export function holdSuccessor(rows: Rows, successor: Successor, count: number, keyOf: KeyOf): number | null {
  const index = indexOfKey(successor.key, count, keyOf);
  const item = index < 0 ? undefined : rows.measurementsCache[index];
  if (item === undefined || item.start + successor.offset === rows.scrollOffset) return null;
  const moveTo = Math.max(0, item.start + successor.offset);
  rows.scrollOffset = moveTo;
  return moveTo;
}
