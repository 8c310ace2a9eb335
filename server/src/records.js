// Turns stored rows into the JSON records the client reads.

export const DELETED_TEXT = 'Сообщение удалено';

// True when the two users are members of one chat.
export function sharesChat(ctx, a, b) {
  return !!ctx.db.prepare(`
    SELECT 1 FROM chat_members x JOIN chat_members y ON y.chat_id = x.chat_id
    WHERE x.user_id = ? AND y.user_id = ? LIMIT 1`).get(a, b);
}

// A user as `viewerId` may see them. Phone and e-mail are private: they go only
// to the user themselves and to users who share a chat with them (callers that
// already know that pass contactsVisible). The shown phone is the one on the
// profile, confirmed or not; only the user sees which.
export function userRecord(ctx, row, viewerId, { contactsVisible } = {}) {
  const online = ctx.presence.isOnline(row.id);
  const self = viewerId === row.id;
  const visible = contactsVisible ?? (self || (viewerId != null && sharesChat(ctx, viewerId, row.id)));
  const record = {
    id: row.id,
    name: row.name ?? '',
    username: row.username ?? null,
    phone: visible ? (row.pending_phone ?? row.phone ?? null) : null,
    email: visible ? (row.email ?? null) : null,
    bio: row.bio ?? '',
    avatarUrl: row.avatar_url ?? null,
    status: online ? 'online' : 'offline',
    // A user who is online right now was last seen now.
    lastSeen: online ? ctx.clock.iso() : (row.last_seen ?? row.created_at ?? null),
  };
  if (self) record.phoneVerified = row.phone != null && row.pending_phone == null;
  return record;
}

// The name shown for a sender in notifications: the display name, else the
// nickname, else the phone.
export function displayName(row) {
  if (row.name) return row.name;
  if (row.username) return '@' + row.username;
  return row.phone ?? row.email ?? '';
}

// Message rows are selected together with their sender's columns, prefixed s_.
export const MESSAGE_COLUMNS = `
  m.seq, m.id, m.chat_id, m.sender_id, m.type, m.content, m.caption, m.created_at, m.is_deleted, m.temp_id,
  s.name AS s_name, s.username AS s_username, s.avatar_url AS s_avatar_url,
  s.phone AS s_phone, s.email AS s_email`;

// viewerId: who reads it. The temporary id is the sender's own bookkeeping (it
// lets a sender match a re-read history to the messages it was sending), so
// only the sender gets it back.
export function messageRecord(row, viewerId = null) {
  const deleted = row.is_deleted === 1;
  const record = {
    id: row.id,
    chatId: row.chat_id,
    senderId: row.sender_id,
    type: row.type,
    content: deleted ? DELETED_TEXT : row.content,
    caption: deleted ? null : (row.caption ?? null),
    createdAt: row.created_at,
    isDeleted: deleted,
    sender: {
      id: row.sender_id,
      name: row.s_name ?? '',
      username: row.s_username ?? null,
      avatarUrl: row.s_avatar_url ?? null,
    },
  };
  if (row.temp_id != null && viewerId === row.sender_id) record.tempId = row.temp_id;
  return record;
}

export function senderNameOf(row) {
  return displayName({ name: row.s_name, username: row.s_username, phone: row.s_phone, email: row.s_email });
}
