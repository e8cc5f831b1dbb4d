// Module tests only: jsdom lays nothing out, so every element measures 0 by 0 and a windowed list
// would find no room for a single row. This gives the scrolling areas of the chat screens the size of
// a window (rows still measure 0, so a short list fits whole); the returned function takes it back.
const scrollAreaClass = 'overflow-y-auto';

export function layOutScrollAreas(size = { width: 1200, height: 800 }): () => void {
  const saved = {
    clientWidth: Object.getOwnPropertyDescriptor(Element.prototype, 'clientWidth'),
    clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight'),
  };
  Object.defineProperty(Element.prototype, 'clientWidth', {
    configurable: true,
    get(this: Element) {
      return this.classList.contains(scrollAreaClass) ? size.width : 0;
    },
  });
  Object.defineProperty(Element.prototype, 'clientHeight', {
    configurable: true,
    get(this: Element) {
      return this.classList.contains(scrollAreaClass) ? size.height : 0;
    },
  });
  return () => {
    for (const [name, descriptor] of Object.entries(saved)) {
      if (descriptor) Object.defineProperty(Element.prototype, name, descriptor);
    }
  };
}
