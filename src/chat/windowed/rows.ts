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

/**
 * A row with a picture still loading whose size it does not know yet (one drawn with its width and
 * height takes its place before it arrives): its height without it is not its height.
 */
export function waitsForPictures(row: Element): boolean {
  for (const picture of row.querySelectorAll('img')) {
    if (!picture.complete && !(picture.hasAttribute('width') && picture.hasAttribute('height'))) return true;
  }
  return false;
}
