// What every mechanism of the windowed list shares: the library's list of rows and how a drawn row
// is found by its record key.
import type { Virtualizer } from '@tanstack/react-virtual';

export type Rows = Virtualizer<HTMLDivElement, HTMLDivElement>;

export type KeyOf = (index: number) => string;

export const rowKey = (row: Element) => row.getAttribute('data-key') ?? '';

export function indexOfKey(key: string, count: number, keyOf: KeyOf): number {
  for (let index = 0; index < count; index++) if (keyOf(index) === key) return index;
  return -1;
}

/** A row whose pictures are still loading: its height without them is not its height. */
export function loadingPictures(row: Element): boolean {
  for (const picture of row.querySelectorAll('img')) if (!picture.complete) return true;
  return false;
}
