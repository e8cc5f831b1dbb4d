// The sizes of the pictures that messages show, learned as soon as a thread's history brings them (a
// plain page would load them all at once too), so that a message drawn later is laid out at its final
// height from its first drawing, while its picture is still on its way, also when the picture is
// fetched again because its server forbids keeping it. Kept by address for the whole session: going to
// the board and back forgets nothing.

export interface PictureSize {
  width: number;
  height: number;
}

// By address: the size, or null for a picture that could not be drawn (its height stays unknown, as in
// a plain page until it fails).
const sizes = new Map<string, PictureSize | null>();
const loading = new Set<string>();
const sizesKept = 5000;
const listeners = new Set<() => void>();
let announcing: ReturnType<typeof setTimeout> | null = null;
// Counts the announcements: a new value means more sizes are known.
let learned = 0;

/** The picture's size at this address, null when it failed, undefined while it is not known yet. */
export function pictureSize(address: string): PictureSize | null | undefined {
  return sizes.get(address);
}

/** Starts learning the size of every picture at these addresses that is neither known nor on its way. */
export function learnPictureSizes(addresses: Iterable<string>): void {
  for (const address of addresses) {
    if (address === '' || sizes.has(address) || loading.has(address)) continue;
    loading.add(address);
    const picture = new Image();
    picture.onload = () => settle(address, picture.naturalWidth > 0 ? { width: picture.naturalWidth, height: picture.naturalHeight } : null);
    picture.onerror = () => settle(address, null);
    picture.src = address;
  }
}

function settle(address: string, size: PictureSize | null): void {
  loading.delete(address);
  if (sizes.get(address)) return;
  if (sizes.size >= sizesKept) sizes.delete(sizes.keys().next().value as string);
  sizes.set(address, size);
  // One announcement for the pictures that arrive together.
  announcing ??= setTimeout(() => {
    announcing = null;
    learned += 1;
    for (const listener of listeners) listener();
  }, 50);
}

/** Calls `listener` after pictures' sizes became known; returns the function that stops it. */
export function onPictureSizes(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** A number that changes whenever more sizes are known (for `useSyncExternalStore` with `onPictureSizes`). */
export function pictureSizesLearned(): number {
  return learned;
}

/**
 * Gives each picture in `container` whose size is known that size as its width and height, so that it
 * takes its place (scaled to fit, at its proportions) before it arrives; a picture whose size is not
 * known yet tells it once it has arrived.
 */
export function sizePictures(container: Element): void {
  for (const picture of container.querySelectorAll('img')) {
    if (picture.hasAttribute('width')) continue;
    const address = picture.getAttribute('src') ?? '';
    const size = sizes.get(address);
    if (size) {
      picture.setAttribute('width', String(size.width));
      picture.setAttribute('height', String(size.height));
    } else if (size === undefined && address !== '') {
      const arrived = () => {
        if (picture.naturalWidth > 0) settle(address, { width: picture.naturalWidth, height: picture.naturalHeight });
      };
      if (picture.complete) arrived();
      else picture.addEventListener('load', arrived, { once: true });
    }
  }
}
