// Small uploads under load: the service-wide administrator's 20 KB release uploads, each on a keep-alive
// connection, in three settings: 4 uploaders while 16 clients log in without pause (their password
// checks keep the handler pool busy), 8 uploaders alone, and one uploader beside 200 writers in one
// organisation (the AI platform's webhook, one message after another). The upload times' median and
// 99th percentile, and how many uploads finish. With a baseline (scripts/bench.sh --baseline REV service) its
// service is measured the same way in the same run: each setting in two halves, ours first and then the
// baseline's first.
//
//   node bench/run-ts.mjs bench/service/uploads.ts [--seconds 15] [--kib 20]
import http from 'node:http';
import { apiRequest, serviceBinary, startChatService, type ChatService } from '../../e2e/support/service';
import { baselineName, baselinePath } from '../support/baseline';
import { numberOption, percentile, record } from '../support/figures';

const benchmark = 'Chat service, small uploads under load';
const superadmin = { email: 'root@bench.com', name: 'Root', organization: 'Bench', password: 'raiz-segura' };

/** A multipart form with one file of `bytes` bytes, as the administration view sends a release. */
function releaseForm(bytes: number): Buffer {
  return Buffer.concat([
    Buffer.from('--b0und\r\nContent-Disposition: form-data; name="file"; filename="setup.exe"\r\n\r\n'),
    Buffer.alloc(bytes, 0x5a),
    Buffer.from('\r\n--b0und--\r\n'),
  ]);
}

/** One request on `agent`; resolves with its status once its answer is read. */
function post(agent: http.Agent, url: string, headers: Record<string, string | number>, body: Buffer): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: 'POST', agent, headers: { ...headers, 'Content-Length': body.length } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode ?? 0));
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** Runs `task` over and over in each of `loops` loops until `until`; fails on any answer but 200. */
async function loops(count: number, until: number, what: string, task: (loop: number) => Promise<number>): Promise<void> {
  await Promise.all(
    Array.from({ length: count }, async (_, loop) => {
      while (performance.now() < until) {
        const status = await task(loop);
        if (status !== 200) throw new Error(`${what} answered ${status}`);
      }
    }),
  );
}

interface Target {
  name: string;
  service: ChatService;
  token: string;
  organizationKey: string;
}

async function target(name: string, binary: string): Promise<Target> {
  const service = await startChatService({ binary, superadmin });
  const login = await apiRequest(service.url, 'POST', '/auth/login', {
    body: { email: superadmin.email, password: superadmin.password },
  });
  const org = await apiRequest(service.url, 'GET', '/organizations/my-org', { token: login.body.accessToken });
  if (login.status !== 200 || org.status !== 200) throw new Error(`${name}: login ${login.status}, organisation ${org.status}`);
  return { name, service, token: login.body.accessToken, organizationKey: org.body.organizationKey };
}

/** `uploaders` keep-alive uploaders for `seconds` beside `load`; answers every upload's time. */
async function uploadsBeside(t: Target, form: Buffer, uploaders: number, seconds: number, load: (until: number) => Promise<void>): Promise<number[]> {
  const agent = new http.Agent({ keepAlive: true, maxSockets: uploaders });
  const times: number[] = [];
  const until = performance.now() + seconds * 1000;
  const headers = { Authorization: `Bearer ${t.token}`, 'Content-Type': 'multipart/form-data; boundary=b0und' };
  try {
    await Promise.all([
      load(until),
      loops(uploaders, until, 'an upload', async () => {
        const start = performance.now();
        const status = await post(agent, `${t.service.url}/settings/upload-release`, headers, form);
        times.push(performance.now() - start);
        return status;
      }),
    ]);
  } finally {
    agent.destroy();
  }
  return times;
}

function logins(t: Target, clients: number) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
  const body = Buffer.from(JSON.stringify({ email: superadmin.email, password: superadmin.password }));
  return (until: number) =>
    loops(clients, until, 'a login', () => post(agent, `${t.service.url}/auth/login`, { 'Content-Type': 'application/json' }, body)).finally(() =>
      agent.destroy(),
    );
}

function writers(t: Target, clients: number) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
  const url = `${t.service.url}/davrilon/webhook/${encodeURIComponent(t.organizationKey)}`;
  let n = 0;
  return (until: number) =>
    loops(clients, until, 'a webhook message', (loop) =>
      post(
        agent,
        url,
        { 'Content-Type': 'application/json' },
        Buffer.from(JSON.stringify({ conversationId: `contato-${loop % 50}`, role: 'user', content: `Mensagem ${n++}` })),
      ),
    ).finally(() => agent.destroy());
}

export async function main(args: string[]): Promise<void> {
  const seconds = numberOption(args, 'seconds', 15);
  const kib = numberOption(args, 'kib', 20);
  const form = releaseForm(kib * 1024);
  const baseline = baselinePath('build/backend/vyk-chat-service');
  const targets = [await target('ours', serviceBinary)];
  try {
    if (baseline) targets.push(await target(baselineName, baseline));
    const settings = [
      { name: `${kib} KB uploads by 4 uploaders while 16 logins run`, uploaders: 4, load: (t: Target) => logins(t, 16) },
      { name: `${kib} KB uploads by 8 uploaders`, uploaders: 8, load: () => async () => {} },
      { name: `${kib} KB uploads beside 200 writers in one organisation`, uploaders: 1, load: (t: Target) => writers(t, 200) },
    ];
    for (const setting of settings) {
      // Two halves in turn, the second in the other order, so that a busy moment of the machine and the
      // files the first one left fall on both alike.
      const measured = targets.map((t) => ({ name: t.name, times: [] as number[] }));
      for (const order of [targets, [...targets].reverse()]) {
        for (const t of order) {
          const times = await uploadsBeside(t, form, setting.uploaders, seconds / 2, setting.load(t));
          measured[targets.indexOf(t)].times.push(...times);
        }
      }
      for (const m of measured) console.log(`  ${m.name}: ${setting.name}: ${m.times.length} uploads in ${seconds} s`);
      const row = (figure: string, unit: string, pick: (times: number[]) => number) =>
        record({
          benchmark,
          figure: `${setting.name}, ${figure}`,
          unit,
          value: pick(measured[0].times),
          peers: measured.slice(1).map((m) => ({ name: m.name, value: pick(m.times) })),
        });
      row(`uploads in ${seconds} s`, 'count', (times) => times.length);
      row('p50', 'ms', (times) => percentile(times, 50));
      row('p99', 'ms', (times) => percentile(times, 99));
    }
  } finally {
    await Promise.allSettled(targets.map((t) => t.service.stop()));
  }
}
