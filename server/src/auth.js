import crypto from 'node:crypto';
import { promisify } from 'node:util';
import { HttpError, badRequest, unauthorized, forbidden, conflict, reply, tooManyRequests } from './http.js';
import { userRecord } from './records.js';
import { NAME_PATTERN, normalizePhone, normalizeEmail, idText } from './validate.js';

const scrypt = promisify(crypto.scrypt);

export const CODE_TTL_MS = 5 * 60 * 1000;
export const CODE_MAX_WRONG = 5;
export const CODE_REQUEST_WINDOW_MS = 10 * 60 * 1000;
export const CODE_REQUEST_MAX = 5;
const PASSWORD_MIN = 6;
const PASSWORD_MAX = 256;
const SCRYPT_KEYLEN = 64;

export const USERNAME_INVALID = 'Никнейм: 3-32 символа, буквы, цифры или _';
export const USERNAME_TAKEN = 'Этот никнейм уже занят';

const hashToken = (token) => crypto.createHash('sha256').update(token).digest('hex');

const DAY_MS = 24 * 60 * 60 * 1000;
// Sessions record their last use at most this often, to spare a write per request.
const LAST_USE_RESOLUTION_MS = 60 * 1000;

export function createSession(ctx, userId) {
  const token = crypto.randomBytes(32).toString('base64url');
  ctx.db.prepare('INSERT INTO sessions (token_hash, user_id, created_at, last_used_at) VALUES (?, ?, ?, ?)')
    .run(hashToken(token), userId, ctx.clock.iso(), ctx.clock.now());
  return token;
}

// The user row a bearer token belongs to, or null. A session unused for longer
// than the idle limit is gone. The row carries sessionHash, the stored key of
// the session, so the session can be ended later.
export function userForToken(ctx, token) {
  if (typeof token !== 'string' || token === '' || token.length > 200) return null;
  const tokenHash = hashToken(token);
  const session = ctx.db.prepare('SELECT * FROM sessions WHERE token_hash = ?').get(tokenHash);
  if (!session) return null;
  const now = ctx.clock.now();
  const lastUsed = session.last_used_at ?? Date.parse(session.created_at);
  if (now - lastUsed > ctx.config.sessionIdleDays * DAY_MS) {
    ctx.db.prepare('DELETE FROM sessions WHERE token_hash = ?').run(tokenHash);
    return null;
  }
  if (now - lastUsed >= LAST_USE_RESOLUTION_MS) {
    ctx.db.prepare('UPDATE sessions SET last_used_at = ? WHERE token_hash = ?').run(now, tokenHash);
  }
  const user = getUser(ctx, session.user_id);
  return user ? { ...user, sessionHash: tokenHash } : null;
}

export function authenticate(ctx, req) {
  const header = req.headers.authorization;
  const match = typeof header === 'string' ? /^Bearer\s+(\S+)\s*$/i.exec(header) : null;
  if (!match) throw unauthorized();
  const user = userForToken(ctx, match[1]);
  if (!user) throw unauthorized('Сессия недействительна');
  return user;
}

// The token's user must be the user a request speaks for.
export function requireSelf(user, claimedId) {
  if (idText(claimedId) !== user.id) throw forbidden('Нельзя действовать от имени другого пользователя');
}

// The address limits count per connecting address; a forwarded-for header is
// not trusted, since anyone can write one.
export const clientAddress = (req) => req.socket.remoteAddress ?? 'unknown';

// Refuses with 429 when any of the limits is used up for its key.
function requireWithinLimits(checks) {
  const wait = Math.max(...checks.map(([limiter, key]) => limiter.retryAfter(key)));
  if (wait > 0) throw tooManyRequests(wait);
}

const recordAll = (checks) => checks.forEach(([limiter, key]) => limiter.record(key));

export function getUser(ctx, id) {
  return ctx.db.prepare('SELECT * FROM users WHERE id = ?').get(id) ?? null;
}

function insertUser(ctx, fields) {
  const id = crypto.randomUUID();
  const now = ctx.clock.iso();
  ctx.db.prepare(`INSERT INTO users (id, phone, email, password_hash, password_salt, name, is_guest, created_at, last_seen)
                  VALUES (@id, @phone, @email, @password_hash, @password_salt, @name, @is_guest, @now, @now)`)
    .run({ phone: null, email: null, password_hash: null, password_salt: null, name: '', is_guest: 0, ...fields, id, now });
  return getUser(ctx, id);
}

function sessionAnswer(ctx, user) {
  return { accessToken: createSession(ctx, user.id), user: userRecord(ctx, user, user.id) };
}

