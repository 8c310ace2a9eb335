import crypto from 'node:crypto';
import { badRequest, forbidden, notFound, conflict, reply, tooManyRequests } from './http.js';
import { userRecord, messageRecord, MESSAGE_COLUMNS } from './records.js';
import { requireSelf, getUser, nameTaken } from './auth.js';
import { NAME_PATTERN, requireText, optionalText, idText, normalizePhone, normalizeEmail } from './validate.js';

export const CHAT_TYPES = ['PRIVATE', 'GROUP', 'FAMILY'];
const SEARCH_LIMIT = 50;

export function getChat(ctx, chatId) {
  return ctx.db.prepare('SELECT * FROM chats WHERE id = ?').get(chatId) ?? null;
}

export function getMember(ctx, chatId, userId) {
  return ctx.db.prepare('SELECT * FROM chat_members WHERE chat_id = ? AND user_id = ?').get(chatId, userId) ?? null;
}

export function memberIds(ctx, chatId) {
  return ctx.db.prepare('SELECT user_id FROM chat_members WHERE chat_id = ?').pluck().all(chatId);
}

// Users who share at least one chat with userId (themselves excluded).
export function contactIds(ctx, userId) {
  return ctx.db.prepare(`
    SELECT DISTINCT b.user_id FROM chat_members a
    JOIN chat_members b ON b.chat_id = a.chat_id
    WHERE a.user_id = ? AND b.user_id <> a.user_id`).pluck().all(userId);
}

// Chat routes answer 404 for an unknown chat and 403 for a chat the user is not in.
export function requireMember(ctx, chatId, userId) {
  const chat = getChat(ctx, chatId);
  if (!chat) throw notFound('Чат не найден');
  const member = getMember(ctx, chatId, userId);
  if (!member) throw forbidden('Вы не участник этого чата');
  return { chat, member };
}

// Channels are public: anyone signed in may read them (a channel opened from a
// link shows its posts before joining). Every other chat is for members only.
export function requireReader(ctx, chatId, userId) {
  const chat = getChat(ctx, chatId);
  if (!chat) throw notFound('Чат не найден');
  const member = getMember(ctx, chatId, userId);
  if (!member && chat.type !== 'CHANNEL') throw forbidden('Вы не участник этого чата');
  return { chat, member };
}

// The members of a chat as viewerId sees them: a member of the chat may see the
// others' phones and e-mails, a reader of a channel may not.
export function memberEntries(ctx, chatId, viewerId) {
  const rows = ctx.db.prepare(`
    SELECT cm.role, u.* FROM chat_members cm JOIN users u ON u.id = cm.user_id
    WHERE cm.chat_id = ? ORDER BY cm.rowid`).all(chatId);
  const viewerIsMember = rows.some((row) => row.id === viewerId);
  return rows.map((row) => memberEntry(ctx, row, viewerId, viewerIsMember || undefined));
}

function memberEntry(ctx, row, viewerId, contactsVisible) {
  return {
    userId: row.id, role: row.role, name: row.name ?? '', user: userRecord(ctx, row, viewerId, { contactsVisible }),
  };
}

// The newest message of a chat as the user sees it (messages they deleted for
// themselves are skipped).
function latestMessage(ctx, chatId, userId) {
  const row = ctx.db.prepare(`
    SELECT ${MESSAGE_COLUMNS} FROM messages m JOIN users s ON s.id = m.sender_id
    WHERE m.chat_id = ?
      AND NOT EXISTS (SELECT 1 FROM hidden_messages h WHERE h.message_id = m.id AND h.user_id = ?)
    ORDER BY m.seq DESC LIMIT 1`).get(chatId, userId);
  return row ? messageRecord(row, userId) : null;
}

// Messages by others that arrived after the user last opened the chat and that
// are still visible to them.
function unreadCount(ctx, chatId, userId, lastReadSeq) {
  return ctx.db.prepare(`
    SELECT COUNT(*) FROM messages m
    WHERE m.chat_id = ? AND m.seq > ? AND m.sender_id <> ? AND m.is_deleted = 0
      AND NOT EXISTS (SELECT 1 FROM hidden_messages h WHERE h.message_id = m.id AND h.user_id = ?)`)
    .pluck().get(chatId, lastReadSeq, userId, userId);
}

