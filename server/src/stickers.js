import crypto from 'node:crypto';
import { badRequest, forbidden, notFound, reply } from './http.js';
import { requireSelf } from './auth.js';
import { requireText, idText } from './validate.js';

const KEY_MAX = 2048;
const PACK_NAME_MAX = 64;
const PACK_STICKERS_MAX = 120;

// A pack as its owner and its installers see it: the stickers in their order.
function packRecord(ctx, row) {
  const keys = ctx.db.prepare('SELECT s3_key FROM sticker_pack_items WHERE pack_id = ? ORDER BY position').pluck().all(row.id);
  return {
    id: row.id,
    name: row.name,
    avatarUrl: row.avatar_url,
    ownerId: row.owner_id,
    createdAt: row.created_at,
    stickers: keys.map((s3Key) => ({ s3Key })),
  };
}

function readPack(body) {
  const name = body.name;
  if (typeof name !== 'string' || name.trim() === '' || name.length > PACK_NAME_MAX) {
    throw badRequest(`Название пака: от 1 до ${PACK_NAME_MAX} символов`);
  }
  // The cover as the client chose it: the first sticker's key, "" or null.
  const avatarUrl = body.avatarUrl ?? null;
  if (avatarUrl !== null && (typeof avatarUrl !== 'string' || avatarUrl.length > KEY_MAX)) {
    throw badRequest('Поле "avatarUrl" должно быть строкой');
  }
  const stickers = body.stickers ?? [];
  if (!Array.isArray(stickers) || stickers.length > PACK_STICKERS_MAX) {
    throw badRequest(`Поле "stickers" должно быть списком не длиннее ${PACK_STICKERS_MAX}`);
  }
  const keys = stickers.map((entry) => {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) throw badRequest('Стикер должен быть объектом {"s3Key"}');
    return requireText(entry, 's3Key', { maxLength: KEY_MAX });
  });
  return { name, avatarUrl, keys };
}

export function registerStickerRoutes(router, ctx) {
  const { db } = ctx;

  router.get('/stickers/saved/:userId', (req, body, { params, user }) => {
    requireSelf(user, params.userId);
    return db.prepare(`SELECT id, s3_key, created_at FROM saved_stickers WHERE user_id = ?
                       ORDER BY created_at DESC, rowid DESC`).all(user.id)
      .map((r) => ({ id: r.id, s3Key: r.s3_key, createdAt: r.created_at }));
  });

  // Saving twice keeps one entry; removing a sticker that is not saved succeeds.
  router.post('/stickers/save', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const key = requireText(body, 's3Key', { maxLength: KEY_MAX });
    db.prepare('INSERT OR IGNORE INTO saved_stickers (id, user_id, s3_key, created_at) VALUES (?, ?, ?, ?)')
      .run(crypto.randomUUID(), user.id, key, ctx.clock.iso());
    return { success: true };
  });

  router.post('/stickers/unsave', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const key = requireText(body, 's3Key', { maxLength: KEY_MAX });
    db.prepare('DELETE FROM saved_stickers WHERE user_id = ? AND s3_key = ?').run(user.id, key);
    return { success: true };
  });

  const requirePack = (packId) => {
    const pack = packId && db.prepare('SELECT * FROM sticker_packs WHERE id = ?').get(packId);
    if (!pack) throw notFound('Стикерпак не найден');
    return pack;
  };

  // The caller's own packs and the packs they installed, newest first.
  router.get('/stickers/packs', (req, body, { user }) => {
    const rows = db.prepare(`
      SELECT p.*, p.created_at AS at FROM sticker_packs p WHERE p.owner_id = @user
      UNION ALL
      SELECT p.*, i.installed_at AS at FROM sticker_pack_installs i JOIN sticker_packs p ON p.id = i.pack_id
      WHERE i.user_id = @user AND p.owner_id <> @user
      ORDER BY at DESC, seq DESC`).all({ user: user.id });
    return rows.map((row) => packRecord(ctx, row));
  });

  // The pack a sticker of a message comes from, so that whoever receives it
  // can open the pack and install it: the newest pack holding the key. The
  // key names a file that any signed-in user can fetch already, so the pack
  // tells nothing the file would not.
  router.get('/stickers/pack-of', (req, body, { query }) => {
    const key = query.get('s3Key');
    if (!key || key.length > KEY_MAX) throw badRequest('Поле "s3Key" должно быть непустой строкой');
    const row = db.prepare(`SELECT p.* FROM sticker_packs p
                            WHERE EXISTS (SELECT 1 FROM sticker_pack_items i WHERE i.pack_id = p.id AND i.s3_key = ?)
                            ORDER BY p.created_at DESC, p.seq DESC LIMIT 1`).get(key);
    if (!row) throw notFound('Стикерпак не найден');
    return packRecord(ctx, row);
  });

  // The creator is always the token's user.
  router.post('/stickers/pack', (req, body, { user }) => {
    const { name, avatarUrl, keys } = readPack(body);
    const id = crypto.randomUUID();
    db.transaction(() => {
      db.prepare('INSERT INTO sticker_packs (id, owner_id, name, avatar_url, created_at) VALUES (?, ?, ?, ?, ?)')
        .run(id, user.id, name, avatarUrl, ctx.clock.iso());
      const add = db.prepare('INSERT INTO sticker_pack_items (pack_id, position, s3_key) VALUES (?, ?, ?)');
      keys.forEach((key, i) => add.run(id, i, key));
    })();
    return reply(201, packRecord(ctx, requirePack(id)));
  });

  // Installing twice, or one's own pack, changes nothing.
  router.post('/stickers/pack/install', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const pack = requirePack(idText(body.packId));
    if (pack.owner_id !== user.id) {
      db.prepare('INSERT OR IGNORE INTO sticker_pack_installs (pack_id, user_id, installed_at) VALUES (?, ?, ?)')
        .run(pack.id, user.id, ctx.clock.iso());
    }
    return { success: true };
  });

  // The owner deletes the pack for everyone; an installer only uninstalls it.
  router.delete('/stickers/pack/:packId', (req, body, { params, user }) => {
    const pack = requirePack(params.packId);
    if (pack.owner_id === user.id) {
      db.prepare('DELETE FROM sticker_packs WHERE id = ?').run(pack.id);
      return { success: true };
    }
    const removed = db.prepare('DELETE FROM sticker_pack_installs WHERE pack_id = ? AND user_id = ?').run(pack.id, user.id);
    if (removed.changes === 0) throw forbidden('Удалить пак может только его владелец');
    return { success: true };
  });
}
