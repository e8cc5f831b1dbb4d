// A message's text read as CommonMark. The renderer keeps its defaults: raw HTML is shown as the
// characters typed, and link and image addresses pass its standard address rule.
import { memo, type ReactElement } from 'react';
import Markdown from 'react-markdown';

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

export const MessageContent = memo(function MessageContent({ content }: { content: unknown }) {
  return (
    <div className="prose prose-invert max-w-none text-sm break-words">
      {renderedText(typeof content === 'string' ? content : '')}
    </div>
  );
});
