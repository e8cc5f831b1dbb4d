// The chat workspace where users meet it: inside the desktop program's WebKitGTK web view (the
// automation build, the same program with WebKit automation allowed, driven through WebKitWebDriver
// under Xvfb with the host's real bridge and token file), beside the same page in chromium (this
// checkout's dist/ from a loopback static server, with the browser tests' stand-in bridge, since that
// page runs outside the host) and, with a baseline (scripts/bench.sh --baseline REV desktop), that
// commit's program in WebKitGTK. Each page is logged in to an organisation of its own on one real chat
// service, filled alike with 2,000 conversations (bench/support/chat-data.ts).
//
// WebKit offers no DevTools protocol here: every figure is measured by the in-page code that the web
// benchmark shares (bench/support/in-page.ts), installed into each page once it runs, and driven alike
// in both engines by scripts that the page runs (WebDriver's execute async script; the protocol's
// evaluation in chromium). Figures, each the median of 15 runs (--runs N) after a warm-up:
// - the board of 2,000 painted after the list: the workspace left for the administration view and
//   shown again (the navigation rail's "Chat"), from the conversation list received to the frame that
//   shows the board with all its counts and cards;
// - a real-time event to idle with the board of 2,000 open (the event about a conversation far down
//   the list), and the part of it after both reloads were answered;
// - in the programs only (chromium's page is the web benchmark's), a steady stream of real-time events
//   (bench/support/event-stream.ts) at 2, 10 and 20 a second for 20 s (--stream-seconds N), on the
//   board of 2,000 and in the chat view with the 300-message thread open, every program getting the
//   same stream at the same time: stale lists drawn, keystroke to paint p50 and p99 (keys sent through
//   WebDriver), idle after the last event and reloads still waiting 5 s after it.
// - the opening's cost of the 1,000-message thread, in the programs only: the CPU time of the
//   program's web processes from the click to idle (under a tenth of a core for a second), for a
//   first opening (the page loaded anew: nothing of the thread known yet) and for an opening again
//   (the board, then the chat view again, which draws the thread anew), with the wall time to idle.
//   Medians of `--openings N` (5) of each.
//
//   node bench/run-ts.mjs bench/desktop/webview.ts [--runs 15] [--stream-seconds 20] [--openings 5]
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { serveDist } from '../../e2e/support/browser';
import { repoRoot } from '../../e2e/support/process';
import type { EvaluatingPage } from '../../e2e/support/renders';
import { newOrganization as signUpRequest, startChatService } from '../../e2e/support/service';
import { clickElement, logIn, waitForElement } from '../../e2e/support/system-desktop';
import { makeTestHome, startSession, startXvfb, webProcessesOf, type DesktopSession } from '../../e2e/desktop/desktop';
import { launchBareBrowser, openClient } from '../support/bare-page';
import { baselineName, baselineRoot } from '../support/baseline';
import { busyWorkspace, fillBusyWorkspace, newOrganization, postWebhook, type FilledOrganization } from '../support/chat-data';
import { eventStream, installStream, recordStream, showView, type StreamTarget } from '../support/event-stream';
import { interleaved, median, numberOption, record } from '../support/figures';
import { boardAfterList, eventToIdle, installMeasuring, leaveWorkspace, waitForBoard, type EventFigures } from '../support/in-page';

const benchmark = 'Desktop web view';
const longThreadKey = 'wa-thread';
const automationBuild = 'build/desktop/vyk-rora-zorivad-automation';
/** The password of every administrator that the sign-up helper creates. */
const adminPassword = signUpRequest().adminPassword;

/** A page of the desktop program, driven through WebDriver: `evaluate` runs in the page's own world. */
class WebViewPage implements EvaluatingPage {
  constructor(readonly session: DesktopSession) {}

