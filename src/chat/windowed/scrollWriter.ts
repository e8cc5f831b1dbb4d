// The scroll writer. Scroll corrections (a row above the view changed height) keep a position written
// to the element since the list last heard of it (say, in an animation-frame callback of the same
// frame): the list counts from its last reported position, and its correction would undo that write.
// Its own last correction may have been cut short by the end of a sizer not grown yet; that is not
// such a write.
import { elementScroll } from '@tanstack/react-virtual';
import type { Rows } from './rows';

export interface ScrollWriter {
  write: (offset: number, options: { adjustments?: number; behavior?: ScrollBehavior }, rows: Rows) => void;
  /** How far the list's own writes have moved the element since the last call. */
  takeOwnMoves: () => number;
}

export function scrollWriter(): ScrollWriter {
  let last: { counted: number; landed: number } | null = null;
  let ownMoves = 0;
  return {
    write: (offset, options, rows) => {
      const element = rows.scrollElement;
      if (element === null) return;
      const before = element.scrollTop;
      if (!options.adjustments) {
        last = null;
        elementScroll(offset, options, rows);
      } else {
        const expected = last !== null && last.counted === offset ? last.landed : offset;
        const written = Math.abs(before - expected) >= 1 ? before - expected : 0;
        element.scrollTop = offset + options.adjustments + written;
        last = { counted: offset + options.adjustments, landed: element.scrollTop };
      }
      ownMoves += element.scrollTop - before;
    },
    takeOwnMoves: () => {
      const moves = ownMoves;
      ownMoves = 0;
      return moves;
    },
  };
}
