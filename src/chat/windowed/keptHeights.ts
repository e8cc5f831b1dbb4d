// Kept heights: a row's measured height is kept by its key, so that a row drawn again while its
// pictures load again counts with the height it had.
import { measureElement as measureByObserver } from '@tanstack/react-virtual';
import { loadingPictures, rowKey, type Rows } from './rows';

// The row's height, except while it waits for pictures whose height it already had.
export function measureRow(row: HTMLDivElement, entry: ResizeObserverEntry | undefined, rows: Rows): number {
  const kept = rows.itemSizeCache.get(rowKey(row));
  if (kept !== undefined && loadingPictures(row)) return kept;
  return measureByObserver(row, entry, rows);
}

// Once a scroll has landed, the drawn rows whose height the library did not take while it travelled
// (it measures only the rows around a smooth scroll's target).
export function measureLanded(rows: Rows): void {
  for (const [key, row] of rows.elementsCache) {
    if (!row.isConnected || loadingPictures(row)) continue;
    const height = row.offsetHeight;
    if (height !== rows.itemSizeCache.get(key)) rows.resizeItem(rows.indexFromElement(row), height);
  }
}
