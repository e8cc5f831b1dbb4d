// Desktop start-up: time from process start to the login screen painted, and the memory of the
// program with all its processes (PSS from /proc/<pid>/smaps_rollup over the process tree), over
// several runs under Xvfb, for our executable (which serves its embedded page itself) beside
// (a) minimal-webview, a bare WebKitGTK window showing the same build of the page, the engine's floor,
// and (b) Debian's chromium showing it as an app window. The peers load dist/ from a loopback server.
//
// One signal for all three: paint-probe reads the screen every few milliseconds and stops the clock at
// the first frame holding the login button's colour (#2563eb, Tailwind blue-600; nothing else on the
// start-up path has it) over a strip across the button's left part: each window is 1,200 pixels wide
// at the screen's top left corner, and the button, 448 pixels wide, is centred in it.
//
//   node bench/run-ts.mjs bench/desktop/startup.ts --tools build/bench [--runs 5]
//        [--executable build/desktop/vyk-rora-zorivad]
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { serveDist } from '../../e2e/support/browser';
import { repoRoot } from '../../e2e/support/process';
import { median, memoryOf, processTree, record } from '../support/figures';

const benchmark = 'Desktop start-up';
const loginButtonColour = '2563eb';
const width = 1200;
const height = 800;
const screen = { width: 1280, height: 1024 };
// A strip 32 pixels wide from top to bottom, 24 pixels inside the button's left edge, away from its
// centred label; painted, the button covers 42 of its rows.
const strip = { x: width / 2 - 224 + 24, y: 0, width: 32, height: screen.height };
const minPixels = 32 * 20;

function option(args: string[], name: string, fallback: string): string {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
}

/** Xvfb on the first free display (it picks the number itself and writes it to a pipe). */
async function startXvfb(): Promise<{ display: string; child: ChildProcess }> {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen.width}x${screen.height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  child.stderr!.on('data', (c: Buffer) => (errors += c));
  const display = await new Promise<string>((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${errors}`)), 20_000);
    (child.stdio[3] as NodeJS.ReadableStream).on('data', (c: Buffer) => {
      text += c;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${errors}`)));
  });
  return { display, child };
}

interface Contender {
  name: string;
  command: string[];
  profile: string;
}

interface Sample {
  paintedMs: number;
  pssMiB: number;
  processes: number;
}

/** One start of a program under the probe: painted time, then its memory a second later, then stop. */
function startOnce(probe: string, display: string, contender: Contender): Promise<Sample> {
  return new Promise((resolve, reject) => {
    const env = {
      ...process.env,
      DISPLAY: display,
      // No accessibility bus on this display: without this, GTK programs wait for one.
      NO_AT_BRIDGE: '1',
      HOME: contender.profile,
      XDG_CONFIG_HOME: path.join(contender.profile, 'config'),
      XDG_DATA_HOME: path.join(contender.profile, 'data'),
      XDG_CACHE_HOME: path.join(contender.profile, 'cache'),
    };
    const region = [strip.x, strip.y, strip.width, strip.height].map(String);
    const child = spawn(probe, [loginButtonColour, String(minPixels), '60', ...region, '--', ...contender.command], {
      env,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    let tree: number[] = [];
    let sample: Sample | undefined;
    child.stderr.on('data', (c: Buffer) => (err += c));
    child.stdout.on('data', (c: Buffer) => {
      out += c;
      if (!out.includes('\n') || sample || tree.length > 0) return;
      const line = JSON.parse(out.split('\n')[0]);
      if (line.error) return; // the probe exits; reported below
      setTimeout(() => {
        tree = processTree(line.pid);
        const memory = memoryOf(line.pid);
        sample = { paintedMs: line.painted_ms, pssMiB: memory.pssMiB, processes: memory.processes };
        child.stdin.end('stop\n');
      }, 1000);
    });
    child.once('error', reject);
    child.once('exit', () => {
      // Whatever left the program's process group goes too.
      for (const pid of tree) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }
      if (sample) resolve(sample);
      else reject(new Error(`${contender.name}: ${out.trim()}\n${err.split('\n').slice(-15).join('\n')}`));
    });
  });
}

export async function main(args: string[]): Promise<void> {
  const tools = path.resolve(option(args, 'tools', path.join(repoRoot, 'build/bench')));
  const runs = Number(option(args, 'runs', '5'));
  const executable = path.resolve(option(args, 'executable', path.join(repoRoot, 'build/desktop/vyk-rora-zorivad')));
  const probe = path.join(tools, 'paint-probe');
  const minimal = path.join(tools, 'minimal-webview');
  for (const tool of [probe, minimal]) {
    if (!existsSync(tool)) throw new Error(`${tool} is missing: scripts/bench.sh builds it`);
  }

  const xvfb = await startXvfb();
  const site = await serveDist();
  const profiles = await mkdtemp(path.join(os.tmpdir(), 'vyk-bench-startup-'));
  try {
    const contenders: Contender[] = [];
    if (existsSync(executable)) {
      contenders.push({ name: 'ours', command: [executable], profile: path.join(profiles, 'ours') });
    } else {
      console.log(`  ${executable} is missing: only the peers are measured`);
    }
    contenders.push({ name: 'minimal WebKitGTK', command: [minimal, site.url + '/'], profile: path.join(profiles, 'webkit') });
    const chromiumProfile = path.join(profiles, 'chromium');
    contenders.push({
      name: 'chromium --app',
      profile: chromiumProfile,
      command: [
        '/usr/bin/chromium', `--app=${site.url}/`, `--window-size=${width},${height}`, '--window-position=0,0',
        '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-default-browser-check',
        '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1', `--user-data-dir=${path.join(chromiumProfile, 'user-data')}`,
      ],
    });

    // Every program keeps its profile across its runs, like a user's second and later starts; the
    // first run of each creates it and is not counted. Runs take turns so that a busy moment of the
    // machine falls on all of them alike.
    const samples = new Map<string, Sample[]>(contenders.map((c) => [c.name, []]));
    for (let run = 0; run <= runs; run++) {
      for (const contender of contenders) {
        const sample = await startOnce(probe, xvfb.display, contender);
        if (run > 0) samples.get(contender.name)!.push(sample);
      }
    }
    const medianOf = (name: string, pick: (s: Sample) => number) => median(samples.get(name)!.map(pick));
    const [first, ...rest] = contenders;
    for (const [figure, unit, pick] of [
      [`process start to login screen painted (median of ${runs})`, 'ms', (s: Sample) => s.paintedMs],
      ['memory at the login screen, all processes (PSS, median)', 'MiB', (s: Sample) => s.pssMiB],
    ] as const) {
      record({
        benchmark,
        figure: first.name === 'ours' ? figure : `${figure}, ${first.name}`,
        unit,
        value: medianOf(first.name, pick),
        peers: rest.map((c) => ({ name: c.name, value: medianOf(c.name, pick) })),
      });
    }
    for (const c of contenders) {
      console.log(`  ${c.name}: ${samples.get(c.name)!.map((s) => `${s.paintedMs.toFixed(0)} ms/${s.pssMiB.toFixed(0)} MiB/${s.processes} processes`).join(', ')}`);
    }
  } finally {
    await site.stop();
    xvfb.child.kill('SIGTERM');
    await rm(profiles, { recursive: true, force: true });
  }
}