export function chatDetails(chat) {
  return {
    id: chat.id,
    name: chat.name ?? '',
    type: chat.type,
    avatarUrl: chat.avatar_url ?? null,
    description: chat.description ?? null,
    link: chat.link ?? null,
    wallpaperUrl: chat.wallpaper_url ?? null,
  };
}

// The chat as listed for one user. "messages" holds only the latest message:
// the chat list reads nothing else, and the conversation loads its own list.
export function chatRecord(ctx, chat, userId) {
  const member = getMember(ctx, chat.id, userId);
  const latest = latestMessage(ctx, chat.id, userId);
  return {
    ...chatDetails(chat),
    isCommentsEnabled: chat.is_comments_enabled === 1,
    createdAt: chat.created_at,
    members: memberEntries(ctx, chat.id, userId),
    messages: latest ? [latest] : [],
    unreadCount: member ? unreadCount(ctx, chat.id, userId, member.last_read_seq) : 0,
  };
}

export function markRead(ctx, chatId, userId) {
  ctx.db.prepare(`
    UPDATE chat_members SET last_read_seq = (SELECT COALESCE(MAX(seq), 0) FROM messages WHERE chat_id = ?)
    WHERE chat_id = ? AND user_id = ?`).run(chatId, chatId, userId);
}

function insertChat(ctx, fields, members) {
  const id = crypto.randomUUID();
  const now = ctx.clock.iso();
  ctx.db.prepare(`
    INSERT INTO chats (id, type, name, avatar_url, description, link, link_key, is_comments_enabled, private_key, creator_id, created_at)
    VALUES (@id, @type, @name, @avatar_url, @description, @link, @link_key, @is_comments_enabled, @private_key, @creator_id, @now)`)
    .run({ name: null, avatar_url: null, description: null, link: null, link_key: null,
      is_comments_enabled: 1, private_key: null, ...fields, id, now });
  const add = ctx.db.prepare('INSERT INTO chat_members (chat_id, user_id, role, joined_at) VALUES (?, ?, ?, ?)');
  for (const [userId, role] of members) add.run(id, userId, role, now);
  return getChat(ctx, id);
}