  async evaluate<R, A>(fn: (arg: A) => R | Promise<R>, arg: A): Promise<R> {
    const reply = await this.session.executeAsync<{ ok: boolean; value?: R; error?: string }>(
      `const [arg, done] = arguments;
       Promise.resolve()
         .then(() => (${fn.toString()})(arg === null ? undefined : arg))
         .then(
           (value) => done({ ok: true, value: value === undefined ? null : value }),
           (error) => done({ ok: false, error: String((error && error.stack) || error) }));`,
      arg === undefined ? null : arg,
    );
    if (!reply.ok) throw new Error(`in the page: ${reply.error}`);
    return reply.value as R;
  }
}

interface Target {
  name: string;
  page: EvaluatingPage;
  org: FilledOrganization;
}

// ---------------------------------------------------------------------------------------------------
// The opening's cost: CPU time of the program's web processes

const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

/** The CPU time, in s, that the program's web processes have used so far. */
async function webProcessCpu(programPid: number): Promise<number> {
  let ticks = 0;
  for (const pid of await webProcessesOf(programPid)) {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8').catch(() => '');
    if (stat === '') continue;
    // After "pid (name) ": the state is field 3; utime and stime are fields 14 and 15.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks / clockTicks;
}

interface Opening {
  /** CPU seconds of the web processes from the action to idle. */
  cpu: number;
  /** Seconds from the action to idle. */
  seconds: number;
}

/**
 * Runs `act` and waits until the web processes idle: under a tenth of a core over a second (60 s at
 * most). Resolves with their CPU time and the wall time up to the start of that quiet second.
 */
async function cpuToIdle(programPid: number, act: () => Promise<void>): Promise<Opening> {
  const started = performance.now();
  const first = await webProcessCpu(programPid);
  await act();
  const samples = [{ at: started, cpu: first }];
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    const now = { at: performance.now(), cpu: await webProcessCpu(programPid) };
    samples.push(now);
    const back = [...samples].reverse().find((sample) => now.at - sample.at >= 1000);
    if (back !== undefined && (now.cpu - back.cpu) / ((now.at - back.at) / 1000) < 0.1) {
      return { cpu: back.cpu - first, seconds: (back.at - started) / 1000 };
    }
    if (now.at - started > 60_000) return { cpu: now.cpu - first, seconds: (now.at - started) / 1000 };
  }
}

/** One first opening of the long thread (on the page loaded anew) and one opening again. */
async function openingsOfLongThread(session: DesktopSession, org: FilledOrganization, serviceUrl: string): Promise<[Opening, Opening]> {
  const pid = await session.programPid();
  const settle = () => cpuToIdle(pid, async () => undefined);
  // The event stream's conversations came after it: a contact's message in each brings the long thread
  // back to second in the list, under the conversation that a page load selects, where the chat view
  // shows it.
  await postWebhook(org, { conversationId: longThreadKey, role: 'user', content: 'De novo no topo' });
  await postWebhook(org, { conversationId: busyWorkspace.openThreadKey, role: 'user', content: 'De novo no topo' });
  await session.refresh();
  await waitForElement(session, 'nav button, #login-password', undefined, { timeoutMs: 60_000 });
  if ((await session.findElements('#login-password')).length > 0) await logIn(session, serviceUrl, org.session.user.email, adminPassword);
  await waitForElement(session, 'button', 'Kanban');
  await clickElement(session, 'button', 'Chat (WhatsApp)');
  // The list of 2,000 comes with the chat view; a busy machine may take a while.
  await waitForElement(session, `aside [data-conversation="${longThreadKey}"]`, undefined, { timeoutMs: 60_000 });
  await settle();
  const first = await cpuToIdle(pid, () => clickElement(session, `aside [data-conversation="${longThreadKey}"]`));
  await clickElement(session, 'button', 'Kanban');
  await waitForElement(session, 'section[data-column] [data-conversation]');
  await settle();
  const again = await cpuToIdle(pid, () => clickElement(session, 'button', 'Chat (WhatsApp)'));
  return [first, again];
}

