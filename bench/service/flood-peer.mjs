// One share of a connection flood from one peer address (run as several processes, so that no process
// needs more descriptors than its limit): opens COUNT connections to 127.0.0.1:PORT, 2,000 a second,
// and keeps them open, opening each again 200 ms after the service closes it, until SECONDS have passed
// or SIGTERM arrives. Half of them never finish their header; the other half send the header of a login
// and hold its body back. Prints what it saw as one JSON line when it ends.
//
//   node bench/service/flood-peer.mjs PORT COUNT SECONDS
import net from 'node:net';

const [port, count, seconds] = process.argv.slice(2).map(Number);
const ends = Date.now() + seconds * 1000;
const login = 'POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{';
const seen = { attempts: 0, connected: 0, closed: 0, open: 0, peakOpen: 0 };
const sockets = new Set();

function connect(i) {
  if (Date.now() >= ends) return;
  seen.attempts++;
  const socket = net.connect({ host: '127.0.0.1', port, localAddress: '127.0.0.1' });
  sockets.add(socket);
  let connected = false;
  socket.on('connect', () => {
    connected = true;
    seen.connected++;
    seen.open++;
    seen.peakOpen = Math.max(seen.peakOpen, seen.open);
    if (i % 2 === 1) socket.write(login);
  });
  socket.on('data', () => {});
  socket.on('error', () => {});
  socket.on('close', () => {
    sockets.delete(socket);
    if (connected) seen.open--;
    seen.closed++;
    setTimeout(() => connect(i), 200);
  });
}

function finish() {
  for (const socket of sockets) socket.destroy();
  process.stdout.write(JSON.stringify(seen) + '\n', () => process.exit(0));
}

for (let i = 0; i < count; i++) setTimeout(() => connect(i), Math.floor(i / 2));
setTimeout(finish, seconds * 1000);
process.on('SIGTERM', finish);
