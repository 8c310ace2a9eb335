import Database from 'better-sqlite3';
import path from 'node:path';

const SCHEMA = `
CREATE TABLE IF NOT EXISTS users (
  id             TEXT PRIMARY KEY,
  phone          TEXT UNIQUE,            -- confirmed by a code: the phone that signs in
  pending_phone  TEXT,                   -- put on the profile, not confirmed yet
  email          TEXT UNIQUE,            -- stored lower-case
  password_hash  TEXT,
  password_salt  TEXT,
  name           TEXT NOT NULL DEFAULT '',
  username       TEXT,
  username_key   TEXT UNIQUE,            -- lower-case username, for case-insensitive uniqueness
  bio            TEXT NOT NULL DEFAULT '',
  avatar_url     TEXT,
  is_guest       INTEGER NOT NULL DEFAULT 0,
  created_at     TEXT NOT NULL,
  last_seen      TEXT
);

CREATE TABLE IF NOT EXISTS sessions (
  token_hash  TEXT PRIMARY KEY,          -- SHA-256 of the bearer token, hex
  user_id       TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at    TEXT NOT NULL,
  last_used_at  INTEGER                  -- ms since the epoch, by the server clock
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);

CREATE TABLE IF NOT EXISTS phone_codes (
  phone       TEXT PRIMARY KEY,
  code        TEXT NOT NULL,
  expires_at  INTEGER NOT NULL,          -- ms since the epoch, by the server clock
  wrong_tries INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS code_requests (
  phone  TEXT NOT NULL,
  at     INTEGER NOT NULL                -- ms since the epoch, by the server clock
);
CREATE INDEX IF NOT EXISTS code_requests_phone ON code_requests(phone, at);

CREATE TABLE IF NOT EXISTS chats (
  id                   TEXT PRIMARY KEY,
  type                 TEXT NOT NULL,
  name                 TEXT,
  avatar_url           TEXT,
  description          TEXT,
  link                 TEXT,
  link_key             TEXT UNIQUE,      -- lower-case channel link
  wallpaper_url        TEXT,
  is_comments_enabled  INTEGER NOT NULL DEFAULT 1,
  private_key          TEXT UNIQUE,      -- "<smaller id>|<larger id>" for private chats
  creator_id           TEXT,
  created_at           TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS chat_members (
  chat_id        TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  user_id        TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role           TEXT NOT NULL DEFAULT 'MEMBER',
  joined_at      TEXT NOT NULL,
  last_read_seq  INTEGER NOT NULL DEFAULT 0,   -- seq of the newest message the member has read
  PRIMARY KEY (chat_id, user_id)
);
CREATE INDEX IF NOT EXISTS chat_members_user ON chat_members(user_id);

CREATE TABLE IF NOT EXISTS messages (
  seq         INTEGER PRIMARY KEY AUTOINCREMENT,  -- total order of messages
  id          TEXT NOT NULL UNIQUE,
  chat_id     TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
  sender_id   TEXT NOT NULL REFERENCES users(id),
  type        TEXT NOT NULL,
  content     TEXT NOT NULL,
  caption     TEXT,
  created_at  TEXT NOT NULL,
  is_deleted  INTEGER NOT NULL DEFAULT 0,
  temp_id     TEXT                        -- the sender's temporary id, for idempotent re-sends
);
CREATE INDEX IF NOT EXISTS messages_chat ON messages(chat_id, seq);

CREATE TABLE IF NOT EXISTS hidden_messages (
  message_id  TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  user_id     TEXT NOT NULL,
  PRIMARY KEY (message_id, user_id)
);
CREATE INDEX IF NOT EXISTS hidden_messages_user ON hidden_messages(user_id);

CREATE TABLE IF NOT EXISTS posts (
  seq         INTEGER PRIMARY KEY AUTOINCREMENT,
  id          TEXT NOT NULL UNIQUE,
  user_id     TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content     TEXT NOT NULL,
  media_urls  TEXT NOT NULL,             -- JSON array of keys or addresses
  created_at  TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS post_likes (
  post_id     TEXT NOT NULL REFERENCES posts(id) ON DELETE CASCADE,
  user_id     TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at  TEXT NOT NULL,
  PRIMARY KEY (post_id, user_id)
);

CREATE TABLE IF NOT EXISTS post_comments (
  seq         INTEGER PRIMARY KEY AUTOINCREMENT,
  id          TEXT NOT NULL UNIQUE,
  post_id     TEXT NOT NULL REFERENCES posts(id) ON DELETE CASCADE,
  user_id     TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  content     TEXT NOT NULL,
  created_at  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS post_comments_post ON post_comments(post_id, seq);

CREATE TABLE IF NOT EXISTS poll_answers (
  user_id     TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  position    INTEGER NOT NULL,
  question    TEXT NOT NULL,
  answer      TEXT NOT NULL,
  created_at  TEXT NOT NULL,
  PRIMARY KEY (user_id, position)
);

CREATE TABLE IF NOT EXISTS ai_chats (
  seq         INTEGER PRIMARY KEY AUTOINCREMENT,
  id          TEXT NOT NULL UNIQUE,
  user_id     TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title       TEXT NOT NULL,
  created_at  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ai_chats_user ON ai_chats(user_id, seq);

CREATE TABLE IF NOT EXISTS ai_messages (
  seq         INTEGER PRIMARY KEY AUTOINCREMENT,
  id          TEXT NOT NULL UNIQUE,
  chat_id     TEXT NOT NULL REFERENCES ai_chats(id) ON DELETE CASCADE,
  role        TEXT NOT NULL,             -- "user" or "assistant"
  content     TEXT NOT NULL,
  reasoning   TEXT,
  image_url   TEXT,                      -- the question's picture, Base64
  model       TEXT,
  created_at  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS ai_messages_chat ON ai_messages(chat_id, seq);

CREATE TABLE IF NOT EXISTS sticker_packs (
  seq         INTEGER PRIMARY KEY AUTOINCREMENT,
  id          TEXT NOT NULL UNIQUE,
  owner_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name        TEXT NOT NULL,
  avatar_url  TEXT,
  created_at  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sticker_packs_owner ON sticker_packs(owner_id);

CREATE TABLE IF NOT EXISTS sticker_pack_items (
  pack_id     TEXT NOT NULL REFERENCES sticker_packs(id) ON DELETE CASCADE,
  position    INTEGER NOT NULL,
  s3_key      TEXT NOT NULL,
  PRIMARY KEY (pack_id, position)
);
CREATE INDEX IF NOT EXISTS sticker_pack_items_key ON sticker_pack_items(s3_key);

CREATE TABLE IF NOT EXISTS sticker_pack_installs (
  pack_id       TEXT NOT NULL REFERENCES sticker_packs(id) ON DELETE CASCADE,
  user_id       TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  installed_at  TEXT NOT NULL,
  PRIMARY KEY (pack_id, user_id)
);
CREATE INDEX IF NOT EXISTS sticker_pack_installs_user ON sticker_pack_installs(user_id);

CREATE TABLE IF NOT EXISTS saved_stickers (
  id          TEXT PRIMARY KEY,
  user_id     TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  s3_key      TEXT NOT NULL,
  created_at  TEXT NOT NULL,
  UNIQUE (user_id, s3_key)
);
`;

