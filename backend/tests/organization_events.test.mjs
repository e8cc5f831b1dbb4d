// "davrilon:event" reaches every socket of the organisation whose conversations or messages changed
// and no other; the handshake must carry a valid token of a user of the named organisation, and a
// socket ends when its token does (revoked or expired). A request whose caller lost the right while
// its body was on the way announces nothing.
// The real service binary and the real socket.io-client, WebSocket transport only.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { io } from 'socket.io-client';
import { connected, startListening, withTimeout } from '../realtime/tests/support.mjs';

const binary = process.env.VYK_SERVICE_BINARY;
assert.ok(binary, 'VYK_SERVICE_BINARY names the chat service binary');
const dataDir = mkdtempSync(join(tmpdir(), 'vyk-events-'));
const sockets = new Set();
let service;

after(async () => {
  for (const s of sockets) s.close();
  if (service) await service.stop();
  rmSync(dataDir, { recursive: true, force: true });
});

async function run(args, input) {
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (c) => (out += c));
  child.stderr.on('data', (c) => (out += c));
  child.stdin.end(input);
  const [code] = await withTimeout(once(child, 'exit'), 30000, args[0]);
  return { code, out };
}

function startService(args = []) {
  return startListening(binary, ['serve', '--port', '0', '--data-dir', dataDir, ...args], {
    name: 'the service',
    ms: 15000,
    inheritStderr: true,
  });
}