export async function main(args: string[]): Promise<void> {
  const runs = numberOption(args, 'runs', 15);
  const openingRuns = numberOption(args, 'openings', 5);
  const ours = path.join(repoRoot, automationBuild);
  if (!existsSync(ours)) throw new Error(`${ours} is missing: scripts/build.sh builds it`);
  const programs = [{ name: 'WebKitGTK (the program)', binary: ours }];
  if (baselineRoot) {
    // A commit from before the automation build has no program that WebDriver can drive.
    const baselineBinary = path.join(baselineRoot, automationBuild);
    if (existsSync(baselineBinary)) programs.push({ name: `${baselineName}, WebKitGTK`, binary: baselineBinary });
    else console.log(`  the baseline has no ${automationBuild}: only this checkout's program is measured`);
  }

  const service = await startChatService();
  // Stopped in reverse order: the programs and browser before their displays and folders.
  const running: { stop(): Promise<void> }[] = [];
  try {
    const fillStart = performance.now();
    const orgs = await Promise.all(
      [...programs, { name: 'chromium' }].map(async () => {
        const org = await newOrganization(service.url);
        await fillBusyWorkspace(org);
        return org;
      }),
    );
    const n = busyWorkspace.conversations;
    console.log(`  filled ${orgs.length} organisations of ${n.toLocaleString('en-US')} conversations in ${((performance.now() - fillStart) / 1000).toFixed(1)} s`);

    const targets: Target[] = [];
    const sessions: DesktopSession[] = [];
    for (const [i, program] of programs.entries()) {
      // A display of its own for each program: no window covers another.
      const display = await startXvfb();
      running.push(display);
      const home = await makeTestHome();
      running.push({ stop: () => home.remove() });
      const session = await startSession(display, home, { binary: program.binary });
      running.push({ stop: () => session.close() });
      await session.setScriptTimeout(120_000);
      await logIn(session, service.url, orgs[i].session.user.email, adminPassword);
      targets.push({ name: program.name, page: new WebViewPage(session), org: orgs[i] });
      sessions.push(session);
    }
    // Chromium's page as large as the program's.
    const viewport = await targets[0].page.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }), undefined);
    const site = await serveDist();
    running.push(site);
    // Chromium's window on a display of its own too, so that both engines put their frames on an X
    // screen the same way.
    const chromiumDisplay = await startXvfb();
    running.push(chromiumDisplay);
    const browser = await launchBareBrowser({ display: chromiumDisplay.name });
    running.push({ stop: () => browser.close() });
    const chromiumOrg = orgs[orgs.length - 1];
    const chromiumPage = await openClient(browser, site.url, { backendUrl: service.url, session: chromiumOrg.session, viewport });
    targets.splice(1, 0, { name: 'chromium', page: chromiumPage, org: chromiumOrg });
    for (const target of targets) {
      await installMeasuring(target.page);
      await waitForBoard(target.page, n);
    }
    console.log(`  pages of ${viewport.width}×${viewport.height}: ${targets.map((t) => t.name).join(', ')}`);

    const boardSamples = targets.map(() => [] as number[]);
    const board = await interleaved(targets, runs, async (t, run) => {
      await leaveWorkspace(t.page);
      const ms = await boardAfterList(t.page, n, { remount: true });
      if (run > 0) boardSamples[targets.indexOf(t)].push(ms);
      return ms;
    });
    // An event about a conversation far down the list, each run another one.
    const events = targets.map(() => [] as EventFigures[]);
    const event = await interleaved(targets, runs, async (t, run) => {
      const about = `wa-${String(500 + run).padStart(5, '0')}`;
      const figures = await eventToIdle(t.page, () => postWebhook(t.org, { conversationId: about, role: 'user', content: `Novidade ${Date.now()}` }));
      if (run > 0) events[targets.indexOf(t)].push(figures);
      return figures.ms;
    });
    const afterAnswers = events.map((figures) => median(figures.map((f) => f.afterAnswers)));

    const list = (values: number[]) => values.map((v) => v.toFixed(0)).join(', ');
    for (const [i, t] of targets.entries()) {
      console.log(`  ${t.name}: board ${list(boardSamples[i])} ms; event ${list(events[i].map((f) => f.ms))} ms`);
    }
    const boardOf = `board of ${n.toLocaleString('en-US')}`;
    const row = (figure: string, values: number[]) =>
      record({
        benchmark,
        figure: `${figure}, ${targets[0].name}`,
        unit: 'ms',
        value: values[0],
        peers: targets.slice(1).map((t, i) => ({ name: t.name, value: values[i + 1] })),
      });
    row(`board painted after the list, ${n.toLocaleString('en-US')} conversations, workspace shown again`, board);
    row(`real-time event to idle, ${boardOf}`, event);
    row(`real-time event to idle, ${boardOf}: from the reloads answered`, afterAnswers);

    const streamSeconds = numberOption(args, 'stream-seconds', 20);
    // A key of the keyboard input source, into the field that showView focused.
    const space = [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ' ' }, { type: 'keyUp', value: ' ' }] }];
    const streams: StreamTarget[] = targets
      .filter((t): t is Target & { page: WebViewPage } => t.page instanceof WebViewPage)
      .map((t) => ({ name: t.name, page: t.page, org: t.org, pressSpace: () => t.page.session.performActions(space) }));
    for (const t of streams) await installStream(t.page);
    for (const view of ['board', 'chat'] as const) {
      for (const rate of [2, 10, 20]) {
        for (const t of streams) await showView(t.page, view, busyWorkspace.openThreadKey);
        const figures = await eventStream(streams, view, { rate, seconds: streamSeconds });
        const where = view === 'board' ? boardOf : `chat view, ${busyWorkspace.openThread}-message thread`;
        recordStream(benchmark, `${rate} events/s for ${streamSeconds} s, ${where}`, streams, figures);
      }
    }

    // Last: it loads the programs' pages anew. The programs take turns, opening by opening.
    const openings = programs.map(() => [] as [Opening, Opening][]);
    for (let run = 0; run < openingRuns; run++) {
      for (const [i, session] of sessions.entries()) openings[i].push(await openingsOfLongThread(session, orgs[i], service.url));
    }
    const seconds = (values: number[]) => values.map((v) => v.toFixed(2)).join(', ');
    for (const [i, program] of programs.entries()) {
      const [first, again] = [0, 1].map((which) => openings[i].map((pair) => pair[which]));
      console.log(
        `  ${program.name}: thread of ${busyWorkspace.thread} opened, web process CPU ${seconds(first.map((o) => o.cpu))} s ` +
          `(to idle ${seconds(first.map((o) => o.seconds))} s); opened again ${seconds(again.map((o) => o.cpu))} s ` +
          `(to idle ${seconds(again.map((o) => o.seconds))} s)`,
      );
    }
    const thread = `${busyWorkspace.thread.toLocaleString('en-US')}-message thread`;
    const openingRow = (figure: string, unit: string, pick: (pair: [Opening, Opening]) => number) => {
      const values = openings.map((pairs) => median(pairs.map(pick)));
      record({
        benchmark,
        figure: `${figure}, ${programs[0].name}`,
        unit,
        value: values[0],
        peers: programs.slice(1).map((program, i) => ({ name: program.name, value: values[i + 1] })),
      });
    };
    openingRow(`web process CPU from the click to idle, ${thread} opened first`, 's', (pair) => pair[0].cpu);
    openingRow(`web process CPU from the click to idle, ${thread} opened again`, 's', (pair) => pair[1].cpu);
    openingRow(`time from the click to idle, ${thread} opened first`, 's', (pair) => pair[0].seconds);
    openingRow(`time from the click to idle, ${thread} opened again`, 's', (pair) => pair[1].seconds);
  } finally {
    for (const part of running.reverse()) await part.stop().catch(() => undefined);
    await service.stop();
  }
}
