// The list that takes the keys that scroll when nothing else does: with no element focused and no
// node of the page pressed since, the engine has nothing to start Page Up, Page Down, Home, End or the
// arrows from, and scrolls nothing. Such a key then focuses the list's scrolling element, without
// moving it, before the engine acts on the key: the engine scrolls it as it scrolls any list, by its
// own page and line steps and with its own animation. The element can be focused only while it is.
import { useEffect, type RefObject } from 'react';

const scrollKeys = new Set(['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown']);

export function useKeyTarget(scroller: RefObject<HTMLElement>, enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return;
    // The node last pressed, as the engine keeps it: a node that has left the page holds nothing.
    let pressed: Node | null = null;
    const press = (event: PointerEvent) => {
      pressed = event.target instanceof Node ? event.target : null;
    };
    const key = (event: KeyboardEvent) => {
      const element = scroller.current;
      if (element === null || event.defaultPrevented || !scrollKeys.has(event.key)) return;
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      const focused = document.activeElement;
      if (focused !== null && focused !== document.body) return;
      if (pressed !== null && pressed.isConnected) return;
      element.tabIndex = -1;
      element.focus({ preventScroll: true });
    };
    const blur = () => scroller.current?.removeAttribute('tabindex');
    const element = scroller.current;
    document.addEventListener('pointerdown', press, true);
    window.addEventListener('keydown', key);
    element?.addEventListener('blur', blur);
    return () => {
      document.removeEventListener('pointerdown', press, true);
      window.removeEventListener('keydown', key);
      element?.removeEventListener('blur', blur);
    };
  }, [scroller, enabled]);
}
