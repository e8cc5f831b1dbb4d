// Module tests only: a small HTTP server on a loopback port that answers the client's calls the way the
// chat service does (JSON bodies, cross-origin allowed) and records what it received.
import http from 'node:http';
import type { AddressInfo } from 'node:net';

export interface RecordedRequest {
  method: string;
  path: string;
  headers: http.IncomingHttpHeaders;
  body: unknown;
}

export interface Answer {
  status: number;
  /** Sent as JSON unless `text` is given. */
  body?: unknown;
  text?: string;
}

export interface LoopbackApi {
  url: string;
  /** Requests received (preflights excluded), oldest first. */
  requests: RecordedRequest[];
  answer: (request: RecordedRequest) => Answer;
  stop(): Promise<void>;
}

export async function startLoopbackApi(answer: LoopbackApi['answer'] = () => ({ status: 200, body: {} })): Promise<LoopbackApi> {
  const api = { requests: [] as RecordedRequest[], answer } as LoopbackApi;
  const server = http.createServer((request, response) => {
    response.setHeader('Access-Control-Allow-Origin', '*');
    if (request.method === 'OPTIONS') {
      response.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
        'Access-Control-Allow-Headers': 'Authorization, Content-Type',
      });
      response.end();
      return;
    }
    let raw = '';
    request.on('data', (chunk: Buffer) => (raw += chunk.toString()));
    request.on('end', () => {
      let body: unknown = raw;
      try {
        body = raw === '' ? undefined : JSON.parse(raw);
      } catch {
        // Keep the text.
      }
      const recorded: RecordedRequest = { method: request.method ?? '', path: request.url ?? '', headers: request.headers, body };
      api.requests.push(recorded);
      const reply = api.answer(recorded);
      if (reply.text !== undefined) {
        response.writeHead(reply.status, { 'Content-Type': 'text/plain' });
        response.end(reply.text);
      } else {
        response.writeHead(reply.status, { 'Content-Type': 'application/json' });
        response.end(reply.body === undefined ? '' : JSON.stringify(reply.body));
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  api.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  api.stop = () =>
    new Promise<void>((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return api;
}