// Columns added after the first release: databases made before them get them
// here (CREATE TABLE IF NOT EXISTS leaves an existing table as it is).
const ADDED_COLUMNS = [
  ['users', 'pending_phone', 'TEXT'],
  ['sessions', 'last_used_at', 'INTEGER'],
  ['messages', 'temp_id', 'TEXT'],
];

// Indexes over added columns, made once the columns exist.
const LATE_SCHEMA = `
CREATE INDEX IF NOT EXISTS messages_temp ON messages(sender_id, chat_id, temp_id) WHERE temp_id IS NOT NULL;
`;

function addMissingColumns(db) {
  for (const [table, column, type] of ADDED_COLUMNS) {
    const present = db.prepare(`SELECT 1 FROM pragma_table_info('${table}') WHERE name = ?`).get(column);
    if (!present) db.exec(`ALTER TABLE ${table} ADD COLUMN ${column} ${type}`);
  }
}

// Writes the write-ahead log into the database file and empties it, so that
// text just overwritten (a message deleted for everyone) survives in neither.
export function checkpoint(db) {
  db.pragma('wal_checkpoint(TRUNCATE)');
}

export function openDatabase(dataDir) {
  const db = new Database(path.join(dataDir, 'nimbo.db'));
  db.pragma('journal_mode = WAL');
  db.pragma('synchronous = NORMAL');
  db.pragma('foreign_keys = ON');
  db.pragma('busy_timeout = 5000');
  // Deleted content is overwritten with zeros instead of lingering in free pages.
  db.pragma('secure_delete = ON');
  // Unicode-aware lower-casing; SQLite's own lower() only folds ASCII, and names
  // are often Cyrillic.
  db.function('nimbo_lower', { deterministic: true }, (s) => (s == null ? null : String(s).toLowerCase()));
  db.exec(SCHEMA);
  db.transaction(() => addMissingColumns(db))();
  db.exec(LATE_SCHEMA);
  return db;
}
