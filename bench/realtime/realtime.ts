// Real-time fan-out: the time for one "davrilon:event" to reach 1,000 and 5,000 connected sockets
// (median and p99 over every socket of every round, from just before the trigger is sent), and the
// server's CPU time per event (from /proc/<pid>/stat, read by the load generator's round marks just
// before each trigger and once every socket has the event). Ours is the chat service, triggered by the
// platform webhook (so it includes storing the message); beside it, under the same load generator
// (fanout.mjs): a trivial broadcast server writing one pre-encoded frame to every socket
// (trivial-broadcast.cpp, the floor), a minimal server on the official Node.js Socket.IO package
// (peer-server.mjs) and, with --baseline, the chat service of the baseline commit.
//
//   node bench/run-ts.mjs bench/realtime/realtime.ts [--clients 1000,5000] [--rounds 8] [--tools build/bench]
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { repoRoot, startListeningProgram } from '../../e2e/support/process';
import { startChatService, type ChatService } from '../../e2e/support/service';
import { baselineName, baselinePath } from '../support/baseline';
import { newOrganization, webhookUrl } from '../support/chat-data';
import { cpuMs, median, memoryOf, percentile, record } from '../support/figures';

const here = path.dirname(fileURLToPath(import.meta.url));
const benchmark = 'Real-time fan-out';

interface FanoutFigures {
  clients: number;
  received: number;
  connect_s: number;
  /** Every socket's delay for every round's event. */
  arrivals_ms: number[];
  /** The server's memory while every socket was connected. */
  serverPssMiB: number;
  /** The server's CPU time from each round's trigger to the last socket's event, averaged over rounds. */
  cpuMsPerEvent: number;
}

/** Runs the load generator against a server; samples the server's memory once all are connected. */
function fanout(serverPid: number, args: string[]): Promise<FanoutFigures> {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(here, 'fanout.mjs'), ...args, '--marks'], { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let pending = '';
    let err = '';
    let serverPssMiB = NaN;
    let roundStart = NaN;
    const roundCpu: number[] = [];
    child.stdout.on('data', (chunk: Buffer) => {
      out += chunk;
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop() ?? '';
      for (const line of lines) {
        if (line.includes('"event":"connected"')) serverPssMiB = memoryOf(serverPid, false).pssMiB;
        if (!line.includes('"event":"round"')) continue;
        if (line.includes('"phase":"start"')) roundStart = cpuMs(serverPid);
        else roundCpu.push(cpuMs(serverPid) - roundStart);
        child.stdin.write('go\n');
      }
    });
    child.stderr.on('data', (chunk: Buffer) => (err += chunk));
    child.once('error', reject);
    // 'close', not 'exit': the last line may still be in the pipe when the process has exited.
    child.once('close', (code) => {
      const last = out.trim().split('\n').pop() ?? '';
      if (code !== 0) return reject(new Error(`the load generator exited with ${code}:\n${out}\n${err}`));
      try {
        const cpuMsPerEvent = roundCpu.reduce((a, b) => a + b, 0) / roundCpu.length;
        resolve({ ...JSON.parse(last), serverPssMiB, cpuMsPerEvent });
      } catch {
        reject(new Error(`the load generator printed no figures:\n${out}\n${err}`));
      }
    });
  });
}

function option(args: string[], name: string, fallback: string): string {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
}

interface Target {
  name: string;
  pid: number;
  run(clients: number): Promise<FanoutFigures>;
  stop(): Promise<unknown>;
}

/** The chat service as a target: its own organisation, triggered by the platform webhook. */
async function chatServiceTarget(name: string, service: ChatService, rounds: string): Promise<Target> {
  const org = await newOrganization(service.url);
  const pid = service.program.child.pid!;
  return {
    name,
    pid,
    stop: () => service.stop(),
    run: (clients) =>
      fanout(pid, [
        '--url', service.url, '--clients', String(clients), '--rounds', rounds,
        '--auth', JSON.stringify({ organizationId: org.organizationId, token: org.token }),
        '--trigger-url', webhookUrl(org),
        '--trigger-body', JSON.stringify({ conversationId: 'wa-fanout', role: 'user', content: 'Olá, ainda aguardo retorno.', contactName: 'Cliente' }),
      ]),
  };
}

/** A program that prints "listening on URL" and broadcasts on POST /trigger. */
async function triggerTarget(name: string, command: string, args: string[], rounds: string): Promise<Target> {
  const program = await startListeningProgram(command, [...args, '--port', '0'], { name });
  const url = program.url.replace(/\/+$/, '');
  const pid = program.child.pid!;
  return {
    name,
    pid,
    stop: () => program.stop(),
    run: (clients) =>
      fanout(pid, ['--url', url, '--clients', String(clients), '--rounds', rounds, '--trigger-url', `${url}/trigger`]),
  };
}

export async function main(args: string[]): Promise<void> {
  const sizes = option(args, 'clients', '1000,5000').split(',').map(Number);
  const rounds = option(args, 'rounds', '8');
  const trivialBinary = path.resolve(repoRoot, option(args, 'tools', 'build/bench'), 'trivial-broadcast');
  if (!existsSync(trivialBinary)) throw new Error(`${trivialBinary} is missing: scripts/bench.sh realtime builds it`);

  const targets: Target[] = [];
  try {
    const ours = await chatServiceTarget('ours', await startChatService(), rounds);
    targets.push(ours);
    targets.push(await triggerTarget('trivial broadcast server', trivialBinary, [], rounds));
    const baselineBinary = baselinePath('build/backend/vyk-chat-service');
    if (baselineBinary) targets.push(await chatServiceTarget(baselineName, await startChatService({ binary: baselineBinary }), rounds));
    targets.push(await triggerTarget('socket.io peer', process.execPath, [path.join(here, 'peer-server.mjs')], rounds));
    const others = targets.slice(1);

    for (const clients of sizes) {
      const figures = new Map<Target, FanoutFigures>();
      for (const target of targets) {
        const f = await target.run(clients);
        if (f.received !== clients) throw new Error(`${target.name}: only ${f.received} of ${clients} sockets got the event`);
        figures.set(target, f);
      }
      const n = clients.toLocaleString('en-US');
      const row = (figure: string, unit: string, pick: (f: FanoutFigures) => number) =>
        record({
          benchmark,
          figure: `${n} sockets, ${figure}`,
          unit,
          value: pick(figures.get(ours)!),
          peers: others.map((t) => ({ name: t.name, value: pick(figures.get(t)!) })),
        });
      row('median delivery', 'ms', (f) => median(f.arrivals_ms));
      row('p99 delivery', 'ms', (f) => percentile(f.arrivals_ms, 99));
      row('server CPU per event', 'ms', (f) => f.cpuMsPerEvent);
      row('server memory (PSS)', 'MiB', (f) => f.serverPssMiB);
    }
  } finally {
    await Promise.allSettled(targets.map((t) => t.stop()));
  }
}
