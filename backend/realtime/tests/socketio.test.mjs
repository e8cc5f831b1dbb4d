// The real-time module (through its example server) against the real socket.io-client, WebSocket
// transport only, plus a raw WebSocket client for frames that no well-behaved client sends.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { io } from 'socket.io-client';
import WebSocket from 'ws';
import { connected, startListening, withTimeout } from './support.mjs';

const binary = process.env.REALTIME_EXAMPLE_SERVER;
assert.ok(binary, 'REALTIME_EXAMPLE_SERVER names the example server binary');
const TOKEN = 'example-token';
const running = new Set();
const clients = new Set();

after(async () => {
  for (const client of clients) client.close();
  await Promise.all([...running].map((server) => server.stop()));
});

async function startServer(args = []) {
  const started = await startListening(binary, args.includes('--port') ? args : ['--port', '0', ...args], {
    name: 'the example server',
  });
  const server = {
    port: started.port,
    url: started.url,
    wsUrl: `ws://127.0.0.1:${started.port}/socket.io/?EIO=4&transport=websocket`,
    async stop() {
      if (!running.has(server)) return;
      running.delete(server);
      return started.stop();
    },
  };
  running.add(server);
  return server;
}

function client(url, auth = { token: TOKEN, organizationId: 'org-a' }, options = {}) {
  const socket = io(url, { transports: ['websocket'], auth, forceNew: true, ...options });
  clients.add(socket);
  return socket;
}

function next(socket, event, ms = 10000) {
  return withTimeout(new Promise((resolve) => socket.once(event, (...args) => resolve(args))), ms, event);
}

// A raw client that joined the default namespace.
async function rawSession(server) {
  const ws = new WebSocket(server.wsUrl);
  const frames = [];
  const waiters = [];
  ws.on('message', (data) => {
    frames.push(data.toString());
    waiters.splice(0).forEach((wake) => wake());
  });
  const frame = async (predicate) => {
    for (;;) {
      const found = frames.find(predicate);
      if (found !== undefined) return found;
      await withTimeout(new Promise((resolve) => waiters.push(resolve)), 5000, 'a frame');
    }
  };
  const closed = once(ws, 'close');
  await once(ws, 'open');
  const open = JSON.parse((await frame((f) => f.startsWith('0'))).slice(1));
  ws.send(`40${JSON.stringify({ token: TOKEN })}`);
  await frame((f) => f.startsWith('40{"sid"'));
  return { ws, open, frames, frame, closed };
}

test('connects with auth, echoes with and without ack, and refuses bad auth with its message', async () => {
  const server = await startServer();
  for (const nsp of ['/', '/custom']) {
    const socket = await connected(client(server.url + nsp));
    assert.deepEqual(await socket.timeout(5000).emitWithAck('message', 'olá', { n: 1 }), 'olá');
    const reply = next(socket, 'message');
    socket.emit('message', { text: 'sem ack' }, [1, 2]);
    assert.deepEqual(await reply, [{ text: 'sem ack' }, [1, 2]]);
    socket.close();
  }

  for (const [url, auth, message] of [
    [server.url, { token: 'wrong', organizationId: 'org-a' }, 'invalid token'],
    [server.url + '/custom', {}, 'invalid token'],
    [server.url + '/unknown', { token: TOKEN }, 'Invalid namespace'],
  ]) {
    const socket = client(url, auth);
    const error = await withTimeout(new Promise((resolve) => socket.once('connect_error', resolve)), 10000, 'connect_error');
    assert.equal(error.message, message);
    assert.equal(socket.connected, false);
    socket.close();
  }
});

test('the long-polling transport and other protocol versions are refused with an Engine.IO error', async () => {
  const server = await startServer();
  for (const [query, code, message] of [
    ['EIO=4&transport=polling', 0, 'Transport unknown'],
    ['EIO=4', 0, 'Transport unknown'],
    ['EIO=3&transport=websocket', 5, 'Unsupported protocol version'],
    ['EIO=4&transport=websocket&sid=abc', 1, 'Session ID unknown'],
    ['EIO=4&transport=websocket', 3, 'Bad request'], // a plain GET, no upgrade
  ]) {
    const response = await fetch(`${server.url}/socket.io/?${query}`);
    assert.equal(response.status, 400, query);
    assert.deepEqual(await response.json(), { code, message }, query);
  }
});

test('events sent to a room or to sockets matching a predicate reach that organisation alone', async () => {
  const server = await startServer();
  const a1 = await connected(client(server.url, { token: TOKEN, organizationId: 'org-a' }));
  const a2 = await connected(client(server.url, { token: TOKEN, organizationId: 'org-a' }));
  const b = await connected(client(server.url, { token: TOKEN, organizationId: 'org-b' }));
  const other = await connected(client(server.url + '/custom', { token: TOKEN, organizationId: 'org-a' }));
  const heardByB = [];
  const heardByOther = [];
  b.on('broadcast', (payload) => heardByB.push(payload));
  other.on('broadcast', (payload) => heardByOther.push(payload));

  for (const via of ['room', 'predicate']) {
    const atA1 = next(a1, 'broadcast');
    const atA2 = next(a2, 'broadcast');
    a1.emit('broadcast', { organizationId: 'org-a', payload: { via }, via });
    assert.deepEqual(await atA1, [{ via }]);
    assert.deepEqual(await atA2, [{ via }]);
  }
  // The worker sends in order: had B been sent A's events, they would arrive before its own.
  const atB = next(b, 'broadcast');
  a1.emit('broadcast', { organizationId: 'org-b', payload: 'for b', via: 'predicate' });
  assert.deepEqual(await atB, ['for b']);
  assert.deepEqual(heardByB, ['for b']);
  assert.deepEqual(heardByOther, []);
});

