// The peer for the fan-out benchmark: a minimal server on the official Node.js Socket.IO package that
// does what the chat service does for one organisation: accept WebSocket clients and emit
// "davrilon:event" to all of them when POST /trigger arrives.
import http from 'node:http';
import { Server } from 'socket.io';

const portArg = process.argv.indexOf('--port');
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 0;

const server = http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/trigger') {
    io.emit('davrilon:event', { type: 'conversation.updated' });
    res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}');
    return;
  }
  res.writeHead(404).end();
});
const io = new Server(server, { transports: ['websocket'], cors: { origin: '*' } });

server.listen(port, '127.0.0.1', () => {
  console.log(`listening on http://127.0.0.1:${server.address().port}`);
});
process.on('SIGTERM', () => process.exit(0));
