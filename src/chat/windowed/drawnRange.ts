// Which rows are drawn: the window (with a screen's height beyond each edge of the view when the list
// measures ahead), and the rows kept drawn wherever the window is, each in its place in the
// document's order.
import { defaultRangeExtractor, type Range } from '@tanstack/react-virtual';
import type { Rows } from './rows';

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

export function drawnRange(range: Range, ahead: Rows | null, kept: readonly number[]): number[] {
  let indexes: number[];
  if (ahead !== null && range.count > 0) {
    const [start, end] = screenBeyond(ahead, range);
    indexes = Array.from({ length: end - start + 1 }, (_, i) => start + i);
  } else {
    indexes = defaultRangeExtractor(range);
  }
  const missing = kept.filter((index) => index < range.count && !indexes.includes(index));
  return missing.length === 0 ? indexes : [...new Set([...indexes, ...missing])].sort((a, b) => a - b);
}
