// The end of the window's web process (the engine's process behind the page), killed from outside the
// way a crash ends it: the program loads its page again in the same window, logged in and with its
// command bridge, in the program's own colours throughout, and gives up with a message in the window,
// in those colours too, once the process keeps ending. A picture of that message goes to
// .e2e-artifacts/screenshots/.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { registerOrganization, newOrganization, startChatService, type ChatService } from '../support/service';
import { logIn, saveWindowScreenshot } from '../support/system-desktop';
import {
  findWindows,
  makeTestHome,
  sendWmDelete,
  startApp,
  startSession,
  startXvfb,
  waitFor,
  webProcessesOf,
  windowColours,
  windowSize,
  type DesktopSession,
  type DirectApp,
  type TestHome,
  type XDisplay,
} from './desktop';

let display: XDisplay;
let service: ChatService;
const homes: TestHome[] = [];
const sessions: DesktopSession[] = [];
const apps: DirectApp[] = [];

beforeAll(async () => {
  [display, service] = await Promise.all([startXvfb(), startChatService()]);
});

afterEach(async () => {
  await Promise.allSettled(sessions.splice(0).map((session) => session.close()));
  await Promise.allSettled(apps.splice(0).map((app) => app.kill()));
  await Promise.allSettled(homes.splice(0).map((home) => home.remove()));
});

afterAll(async () => {
  await Promise.allSettled([display?.stop(), service?.stop()]);
});

async function newHome(): Promise<TestHome> {
  const home = await makeTestHome();
  homes.push(home);
  return home;
}

/** How many times the service has answered the page's request for the conversation list. */
function conversationListRequests(): number {
  return service.program.output().match(/GET \/chat\/conversations -> 200/g)?.length ?? 0;
}

/** Kills the program's web process as a crash would; resolves with the killed process ids. */
async function killWebProcess(programPid: number): Promise<number[]> {
  const pids = await waitFor('a web process of the program', async () => {
    const found = await webProcessesOf(programPid);
    return found.length > 0 ? found : undefined;
  });
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  return pids;
}

/** Waits for a web process of the program other than the ones killed before. */
function waitForNewWebProcess(programPid: number, killed: number[]): Promise<number> {
  return waitFor(
    'a new web process',
    async () => (await webProcessesOf(programPid)).find((pid) => !killed.includes(pid)),
    10_000,
  );
}

// The page's background and text colours, which the window shows wherever the page draws nothing.
const pageBackground = '0f172a';
const pageText = 'f1f5f9';

function nearColour(a: string, b: string): boolean {
  return [0, 2, 4].every((i) => Math.abs(parseInt(a.slice(i, i + 2), 16) - parseInt(b.slice(i, i + 2), 16)) <= 6);
}

/** Columns `step` px apart across the whole window. */
async function columnsAcross(windowId: string, step: number): Promise<number[]> {
  const { width } = await windowSize(display, windowId);
  return Array.from({ length: Math.floor((width - 1) / step) + 1 }, (_, i) => i * step);
}

/** The empty frames that the window shows for `ms` from now in a colour other than the page's background, by colour. */
async function emptyFramesNotInThePagesColour(windowId: string, ms: number): Promise<Record<string, number>> {
  const { plain } = await windowColours(display, windowId, await columnsAcross(windowId, 100), ms);
  return Object.fromEntries(Object.entries(plain).filter(([colour]) => !nearColour(colour, pageBackground)));
}

const reloadLine = /web view "main": the web process crashed; loading the page again/g;
const giveUpLine = /web view "main": the web process crashed again, 3 ends within 60 s; the page is not loaded again/;

/** A new organisation's administrator, logged in by the program on `home`; the token file keeps the login. */
async function logInOnce(home: TestHome): Promise<DesktopSession> {
  const organization = newOrganization();
  await registerOrganization(service.url, organization);
  const session = await startSession(display, home);
  sessions.push(session);
  await logIn(session, service.url, organization.adminEmail, organization.adminPassword);
  await waitFor('the conversation list to be asked for', () => (conversationListRequests() > 0 ? true : undefined));
  return session;
}

/** Kills the web process once the page has asked for the conversation list; waits for the page to ask again. */
async function endAndReload(programPid: number, killed: number[]): Promise<void> {
  const asked = conversationListRequests();
  killed.push(...(await killWebProcess(programPid)));
  await waitForNewWebProcess(programPid, killed);
  await waitFor('the page to ask for the conversation list again', () =>
    conversationListRequests() > asked ? true : undefined,
  );
}

describe('when the web process of the window ends', () => {
  it('loads the page again: a new web process, logged in, asking the service for the conversation list', async () => {
    const session = await logInOnce(await newHome());
    // The answer is 200 only for the token that the page gets from the host through its command bridge:
    // the reloaded page is the application's own, with the bridge and the invoke key.
    await endAndReload(await session.programPid(), []);
    expect(session.output().match(reloadLine)).toHaveLength(1);
  });

  it('gives up after the third end within a minute: no new process, a message in the window, which still closes', async () => {
    const home = await newHome();
    const session = await logInOnce(home);
    await session.closeWindow();
    await session.close();
    sessions.splice(sessions.indexOf(session), 1);

    // The program as users get it, logged in from its token file.
    const asked = conversationListRequests();
    const app = startApp(display, home);
    apps.push(app);
    const windowId = await app.waitForWindow();
    // From its first frames to the page's, and again while the page loads after an end, the window
    // shows no empty frame in any colour but the page's background.
    const framesBeforeThePage = emptyFramesNotInThePagesColour(windowId, 2_000);
    await waitFor('the page to ask for the conversation list', () => (conversationListRequests() > asked ? true : undefined));
    expect(await framesBeforeThePage).toEqual({});

    const killed: number[] = [];
    const framesOfTheReload = emptyFramesNotInThePagesColour(windowId, 5_000);
    await endAndReload(app.pid, killed);
    expect(await framesOfTheReload).toEqual({});
    await endAndReload(app.pid, killed);
    killed.push(...(await killWebProcess(app.pid)));
    await waitFor('the program to give up', () => (giveUpLine.test(app.output()) ? true : undefined));

    // No web process comes back while the window shows the message.
    await new Promise((resolve) => setTimeout(resolve, 3_000));
    expect(await webProcessesOf(app.pid)).toEqual([]);
    expect(app.output().match(reloadLine)).toHaveLength(2);
    expect(await findWindows(display, app.pid)).toEqual([windowId]);
    await saveWindowScreenshot(display, windowId, 'web-view-stopped');

    // The message is light text on the page's background, in lines of a readable length.
    const columns = await columnsAcross(windowId, 4);
    const message = await windowColours(display, windowId, columns, 0);
    const [mostPixels] = Object.entries(message.colours).sort(([, a], [, b]) => b - a)[0];
    expect(nearColour(mostPixels, pageBackground), mostPixels).toBe(true);
    expect(Object.keys(message.colours).some((colour) => nearColour(colour, pageText)), JSON.stringify(message.colours)).toBe(true);
    const lineWidth = Math.max(...message.inked) - Math.min(...message.inked);
    expect(lineWidth).toBeGreaterThan(0);
    expect(lineWidth).toBeLessThan(columns[columns.length - 1] / 2);

    await sendWmDelete(display, windowId);
    expect(await app.exited).toBe(0);
  });
});