// Checks a code sent to a phone and uses it up when it is right. Answers
// 'ok', 'wrong' or 'missing' (none live: never requested, used or expired).
// Too many wrong tries void the code.
function consumeCode(ctx, phone, code) {
  const { db } = ctx;
  const now = ctx.clock.now();
  const row = db.prepare('SELECT * FROM phone_codes WHERE phone = ?').get(phone);
  if (!row || row.expires_at <= now) {
    if (row) db.prepare('DELETE FROM phone_codes WHERE phone = ?').run(phone);
    return 'missing';
  }
  if (row.code !== code) {
    if (row.wrong_tries + 1 >= CODE_MAX_WRONG) db.prepare('DELETE FROM phone_codes WHERE phone = ?').run(phone);
    else db.prepare('UPDATE phone_codes SET wrong_tries = wrong_tries + 1 WHERE phone = ?').run(phone);
    return 'wrong';
  }
  db.prepare('DELETE FROM phone_codes WHERE phone = ?').run(phone);
  return 'ok';
}

function readCode(body) {
  if (typeof body.code !== 'string' && typeof body.code !== 'number') throw badRequest('Введите код');
  return String(body.code).trim();
}

const CODE_MISSING = 'Код истёк или не запрашивался. Запросите новый код';
const CODE_WRONG = 'Неверный код';
const PHONE_TAKEN = 'Этот номер уже используется';

// Nicknames and channel links live in one namespace so that a name resolves to
// exactly one target.
export function nameTaken(ctx, key, exceptUserId = null) {
  const user = ctx.db.prepare('SELECT id FROM users WHERE username_key = ?').get(key);
  if (user && user.id !== exceptUserId) return true;
  return !!ctx.db.prepare('SELECT 1 FROM chats WHERE link_key = ?').get(key);
}

function randomCode() {
  return String(crypto.randomInt(0, 10000)).padStart(4, '0');
}

async function hashPassword(password, saltHex) {
  const key = await scrypt(password, Buffer.from(saltHex, 'hex'), SCRYPT_KEYLEN);
  return key.toString('hex');
}

// A fixed salt used to spend the same time on unknown e-mails as on known ones.
const DUMMY_SALT = crypto.randomBytes(16).toString('hex');

function readPassword(body) {
  const password = body.password;
  if (typeof password !== 'string' || password.length < PASSWORD_MIN) {
    throw badRequest(`Пароль должен быть не короче ${PASSWORD_MIN} символов`);
  }
  if (password.length > PASSWORD_MAX) throw badRequest('Пароль слишком длинный');
  return password;
}

