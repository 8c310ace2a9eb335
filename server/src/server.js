import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { Router, Reply, HttpError, notFound, readJson, sendJson, sendError, splitPath } from './http.js';
import { openDatabase } from './db.js';
import { authenticate, registerAuthRoutes } from './auth.js';
import { registerChatRoutes } from './chats.js';
import { registerMessageRoutes } from './messages.js';
import { registerFileRoutes, removeStaleUploads } from './files.js';
import { registerStickerRoutes } from './stickers.js';
import { registerSocialRoutes } from './social.js';
import { registerNewsRoutes } from './news.js';
import { registerAiRoutes } from './ai.js';
import { registerAiStandin } from './ai_standin.js';
import { registerTranslateStandin } from './translate_standin.js';
import { registerPlaceholderRoutes } from './placeholder.js';
import { registerTestRoutes } from './test_hooks.js';
import { attachRealtime, Presence } from './realtime.js';
import { normalizePhone } from './validate.js';
import { WindowLimit, TokenBucket } from './limits.js';

// The server's notion of now. Tests move it forward instead of waiting.
export class Clock {
  constructor(offsetMs = 0) {
    this.offset = offsetMs;
  }

  now() {
    return Date.now() + this.offset;
  }

  iso() {
    return new Date(this.now()).toISOString();
  }

  advance(ms) {
    this.offset += ms;
  }
}

function positiveInt(text, fallback) {
  const n = Number(text);
  return Number.isInteger(n) && n > 0 ? n : fallback;
}

function nonNegativeInt(text, fallback) {
  const n = Number(text);
  return text !== undefined && text !== '' && Number.isInteger(n) && n >= 0 ? n : fallback;
}

// The value a limit has when its variable is not set. The automated suites run
// with test hooks and sign up, send and connect far faster than people do, so
// there the default is loose; tests that check a limit set it explicitly.
const LOOSE = 100_000;

export function readConfig(env) {
  const testHooks = env.NIMBO_TEST_HOOKS === '1';
  const limit = (name, strict, loose = LOOSE) => positiveInt(env[name], testHooks ? loose : strict);
  return {
    testHooks,
    dev: env.NIMBO_DEV === '1',
    guestPhone: normalizePhone(env.NIMBO_GUEST_PHONE ?? '') ?? '+70000000000',
    guestCode: (env.NIMBO_GUEST_CODE ?? '').trim() || '0000',
    uploadLimit: positiveInt(env.NIMBO_UPLOAD_LIMIT, 100 * 1024 * 1024),
    pingInterval: positiveInt(env.NIMBO_PING_INTERVAL, 0),
    pingTimeout: positiveInt(env.NIMBO_PING_TIMEOUT, 0),
    sessionIdleDays: positiveInt(env.NIMBO_SESSION_IDLE_DAYS, 30),
    authWindowMs: positiveInt(env.NIMBO_AUTH_LIMIT_WINDOW_MS, 10 * 60 * 1000),
    codeRequestsPerAddress: limit('NIMBO_CODE_REQUESTS_PER_ADDRESS', 20),
    codeChecksPerAddress: limit('NIMBO_CODE_CHECKS_PER_ADDRESS', 20),
    codeChecksPerPhone: limit('NIMBO_CODE_CHECKS_PER_PHONE', 10),
    passwordTriesPerAddress: limit('NIMBO_PASSWORD_TRIES_PER_ADDRESS', 20),
    passwordTriesPerAccount: limit('NIMBO_PASSWORD_TRIES_PER_ACCOUNT', 10),
    socketsPerAccount: limit('NIMBO_SOCKETS_PER_ACCOUNT', 20, 1000),
    sendBurst: limit('NIMBO_SEND_BURST', 30),
    sendPerSecond: limit('NIMBO_SEND_PER_SECOND', 10),
    groupsPerHour: limit('NIMBO_GROUPS_PER_HOUR', 20),
    groupMemberLimit: limit('NIMBO_GROUP_MEMBER_LIMIT', 200, 1000),
    aiStandin: env.NIMBO_AI_STANDIN === '1',
    // The key the AI stand-in expects. It is a secret: never logged or stored.
    aiApiKey: env.NIMBO_AI_API_KEY ?? '',
    aiStandinDelayMs: nonNegativeInt(env.NIMBO_AI_STANDIN_DELAY_MS, 0),
    translateStandin: env.NIMBO_TRANSLATE_STANDIN === '1',
  };
}

