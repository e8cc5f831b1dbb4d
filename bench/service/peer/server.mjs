// The peer of the chat service's two benchmarked list endpoints, as a small Express + better-sqlite3
// program: it serves a copy of the service's filled store read-only, with the same SQL, a token check
// of one indexed lookup, and answers byte for byte like the service's (members in name order, optional
// members left out when absent). bench/service/service.ts compares the bodies before it times anything.
//
//   node server.mjs --db COPY_OF/chat-service.db [--port 0]
import { createHash } from 'node:crypto';
import Database from 'better-sqlite3';
import express from 'express';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

const db = new Database(arg('db'), { readonly: true, fileMustExist: true });
const tokenUser = db.prepare(
  'SELECT u.id, u.organization_id, t.expires_at FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.digest = ?',
);
const conversations = db.prepare(
  'SELECT c.id, c.organization_id, c.conversation_key, c.contact_name, c.contact_phone, c.last_message, ' +
    'c.last_message_at, c.status, c.attendant_type, c.assigned_to, u.name AS assignee_name, c.created_at, c.updated_at ' +
    'FROM conversations c LEFT JOIN users u ON u.id = c.assigned_to ' +
    'WHERE c.organization_id = ? ORDER BY COALESCE(c.last_message_at, c.updated_at) DESC, c.rowid DESC',
);
const messages = db.prepare(
  'SELECT m.id, m.role, m.content, m.created_at FROM messages m JOIN conversations c ' +
    'ON c.id = m.conversation_id WHERE c.organization_id = ? AND c.conversation_key = ? ORDER BY m.seq',
);

function conversationJson(r) {
  const out = { _id: r.id, assignedTo: r.assigned_to === null ? null : { _id: r.assigned_to, name: r.assignee_name } };
  if (r.attendant_type !== null) out.attendantType = r.attendant_type;
  if (r.contact_name !== null) out.contactName = r.contact_name;
  if (r.contact_phone !== null) out.contactPhone = r.contact_phone;
  out.conversationId = r.conversation_key;
  out.createdAt = r.created_at;
  if (r.last_message !== null) out.lastMessage = r.last_message;
  if (r.last_message_at !== null) out.lastMessageAt = r.last_message_at;
  out.status = r.status;
  out.updatedAt = r.updated_at;
  return out;
}

const app = express();
app.disable('x-powered-by');
app.set('etag', false);
app.use((req, res, next) => {
  res.set('Access-Control-Allow-Origin', '*');
  const header = req.get('authorization') ?? '';
  const token = header.slice(0, 7).toLowerCase() === 'bearer ' ? header.slice(7).trim() : '';
  const row = token ? tokenUser.get(createHash('sha256').update(token).digest('hex')) : undefined;
  if (!row || row.expires_at <= Math.floor(Date.now() / 1000)) {
    res.status(401).json({ message: 'Sessão expirada ou inválida. Faça login novamente.' });
    return;
  }
  req.organizationId = row.organization_id;
  next();
});
const sendJson = (res, value) => res.type('application/json; charset=utf-8').send(JSON.stringify(value));
app.get('/chat/conversations', (req, res) => {
  sendJson(res, conversations.all(req.organizationId).map(conversationJson));
});
app.get('/chat/history', (req, res) => {
  const key = typeof req.query.conversationId === 'string' ? req.query.conversationId : '';
  if (!key) return res.status(400).json({ message: 'Informe o conversationId.' });
  sendJson(
    res,
    messages.all(req.organizationId, key).map((m) => ({ _id: m.id, content: m.content, createdAt: m.created_at, role: m.role })),
  );
});

const server = app.listen(Number(arg('port', '0')), '127.0.0.1', () => {
  console.log(`listening on http://127.0.0.1:${server.address().port}`);
});
process.on('SIGTERM', () => process.exit(0));