export function registerAuthRoutes(router, ctx) {
  const { db, clock, config, limits } = ctx;

  router.post('/auth/request', (req, body) => {
    const phone = normalizePhone(body.phone);
    if (!phone) throw badRequest('Неверный формат номера телефона');
    const addressWait = limits.codeRequestsByAddress.take(clientAddress(req));
    if (addressWait > 0) throw tooManyRequests(addressWait, 'Слишком много запросов кода. Попробуйте позже');
    const now = clock.now();
    let waitMs = 0;
    const issue = db.transaction(() => {
      db.prepare('DELETE FROM code_requests WHERE at <= ?').run(now - CODE_REQUEST_WINDOW_MS);
      const { n, first } = db.prepare('SELECT COUNT(*) AS n, MIN(at) AS first FROM code_requests WHERE phone = ?').get(phone);
      if (n >= CODE_REQUEST_MAX) {
        waitMs = first + CODE_REQUEST_WINDOW_MS - now;
        return null;
      }
      db.prepare('INSERT INTO code_requests (phone, at) VALUES (?, ?)').run(phone, now);
      const code = randomCode();
      db.prepare(`INSERT INTO phone_codes (phone, code, expires_at, wrong_tries) VALUES (?, ?, ?, 0)
                  ON CONFLICT(phone) DO UPDATE SET code = excluded.code, expires_at = excluded.expires_at, wrong_tries = 0`)
        .run(phone, code, now + CODE_TTL_MS);
      return code;
    });
    const code = issue();
    if (code === null) throw tooManyRequests(waitMs / 1000, 'Слишком много запросов кода. Попробуйте позже');
    // No SMS gateway here: in development the code goes to the console.
    if (config.dev) ctx.console(`code for ${phone}: ${code}`);
    return { success: true };
  }, { public: true });

  // Wrong codes count against the connecting address and the phone, so that
  // neither many phones from one address nor many addresses on one phone can
  // go through the code space.
  const codeCheckLimits = (req, phone) => [
    [limits.codeChecksByAddress, clientAddress(req)], [limits.codeChecksByPhone, phone],
  ];

  router.post('/auth/verify', (req, body) => {
    const phone = normalizePhone(body.phone);
    if (!phone) throw badRequest('Неверный формат номера телефона');
    const code = readCode(body);
    const checks = codeCheckLimits(req, phone);
    requireWithinLimits(checks);

    if (phone === config.guestPhone && code === config.guestCode) {
      // The guest account is simply the account of the guest phone.
      const guest = db.transaction(() =>
        db.prepare('SELECT * FROM users WHERE phone = ?').get(phone)
          ?? insertUser(ctx, { phone, name: 'Гость', is_guest: 1 }))();
      return sessionAnswer(ctx, guest);
    }

    // Only a confirmed phone signs in to its account; a phone merely written on
    // some profile does not, and its first sign-in makes a new account.
    const outcome = db.transaction(() => {
      const result = consumeCode(ctx, phone, code);
      if (result !== 'ok') return result;
      return db.prepare('SELECT * FROM users WHERE phone = ?').get(phone) ?? insertUser(ctx, { phone });
    })();
    if (typeof outcome === 'string') recordAll(checks);
    if (outcome === 'missing') throw badRequest(CODE_MISSING);
    if (outcome === 'wrong') throw unauthorized(CODE_WRONG);
    return sessionAnswer(ctx, outcome);
  }, { public: true });

  // Confirms the phone the user put on their profile with the code sent to it;
  // from then on it signs in to this account.
  router.post('/auth/phone/confirm', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const code = readCode(body);
    const phone = user.pending_phone;
    if (!phone) throw badRequest('Нет номера, ожидающего подтверждения');
    const checks = codeCheckLimits(req, phone);
    requireWithinLimits(checks);
    const outcome = db.transaction(() => {
      const result = consumeCode(ctx, phone, code);
      if (result !== 'ok') return result;
      const holder = db.prepare('SELECT id FROM users WHERE phone = ?').get(phone);
      if (holder && holder.id !== user.id) return 'taken';
      db.prepare('UPDATE users SET phone = ?, pending_phone = NULL WHERE id = ?').run(phone, user.id);
      return 'ok';
    })();
    if (outcome === 'missing' || outcome === 'wrong') recordAll(checks);
    if (outcome === 'missing') throw badRequest(CODE_MISSING);
    if (outcome === 'wrong') throw new HttpError(400, CODE_WRONG);
    if (outcome === 'taken') throw conflict(PHONE_TAKEN);
    return { success: true, user: userRecord(ctx, getUser(ctx, user.id), user.id) };
  });

  // Ends the session the request was made with, and its live sockets.
  router.post('/auth/logout', (req, body, { user }) => {
    db.prepare('DELETE FROM sessions WHERE token_hash = ?').run(user.sessionHash);
    ctx.endSessionSockets?.(user.sessionHash);
    return { success: true };
  });

  router.post('/auth/register', async (req, body) => {
    const email = normalizeEmail(body.email);
    if (!email) throw badRequest('Неверный формат электронной почты');
    const password = readPassword(body);
    if (db.prepare('SELECT 1 FROM users WHERE email = ?').get(email)) {
      throw conflict('Пользователь с такой почтой уже существует');
    }
    const salt = crypto.randomBytes(16).toString('hex');
    const hash = await hashPassword(password, salt);
    // The hashing above yields to other requests: check again inside the write.
    const user = db.transaction(() => {
      if (db.prepare('SELECT 1 FROM users WHERE email = ?').get(email)) return null;
      return insertUser(ctx, { email, password_hash: hash, password_salt: salt });
    })();
    if (!user) throw conflict('Пользователь с такой почтой уже существует');
    return reply(201, sessionAnswer(ctx, user));
  }, { public: true });

  router.post('/auth/login', async (req, body) => {
    const email = normalizeEmail(body.email);
    const password = typeof body.password === 'string' ? body.password : '';
    // Failed sign-ins count per address and per e-mail, known or not, so the
    // limit tells nothing about which e-mails exist.
    const checks = [[limits.passwordByAddress, clientAddress(req)], [limits.passwordByAccount, email ?? '']];
    requireWithinLimits(checks);
    const user = email ? db.prepare('SELECT * FROM users WHERE email = ?').get(email) : null;
    const salt = user?.password_salt ?? DUMMY_SALT;
    const hash = await hashPassword(password.slice(0, PASSWORD_MAX), salt);
    const ok = !!user?.password_hash
      && crypto.timingSafeEqual(Buffer.from(hash, 'hex'), Buffer.from(user.password_hash, 'hex'));
    if (!ok) {
      recordAll(checks);
      throw unauthorized('Неверная почта или пароль');
    }
    return sessionAnswer(ctx, getUser(ctx, user.id));
  }, { public: true });

  router.put('/auth/profile/:userId', (req, body, { params, user }) => {
    requireSelf(user, params.userId);
    return updateProfile(ctx, user, body);
  });

  router.get('/auth/me/:userId', (req, body, { params, user }) => {
    const row = getUser(ctx, params.userId);
    if (!row) throw new HttpError(404, 'Пользователь не найден', { error: 'Пользователь не найден' });
    return userRecord(ctx, row, user.id);
  });

  router.get('/auth/resolve/:name', (req, body, { params }) => {
    const key = params.name.trim().replace(/^@/, '').toLowerCase();
    const missing = () => new HttpError(404, 'Не найдено', { error: 'Не найдено' });
    if (!NAME_PATTERN.test(key)) throw missing();
    const u = db.prepare('SELECT * FROM users WHERE username_key = ?').get(key);
    if (u) return { targetType: 'USER', id: u.id, name: u.name, avatarUrl: u.avatar_url ?? null };
    const c = db.prepare("SELECT * FROM chats WHERE link_key = ? AND type = 'CHANNEL'").get(key);
    if (c) return { targetType: 'CHANNEL', id: c.id, name: c.name ?? '', avatarUrl: c.avatar_url ?? null };
    throw missing();
  });
}

