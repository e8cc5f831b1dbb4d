#!/usr/bin/env node
// Stand-in AI-agent platform for tests and the local demo (Node built-ins only). It speaks the
// platform side of the chat service's adapter contract (see backend/ai/README.md):
//
//   POST {base}/agents/{agentId}/messages   Authorization: Bearer {apiKey}
//     {"conversationId", "mode": "reply" | "deliver", "message", "contact": {"name", "phone"}}
//     -> 200 {"reply": "Resposta automática: " + message} for "reply", 200 {"reply": null} for "deliver"
//     -> 401 for any key other than --api-key, 400 for a body that breaks the contract
//
// and offers control endpoints to tests:
//   GET  /control/requests   the platform requests received, oldest first: [{path, headers, body}]
//   POST /control/fail       {"status": 500} answers the next platform calls with that status; null stops
//   POST /control/delay      {"ms": N} delays the answers of the next platform calls
//   POST /control/webhook    {"serviceUrl", "organizationKey", "payload"} posts the payload to
//                            {serviceUrl}/davrilon/webhook/{organizationKey} and answers with the
//                            service's status and body
//
// Usage: node backend/tools/ai-standin/server.mjs [--port 0] [--api-key standin-key]
import http from 'node:http';
import { parseArgs } from 'node:util';

const { values: options } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    'api-key': { type: 'string', default: 'standin-key' },
  },
});
const port = Number(options.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`invalid --port: ${options.port}`);
  process.exit(2);
}
const apiKey = options['api-key'];
const MAX_BODY = 1024 * 1024;
const AGENT_PATH = /\/agents\/([^/]+)\/messages$/;

const received = [];
let failStatus = null;
let delayMs = 0;

function log(text) {
  process.stderr.write(`[ai-standin] ${text}\n`);
}

function send(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(Object.assign(new Error('body too large'), { status: 413 }));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function parseJson(text) {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

const isString = (value) => typeof value === 'string';

function contractProblem(body) {
  if (!body || typeof body !== 'object' || Array.isArray(body)) return 'body must be a JSON object';
  if (!isString(body.conversationId)) return 'conversationId must be a string';
  if (body.mode !== 'reply' && body.mode !== 'deliver') return 'mode must be "reply" or "deliver"';
  if (!isString(body.message)) return 'message must be a string';
  const contact = body.contact;
  if (!contact || typeof contact !== 'object' || !isString(contact.name) || !isString(contact.phone)) {
    return 'contact must be {"name": string, "phone": string}';
  }
  return null;
}

async function platformCall(req, res, text) {
  const parsed = parseJson(text);
  received.push({ path: req.url, headers: req.headers, body: parsed.ok ? parsed.value : text });
  if (delayMs > 0) await new Promise((resolve) => setTimeout(resolve, delayMs));
  if (failStatus !== null) return send(res, failStatus, { error: 'simulated platform failure' });
  if (req.headers.authorization !== `Bearer ${apiKey}`) return send(res, 401, { error: 'invalid API key' });
  if (!parsed.ok) return send(res, 400, { error: 'invalid JSON' });
  const problem = contractProblem(parsed.value);
  if (problem) return send(res, 400, { error: problem });
  const { mode, message } = parsed.value;
  log(`${mode} for agent ${decodeURIComponent(AGENT_PATH.exec(req.url.split('?')[0])[1])}`);
  send(res, 200, { reply: mode === 'reply' ? `Resposta automática: ${message}` : null });
}

async function postWebhook(res, body) {
  const { serviceUrl, organizationKey, payload } = body ?? {};
  if (!isString(serviceUrl) || !isString(organizationKey) || payload === undefined) {
    return send(res, 400, { error: 'expected {"serviceUrl", "organizationKey", "payload"}' });
  }
  const url = `${serviceUrl.replace(/\/+$/, '')}/davrilon/webhook/${encodeURIComponent(organizationKey)}`;
  try {
    const answer = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(payload),
    });
    const text = await answer.text();
    res.writeHead(answer.status, {
      'Content-Type': answer.headers.get('content-type') ?? 'application/json',
      'Content-Length': Buffer.byteLength(text),
    });
    res.end(text);
  } catch (error) {
    send(res, 502, { error: `webhook delivery failed: ${error.message}` });
  }
}

async function control(req, res, path, text) {
  if (req.method === 'GET' && path === '/control/requests') return send(res, 200, received);
  if (req.method !== 'POST') return send(res, 405, { error: 'method not allowed' });
  const parsed = parseJson(text);
  if (!parsed.ok) return send(res, 400, { error: 'invalid JSON' });
  const body = parsed.value;
  switch (path) {
    case '/control/fail':
      if (body?.status !== null && !(Number.isInteger(body?.status) && body.status >= 100 && body.status <= 599)) {
        return send(res, 400, { error: 'status must be an HTTP status or null' });
      }
      failStatus = body.status;
      return send(res, 200, { ok: true });
    case '/control/delay':
      if (!(Number.isInteger(body?.ms) && body.ms >= 0)) return send(res, 400, { error: 'ms must be >= 0' });
      delayMs = body.ms;
      return send(res, 200, { ok: true });
    case '/control/webhook':
      return postWebhook(res, body);
    default:
      return send(res, 404, { error: 'not found' });
  }
}

const server = http.createServer(async (req, res) => {
  try {
    const path = req.url.split('?')[0];
    const text = await readBody(req);
    if (path.startsWith('/control/')) return await control(req, res, path, text);
    if (req.method === 'POST' && AGENT_PATH.test(path)) return await platformCall(req, res, text);
    send(res, 404, { error: 'not found' });
  } catch (error) {
    if (!res.headersSent) send(res, error.status ?? 500, { error: error.message });
  }
});

server.listen(port, '127.0.0.1', () => {
  const { port: bound } = server.address();
  log('stand-in AI platform started: POST /agents/{agentId}/messages, control endpoints under /control/');
  process.stdout.write(`listening on http://127.0.0.1:${bound}\n`);
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  });
}
