// Client load generator of the fan-out benchmark: opens N socket.io-client connections (WebSocket
// only) to a server, spread over worker threads so that the clients' own message handling does not
// stand in line on one core, then fires one trigger per round and records when "davrilon:event"
// reaches each socket. All threads read one clock (process.hrtime, monotonic, process-wide).
// Prints {"event":"connected",...} once every socket is connected, then one JSON line:
// {clients, rounds, received, connect_s, arrivals_ms} where arrivals_ms holds, for every socket and
// round, the milliseconds from just before the trigger was sent to the event's arrival.
// With --marks it also prints {"event":"round","phase":"start"} just before each trigger and
// {"event":"round","phase":"end"} once every socket has the event, and waits after each for a line on
// standard input, so that the caller can read the server's CPU time at exactly those points.
//
//   node fanout.mjs --url http://127.0.0.1:PORT --clients 1000 --trigger-url URL
//        [--auth '{"organizationId":"...","token":"..."}'] [--trigger-body '{...}'] [--rounds 5]
//        [--workers 4] [--marks]
import { createInterface } from 'node:readline';
import { isMainThread, parentPort, Worker, workerData } from 'node:worker_threads';
import { io } from 'socket.io-client';

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

if (isMainThread) {
  await coordinate();
} else {
  await runClients(workerData);
}

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

async function coordinate() {
  const url = arg('url');
  const clients = Number(arg('clients', '1000'));
  const rounds = Number(arg('rounds', '5'));
  const workerCount = Math.max(1, Math.min(Number(arg('workers', '4')), clients));
  const triggerUrl = arg('trigger-url');
  const triggerBody = arg('trigger-body', '{}');
  const auth = JSON.parse(arg('auth', '{}'));
  if (!url || !triggerUrl) throw new Error('--url and --trigger-url are required');
  const mark = markRounds(process.argv.includes('--marks'));

  const workers = [];
  const connectStart = nowMs();
  for (let w = 0; w < workerCount; w++) {
    const share = Math.floor(clients / workerCount) + (w < clients % workerCount ? 1 : 0);
    const worker = new Worker(new URL(import.meta.url), { workerData: { url, auth, share } });
    const inbox = [];
    const waiters = [];
    worker.on('message', (m) => (waiters.length > 0 ? waiters.shift()(m) : inbox.push(m)));
    worker.on('error', (e) => {
      console.error(`load generator thread failed: ${e.stack ?? e}`);
      process.exit(1);
    });
    const next = () => (inbox.length > 0 ? Promise.resolve(inbox.shift()) : new Promise((r) => waiters.push(r)));
    workers.push({ worker, share, next });
  }
  for (const w of workers) {
    const m = await w.next();
    if (m.type !== 'connected') throw new Error(m.message ?? 'a load generator thread did not connect');
  }
  const connectSeconds = (nowMs() - connectStart) / 1000;
  console.log(JSON.stringify({ event: 'connected', clients, connect_s: +connectSeconds.toFixed(2) }));
  await new Promise((r) => setTimeout(r, 500));

  const all = [];
  let received = Infinity;
  for (let r = 0; r < rounds; r++) {
    for (const w of workers) w.worker.postMessage({ type: 'arm' });
    for (const w of workers) await w.next(); // armed
    await mark('start');
    const t0 = nowMs();
    const res = await fetch(triggerUrl, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: triggerBody,
    });
    if (!res.ok) throw new Error(`trigger answered ${res.status}: ${await res.text()}`);
    await res.arrayBuffer();
    let roundReceived = 0;
    for (const w of workers) {
      const m = await w.next(); // all of its sockets got the event, or its wait ran out
      roundReceived += m.arrivals.length;
      for (const t of m.arrivals) all.push(t - t0);
    }
    await mark('end');
    received = Math.min(received, roundReceived);
    await new Promise((r2) => setTimeout(r2, 200));
  }
  for (const w of workers) w.worker.postMessage({ type: 'close' });
  await Promise.all(workers.map((w) => w.next()));

  const figures = JSON.stringify({
    clients,
    rounds,
    received,
    connect_s: +connectSeconds.toFixed(2),
    arrivals_ms: all.map((t) => +t.toFixed(3)),
  });
  // Exits once the long line is out: an exit right after a write may cut it off on a pipe.
  process.stdout.write(figures + '\n', () => process.exit(0));
}

// Prints a round mark and waits for the caller's line; does nothing without --marks.
function markRounds(enabled) {
  if (!enabled) return async () => {};
  const lines = createInterface({ input: process.stdin });
  const waiting = [];
  const ready = [];
  lines.on('line', () => (waiting.length > 0 ? waiting.shift()() : ready.push(true)));
  return (phase) => {
    console.log(JSON.stringify({ event: 'round', phase }));
    return ready.length > 0 ? Promise.resolve(ready.shift()) : new Promise((resolve) => waiting.push(resolve));
  };
}

async function runClients({ url, auth, share }) {
  const sockets = [];
  let arrivals = [];
  let armed = false;
  let finish = null;
  const onEvent = () => {
    if (!armed) return;
    arrivals.push(nowMs());
    if (arrivals.length === share && finish) finish();
  };
  try {
    // A few hundred handshakes at a time, as clients of a real deployment would not all arrive at once.
    const batch = 100;
    for (let start = 0; start < share; start += batch) {
      const count = Math.min(batch, share - start);
      await Promise.all(
        Array.from({ length: count }, () =>
          new Promise((resolve, reject) => {
            const s = io(url, { transports: ['websocket'], auth, reconnection: false, forceNew: true, timeout: 60_000 });
            s.once('connect', resolve);
            s.once('connect_error', (e) => reject(new Error(`connect_error: ${e.message}`)));
            s.on('davrilon:event', onEvent);
            sockets.push(s);
          }),
        ),
      );
    }
    parentPort.postMessage({ type: 'connected' });
  } catch (error) {
    parentPort.postMessage({ type: 'failed', message: String(error.message ?? error) });
    return;
  }
  parentPort.on('message', async (m) => {
    if (m.type === 'arm') {
      arrivals = [];
      armed = true;
      const done = new Promise((resolve) => {
        const timer = setTimeout(resolve, 30_000);
        finish = () => {
          clearTimeout(timer);
          resolve();
        };
      });
      parentPort.postMessage({ type: 'armed' });
      await done;
      armed = false;
      finish = null;
      parentPort.postMessage({ type: 'arrivals', arrivals });
    } else if (m.type === 'close') {
      for (const s of sockets) s.close();
      parentPort.postMessage({ type: 'closed' });
      parentPort.close();
    }
  });
}