async function call(method, path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(service.url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

async function login(email, password) {
  const r = await call('POST', '/auth/login', { email, password });
  assert.equal(r.status, 200);
  return { token: r.body.accessToken, user: r.body.user };
}

async function organisation(name) {
  const email = `adm@${name}.com`;
  const r = await call('POST', '/organizations/register', {
    organizationName: name, cpfCnpj: '1', adminName: name, adminEmail: email, adminPassword: 'segredo1', phone: '',
  });
  assert.equal(r.status, 201);
  return login(email, 'segredo1');
}

function connect(auth) {
  const socket = io(service.url, { auth, transports: ['websocket'], reconnection: false });
  sockets.add(socket);
  // Every event the socket hears, in order.
  socket.heard = [];
  socket.waiters = [];
  socket.on('davrilon:event', (payload) => {
    socket.heard.push(payload);
    socket.waiters.splice(0).forEach((w) => w());
  });
  return socket;
}

function nextEvent(socket, what) {
  const count = socket.heard.length;
  return withTimeout(
    new Promise((resolve) => {
      const check = () => (socket.heard.length > count ? resolve(socket.heard[count]) : socket.waiters.push(check));
      check();
    }),
    5000,
    what,
  );
}

async function refused(socket) {
  return withTimeout(
    new Promise((resolve, reject) => {
      socket.on('connect', () => reject(new Error('connected although it should be refused')));
      socket.on('connect_error', resolve);
    }),
    5000,
    'the refusal',
  );
}

test('events reach only the changed organisation, and handshakes are checked', async () => {
  const setup = await run(['create-superadmin', '--data-dir', dataDir, '--email', 'root@x.com', '--name', 'Root', '--organization', 'Raiz'], 'raiz-segura\n');
  assert.equal(setup.code, 0, setup.out);
  service = await startService();
  const a = await organisation('alfa');
  const b = await organisation('beta');
  const aKey = (await call('GET', '/organizations/my-org', undefined, a.token)).body.organizationKey;

  const a1 = connect({ organizationId: a.user.organizationId, token: a.token });
  const a2 = connect({ organizationId: a.user.organizationId, token: a.token });
  const b1 = connect({ organizationId: b.user.organizationId, token: b.token });
  await Promise.all([a1, a2, b1].map((socket) => connected(socket, 5000, 'the socket to connect')));

  // A webhook message, a PATCH and a collaborator's message of A: both of A's sockets hear each.
  let heard = Promise.all([nextEvent(a1, 'A webhook event'), nextEvent(a2, 'A webhook event on the 2nd socket')]);
  const hook = await call('POST', `/davrilon/webhook/${encodeURIComponent(aKey)}`, { conversationId: 'wa-1', role: 'user', content: 'Oi' });
  assert.equal(hook.status, 200);
  for (const payload of await heard) assert.equal(payload.conversationId, 'wa-1');

  heard = nextEvent(a1, 'A patch event');
  assert.equal((await call('PATCH', '/chat/conversations/wa-1', { status: 'waiting' }, a.token)).status, 200);
  assert.equal((await heard).conversationId, 'wa-1');

  heard = nextEvent(a1, 'A message event');
  // No AI settings: the message is stored (409) and still announced.
  assert.equal((await call('POST', '/chat/message', { message: 'oi', conversationId: 'wa-1' }, a.token)).status, 409);
  await heard;

  // B heard none of it: its first event is its own change.
  assert.deepEqual(b1.heard, []);
  heard = nextEvent(b1, 'B event');
  assert.equal((await call('POST', '/chat/message', { message: 'de B', conversationId: 'conv_b' }, b.token)).status, 409);
  assert.equal((await heard).conversationId, 'conv_b');
  assert.equal(b1.heard.length, 1);

  // Refused handshakes: B's organisation with A's token, no token, an unknown token.
  for (const auth of [
    { organizationId: b.user.organizationId, token: a.token },
    { organizationId: a.user.organizationId },
    { organizationId: a.user.organizationId, token: 'desconhecido' },
  ]) {
    const error = await refused(connect(auth));
    assert.ok(typeof error.message === 'string' && error.message.length > 0);
  }

  // Removing an organisation closes its sockets (a server disconnect: no reconnection) and only those.
  const root = await login('root@x.com', 'raiz-segura');
  const closed = withTimeout(once(a1, 'disconnect'), 5000, "A's socket to close");
  assert.equal((await call('DELETE', `/organizations/${a.user.organizationId}`, undefined, root.token)).status, 200);
  const [reason] = await closed;
  assert.equal(reason, 'io server disconnect');
  assert.ok(b1.connected);

  // Stopping the service closes the transport without a disconnect packet, so clients would reconnect.
  const stopped = withTimeout(once(b1, 'disconnect'), 5000, "B's socket to close");
  assert.equal(await service.stop(), 0);
  assert.equal((await stopped)[0], 'transport close');
});

function disconnected(socket, what) {
  return withTimeout(once(socket, 'disconnect'), 5000, what).then(([reason]) => reason);
}

test('a socket ends at once when its token is revoked', async (t) => {
  service = await startService();
  t.after(() => service.stop());
  const admin = await organisation('gama');
  const adminId = admin.user.id;
  const orgId = admin.user.organizationId;
  assert.equal((await call('POST', '/users', { email: 'col@gama.com', name: 'Col', password: 'segredo1', role: 'USER' }, admin.token)).status, 201);
  const col = await login('col@gama.com', 'segredo1');
  const otherSession = await login('adm@gama.com', 'segredo1');
  const [adminSocket, otherSocket, colSocket] = await Promise.all(
    [admin, otherSession, col].map((who) => connected(connect({ organizationId: orgId, token: who.token }), 5000, 'a socket to connect')),
  );

  // Removing the collaborator ends its socket, and only its.
  let ended = disconnected(colSocket, "the removed collaborator's socket to close");
  assert.equal((await call('DELETE', `/users/${col.user.id}`, undefined, admin.token)).status, 200);
  assert.equal(await ended, 'io server disconnect');
  assert.ok(adminSocket.connected && otherSocket.connected);

  // A new password ends the other sessions' sockets; the one that changed it goes on hearing events.
  ended = disconnected(otherSocket, "the other session's socket to close");
  const changed = await call('PUT', '/users/profile', { name: 'Gama', email: 'adm@gama.com', password: 'nova-senha', currentPassword: 'segredo1' }, admin.token);
  assert.equal(changed.status, 200);
  assert.equal(await ended, 'io server disconnect');
  const heard = nextEvent(adminSocket, 'an event on the socket of the session that changed the password');
  const orgKey = (await call('GET', '/organizations/my-org', undefined, admin.token)).body.organizationKey;
  assert.equal((await call('POST', `/davrilon/webhook/${encodeURIComponent(orgKey)}`, { conversationId: 'g1', role: 'user', content: 'Oi' })).status, 200);
  assert.equal((await heard).conversationId, 'g1');
  for (const ended of [colSocket, otherSocket]) assert.ok(!ended.heard.some((e) => e.conversationId === 'g1'));

  // The service-wide administrator's reset ends the administrator's last socket.
  const root = await login('root@x.com', 'raiz-segura');
  ended = disconnected(adminSocket, "the administrator's socket to close");
  assert.equal((await call('PUT', `/organizations/${orgId}`, { resetAdminPassword: 'trocada1' }, root.token)).status, 200);
  assert.equal(await ended, 'io server disconnect');

  // A revoked token opens no new socket.
  for (const who of [admin, otherSession, col]) await refused(connect({ organizationId: orgId, token: who.token }));
});

test('a socket ends when its token expires', async (t) => {
  service = await startService(['--token-ttl', '3']);
  t.after(() => service.stop());
  const admin = await login('root@x.com', 'raiz-segura');
  const socket = await connected(connect({ organizationId: admin.user.organizationId, token: admin.token }), 5000, 'the socket to connect');
  const [reason] = await withTimeout(once(socket, 'disconnect'), 10000, 'the socket to close when its token expires');
  assert.equal(reason, 'io server disconnect');
  await refused(connect({ organizationId: admin.user.organizationId, token: admin.token }));
});

// Sends a request's header with "Expect: 100-continue" and holds its body back: resolves, once the
// service has let the caller in from the header, with `finish()`, which sends the body and resolves with
// the answer's status.
async function heldBody(method, path, token, body) {
  const socket = net.connect(Number(new URL(service.url).port), '127.0.0.1');
  let received = '';
  socket.on('data', (c) => (received += c));
  const closed = once(socket, 'close');
  socket.write(`${method} ${path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n` +
    `Authorization: Bearer ${token}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n`);
  await withTimeout(new Promise((resolve) => {
    const check = () => (received.includes('\r\n\r\n') ? resolve() : setTimeout(check, 10));
    check();
  }), 5000, 'the service to let the caller in');
  assert.match(received, /^HTTP\/1.1 100 /);
  received = '';
  return async () => {
    socket.end(body);
    await withTimeout(closed, 10000, 'the answer to the held body');
    return Number(/^HTTP\/1.1 (\d{3})/.exec(received)?.[1]);
  };
}

test("a collaborator removed while its message's body is held back announces nothing", async (t) => {
  service = await startService();
  t.after(() => service.stop());
  const admin = await organisation('delta');
  const orgId = admin.user.organizationId;
  assert.equal((await call('POST', '/users', { email: 'col@delta.com', name: 'Col', password: 'segredo1', role: 'USER' }, admin.token)).status, 201);
  const col = await login('col@delta.com', 'segredo1');
  const adminSocket = await connected(connect({ organizationId: orgId, token: admin.token }), 5000, 'the socket to connect');

  const finish = await heldBody('POST', '/chat/message', col.token, JSON.stringify({ conversationId: 'retida', message: 'ainda aqui' }));
  const removed = nextEvent(adminSocket, 'the removal event');
  assert.equal((await call('DELETE', `/users/${col.user.id}`, undefined, admin.token)).status, 200);
  assert.equal((await removed).type, 'user_removed');
  assert.equal(await finish(), 401);

  // The next event the administrator hears is a later webhook message's, not the held one's.
  const next = nextEvent(adminSocket, 'the webhook event');
  const orgKey = (await call('GET', '/organizations/my-org', undefined, admin.token)).body.organizationKey;
  assert.equal((await call('POST', `/davrilon/webhook/${encodeURIComponent(orgKey)}`, { conversationId: 'depois', role: 'user', content: 'Oi' })).status, 200);
  assert.equal((await next).conversationId, 'depois');
  assert.deepEqual((await call('GET', '/chat/history?conversationId=retida', undefined, admin.token)).body, []);
});

test('a token lifetime beyond the clock keeps sockets connected', async (t) => {
  // Well past the year 2262, where the clock's nanoseconds end: no expiry within this run.
  service = await startService(['--token-ttl', '10000000000']);
  t.after(() => service.stop());
  const admin = await login('root@x.com', 'raiz-segura');
  const orgId = admin.user.organizationId;
  const socket = await connected(connect({ organizationId: orgId, token: admin.token }), 5000, 'the socket to connect');
  const lost = [];
  socket.on('disconnect', (reason) => lost.push(reason));
  await new Promise((resolve) => setTimeout(resolve, 300));
  const heard = nextEvent(socket, 'an event on the socket of a long-lived token');
  const orgKey = (await call('GET', '/organizations/my-org', undefined, admin.token)).body.organizationKey;
  assert.equal((await call('POST', `/davrilon/webhook/${encodeURIComponent(orgKey)}`, { conversationId: 'longa', role: 'user', content: 'Oi' })).status, 200);
  assert.equal((await heard).conversationId, 'longa');
  assert.deepEqual(lost, []);
  assert.ok(socket.connected);
});

test('a token lifetime out of range is refused at start', async () => {
  for (const ttl of ['0', '1000000000000001', '99999999999999999999']) {
    const child = spawn(binary, ['serve', '--port', '0', '--data-dir', dataDir, '--token-ttl', ttl], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      // A start that listens has accepted the setting.
      if (out.includes('listening on')) child.kill('SIGTERM');
    });
    child.stderr.on('data', (c) => (out += c));
    const [code] = await withTimeout(once(child, 'exit'), 15000, `the start with --token-ttl ${ttl} to end`);
    assert.ok(!out.includes('listening on'), `--token-ttl ${ttl} was accepted`);
    assert.notEqual(code, 0, out);
    assert.match(out, /--token-ttl/);
    assert.match(out, /not in range 1 to 1000000000000000/);
  }
});
