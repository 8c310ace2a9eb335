// Small HTTP toolkit over node:http: a router with typed path parameters,
// JSON bodies with a size limit, and JSON error answers.

export class HttpError extends Error {
  // extra: more keys of the JSON answer; headers: more response headers.
  constructor(status, message, extra = {}, headers = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
    this.headers = headers;
  }
}

export const badRequest = (msg) => new HttpError(400, msg);
export const unauthorized = (msg = 'Требуется авторизация') => new HttpError(401, msg);
export const forbidden = (msg = 'Доступ запрещён') => new HttpError(403, msg);
export const notFound = (msg = 'Не найдено') => new HttpError(404, msg);
export const conflict = (msg) => new HttpError(409, msg);
export const tooLarge = (msg = 'Слишком большой запрос') => new HttpError(413, msg);
// A refusal by a rate limit; the client may try again after retryAfterSeconds.
export const tooManyRequests = (retryAfterSeconds, msg = 'Слишком много попыток. Попробуйте позже') =>
  new HttpError(429, msg, {}, { 'Retry-After': String(Math.max(1, Math.ceil(retryAfterSeconds))) });

export function sendJson(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    ...headers,
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Cache-Control': 'no-store',
  });
  res.end(text);
}

export function sendError(res, err) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  const status = err instanceof HttpError ? err.status : 500;
  const message = err instanceof HttpError ? err.message : 'Внутренняя ошибка сервера';
  sendJson(res, status, { message, ...(err.extra || {}) }, err.headers || {});
}

const DEFAULT_JSON_LIMIT = 1024 * 1024;

// Reads the whole request body as a JSON object. An empty body counts as {}.
export function readJson(req, limit = DEFAULT_JSON_LIMIT) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      req.resume();
      reject(tooLarge());
      return;
    }
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (chunk) => {
      if (failed) return;
      size += chunk.length;
      if (size > limit) {
        failed = true;
        reject(tooLarge());
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (failed) return;
      const text = Buffer.concat(chunks).toString('utf8');
      req.bodyText = text;
      if (text.trim() === '') {
        resolve({});
        return;
      }
      let value;
      try {
        value = JSON.parse(text);
      } catch {
        reject(badRequest('Некорректный JSON'));
        return;
      }
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        reject(badRequest('Ожидается JSON-объект'));
        return;
      }
      resolve(value);
    });
    req.on('error', (e) => {
      if (!failed) {
        failed = true;
        reject(e);
      }
    });
  });
}

// Splits a path into segments and percent-decodes each one exactly once, so a
// value such as "a%2Fb" stays one segment "a/b".
export function splitPath(pathname) {
  const raw = pathname.split('/').filter((s, i, all) => !(s === '' && (i === 0 || i === all.length - 1)));
  return raw.map((s) => {
    try {
      return decodeURIComponent(s);
    } catch {
      throw badRequest('Некорректный путь');
    }
  });
}

export class Router {
  constructor() {
    this.routes = [];
  }

  // pattern: "/chats/:chatId/member/:userId". Routes are tried in the order they
  // were added, so fixed paths must be added before parameterised ones that
  // would also match them.
  add(method, pattern, handler, options = {}) {
    const parts = pattern.split('/').filter(Boolean);
    this.routes.push({ method, parts, handler, options, pattern });
  }

  get(p, h, o) { this.add('GET', p, h, o); }
  post(p, h, o) { this.add('POST', p, h, o); }
  put(p, h, o) { this.add('PUT', p, h, o); }
  delete(p, h, o) { this.add('DELETE', p, h, o); }

  match(method, segments) {
    const wanted = method === 'HEAD' ? 'GET' : method;
    for (const route of this.routes) {
      if (route.method !== wanted || route.parts.length !== segments.length) continue;
      const params = {};
      let ok = true;
      for (let i = 0; i < route.parts.length; i++) {
        const part = route.parts[i];
        if (part.startsWith(':')) {
          params[part.slice(1)] = segments[i];
        } else if (part !== segments[i]) {
          ok = false;
          break;
        }
      }
      if (ok) return { route, params };
    }
    return null;
  }
}

// A handler's answer with a status other than 200; a plain return value is sent as 200.
export class Reply {
  constructor(status, body) {
    this.status = status;
    this.body = body;
  }
}
export const reply = (status, body) => new Reply(status, body);