export function registerChatRoutes(router, ctx) {
  const { db } = ctx;

  // Fixed paths first: they would otherwise be taken for /chats/:userId.
  // Names and nicknames match by any part; a phone or an e-mail only whole
  // (a confirmed phone only), so that nobody can list them by fragments.
  router.get('/chats/search/users', (req, body, { query, user }) => {
    const q = (query.get('query') ?? '').trim().toLowerCase();
    if (q === '') return [];
    const pattern = '%' + q.replace(/[\\%_]/g, (c) => '\\' + c) + '%';
    const phone = normalizePhone(q);
    const email = normalizeEmail(q);
    const rows = db.prepare(`
      SELECT * FROM users
      WHERE nimbo_lower(name) LIKE @p ESCAPE '\\' OR nimbo_lower(username) LIKE @p ESCAPE '\\'
         OR email = @email OR phone = @phone
      ORDER BY name COLLATE NOCASE, rowid LIMIT ${SEARCH_LIMIT}`).all({ p: pattern, phone, email });
    // Whoever typed the whole phone or e-mail knows it already: that one may be shown.
    return rows.map((row) => {
      const record = userRecord(ctx, row, user.id);
      if (phone !== null && row.phone === phone) record.phone ??= phone;
      if (email !== null && row.email === email) record.email ??= email;
      return record;
    });
  });

  router.get('/chats/detail/:chatId', (req, body, { params, user }) => {
    const { chat } = requireReader(ctx, params.chatId, user.id);
    return chatDetails(chat);
  });

  router.get('/chats/:chatId/member/:userId', (req, body, { params, user }) => {
    const { chat } = requireReader(ctx, params.chatId, user.id);
    const row = db.prepare(`
      SELECT cm.role, u.* FROM chat_members cm JOIN users u ON u.id = cm.user_id
      WHERE cm.chat_id = ? AND cm.user_id = ?`).get(chat.id, params.userId);
    if (!row) throw notFound('Участник не найден');
    return memberEntry(ctx, row, user.id);
  });

  router.get('/chats/:userId', (req, body, { params, user }) => {
    requireSelf(user, params.userId);
    const chats = db.prepare(`
      SELECT c.*, c.rowid AS row_order FROM chats c JOIN chat_members cm ON cm.chat_id = c.id
      WHERE cm.user_id = ?`).all(user.id);
    const listed = chats.map((chat) => ({ chat, record: chatRecord(ctx, chat, user.id) }));
    // Newest activity first: the latest message's time, else the chat's creation.
    const activity = ({ record }) => record.messages[0]?.createdAt ?? record.createdAt;
    listed.sort((a, b) => {
      const byTime = activity(b).localeCompare(activity(a));
      return byTime !== 0 ? byTime : b.chat.row_order - a.chat.row_order;
    });
    return listed.map(({ record }) => record);
  });

  router.post('/chats', (req, body, { user }) => {
    const type = body.type ?? 'PRIVATE';
    if (!CHAT_TYPES.includes(type)) throw badRequest('Неизвестный тип чата');
    if (!Array.isArray(body.memberIds) || body.memberIds.length === 0 || body.memberIds.length > 1000) {
      throw badRequest('Поле "memberIds" должно быть непустым списком');
    }
    const ids = [];
    for (const raw of body.memberIds) {
      const id = idText(raw);
      if (!id) throw badRequest('Некорректный id участника');
      if (!ids.includes(id)) ids.push(id);
    }
    if (!ids.includes(user.id)) throw forbidden('Создатель чата должен быть его участником');
    for (const id of ids) if (!getUser(ctx, id)) throw badRequest('Пользователь не найден');
    const roles = ids.map((id) => [id, id === user.id ? 'ADMIN' : 'MEMBER']);

    if (type === 'PRIVATE') {
      if (ids.length !== 2) throw badRequest('Личный чат — это ровно два разных участника');
      const privateKey = [...ids].sort().join('|');
      const { chat, created } = db.transaction(() => {
        const existing = db.prepare('SELECT * FROM chats WHERE private_key = ?').get(privateKey);
        if (existing) return { chat: existing, created: false };
        return { chat: insertChat(ctx, { type, private_key: privateKey, creator_id: user.id }, roles), created: true };
      })();
      return reply(created ? 201 : 200, chatRecord(ctx, chat, user.id));
    }

    const name = requireText(body, 'name', { maxLength: 100 });
    // Groups put other people in a chat without asking them: their size and
    // how many one creator makes are bounded.
    const maxMembers = ctx.config.groupMemberLimit;
    if (ids.length > maxMembers) throw badRequest(`В группе может быть не больше ${maxMembers} участников`);
    const wait = ctx.limits.groupsByCreator.take(user.id);
    if (wait > 0) throw tooManyRequests(wait, 'Слишком много новых групп. Попробуйте позже');
    const chat = db.transaction(() => insertChat(ctx, { type, name, creator_id: user.id }, roles))();
    return reply(201, chatRecord(ctx, chat, user.id));
  });

  router.post('/chats/channel', (req, body, { user }) => {
    requireSelf(user, body.creatorId);
    const name = requireText(body, 'name', { maxLength: 100 });
    const description = optionalText(body, 'description', { maxLength: 2000 });
    const avatarUrl = optionalText(body, 'avatarUrl', { maxLength: 2048 });
    let link = optionalText(body, 'link', { maxLength: 100 });
    if (link !== null) {
      link = link.replace(/^@/, '');
      if (!NAME_PATTERN.test(link)) throw badRequest('Ссылка: 3-32 символа, буквы, цифры или _');
    }
    if (body.isCommentsEnabled !== undefined && body.isCommentsEnabled !== null
        && typeof body.isCommentsEnabled !== 'boolean') {
      throw badRequest('Поле "isCommentsEnabled" должно быть логическим');
    }
    const comments = body.isCommentsEnabled === false ? 0 : 1;
    const chat = db.transaction(() => {
      if (link !== null && nameTaken(ctx, link.toLowerCase())) return null;
      return insertChat(ctx, {
        type: 'CHANNEL', name, description, avatar_url: avatarUrl, link,
        link_key: link?.toLowerCase() ?? null, is_comments_enabled: comments, creator_id: user.id,
      }, [[user.id, 'ADMIN']]);
    })();
    if (!chat) throw conflict('Эта ссылка уже занята');
    return reply(201, chatRecord(ctx, chat, user.id));
  });
}
