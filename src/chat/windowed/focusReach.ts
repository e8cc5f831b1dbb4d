// The focus reach: the row that holds the keyboard focus is kept drawn with its neighbours, so that
// Tab and Shift+Tab reach the rows a plain list would (the engine then scrolls the one they reach into
// view). One row on each side, and more on a side where none of them holds anything that takes the
// focus and the window does not join them.
import { useLayoutEffect, useMemo, useState, type RefObject } from 'react';
import { indexOfKey, type KeyOf, type Rows } from './rows';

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

export interface FocusReach {
  /** The indexes kept drawn around the focused row (none when no row holds the focus). */
  indexes: number[];
  focusRow: (key: string | null) => void;
}

export function useFocusReach(count: number, keyOf: KeyOf, drawn: RefObject<Rows | null>): FocusReach {
  const [focused, setFocused] = useState<string | null>(null);
  const [reach, setReach] = useState<Reach>({ key: null, before: 1, after: 1 });
  const { before, after } = reach.key === focused ? reach : { before: 1, after: 1 };
  const focusedIndex = useMemo(
    () => (focused === null ? -1 : indexOfKey(focused, count, keyOf)),
    [focused, keyOf, count],
  );
  const indexes = useMemo(() => {
    const found: number[] = [];
    if (focusedIndex >= 0) for (let at = focusedIndex - before; at <= focusedIndex + after; at++) found.push(at);
    return found.filter((index) => index >= 0 && index < count);
  }, [focusedIndex, before, after, count]);
  // Once drawn: a side of the focused row whose kept rows hold nothing to focus, with rows not drawn
  // beyond them, keeps twice as many, until they hold something or join the window.
  useLayoutEffect(() => {
    const rows = drawn.current;
    if (focused === null || focusedIndex < 0 || rows === null) return;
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
  return { indexes, focusRow: setFocused };
}
