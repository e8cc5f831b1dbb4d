// A message's text read as CommonMark. The renderer keeps its defaults: raw HTML is shown as the
// characters typed, and link and image addresses pass its standard address rule.
import Markdown from 'react-markdown';

export function MessageContent({ content }: { content: unknown }) {
  return (
    <div className="prose prose-invert max-w-none text-sm break-words">
      <Markdown>{typeof content === 'string' ? content : ''}</Markdown>
    </div>
  );
}
