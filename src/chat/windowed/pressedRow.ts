// The pressed row: the row where the pointer was last pressed stays drawn wherever the window is. The
// engine's keys that scroll (Page Up, Page Down, Home, End, the arrows) start from the focused element
// or, with none, from the node last pressed; once that node's row left the window it would be drawn
// no more, and the keys would scroll nothing (a scroll under way would stop where it was).
import { useEffect, useMemo, useState, type RefObject } from 'react';
import { indexOfKey, rowKey, type KeyOf } from './rows';

/** The index of the row last pressed in this list (none when the last press was anywhere else). */
export function usePressedRow(count: number, keyOf: KeyOf, scroller: RefObject<HTMLElement>): number[] {
  const [pressed, setPressed] = useState<string | null>(null);
  useEffect(() => {
    const press = (event: PointerEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      const inList = target !== null && scroller.current?.contains(target) === true;
      const row = inList ? target.closest('[data-key]') : null;
      setPressed(row === null ? null : rowKey(row));
    };
    document.addEventListener('pointerdown', press, true);
    return () => document.removeEventListener('pointerdown', press, true);
  }, [scroller]);
  return useMemo(() => {
    const index = pressed === null ? -1 : indexOfKey(pressed, count, keyOf);
    return index < 0 ? [] : [index];
  }, [pressed, count, keyOf]);
}
