// Chat service under load: wrk (a second process on loopback) on GET "/chat/conversations" with 1,000
// conversations and GET "/chat/history" with 1,000 messages; requests per second, latency percentiles,
// the server's CPU time per request (from /proc/<pid>/stat), and the service's memory idle and after the
// load. Beside ours, in the same run and on copies of the same filled store: the Express +
// better-sqlite3 peer (peer/server.mjs, same SQL, byte-identical bodies) and, with --baseline, the
// service of the baseline commit. Every body is compared with ours before anything is timed.
//
//   node bench/run-ts.mjs bench/service/service.ts [--seconds 10] [--connections 64] [--threads 4]
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startListeningProgram } from '../../e2e/support/process';
import { startChatService } from '../../e2e/support/service';
import { baselineName, baselinePath } from '../support/baseline';
import { fillConversations, newOrganization } from '../support/chat-data';
import { cpuMs, memoryOf, peakRssMiB, record } from '../support/figures';

const here = path.dirname(fileURLToPath(import.meta.url));

const benchmark = 'Chat service';

function option(args: string[], name: string, fallback: number): number {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
}

interface WrkFigures {
  requests: number;
  requestsPerSecond: number;
  latencyMs: Record<string, number>;
  non2xx: number;
  errors: string;
}

function toMs(text: string): number {
  const m = /^([\d.]+)(us|ms|s|m)$/.exec(text.trim());
  if (!m) return NaN;
  const scale = { us: 0.001, ms: 1, s: 1000, m: 60_000 }[m[2] as 'us' | 'ms' | 's' | 'm'];
  return Number(m[1]) * scale;
}

/** Parses wrk's report (run with --latency). */
export function parseWrk(output: string): WrkFigures {
  const latencyMs: Record<string, number> = {};
  for (const m of output.matchAll(/^\s+(50|75|90|99)%\s+(\S+)\s*$/gm)) latencyMs[`p${m[1]}`] = toMs(m[2]);
  return {
    requests: Number(/^\s*(\d+) requests in/m.exec(output)?.[1] ?? NaN),
    requestsPerSecond: Number(/^Requests\/sec:\s+([\d.]+)/m.exec(output)?.[1] ?? NaN),
    latencyMs,
    non2xx: Number(/Non-2xx or 3xx responses:\s+(\d+)/.exec(output)?.[1] ?? 0),
    errors: /Socket errors:.*$/m.exec(output)?.[0] ?? '',
  };
}

function runWrk(url: string, token: string, seconds: number, connections: number, threads: number): Promise<string> {
  return new Promise((resolve, reject) => {
    const args = [`-t${threads}`, `-c${connections}`, `-d${seconds}s`, '--latency', '-H', `Authorization: Bearer ${token}`, url];
    const child = spawn('wrk', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (c: Buffer) => (out += c));
    child.stderr.on('data', (c: Buffer) => (out += c));
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`wrk exited with ${code}:\n${out}`))));
  });
}

/** A server under test: ours, the baseline's service or the peer, each on its own copy of the store. */
interface Server {
  name: string;
  url: string;
  pid: number;
  stop(): Promise<unknown>;
}

/** A copy of a service's data folder (store and server key), taken while nothing writes to the store. */
async function copyDataDir(from: string): Promise<string> {
  const to = await mkdtemp(path.join(os.tmpdir(), 'vyk-bench-store-'));
  for (const name of ['chat-service.db', 'chat-service.db-wal', 'server.key']) {
    if (existsSync(path.join(from, name))) copyFileSync(path.join(from, name), path.join(to, name));
  }
  return to;
}

async function startPeer(dataDir: string): Promise<Server> {
  if (!existsSync(path.join(here, 'peer/node_modules/better-sqlite3'))) {
    throw new Error('the peer is not installed: scripts/bench.sh service installs it (npm ci in bench/service/peer)');
  }
  const program = await startListeningProgram(
    process.execPath,
    [path.join(here, 'peer/server.mjs'), '--db', path.join(dataDir, 'chat-service.db'), '--port', '0'],
    { name: 'Express peer' },
  );
  return {
    name: 'Express + better-sqlite3',
    url: program.url.replace(/\/+$/, ''),
    pid: program.child.pid!,
    stop: () => program.stop(),
  };
}

async function body(url: string, token: string): Promise<{ status: number; bytes: Buffer }> {
  const reply = await fetch(url, { headers: { Authorization: `Bearer ${token}` } });
  return { status: reply.status, bytes: Buffer.from(await reply.arrayBuffer()) };
}

interface Measured {
  wrk: WrkFigures;
  cpuMsPerRequest: number;
}

async function measure(server: Server, pathAndQuery: string, token: string, seconds: number, connections: number, threads: number): Promise<Measured> {
  const url = server.url + pathAndQuery;
  const cpuBefore = cpuMs(server.pid);
  const wrk = parseWrk(await runWrk(url, token, seconds, connections, threads));
  const cpuAfter = cpuMs(server.pid);
  if (wrk.non2xx > 0 || !Number.isFinite(wrk.requestsPerSecond) || !(wrk.requests > 0)) {
    throw new Error(`wrk on ${url} (${server.name}): ${wrk.non2xx} failed answers ${wrk.errors}`);
  }
  return { wrk, cpuMsPerRequest: (cpuAfter - cpuBefore) / wrk.requests };
}

