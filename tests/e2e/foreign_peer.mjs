// A foreign peer for the end-to-end scenario, written without any of the
// client's code: REST over node:http, the npm socket.io-client, and the chat
// encryption rebuilt from node:crypto (AES-256-CBC, key = SHA-256(chatId + salt)).
//
//   node foreign_peer.mjs <server url> <phone> <display name> <nickname>
//
// Prints JSON lines: {"ready", "userId"}, {"received": text, "chatId"} for every
// message of someone else, {"sent": id}. Reads JSON lines on stdin:
//   {"send": text, "chatId": id}       sends a text message into the chat
//   {"chats": true}                    prints {"chats": [ids]}
//   {"fetch": key}                     prints {"fetched": key, "status", "size", "sha256"}
//                                      of GET /files/{key} (no session, as anyone)
//   {"delete": id, "forEveryone": bool}  deletes a message; prints {"deleteStatus", "id"}
//   {"messages": chatId}               prints {"messages": [{"id", "isDeleted", "text"}], "chatId"}
//                                      as the peer's own history shows them
// Received lines also carry the message's "type", "caption" and "id".
// A message of a chat deleted for everyone prints {"deleted": id, "chatId"}.
// Exits when stdin closes.
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import readline from 'node:readline';

const require = createRequire(new URL('../../server/package.json', import.meta.url));
const { io } = require('socket.io-client');

const [server, phone, name, nickname] = process.argv.slice(2);
const salt = process.env.NIMBO_ENCRYPTION_SALT;
if (!salt) throw new Error('NIMBO_ENCRYPTION_SALT is required');

const say = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

async function call(method, path, body, token) {
  const res = await fetch(server + path, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

const keyOf = (chatId) => crypto.createHash('sha256').update(chatId + salt, 'utf8').digest();

function encrypt(text, chatId) {
  const iv = crypto.randomBytes(16);
  const cipher = crypto.createCipheriv('aes-256-cbc', keyOf(chatId), iv);
  const data = Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]);
  return `${iv.toString('base64')}:${data.toString('base64')}`;
}

function decrypt(form, chatId) {
  const [iv, data] = form.split(':');
  const decipher = crypto.createDecipheriv('aes-256-cbc', keyOf(chatId), Buffer.from(iv, 'base64'));
  return Buffer.concat([decipher.update(Buffer.from(data, 'base64')), decipher.final()]).toString('utf8');
}

await call('POST', '/auth/request', { phone });
const { body: { code } } = await call('GET', `/test/code/${encodeURIComponent(phone)}`);
const { body: session } = await call('POST', '/auth/verify', { phone, code });
const token = session.accessToken;
const userId = String(session.user.id);
await call('PUT', `/auth/profile/${userId}`, { name, username: nickname }, token);

const socket = io(server, { auth: { token }, query: { userId }, transports: ['websocket'] });
socket.on('newMessage', (m) => {
  if (String(m.senderId) === userId) {
    say({ sent: String(m.id) });
    return;
  }
  say({
    received: decrypt(m.content, String(m.chatId)), chatId: String(m.chatId),
    type: m.type ?? null, caption: m.caption ?? null, id: String(m.id),
  });
});
socket.on('messageDeleted', (d) => say({ deleted: String(d.id), chatId: String(d.chatId) }));
socket.on('connect', () => say({ ready: true, userId }));

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', async (line) => {
  const command = JSON.parse(line);
  if (command.send !== undefined) {
    socket.emit('sendMessage', {
      chatId: command.chatId, senderId: userId, type: 'TEXT', content: encrypt(command.send, command.chatId),
    });
  } else if (command.fetch !== undefined) {
    const res = await fetch(`${server}/files/${encodeURIComponent(command.fetch)}`);
    const bytes = Buffer.from(await res.arrayBuffer());
    say({
      fetched: command.fetch, status: res.status, size: bytes.length,
      sha256: crypto.createHash('sha256').update(bytes).digest('hex'),
    });
  } else if (command.delete !== undefined) {
    const { status } = await call('POST', '/messages/action/delete', {
      id: command.delete, userId, type: command.forEveryone ? 'FOR_EVERYONE' : 'FOR_ME',
    }, token);
    say({ deleteStatus: status, id: command.delete });
  } else if (command.messages !== undefined) {
    const readable = (form, id) => { try { return decrypt(form, id); } catch { return null; } };
    const chatId = command.messages;
    const { body } = await call('GET', `/messages/${encodeURIComponent(chatId)}?userId=${userId}`, null, token);
    say({
      chatId,
      messages: body.map((m) => ({
        id: String(m.id), isDeleted: m.isDeleted === true,
        text: m.isDeleted ? m.content : readable(m.content, chatId),
      })),
    });
  } else if (command.chats) {
    const { body } = await call('GET', `/chats/${userId}`, null, token);
    say({ chats: body.map((c) => String(c.id)) });
  }
});
lines.on('close', () => { socket.close(); process.exit(0); });
