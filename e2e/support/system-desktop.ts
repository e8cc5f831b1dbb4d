// What a user does in the real desktop window, for the end-to-end tests of the whole system: finding
// what the page shows, typing, logging in against a given chat service, real pointer drags on the X
// display, and screenshots kept as artifacts.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { pointer, saveWindowPicture, waitFor, type DesktopSession, type XDisplay } from '../desktop/desktop';
import { repoRoot } from './process';

/** Where the tests keep their screenshots (CI keeps the folder as an artifact). */
export const screenshotsDir = path.join(repoRoot, '.e2e-artifacts', 'screenshots');

/** Bound of the waits on what the window shows. */
export const uiTimeoutMs = 20_000;

// WebDriver key codes.
export const keys = { enter: '\uE007', control: '\uE009', release: '\uE000', backspace: '\uE003', tab: '\uE004', shift: '\uE008' };

/** The key of a W3C element reference. */
const elementKey = 'element-6066-11e4-a52e-4f735466cecf';

/** The id of a W3C element reference that a script returned, or undefined for null. */
function elementId(reference: unknown): string | undefined {
  if (reference === null || typeof reference !== 'object') return undefined;
  const [id] = Object.values(reference as Record<string, string>);
  return typeof id === 'string' ? id : undefined;
}

// In the page: an element's visible text with its runs of white space made one space, trimmed.
const shownTextScript = `const shownText = (element) => (element.innerText ?? element.textContent ?? '').replace(/\\s+/g, ' ').trim();`;

/**
 * The first element matching `selector` whose visible text is `text` (trimmed; `contains` lets it be
 * part of the text), or undefined.
 */
export async function queryByText(
  page: DesktopSession,
  selector: string,
  text: string,
  contains = false,
): Promise<string | undefined> {
  const reference = await page.execute(
    `${shownTextScript}
     const [selector, text, contains] = arguments;
     for (const element of document.querySelectorAll(selector)) {
       const shown = shownText(element);
       if (contains ? shown.includes(text) : shown === text) return element;
     }
     return null;`,
    selector,
    text,
    contains,
  );
  return elementId(reference);
}

/** Waits for an element matching `selector` (and showing `text`, when given); resolves with its id. */
export function waitForElement(
  page: DesktopSession,
  selector: string,
  text?: string,
  options: { contains?: boolean; timeoutMs?: number } = {},
): Promise<string> {
  const what = text === undefined ? selector : `${selector} showing "${text}"`;
  return waitFor(
    what,
    async () =>
      text === undefined ? (await page.findElements(selector))[0] : queryByText(page, selector, text, options.contains),
    options.timeoutMs ?? uiTimeoutMs,
  ).catch(async (error: unknown) => {
    // What the page did show instead tells a lost keystroke from a message that never came.
    const shown = await page
      .execute<string[]>(
        `${shownTextScript} return [...document.querySelectorAll(arguments[0])].map(shownText);`,
        selector,
      )
      .catch((failure: unknown) => [`(not read: ${String(failure)})`]);
    throw new Error(`${error instanceof Error ? error.message : String(error)}; ${selector} showed ${JSON.stringify(shown)}`);
  });
}

/** Waits until nothing matches `selector`. */
export function waitForNoElement(page: DesktopSession, selector: string, timeoutMs = uiTimeoutMs): Promise<true> {
  return waitFor(`no ${selector}`, async () => ((await page.findElements(selector)).length === 0 ? true : undefined), timeoutMs);
}

export async function clickElement(page: DesktopSession, selector: string, text?: string): Promise<void> {
  await page.click(await waitForElement(page, selector, text));
}

/** Replaces the text of a field the way a user does: select all, delete, type. */
export async function replaceFieldText(page: DesktopSession, selector: string, text: string): Promise<void> {
  const field = await waitForElement(page, selector);
  await page.sendKeys(field, `${keys.control}a${keys.release}${keys.backspace}`);
  await page.sendKeys(field, text);
  await waitFor(`${selector} to hold the typed text`, async () =>
    (await page.execute<string>('return arguments[0].value', { [elementKey]: field })) === text
      ? true
      : undefined,
  );
}

/** The login screen is shown. */
export function waitForLoginScreen(page: DesktopSession): Promise<string> {
  return waitForElement(page, '#login-email');
}

