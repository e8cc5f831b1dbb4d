// Chat service under load: wrk (a second process on loopback) on GET "/chat/conversations" with 1,000
// conversations and GET "/chat/history" with 1,000 messages; requests per second, latency percentiles,
// and the service's memory idle and at its peak.
//
//   node bench/run-ts.mjs bench/service/service.ts [--seconds 10] [--connections 64] [--threads 4]
import { spawn } from 'node:child_process';
import { startChatService } from '../../e2e/support/service';
import { fillConversations, newOrganization } from '../support/chat-data';
import { memoryOf, peakRssMiB, record } from '../support/figures';

const benchmark = 'Chat service';

function option(args: string[], name: string, fallback: number): number {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
}

interface WrkFigures {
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

export async function main(args: string[]): Promise<void> {
  const seconds = option(args, 'seconds', 10);
  const connections = option(args, 'connections', 64);
  const threads = option(args, 'threads', 4);
  const service = await startChatService();
  try {
    const pid = service.program.child.pid!;
    const org = await newOrganization(service.url);
    const fillStart = performance.now();
    const thread = await fillConversations(org, 1000, 1000);
    console.log(`  filled 1,000 conversations and a 1,000-message thread in ${((performance.now() - fillStart) / 1000).toFixed(1)} s`);

    const idle = memoryOf(pid, false);
    record({ benchmark, figure: 'memory after filling, idle (PSS)', unit: 'MiB', value: idle.pssMiB });

    const targets = [
      { name: 'GET /chat/conversations (1,000 conversations)', url: `${service.url}/chat/conversations` },
      { name: 'GET /chat/history (1,000 messages)', url: `${service.url}/chat/history?conversationId=${encodeURIComponent(thread)}` },
    ];
    for (const target of targets) {
      // The body must hold what was filled, or the figures measure an error path.
      const check = await fetch(target.url, { headers: { Authorization: `Bearer ${org.token}` } });
      const items = (await check.json()) as unknown[];
      if (check.status !== 200 || items.length !== 1000) {
        throw new Error(`${target.url} answered ${check.status} with ${items.length} items`);
      }
      const figures = parseWrk(await runWrk(target.url, org.token, seconds, connections, threads));
      if (figures.non2xx > 0 || !Number.isFinite(figures.requestsPerSecond)) {
        throw new Error(`wrk on ${target.url}: ${figures.non2xx} failed answers ${figures.errors}`);
      }
      record({ benchmark, figure: `${target.name}, requests/s (${connections} connections)`, unit: 'req/s', value: figures.requestsPerSecond });
      for (const p of ['p50', 'p99']) {
        record({ benchmark, figure: `${target.name}, latency ${p}`, unit: 'ms', value: figures.latencyMs[p] });
      }
    }
    const loaded = memoryOf(pid, false);
    record({ benchmark, figure: 'memory after the load (PSS)', unit: 'MiB', value: loaded.pssMiB });
    record({ benchmark, figure: 'memory after the load (RSS)', unit: 'MiB', value: loaded.rssMiB });
    record({ benchmark, figure: 'peak resident memory (VmHWM)', unit: 'MiB', value: peakRssMiB(pid) });
  } finally {
    await service.stop();
  }
}
