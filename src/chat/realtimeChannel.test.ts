// @vitest-environment node
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { Server } from 'socket.io';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openRealtimeChannel, realtimeTarget } from './realtimeChannel';

describe('realtimeTarget', () => {
  it.each([
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080', '/'],
    ['http://127.0.0.1:8080/', 'http://127.0.0.1:8080', '/'],
    ['https://chat.exemplo.com.br/api', 'https://chat.exemplo.com.br', '/api'],
    ['https://chat.exemplo.com.br/api/', 'https://chat.exemplo.com.br', '/api/'],
    ['https://chat.exemplo.com.br:8443/api/v1//', 'https://chat.exemplo.com.br:8443', '/api/v1//'],
    ['http://chat.exemplo.com.br:80/x', 'http://chat.exemplo.com.br', '/x'],
  ])('%s connects to %s, namespace %s', (base, origin, namespace) => {
    expect(realtimeTarget(base)).toEqual({ origin, namespace });
  });

  it.each([[''], ['not an address'], ['ftp://exemplo.com'], ['file:///tmp/x']])('%j opens nothing', (base) => {
    expect(realtimeTarget(base)).toBeNull();
  });
});

describe('openRealtimeChannel against a Socket.IO server', () => {
  let httpServer: http.Server;
  let io: Server;
  let base: string;
  const transports: string[] = [];

  beforeAll(async () => {
    httpServer = http.createServer();
    io = new Server(httpServer);
    io.engine.on('connection', (engineSocket: { transport: { name: string } }) => {
      transports.push(engineSocket.transport.name);
    });
    await new Promise<void>((resolve) => httpServer.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(httpServer.address() as AddressInfo).port}`;
  });

  afterAll(async () => {
    await new Promise<void>((resolve) => io.close(() => resolve()));
  });

  it('joins the namespace of the base path, trailing slash kept, over WebSocket with the handshake auth, and reports events', async () => {
    const joined = new Promise<{ auth: unknown; namespace: string }>((resolve) => {
      io.of('/tenant/').on('connection', (socket) => {
        resolve({ auth: socket.handshake.auth, namespace: socket.nsp.name });
        socket.emit('outra:coisa', 1);
        // An event that asks for an acknowledgement is reported all the same.
        socket.emit('davrilon:event', { kind: 'message' }, () => undefined);
        socket.emit('davrilon:event');
      });
    });
    let events = 0;
    const twoEvents = new Promise<void>((resolve) => {
      const channel = openRealtimeChannel(`${base}/tenant/`, { organizationId: 'org-1', token: 'tok' }, () => {
        events += 1;
        if (events === 2) {
          channel!.disconnect();
          resolve();
        }
      });
    });
    expect(await joined).toEqual({ auth: { organizationId: 'org-1', token: 'tok' }, namespace: '/tenant/' });
    await twoEvents;
    expect(events).toBe(2);
    expect(transports).not.toContain('polling');
  });
});
