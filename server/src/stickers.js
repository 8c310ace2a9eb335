import crypto from 'node:crypto';
import { requireSelf } from './auth.js';
import { requireText } from './validate.js';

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
    const key = requireText(body, 's3Key', { maxLength: 2048 });
    db.prepare('INSERT OR IGNORE INTO saved_stickers (id, user_id, s3_key, created_at) VALUES (?, ?, ?, ?)')
      .run(crypto.randomUUID(), user.id, key, ctx.clock.iso());
    return { success: true };
  });

  router.post('/stickers/unsave', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const key = requireText(body, 's3Key', { maxLength: 2048 });
    db.prepare('DELETE FROM saved_stickers WHERE user_id = ? AND s3_key = ?').run(user.id, key);
    return { success: true };
  });
}