export async function main(args: string[]): Promise<void> {
  const seconds = option(args, 'seconds', 10);
  const connections = option(args, 'connections', 64);
  const threads = option(args, 'threads', 4);
  const baselineBinary = baselinePath('build/backend/vyk-chat-service');
  // One store for all, filled through the oldest program among them (the baseline's, when there is
  // one): a newer service brings an older store's schema up to date, not the other way round.
  const seed = await startChatService(baselineBinary ? { binary: baselineBinary } : {});
  const servers: Server[] = [];
  const copies: string[] = [];
  try {
    const org = await newOrganization(seed.url);
    const fillStart = performance.now();
    const thread = await fillConversations(org, 1000, 1000);
    console.log(`  filled 1,000 conversations and a 1,000-message thread in ${((performance.now() - fillStart) / 1000).toFixed(1)} s`);
    // Stopped, the filling service has written its log into the store file: the copies are whole.
    await seed.program.stop();
    const copy = async () => {
      const dir = await copyDataDir(seed.dataDir);
      copies.push(dir);
      return dir;
    };
    const service = await startChatService({ dataDir: await copy() });
    const pid = service.program.child.pid!;
    const ours: Server = { name: 'ours', url: service.url, pid, stop: () => service.stop() };
    servers.push(ours);
    if (baselineBinary) {
      const baseline = await startChatService({ binary: baselineBinary, dataDir: await copy() });
      servers.push({ name: baselineName, url: baseline.url, pid: baseline.program.child.pid!, stop: () => baseline.stop() });
    }
    servers.push(await startPeer(await copy()));
    const others = servers.slice(1);

    const targets = [
      { name: 'GET /chat/conversations (1,000)', path: '/chat/conversations' },
      { name: 'GET /chat/history (1,000 Markdown messages)', path: `/chat/history?conversationId=${encodeURIComponent(thread)}` },
    ];
    for (const target of targets) {
      // The body must hold what was filled, or the figures measure an error path; the others must
      // answer byte for byte the same, or they measure another piece of work.
      const mine = await body(ours.url + target.path, org.token);
      const items = JSON.parse(mine.bytes.toString('utf8')) as unknown[];
      if (mine.status !== 200 || items.length !== 1000) {
        throw new Error(`${target.path} answered ${mine.status} with ${items.length} items`);
      }
      for (const other of others) {
        const theirs = await body(other.url + target.path, org.token);
        if (theirs.status !== 200 || !theirs.bytes.equals(mine.bytes)) {
          const at = [...theirs.bytes].findIndex((b, i) => b !== mine.bytes[i]);
          throw new Error(`${other.name} answered ${target.path} with ${theirs.status} and another body (first difference at byte ${at})`);
        }
      }
      console.log(`  ${target.path}: ${mine.bytes.length.toLocaleString('en-US')} bytes, the same from ${others.map((o) => o.name).join(' and ')}`);

      if (target === targets[0]) {
        record({
          benchmark,
          figure: 'memory idle on the filled store, after a first answer (PSS)',
          unit: 'MiB',
          value: memoryOf(pid, false).pssMiB,
          peers: others.map((o) => ({ name: o.name, value: memoryOf(o.pid, false).pssMiB })),
        });
      }
      const mineMeasured = await measure(ours, target.path, org.token, seconds, connections, threads);
      const theirs: { name: string; m: Measured }[] = [];
      for (const other of others) theirs.push({ name: other.name, m: await measure(other, target.path, org.token, seconds, connections, threads) });
      const peers = (pick: (m: Measured) => number) => theirs.map((t) => ({ name: t.name, value: pick(t.m) }));
      const row = (figure: string, unit: string, pick: (m: Measured) => number) =>
        record({ benchmark, figure: `${target.name}, ${figure}`, unit, value: pick(mineMeasured), peers: peers(pick) });
      row(`requests/s (${connections} connections)`, 'req/s', (m) => m.wrk.requestsPerSecond);
      row('latency p50', 'ms', (m) => m.wrk.latencyMs.p50);
      row('latency p99', 'ms', (m) => m.wrk.latencyMs.p99);
      row('CPU per request', 'ms', (m) => m.cpuMsPerRequest);
    }
    const loaded = memoryOf(pid, false);
    const othersLoaded = others.map((o) => ({ name: o.name, memory: memoryOf(o.pid, false) }));
    record({
      benchmark,
      figure: 'memory after the load (PSS)',
      unit: 'MiB',
      value: loaded.pssMiB,
      peers: othersLoaded.map((o) => ({ name: o.name, value: o.memory.pssMiB })),
    });
    record({
      benchmark,
      figure: 'memory after the load (RSS)',
      unit: 'MiB',
      value: loaded.rssMiB,
      peers: othersLoaded.map((o) => ({ name: o.name, value: o.memory.rssMiB })),
    });
    record({ benchmark, figure: 'peak resident memory (VmHWM)', unit: 'MiB', value: peakRssMiB(pid) });
  } finally {
    await Promise.allSettled([seed.stop(), ...servers.map((o) => o.stop())]);
    await Promise.allSettled(copies.map((dir) => rm(dir, { recursive: true, force: true })));
  }
}