test('server pings keep an idle connection open past several intervals; a silent peer is dropped', async () => {
  const server = await startServer(['--ping-interval', '150', '--ping-timeout', '300']);
  const socket = await connected(client(server.url));
  const disconnects = [];
  socket.on('disconnect', (reason) => disconnects.push(reason));
  let pings = 0;
  socket.io.engine.on('ping', () => pings++);
  await withTimeout(
    new Promise((resolve) => {
      const check = setInterval(() => pings >= 8 && (clearInterval(check), resolve()), 20);
    }),
    10000,
    'eight pings',
  );
  assert.deepEqual(disconnects, []);
  assert.equal(await socket.timeout(5000).emitWithAck('message', 'still here'), 'still here');

  // A peer that never answers the pings is closed after the interval plus the timeout.
  const raw = await rawSession(server);
  assert.equal(raw.open.pingInterval, 150);
  assert.equal(raw.open.pingTimeout, 300);
  assert.deepEqual(raw.open.upgrades, []);
  await withTimeout(raw.closed, 5000, 'the silent session to be closed');
  assert.ok(raw.frames.includes('2'), 'the server pinged');
  assert.deepEqual(disconnects, []);
});

test('after a server restart the client reconnects on its own and sends its auth again', async () => {
  const first = await startServer();
  const port = String(first.port);
  const socket = await connected(client(first.url, { token: TOKEN, organizationId: 'org-a' }));
  const firstId = socket.id;
  const lost = next(socket, 'disconnect');
  assert.equal(await first.stop(), 0);
  const [reason] = await lost;
  assert.equal(reason, 'transport close'); // no Socket.IO disconnect packet: the client retries

  const second = await startServer(['--port', port]);
  assert.equal(second.port, first.port);
  await next(socket, 'connect', 20000);
  assert.notEqual(socket.id, firstId);
  assert.equal(await socket.timeout(5000).emitWithAck('message', 'de volta'), 'de volta');
});

test('malformed or oversized frames close only the session that sent them', async () => {
  const server = await startServer(['--max-payload', '2000']);
  const bystander = await connected(client(server.url));
  const bystanderDisconnects = [];
  bystander.on('disconnect', (reason) => bystanderDisconnects.push(reason));

  // 1008: closed by the module as malformed; 1009: refused by the WebSocket layer as too large.
  for (const [name, send, code] of [
    ['unknown engine type', (ws) => ws.send('9'), 1008],
    ['empty frame', (ws) => ws.send(''), 1008],
    ['client ping', (ws) => ws.send('2'), 1008],
    ['invalid JSON', (ws) => ws.send('42["message",'), 1008],
    ['event without a name', (ws) => ws.send('42[1,2]'), 1008],
    ['event payload not an array', (ws) => ws.send('42{"a":1}'), 1008],
    ['unknown packet type', (ws) => ws.send('49'), 1008],
    ['binary event', (ws) => ws.send('451-["message",{"_placeholder":true,"num":0}]'), 1008],
    ['binary frame', (ws) => ws.send(Buffer.from([1, 2, 3])), 1008],
    ['oversized frame', (ws) => ws.send(`42${JSON.stringify(['message', 'x'.repeat(5000)])}`), 1009],
  ]) {
    const raw = await rawSession(server);
    send(raw.ws);
    const [closeCode] = await withTimeout(raw.closed, 5000, `the session to close after: ${name}`);
    assert.equal(closeCode, code, name);
  }

  // A well-formed raw session keeps working, acks included.
  const raw = await rawSession(server);
  raw.ws.send('427["message","raw"]');
  assert.equal(await raw.frame((f) => f.startsWith('437')), '437["raw"]');
  raw.ws.close();

  assert.deepEqual(bystanderDisconnects, []);
  assert.equal(await bystander.timeout(5000).emitWithAck('message', 'ok'), 'ok');
});

test('a session closed while a large write is still under way ends cleanly and the server keeps serving', async () => {
  const server = await startServer();
  const bystander = await connected(client(server.url));
  const raw = await rawSession(server);
  // The client stops reading, so the echoes pile up and the server's write stays pending.
  raw.ws.pause();
  const chunk = JSON.stringify(['message', 'x'.repeat(100000)]);
  for (let i = 0; i < 200; i += 1) raw.ws.send(`42${chunk}`);
  raw.ws.send('9'); // malformed: the server closes this session while its write is under way
  await withTimeout(
    (async () => {
      while (raw.ws.bufferedAmount > 0) await new Promise((resolve) => setTimeout(resolve, 20));
    })(),
    10000,
    'the frames to reach the server',
  );
  raw.ws.resume();
  const [closeCode] = await withTimeout(raw.closed, 10000, 'the session to close');
  assert.equal(closeCode, 1008);

  assert.equal(await bystander.timeout(5000).emitWithAck('message', 'ainda aqui'), 'ainda aqui');
  const fresh = await connected(client(server.url));
  assert.equal(await fresh.timeout(5000).emitWithAck('message', 'novo'), 'novo');
});
