import crypto from 'node:crypto';
import { badRequest, forbidden, notFound } from './http.js';
import { messageRecord, MESSAGE_COLUMNS } from './records.js';
import { requireSelf } from './auth.js';
import { requireReader, requireMember, markRead } from './chats.js';
import { idText } from './validate.js';
import { checkpoint } from './db.js';

export const MESSAGE_TYPES = ['TEXT', 'IMAGE', 'VIDEO', 'FILE', 'VOICE', 'VIDEO_NOTE', 'STICKER', 'AUDIO'];
const MEDIA_TYPES = ['IMAGE', 'VIDEO', 'VIDEO_NOTE', 'VOICE', 'AUDIO', 'FILE'];
// A conversation loads the newest 1000 messages; older ones are not served.
const HISTORY_LIMIT = 1000;

export function getMessageRow(ctx, id) {
  return ctx.db.prepare(`SELECT ${MESSAGE_COLUMNS} FROM messages m JOIN users s ON s.id = m.sender_id WHERE m.id = ?`)
    .get(id) ?? null;
}

// A re-send of the same temporary id within this time is the same message.
export const RESEND_WINDOW_MS = 24 * 60 * 60 * 1000;

// The message a sender already stored under a temporary id in a chat, within
// the re-send window, or null.
export function findResent(ctx, { chatId, senderId, tempId }) {
  const since = new Date(ctx.clock.now() - RESEND_WINDOW_MS).toISOString();
  const id = ctx.db.prepare(`SELECT id FROM messages WHERE sender_id = ? AND chat_id = ? AND temp_id = ? AND created_at > ?
                             ORDER BY seq DESC LIMIT 1`).pluck().get(senderId, chatId, tempId, since);
  return id ? getMessageRow(ctx, id) : null;
}

export function storeMessage(ctx, { chatId, senderId, type, content, caption, tempId = null }) {
  const id = crypto.randomUUID();
  ctx.db.prepare(`INSERT INTO messages (id, chat_id, sender_id, type, content, caption, created_at, temp_id)
                  VALUES (?, ?, ?, ?, ?, ?, ?, ?)`)
    .run(id, chatId, senderId, type, content, caption, ctx.clock.iso(), tempId);
  return getMessageRow(ctx, id);
}

export function registerMessageRoutes(router, ctx) {
  const { db } = ctx;
  const notHiddenFor = `NOT EXISTS (SELECT 1 FROM hidden_messages h WHERE h.message_id = m.id AND h.user_id = @user)`;

  router.get('/messages/media/:chatId', (req, body, { params, user }) => {
    const { chat } = requireReader(ctx, params.chatId, user.id);
    const rows = db.prepare(`
      SELECT ${MESSAGE_COLUMNS} FROM messages m JOIN users s ON s.id = m.sender_id
      WHERE m.chat_id = @chat AND m.is_deleted = 0 AND ${notHiddenFor}
        AND m.type IN (${MEDIA_TYPES.map((t) => `'${t}'`).join(', ')})
      ORDER BY m.seq DESC LIMIT ${HISTORY_LIMIT}`).all({ chat: chat.id, user: user.id });
    return rows.map((row) => messageRecord(row, user.id));
  });

  // The newest messages, or with ?before=<message id> the ones just older than
  // that message, so a reader can page back past the newest 1000.
  router.get('/messages/:chatId', (req, body, { params, query, user }) => {
    requireSelf(user, query.get('userId'));
    const { chat, member } = requireReader(ctx, params.chatId, user.id);
    const before = query.get('before');
    let beforeSeq = Number.MAX_SAFE_INTEGER;
    if (before !== null) {
      beforeSeq = db.prepare('SELECT seq FROM messages WHERE id = ? AND chat_id = ?').pluck().get(before, chat.id);
      if (beforeSeq === undefined) throw badRequest('Параметр "before" должен быть id сообщения этого чата');
    }
    const rows = db.prepare(`
      SELECT ${MESSAGE_COLUMNS} FROM messages m JOIN users s ON s.id = m.sender_id
      WHERE m.chat_id = @chat AND m.seq < @before AND ${notHiddenFor}
      ORDER BY m.seq DESC LIMIT ${HISTORY_LIMIT}`).all({ chat: chat.id, user: user.id, before: beforeSeq });
    // Opening the chat marks it read; paging back through old messages does not.
    if (member && before === null) markRead(ctx, chat.id, user.id);
    return rows.map((row) => messageRecord(row, user.id));
  });

  router.post('/messages/action/delete', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const id = idText(body.id);
    if (!id) throw badRequest('Поле "id" обязательно');
    const type = body.type ?? 'FOR_ME';
    if (type !== 'FOR_ME' && type !== 'FOR_EVERYONE') throw badRequest('Неизвестный тип удаления');
    const message = db.prepare('SELECT * FROM messages WHERE id = ?').get(id);
    if (!message) throw notFound('Сообщение не найдено');
    const { chat, member } = requireMember(ctx, message.chat_id, user.id);
    if (type === 'FOR_ME') {
      db.prepare('INSERT OR IGNORE INTO hidden_messages (message_id, user_id) VALUES (?, ?)').run(id, user.id);
    } else {
      if (message.sender_id !== user.id && member.role !== 'ADMIN') {
        throw forbidden('Удалить для всех может только автор или администратор');
      }
      // The text is dropped from storage, not only hidden: overwritten in the
      // database and, by the checkpoint, in the write-ahead log.
      db.prepare("UPDATE messages SET is_deleted = 1, content = '', caption = NULL WHERE id = ?").run(id);
      checkpoint(db);
      // Open conversations learn of it at once instead of at their next load.
      ctx.emitToChat?.(chat, 'messageDeleted', { chatId: chat.id, id });
    }
    return { success: true };
  });
}
