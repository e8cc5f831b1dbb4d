// A message's text read as CommonMark. The renderer keeps its defaults: raw HTML is shown as the
// characters typed, and link and image addresses pass its standard address rule. Pictures whose size
// is already known take their place before they arrive (their width and height are set on the drawn
// element, see pictureSizes).
import { isValidElement, memo, useLayoutEffect, useRef, type ReactElement, type ReactNode } from 'react';
import Markdown from 'react-markdown';
import { onPictureSizes, sizePictures } from './pictureSizes';

// Each text is parsed once: the element tree the renderer made for it is drawn again wherever and
// whenever the same text shows (a bubble drawn again, or scrolled back into the thread's window).
const renderedTexts = new Map<string, ReactElement>();
const renderedTextsKept = 2000;

function renderedText(text: string): ReactElement {
  let element = renderedTexts.get(text);
  if (element === undefined) {
    // The renderer is a plain function of its options: no state, no effects.
    element = Markdown({ children: text });
    if (renderedTexts.size >= renderedTextsKept) renderedTexts.delete(renderedTexts.keys().next().value as string);
    renderedTexts.set(text, element);
  }
  return element;
}

const textOf = (content: unknown) => (typeof content === 'string' ? content : '');

type RenderedNode = ReactElement<{ src?: unknown; href?: unknown; children?: ReactNode }>;

// The elements drawn for a text that `pick` takes something from, in the order drawn.
function pickRendered<T>(text: string, pick: (node: RenderedNode) => T | undefined): T[] {
  const found: T[] = [];
  const visit = (node: ReactNode) => {
    if (Array.isArray(node)) node.forEach(visit);
    else if (isValidElement<RenderedNode['props']>(node)) {
      const picked = pick(node);
      if (picked !== undefined) found.push(picked);
      visit(node.props.children);
    }
  };
  visit(renderedText(text));
  return found;
}

/** The addresses of the pictures a message shows, as its drawn elements carry them. */
export function picturesOf(content: unknown): string[] {
  const text = textOf(content);
  // A picture is written "![...": a text without it shows none, and need not be parsed to tell.
  if (!text.includes('![')) return [];
  return pickRendered(text, (node) => (node.type === 'img' && typeof node.props.src === 'string' ? node.props.src : undefined));
}

/** Whether a message shows a link, which the keyboard's Tab stops at. */
export function holdsLink(content: unknown): boolean {
  const text = textOf(content);
  // A link is written "[...](...)", "[...][...]" or "<address>": a text with neither bracket has none.
  if (!text.includes('[') && !text.includes('<')) return false;
  return pickRendered(text, (node) => (node.type === 'a' && typeof node.props.href === 'string' ? true : undefined)).length > 0;
}

export const MessageContent = memo(function MessageContent({ content }: { content: unknown }) {
  const container = useRef<HTMLDivElement>(null);
  // Before the bubble is first laid out and measured, and again as soon as more sizes are known
  // (learned ahead, or from the same picture elsewhere), so that a picture takes its place before it
  // arrives.
  useLayoutEffect(() => {
    const drawn = container.current;
    if (drawn === null) return;
    sizePictures(drawn);
    if (drawn.querySelector('img:not([width])') === null) return;
    return onPictureSizes(() => sizePictures(drawn));
  }, [content]);
  return (
    <div ref={container} className="prose prose-invert max-w-none text-sm break-words">
      {renderedText(textOf(content))}
    </div>
  );
});