/** The main screen is shown (the navigation rail with its logout button). */
export function waitForMainScreen(page: DesktopSession): Promise<string> {
  return waitForElement(page, 'nav button[aria-label="Sair"]');
}

/**
 * Logs in from the login screen: e-mail, password, the backend address typed into the server field
 * ("Configurar servidor do backend"), then "Acessar Chat"; waits for the main screen.
 */
export async function logIn(page: DesktopSession, serviceUrl: string, email: string, password: string): Promise<void> {
  await page.sendKeys(await waitForLoginScreen(page), email);
  await page.sendKeys(await waitForElement(page, '#login-password'), password);
  if ((await page.findElements('form input[type="text"]')).length === 0) {
    await clickElement(page, 'form button[type="button"]', 'Configurar servidor do backend');
  }
  await replaceFieldText(page, 'form input[type="text"]', serviceUrl);
  await clickElement(page, 'form button[type="submit"]', 'Acessar Chat');
  await waitForMainScreen(page);
}

/** The labels of the navigation rail's view buttons, top to bottom (without "Sair"). */
export function railButtons(page: DesktopSession): Promise<string[]> {
  return page.execute<string[]>(
    `return [...document.querySelectorAll('nav button[aria-label]')]
       .map((button) => button.getAttribute('aria-label'))
       .filter((label) => label !== 'Sair');`,
  );
}

/** The page's visible text. */
export function pageText(page: DesktopSession): Promise<string> {
  return page.execute<string>('return document.body.innerText');
}

/** Saves a screenshot of the window as `<name>.png` in the artifacts folder; resolves with its path. */
export async function saveScreenshot(page: DesktopSession, name: string): Promise<string> {
  await mkdir(screenshotsDir, { recursive: true });
  const file = path.join(screenshotsDir, `${name}.png`);
  await writeFile(file, await page.screenshot());
  return file;
}

/** Saves a picture of an X window, read from the X server, as `<name>.png` in the artifacts folder. */
export async function saveWindowScreenshot(display: XDisplay, windowId: string, name: string): Promise<string> {
  await mkdir(screenshotsDir, { recursive: true });
  const file = path.join(screenshotsDir, `${name}.png`);
  await saveWindowPicture(display, windowId, file);
  return file;
}

/** Centre of an element in the page's coordinates (the web view fills the window). */
async function elementCentre(page: DesktopSession, element: string): Promise<{ x: number; y: number }> {
  return page.execute<{ x: number; y: number }>(
    `const box = arguments[0].getBoundingClientRect();
     return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + Math.min(box.height / 2, 40)) };`,
    { [elementKey]: element },
  );
}

/**
 * Drags one element onto another with the X server's own pointer, so the web view sees a real native
 * drag: press, a short move that starts the drag, the way to the target, and the release once the
 * target has been dragged over. Passive listeners only watch the drag events; the page's own handlers
 * do the rest.
 */
export async function dragWithPointer(
  display: XDisplay,
  page: DesktopSession,
  windowId: string,
  source: string,
  target: string,
): Promise<void> {
  await page.execute(
    `const target = arguments[0];
     const seen = (window.__e2eDrag = { started: false, overTarget: false });
     document.addEventListener('dragstart', () => (seen.started = true), { capture: true, passive: true });
     document.addEventListener('dragover', (event) => {
       if (target.contains(event.target)) seen.overTarget = true;
     }, { capture: true, passive: true });`,
    { [elementKey]: target },
  );
  const seen = (field: 'started' | 'overTarget') => async () =>
    (await page.execute<boolean>(`return window.__e2eDrag.${field}`)) ? true : undefined;
  const from = await elementCentre(page, source);
  const to = await elementCentre(page, target);
  const mouse = pointer(display, windowId);
  await mouse.moveTo(from.x, from.y);
  await mouse.down();
  try {
    // A short move past the drag threshold starts the native drag; the engine takes it up a moment later.
    await mouse.moveTo(from.x + 20, from.y, 10);
    await waitFor('the drag to start', seen('started'), 10_000);
    await mouse.moveTo(to.x, to.y, 20);
    // Nudge the pointer until the target has answered a position of the drag.
    let nudge = 0;
    await waitFor(
      'the drop target to be dragged over',
      async () => {
        nudge += 1;
        await mouse.moveTo(to.x + (nudge % 2) * 4, to.y);
        return seen('overTarget')();
      },
      10_000,
    );
  } finally {
    await mouse.up();
  }
}
