// The AI assistant's conversations, kept per user. The assistant itself is an
// outside service the client calls directly; this server only stores what was
// asked and answered.
import crypto from 'node:crypto';
import { badRequest, forbidden, notFound, reply } from './http.js';
import { requireSelf } from './auth.js';
import { idText } from './validate.js';

const TITLE_MAX = 200;
const CONTENT_MAX = 200_000;
const MODEL_MAX = 200;
// A question may carry a picture as Base64 text: the one large body we take.
export const AI_MESSAGE_BODY_LIMIT = 15 * 1024 * 1024;
const ROLES = ['user', 'assistant'];
// Base64 of bytes: whole groups of four, padding only at the end. (One plain
// character class: a pattern with repeated groups overflows the regular
// expression engine's stack on pictures of some megabytes.)
export const isBase64 = (text) => text.length > 0 && text.length % 4 === 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(text);

function chatRecord(row) {
  return { id: row.id, title: row.title, createdAt: row.created_at };
}

// The message as it was saved, with its id and time.
function messageRecord(row) {
  const record = { id: row.id, chatId: row.chat_id, role: row.role, content: row.content };
  if (row.role === 'user') record.imageUrl = row.image_url;
  else Object.assign(record, { reasoning: row.reasoning ?? '', model: row.model });
  record.createdAt = row.created_at;
  return record;
}

// Text fields: absent and null are null; anything else must be text.
function textField(body, key, maxLength) {
  const value = body[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== 'string') throw badRequest(`Поле "${key}" должно быть строкой`);
  if (value.length > maxLength) throw badRequest(`Поле "${key}" слишком длинное`);
  return value;
}

function requireTitle(body) {
  const title = textField(body, 'title', TITLE_MAX);
  if (title === null) throw badRequest('Поле "title" обязательно');
  return title;
}

export function registerAiRoutes(router, ctx) {
  const { db, clock } = ctx;

  // The chat must exist (404) and belong to the token's user (403).
  const requireOwnChat = (chatId, user) => {
    const chat = db.prepare('SELECT * FROM ai_chats WHERE id = ?').get(chatId);
    if (!chat) throw notFound('Чат не найден');
    if (chat.user_id !== user.id) throw forbidden('Это чужой чат');
    return chat;
  };

  router.get('/ai/chats/:userId', (req, body, { params, user }) => {
    requireSelf(user, params.userId);
    return db.prepare('SELECT * FROM ai_chats WHERE user_id = ? ORDER BY seq DESC').all(user.id).map(chatRecord);
  });

  router.post('/ai/chats', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const title = requireTitle(body);
    const id = crypto.randomUUID();
    db.prepare('INSERT INTO ai_chats (id, user_id, title, created_at) VALUES (?, ?, ?, ?)').run(id, user.id, title, clock.iso());
    return reply(201, chatRecord(db.prepare('SELECT * FROM ai_chats WHERE id = ?').get(id)));
  });

  // Titles are kept as typed, the empty one included.
  router.put('/ai/chats/:chatId', (req, body, { params, user }) => {
    const chat = requireOwnChat(params.chatId, user);
    const title = requireTitle(body);
    db.prepare('UPDATE ai_chats SET title = ? WHERE id = ?').run(title, chat.id);
    return chatRecord({ ...chat, title });
  });

  // The chat's messages go with it.
  router.delete('/ai/chats/:chatId', (req, body, { params, user }) => {
    const chat = requireOwnChat(params.chatId, user);
    db.prepare('DELETE FROM ai_chats WHERE id = ?').run(chat.id);
    return { success: true };
  });

  router.get('/ai/messages/:chatId', (req, body, { params, user }) => {
    const chat = requireOwnChat(params.chatId, user);
    return db.prepare('SELECT * FROM ai_messages WHERE chat_id = ? ORDER BY seq').all(chat.id).map(messageRecord);
  });

  router.post('/ai/message', (req, body, { user }) => {
    requireSelf(user, body.userId);
    if (body.chatId === null || body.chatId === undefined) throw badRequest('Не выбран чат');
    const chatId = idText(body.chatId);
    if (!chatId) throw badRequest('Поле "chatId" должно быть строкой');
    if (!ROLES.includes(body.role)) throw badRequest('Поле "role" должно быть "user" или "assistant"');
    const content = textField(body, 'content', CONTENT_MAX) ?? '';
    const reasoning = textField(body, 'reasoning', CONTENT_MAX);
    const model = textField(body, 'model', MODEL_MAX);
    const imageUrl = textField(body, 'imageUrl', AI_MESSAGE_BODY_LIMIT);
    if (imageUrl !== null && !isBase64(imageUrl)) {
      throw badRequest('Поле "imageUrl" должно быть изображением в Base64');
    }
    const chat = requireOwnChat(chatId, user);
    const id = crypto.randomUUID();
    const now = clock.iso();
    db.prepare(`INSERT INTO ai_messages (id, chat_id, role, content, reasoning, image_url, model, created_at)
                VALUES (?, ?, ?, ?, ?, ?, ?, ?)`)
      .run(id, chat.id, body.role, content, reasoning, imageUrl, model, now);
    return reply(201, { id, createdAt: now });
  }, { jsonLimit: AI_MESSAGE_BODY_LIMIT });
}