// The limiters of one server, shared by the routes and the socket handlers.
function makeLimits(clock, config) {
  const perWindow = (max) => new WindowLimit(clock, { max, windowMs: config.authWindowMs });
  return {
    codeRequestsByAddress: perWindow(config.codeRequestsPerAddress),
    codeChecksByAddress: perWindow(config.codeChecksPerAddress),
    codeChecksByPhone: perWindow(config.codeChecksPerPhone),
    passwordByAddress: perWindow(config.passwordTriesPerAddress),
    passwordByAccount: perWindow(config.passwordTriesPerAccount),
    groupsByCreator: new WindowLimit(clock, { max: config.groupsPerHour, windowMs: 60 * 60 * 1000 }),
    sendsByUser: new TokenBucket(clock, { burst: config.sendBurst, perSecond: config.sendPerSecond }),
    clear() {
      for (const value of Object.values(this)) if (typeof value === 'object') value.clear();
    },
  };
}

const defaultLogger = (line) => process.stderr.write(line + '\n');

// Starts the server and resolves once it listens. Options: host, port (0 picks a
// free one), dataDir, env (settings, default process.env), tlsCert and tlsKey
// (file paths; HTTPS when both are given), logger (a function taking one line),
// clock (a Clock).
export async function startServer(options = {}) {
  const {
    host = '127.0.0.1', port = 0, dataDir, env = process.env, tlsCert, tlsKey,
    logger = defaultLogger, clock = new Clock(),
  } = options;
  if (!dataDir) throw new Error('dataDir is required');
  const filesDir = path.join(dataDir, 'files');
  fs.mkdirSync(filesDir, { recursive: true });
  removeStaleUploads(filesDir);

  const config = readConfig(env);
  const ctx = {
    db: openDatabase(dataDir),
    clock,
    config,
    limits: makeLimits(clock, config),
    presence: new Presence(),
    filesDir,
    log: logger,
    console: logger,
    closing: false,
  };

  const router = new Router();
  router.get('/health', () => ({ ok: true }), { public: true });
  if (ctx.config.testHooks) registerTestRoutes(router, ctx);
  registerAuthRoutes(router, ctx);
  registerChatRoutes(router, ctx);
  registerMessageRoutes(router, ctx);
  registerFileRoutes(router, ctx);
  registerStickerRoutes(router, ctx);
  registerSocialRoutes(router, ctx);
  registerNewsRoutes(router, ctx);
  registerAiRoutes(router, ctx);
  registerPlaceholderRoutes(router);
  if (ctx.config.aiStandin) registerAiStandin(router, ctx);
  if (ctx.config.translateStandin) registerTranslateStandin(router);

  const handle = async (req, res) => {
    const started = process.hrtime.bigint();
    // When the request arrived, before its body was read: tells requests that
    // overlapped apart from ones that followed each other.
    req.receivedAt = started;
    const [pathname, search = ''] = req.url.split('?', 2);
    // Only the path is logged: queries may hold search texts, and bodies and
    // headers never appear.
    res.on('finish', () => {
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      ctx.log(`${req.method} ${pathname} ${res.statusCode} ${ms.toFixed(1)}ms`);
      ctx.keyWatch?.([req.url, ...Object.values(req.headers), req.bodyText ?? ''].join('\n'), pathname);
    });
    try {
      const found = router.match(req.method, splitPath(pathname));
      if (!found) throw notFound();
      const { route, params } = found;
      const user = route.options.public ? null : authenticate(ctx, req);
      const hasBody = ['POST', 'PUT', 'PATCH', 'DELETE'].includes(req.method);
      const body = hasBody && !route.options.rawBody ? await readJson(req, route.options.jsonLimit) : {};

      const result = await route.handler(req, body, { params, query: new URLSearchParams(search), user, res });
      if (result === undefined) return;
      if (result instanceof Reply) sendJson(res, result.status, result.body);
      else sendJson(res, 200, result);
    } catch (err) {
      if (!(err instanceof HttpError)) ctx.log(`error in ${req.method} ${pathname}: ${err.stack ?? err}`);
      sendError(res, err);
    }
  };

  const server = tlsCert && tlsKey
    ? https.createServer({ cert: fs.readFileSync(tlsCert), key: fs.readFileSync(tlsKey) }, handle)
    : http.createServer(handle);
  const io = attachRealtime(ctx, server);
  ctx.io = io;

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });

  let closing = null;
  const close = () => {
    if (closing) return closing;
    ctx.closing = true;
    closing = new Promise((resolve) => {
      io.close(() => resolve());
      server.closeAllConnections();
    }).then(() => ctx.db.close());
    return closing;
  };

  return { port: server.address().port, server, io, ctx, close };
}