// Profile edits: only the fields present are changed. Refusals the user can fix
// (nickname taken or malformed, phone taken) answer 200 with success false and a
// text to show; malformed requests answer 400.
function updateProfile(ctx, user, body) {
  const { db } = ctx;
  const changes = {};
  const refuse = (error) => ({ success: false, error });

  const textField = (key, column, maxLength) => {
    if (!(key in body)) return;
    const v = body[key];
    if (v !== null && typeof v !== 'string') throw badRequest(`Поле "${key}" должно быть строкой`);
    const text = (v ?? '').trim();
    if (text.length > maxLength) throw badRequest(`Поле "${key}" слишком длинное`);
    changes[column] = text;
  };
  textField('name', 'name', 64);
  textField('bio', 'bio', 500);

  if ('avatarUrl' in body) {
    const v = body.avatarUrl;
    if (v !== null && typeof v !== 'string') throw badRequest('Поле "avatarUrl" должно быть строкой');
    if (v && v.length > 2048) throw badRequest('Поле "avatarUrl" слишком длинное');
    changes.avatar_url = v ? v.trim() : null;
  }

  if ('username' in body) {
    const v = body.username;
    if (v !== null && typeof v !== 'string') throw badRequest('Поле "username" должно быть строкой');
    const name = (v ?? '').trim().replace(/^@/, '');
    if (name === '') {
      // The profile screen sends the empty text for a user without a nickname.
      changes.username = null;
      changes.username_key = null;
    } else {
      if (!NAME_PATTERN.test(name)) return refuse(USERNAME_INVALID);
      changes.username = name;
      changes.username_key = name.toLowerCase();
    }
  }

  // A phone typed here is only a claim: it is kept apart as pending and signs
  // in nowhere until a code sent to it confirms it (/auth/phone/confirm). The
  // confirmed phone keeps signing in meanwhile.
  let newPhone;
  if ('phone' in body) {
    const v = body.phone;
    if (v !== null && typeof v !== 'string') throw badRequest('Поле "phone" должно быть строкой');
    if (v === null || v.trim() === '') {
      changes.phone = null;
      changes.pending_phone = null;
    } else {
      newPhone = normalizePhone(v);
      if (!newPhone) return refuse('Неверный формат номера телефона');
      changes.pending_phone = newPhone === user.phone ? null : newPhone;
    }
  }

  const result = db.transaction(() => {
    if (changes.username_key && nameTaken(ctx, changes.username_key, user.id)) return refuse(USERNAME_TAKEN);
    if (newPhone) {
      const owner = db.prepare('SELECT id FROM users WHERE phone = ?').get(newPhone);
      // The guest phone signs in whoever holds it, so nobody may take it over.
      const reserved = newPhone === ctx.config.guestPhone && !owner;
      if ((owner && owner.id !== user.id) || reserved) return refuse(PHONE_TAKEN);
    }
    const columns = Object.keys(changes);
    if (columns.length > 0) {
      db.prepare(`UPDATE users SET ${columns.map((c) => `${c} = @${c}`).join(', ')} WHERE id = @id`)
        .run({ ...changes, id: user.id });
    }
    return null;
  })();
  if (result) return result;
  return { success: true, user: userRecord(ctx, getUser(ctx, user.id), user.id) };
}

