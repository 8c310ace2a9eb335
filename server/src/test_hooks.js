// Routes for automated tests only; registered when NIMBO_TEST_HOOKS=1.
import crypto from 'node:crypto';
import { badRequest, notFound, reply } from './http.js';
import { createSession, getUser } from './auth.js';
import { userRecord } from './records.js';
import { pollAnswers } from './social.js';
import { NAME_PATTERN, normalizePhone, normalizeEmail, optionalText } from './validate.js';

export function registerTestRoutes(router, ctx) {
  const { db, clock } = ctx;
  const open = { public: true };

  // The live code of a phone, as an SMS would have delivered it.
  router.get('/test/code/:phone', (req, body, { params }) => {
    const phone = normalizePhone(params.phone);
    const row = phone && db.prepare('SELECT code, expires_at FROM phone_codes WHERE phone = ?').get(phone);
    if (!row || row.expires_at <= clock.now()) throw notFound('Нет действующего кода');
    return { code: row.code };
  }, open);

  router.post('/test/reset-limits', () => {
    db.prepare('DELETE FROM code_requests').run();
    ctx.limits.clear();
    return { success: true };
  }, open);

  // Moves the server clock forward (code expiry, times of new records).
  router.post('/test/clock/advance', (req, body) => {
    const ms = body.ms;
    if (!Number.isInteger(ms) || ms < 0) throw badRequest('Поле "ms" должно быть неотрицательным целым');
    clock.advance(ms);
    return { now: clock.iso() };
  }, open);

  // The onboarding poll's stored answers of a user, in order.
  router.get('/test/poll/:userId', (req, body, { params }) => pollAnswers(ctx, params.userId), open);

  // A new signed-in user in one call: {"name"?, "username"?, "phone"?, "email"?}.
  // The phone counts as confirmed, as after a sign-in by its code.
  router.post('/test/users', (req, body) => {
    const name = optionalText(body, 'name', { maxLength: 64 }) ?? '';
    const username = optionalText(body, 'username', { maxLength: 32 });
    if (username !== null && !NAME_PATTERN.test(username)) throw badRequest('Некорректный никнейм');
    const phone = body.phone == null ? null : normalizePhone(body.phone);
    if (body.phone != null && !phone) throw badRequest('Некорректный телефон');
    const email = body.email == null ? null : normalizeEmail(body.email);
    if (body.email != null && !email) throw badRequest('Некорректная почта');
    const id = crypto.randomUUID();
    const now = clock.iso();
    try {
      db.prepare(`INSERT INTO users (id, phone, email, name, username, username_key, created_at, last_seen)
                  VALUES (?, ?, ?, ?, ?, ?, ?, ?)`)
        .run(id, phone, email, name, username, username?.toLowerCase() ?? null, now, now);
    } catch (err) {
      if (String(err.code).startsWith('SQLITE_CONSTRAINT')) throw badRequest('Телефон, почта или никнейм уже заняты');
      throw err;
    }
    return reply(201, { accessToken: createSession(ctx, id), user: userRecord(ctx, getUser(ctx, id), id) });
  }, open);
}
