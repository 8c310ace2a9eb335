// Turns stored rows into the JSON records the client reads.

export const DELETED_TEXT = 'Сообщение удалено';

export function userRecord(ctx, row) {
  const online = ctx.presence.isOnline(row.id);
  return {
    id: row.id,
    name: row.name ?? '',
    username: row.username ?? null,
    phone: row.phone ?? null,
    email: row.email ?? null,
    bio: row.bio ?? '',
    avatarUrl: row.avatar_url ?? null,
    status: online ? 'online' : 'offline',
    // A user who is online right now was last seen now.
    lastSeen: online ? ctx.clock.iso() : (row.last_seen ?? row.created_at ?? null),
  };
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
  m.seq, m.id, m.chat_id, m.sender_id, m.type, m.content, m.caption, m.created_at, m.is_deleted,
  s.name AS s_name, s.username AS s_username, s.avatar_url AS s_avatar_url,
  s.phone AS s_phone, s.email AS s_email`;

export function messageRecord(row) {
  const deleted = row.is_deleted === 1;
  return {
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
}

export function senderNameOf(row) {
  return displayName({ name: row.s_name, username: row.s_username, phone: row.s_phone, email: row.s_email });
}
