import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { holdsLink, MessageContent, picturesOf } from './MessageContent';

afterEach(cleanup);

function rendered(content: unknown): HTMLElement {
  const { container } = render(<MessageContent content={content} />);
  return container.firstElementChild as HTMLElement;
}

describe('MessageContent', () => {
  it('wraps the message in its container classes', () => {
    expect(rendered('oi').className).toBe('prose prose-invert max-w-none text-sm break-words');
  });

  it.each([
    ['a plain line', 'Olá, tudo bem?', '<p>Olá, tudo bem?</p>'],
    ['a single line break becomes a blank', 'um\ndois', '<p>um\ndois</p>'],
    ['a blank line starts a paragraph', 'um\n\ndois', '<p>um</p>\n<p>dois</p>'],
    ['emphasis, strong and code', '*a* **b** `c`', '<p><em>a</em> <strong>b</strong> <code>c</code></p>'],
    ['headings', '# T1\n\nT2\n--', '<h1>T1</h1>\n<h2>T2</h2>'],
    ['a fenced block with its language', '```js\nx = 1\n```', '<pre><code class="language-js">x = 1\n</code></pre>'],
    ['an ordered list starting at 3', '3. a\n4. b', '<ol start="3">\n<li>a</li>\n<li>b</li>\n</ol>'],
    ['a hard line break', 'a  \nb', '<p>a<br>\nb</p>'],
    ['a block quote and a rule', '> citação\n\n---', '<blockquote>\n<p>citação</p>\n</blockquote>\n<hr>'],
    ['an HTML block stays text', '<div onclick="x()">oi</div>', '&lt;div onclick="x()"&gt;oi&lt;/div&gt;'],
    ['inline HTML stays text', 'a <b>negrito</b> <script>alert(1)</script>', '<p>a &lt;b&gt;negrito&lt;/b&gt; &lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['a tag inside a code span', '`<b>`', '<p><code>&lt;b&gt;</code></p>'],
    ['a table is one paragraph', '| a | b |\n|---|---|\n| 1 | 2 |', '<p>| a | b |\n|---|---|\n| 1 | 2 |</p>'],
    ['strikethrough and bare addresses are plain text', '~~x~~ www.exemplo.com.br', '<p>~~x~~ www.exemplo.com.br</p>'],
    ['an autolink', '<https://exemplo.com.br/a>', '<p><a href="https://exemplo.com.br/a">https://exemplo.com.br/a</a></p>'],
    ['entities', '&copy; &#35;', '<p>© #</p>'],
  ])('%s', (_case, markdown, html) => {
    expect(rendered(markdown).innerHTML).toBe(html);
  });

  it.each([
    ['https://exemplo.com.br/x', 'https://exemplo.com.br/x'],
    ['HTTP://EXEMPLO.COM', 'HTTP://EXEMPLO.COM'],
    ['mailto:ana@exemplo.com.br', 'mailto:ana@exemplo.com.br'],
    ['ircs://irc.exemplo.com', 'ircs://irc.exemplo.com'],
    ['xmpp:ana@exemplo.com', 'xmpp:ana@exemplo.com'],
    ['/pedidos/1', '/pedidos/1'],
    ['//exemplo.com/a', '//exemplo.com/a'],
    ['pedidos?id=1:2', 'pedidos?id=1:2'],
    ['javascript:alert(1)', ''],
    ['JavaScript:alert(1)', ''],
    ['data:text/html,oi', ''],
    ['ftp://exemplo.com', ''],
    ['tel:+5511999990000', ''],
  ])('a link to %s keeps the address %j', (address, href) => {
    const link = rendered(`[abrir](${address} "dica")`).querySelector('a');
    expect(link).not.toBeNull();
    expect(link!.getAttribute('href')).toBe(href);
    expect(link!.getAttribute('title')).toBe('dica');
    expect(link!.getAttribute('target')).toBeNull();
    expect(link!.textContent).toBe('abrir');
  });

  it.each([
    ['https://exemplo.com.br/foto.png', 'https://exemplo.com.br/foto.png'],
    ['data:image/png;base64,AAAA', ''],
  ])('an image from %s gets the source %j', (address, src) => {
    const image = rendered(`![foto](${address})`).querySelector('img');
    expect(image!.getAttribute('src')).toBe(src);
    expect(image!.getAttribute('alt')).toBe('foto');
  });

  it.each([[''], [undefined], [null], [42]])('renders %j as an empty body', (content) => {
    expect(rendered(content).innerHTML).toBe('');
  });

  // The addresses whose sizes are learned ahead must be the ones the drawn pictures carry.
  it.each([
    ['inline and reference pictures, nested in a list', '- ![a](<https://x.example/a b.png>)\n- ![b][ref]\n\n[ref]: https://x.example/b.png', ['https://x.example/a%20b.png', 'https://x.example/b.png']],
    ['a picture whose address the rule empties', '![c](data:image/png;base64,AAAA)', ['']],
    ['a picture written as raw HTML shows none', '<img src="https://x.example/c.png">', []],
    ['no picture', 'só texto [link](https://x.example)', []],
  ])('picturesOf: %s', (_case, markdown, addresses) => {
    expect(picturesOf(markdown)).toEqual(addresses);
    const drawn = [...rendered(markdown).querySelectorAll('img')].map((img) => img.getAttribute('src'));
    expect(drawn).toEqual(addresses);
  });

  // The thread keeps drawn the nearest messages the keyboard's Tab stops at: exactly the ones drawn
  // with a link.
  it.each([
    ['an inline link in a list', '- veja o [pedido](https://x.example/p)', true],
    ['a reference link', 'veja o [pedido][p]\n\n[p]: https://x.example/p', true],
    ['an address in angle brackets', 'veja <https://x.example/p>', true],
    ['a link whose address the rule empties', '[clique](javascript:alert(1))', true],
    ['brackets that make no link', '[nota] e 2 < 3', false],
    ['a link written as raw HTML shows none', '<a href="https://x.example">x</a>', false],
    ['a picture only', '![foto](https://x.example/f.png)', false],
    ['a bare address (no autolinks)', 'https://x.example/p', false],
  ])('holdsLink: %s', (_case, markdown, expected) => {
    expect(holdsLink(markdown)).toBe(expected);
    expect(rendered(markdown).querySelector('a[href]') !== null).toBe(expected);
  });
});
