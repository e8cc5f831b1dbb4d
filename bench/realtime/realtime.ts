// Real-time fan-out: the time for one "davrilon:event" to reach 1,000 and 5,000 connected sockets
// (median and p99 over every socket of every round), from the chat service (the event a webhook
// emits to the organisation's sockets) beside a minimal server on the official Node.js Socket.IO
// package (peer-server.mjs), both measured with the same load generator (fanout.mjs).
//
//   node bench/run-ts.mjs bench/realtime/realtime.ts [--clients 1000,5000] [--rounds 5]
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startListeningProgram } from '../../e2e/support/process';
import { startChatService } from '../../e2e/support/service';
import { newOrganization, webhookUrl } from '../support/chat-data';
import { median, memoryOf, percentile, record } from '../support/figures';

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
}

/** Runs the load generator against a server; samples the server's memory once all are connected. */
function fanout(serverPid: number, args: string[]): Promise<FanoutFigures> {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(here, 'fanout.mjs'), ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    let serverPssMiB = NaN;
    child.stdout.on('data', (chunk: Buffer) => {
      out += chunk;
      if (Number.isNaN(serverPssMiB) && out.includes('"event":"connected"')) serverPssMiB = memoryOf(serverPid, false).pssMiB;
    });
    child.stderr.on('data', (chunk: Buffer) => (err += chunk));
    child.once('error', reject);
    child.once('exit', (code) => {
      const last = out.trim().split('\n').pop() ?? '';
      if (code !== 0) return reject(new Error(`the load generator exited with ${code}:\n${out}\n${err}`));
      try {
        resolve({ ...JSON.parse(last), serverPssMiB });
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

export async function main(args: string[]): Promise<void> {
  const sizes = option(args, 'clients', '1000,5000').split(',').map(Number);
  const rounds = option(args, 'rounds', '5');

  const service = await startChatService();
  const peer = await startListeningProgram(process.execPath, [path.join(here, 'peer-server.mjs'), '--port', '0'], {
    name: 'socket.io peer',
  });
  try {
    const org = await newOrganization(service.url);
    const ours = (clients: number) =>
      fanout(service.program.child.pid!, [
        '--url', service.url, '--clients', String(clients), '--rounds', rounds,
        '--auth', JSON.stringify({ organizationId: org.organizationId, token: org.token }),
        '--trigger-url', webhookUrl(org),
        '--trigger-body', JSON.stringify({ conversationId: 'wa-fanout', role: 'user', content: 'Olá, ainda aguardo retorno.', contactName: 'Cliente' }),
      ]);
    const theirs = (clients: number) =>
      fanout(peer.child.pid!, [
        '--url', peer.url, '--clients', String(clients), '--rounds', rounds,
        '--trigger-url', `${peer.url.replace(/\/+$/, '')}/trigger`,
      ]);

    for (const clients of sizes) {
      const a = await ours(clients);
      const b = await theirs(clients);
      for (const f of [a, b]) {
        if (f.received !== clients) throw new Error(`only ${f.received} of ${clients} sockets got the event`);
      }
      const n = clients.toLocaleString('en-US');
      const peers = (value: number) => [{ name: 'socket.io peer', value }];
      record({ benchmark, figure: `${n} sockets, median delivery`, unit: 'ms', value: median(a.arrivals_ms), peers: peers(median(b.arrivals_ms)) });
      record({ benchmark, figure: `${n} sockets, p99 delivery`, unit: 'ms', value: percentile(a.arrivals_ms, 99), peers: peers(percentile(b.arrivals_ms, 99)) });
      record({ benchmark, figure: `${n} sockets, server memory (PSS)`, unit: 'MiB', value: a.serverPssMiB, peers: peers(b.serverPssMiB) });
    }
  } finally {
    await Promise.allSettled([service.stop(), peer.stop()]);
  }
}
