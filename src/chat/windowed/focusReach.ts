// The focus reach: the row that holds the keyboard focus is kept drawn with the nearest row on each
// side that holds something to focus, wherever the window is, so that Tab and Shift+Tab reach the
// rows a plain list would (the engine then scrolls the one they reach into view). Which rows hold
// something to focus is known from the list's data, not from their drawing: no more rows than these
// are drawn for the focus, however far apart they lie.
import { useMemo, useState } from 'react';
import { indexOfKey, type KeyOf } from './rows';

export interface FocusReach {
  /** The indexes kept drawn for the focus: none when no row holds it. */
  indexes: number[];
  focusRow: (key: string | null) => void;
}

/** The nearest index from `from` in the direction of `step` whose row holds something to focus, or -1. */
function nearest(from: number, step: -1 | 1, count: number, focusable: (index: number) => boolean): number {
  for (let at = from + step; at >= 0 && at < count; at += step) if (focusable(at)) return at;
  return -1;
}

export function useFocusReach(count: number, keyOf: KeyOf, focusable: (index: number) => boolean): FocusReach {
  const [focused, setFocused] = useState<string | null>(null);
  const indexes = useMemo(() => {
    const at = focused === null ? -1 : indexOfKey(focused, count, keyOf);
    if (at < 0) return [];
    return [nearest(at, -1, count, focusable), at, nearest(at, 1, count, focusable)].filter((index) => index >= 0);
  }, [focused, keyOf, count, focusable]);
  return { indexes, focusRow: setFocused };
}
