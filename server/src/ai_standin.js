// A local stand-in of the outside chat-completion service (NIMBO_AI_STANDIN=1),
// so the assistant works offline and tests run against a real stream:
// POST /ai-service/api/v1/chat/completions, streamed as Server-Sent Events.
// Answers are fixed by the model and the last user text. With test hooks,
// /test/ai/ routes shape the next streams and show what was asked.
import crypto from 'node:crypto';
import { setTimeout as sleep } from 'node:timers/promises';
import { HttpError, badRequest } from './http.js';

export const FAST_MODEL = 'qwen/qwen-turbo';
export const SMART_MODEL = 'deepseek/deepseek-v4-flash';
const MODELS = [FAST_MODEL, SMART_MODEL];
const ROLES = ['system', 'user', 'assistant'];
const BODY_LIMIT = 20 * 1024 * 1024;
const RECORDED_MAX = 200;

// The service's error form, with the "message" every answer of ours has.
const serviceError = (status, message) => new HttpError(status, message, { error: { message, code: status } });

const sha256 = (text) => crypto.createHash('sha256').update(text).digest();

// True when the header is "Bearer " + the configured key (compared in constant time).
function keyMatches(header, key) {
  if (!key || typeof header !== 'string') return false;
  return crypto.timingSafeEqual(sha256(header), sha256(`Bearer ${key}`));
}

// The text of a message's content: the text itself, or its text parts joined.
function textOf(content) {
  if (typeof content === 'string') return content;
  return content.filter((p) => p.type === 'text').map((p) => p.text).join('\n');
}

function validParts(content) {
  return content.length > 0 && content.every((p) => p && typeof p === 'object'
    && ((p.type === 'text' && typeof p.text === 'string')
      || (p.type === 'image_url' && typeof p.image_url?.url === 'string')));
}

// The request as the service takes it; 400 for anything else.
function readRequest(body) {
  if (!MODELS.includes(body.model)) throw serviceError(400, `Неизвестная модель: ${String(body.model).slice(0, 100)}`);
  if (body.stream !== true) throw serviceError(400, 'Поддерживается только "stream": true');
  if (body.include_reasoning !== undefined && typeof body.include_reasoning !== 'boolean') {
    throw serviceError(400, 'Поле "include_reasoning" должно быть логическим');
  }
  const messages = body.messages;
  const valid = Array.isArray(messages) && messages.length > 0 && messages.every((m) => m && typeof m === 'object'
    && ROLES.includes(m.role) && (typeof m.content === 'string' || (Array.isArray(m.content) && validParts(m.content))));
  if (!valid) throw serviceError(400, 'Поле "messages": список сообщений с "role" и "content"');
  const question = messages.findLast((m) => m.role === 'user');
  if (!question) throw serviceError(400, 'Нет сообщения пользователя');
  const image = Array.isArray(question.content) ? question.content.find((p) => p.type === 'image_url') : undefined;
  return {
    model: body.model,
    reasoning: body.model === SMART_MODEL && body.include_reasoning === true,
    prompt: textOf(question.content),
    imageUrl: image?.image_url.url ?? null,
  };
}

function imageSize(url) {
  const m = /^data:[^;,]*;base64,(.*)$/s.exec(url);
  return m ? Buffer.from(m[1], 'base64').length : null;
}

// The answer (and reasoning) for a request: Markdown, Cyrillic and emoji, or
// English for a question that begins with "en:".
export function compose({ model, reasoning, prompt, imageUrl }) {
  const english = /^\s*en:/i.test(prompt);
  const question = prompt.replace(/^\s*en:\s*/i, '').trim();
  const excerpt = question.length > 80 ? `${question.slice(0, 80)}…` : question;
  const mode = model === SMART_MODEL ? 'Nimbo Smart 🧠' : 'Nimbo Fast ⚡';
  const size = imageUrl === null ? null : imageSize(imageUrl);
  const lines = [];
  if (english) {
    lines.push(`**${mode}** here! You asked: “${excerpt}”.`, '');
    if (imageUrl !== null) lines.push(size === null ? '🖼️ I see a picture by its address.' : `🖼️ I see a picture of ${size} bytes.`, '');
    lines.push('- First: this is the local stand-in of the service.', '- Second: the answer arrives piece by piece.', '',
      '> The same question always gets the same answer.', '', 'More: [Nimbo](https://example.com/nimbo) ✨');
  } else {
    lines.push(`**${mode}** на связи! Вы спросили: «${excerpt}».`, '');
    if (imageUrl !== null) lines.push(size === null ? '🖼️ Вижу изображение по адресу.' : `🖼️ Вижу изображение: ${size} байт.`, '');
    lines.push('- Первое: это локальная заглушка сервиса.', '- Второе: ответ приходит по частям.', '',
      '> На один и тот же вопрос ответ всегда одинаковый.', '', 'Подробнее — [Nimbo](https://example.com/nimbo) ✨');
  }
  const thought = !reasoning ? '' : english
    ? `The question is “${excerpt}”. I will take it step by step and answer briefly.`
    : `Вопрос: «${excerpt}». Разберу его по шагам и отвечу кратко.`;
  return { answer: lines.join('\n'), reasoning: thought };
}

// Pieces of a text as the service sends them: a word with the blanks after it.
const piecesOf = (text) => text.match(/\S+\s*|\s+/g) ?? [];

const event = (payload) => Buffer.from(`data: ${typeof payload === 'string' ? payload : JSON.stringify(payload)}\n\n`);

// The shapes the test hooks may give the next stream.
function readBehaviour(body) {
  const b = {};
  const count = (key) => {
    if (body[key] === undefined) return;
    if (!Number.isInteger(body[key]) || body[key] < 0) throw badRequest(`Поле "${key}" должно быть неотрицательным целым`);
    b[key] = body[key];
  };
  if (body.fail !== undefined) {
    if (!Number.isInteger(body.fail) || body.fail < 400 || body.fail > 599) throw badRequest('Поле "fail": код 400-599');
    b.fail = body.fail;
  }
  count('stallAfter');
  count('cutAfter');
  if (body.chunkBytes !== undefined) {
    if (!Number.isInteger(body.chunkBytes) || body.chunkBytes < 1) throw badRequest('Поле "chunkBytes" должно быть больше 0');
    b.chunkBytes = body.chunkBytes;
  }
  for (const flag of ['invalidUtf8', 'noise']) {
    if (body[flag] !== undefined && typeof body[flag] !== 'boolean') throw badRequest(`Поле "${flag}" должно быть логическим`);
    if (body[flag]) b[flag] = true;
  }
  if (Object.keys(b).length === 0) throw badRequest('Нужно одно из: fail, stallAfter, cutAfter, chunkBytes, invalidUtf8, noise');
  return b;
}

export function registerAiStandin(router, ctx) {
  const key = ctx.config.aiApiKey;
  const delayMs = ctx.config.aiStandinDelayMs;
  const state = { requests: [], next: [], stalled: new Set(), keySeen: [] };
  const redact = (value) => (key ? JSON.parse(JSON.stringify(value).split(key).join('[key]')) : value);

  // Test hooks only: which requests carried the key anywhere (path, headers,
  // body, socket payloads). Only the completions path should ever appear.
  if (ctx.config.testHooks && key) {
    ctx.keyWatch = (text, where) => {
      if (typeof text === 'string' && text.includes(key)) {
        state.keySeen.push(where);
        if (state.keySeen.length > RECORDED_MAX) state.keySeen.shift();
      }
    };
  }

  router.post('/ai-service/api/v1/chat/completions', async (req, body, { res }) => {
    const keyMatched = keyMatches(req.headers.authorization, key);
    if (ctx.config.testHooks) {
      state.requests.push({ path: '/ai-service/api/v1/chat/completions', headers: Object.keys(req.headers), body: redact(body), keyMatched });
      if (state.requests.length > RECORDED_MAX) state.requests.shift();
    }
    if (!keyMatched) throw serviceError(401, 'Неверный ключ API');
    const request = readRequest(body);
    const behaviour = state.next.shift() ?? {};
    if (behaviour.fail) throw serviceError(behaviour.fail, 'Сервис недоступен');
    await streamAnswer(res, request, behaviour);
    return undefined;
  }, { public: true, jsonLimit: BODY_LIMIT });

  async function streamAnswer(res, request, behaviour) {
    const { answer, reasoning } = compose(request);
    const id = `gen-${crypto.randomBytes(8).toString('hex')}`;
    const created = Math.floor(ctx.clock.now() / 1000);
    const chunk = (delta, finish = null) => ({
      id, object: 'chat.completion.chunk', created, model: request.model,
      choices: [{ index: 0, delta, finish_reason: finish }],
    });
    const deltas = [
      ...piecesOf(reasoning).map((p) => ({ reasoning: p })),
      ...piecesOf(answer).map((p) => ({ content: p })),
    ];

    res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
    res.socket?.setNoDelay(true);
    let gone = false;
    res.on('close', () => { gone = true; });
    // Settles once everything written so far has gone out; a cut waits for it,
    // so the reader gets the pieces before the connection drops.
    let flushed = Promise.resolve();
    const cut = async () => {
      await flushed;
      res.socket?.destroy();
    };
    const send = async (bytes) => {
      const size = behaviour.chunkBytes ?? bytes.length;
      for (let at = 0; at < bytes.length && !gone; at += size) {
        flushed = new Promise((resolve) => res.write(bytes.subarray(at, at + size), resolve));
        // Separate writes reach the reader as separate pieces only if the
        // loop lets the socket flush in between.
        if (behaviour.chunkBytes) await new Promise((resolve) => setImmediate(resolve));
      }
    };

    await send(Buffer.from(': stand-in processing\n\n'));
    for (const [i, delta] of deltas.entries()) {
      if (gone) return;
      if (behaviour.cutAfter === i) {
        await cut();
        return;
      }
      if (behaviour.stallAfter === i) {
        await new Promise((resolve) => {
          const done = () => {
            state.stalled.delete(done);
            resolve();
          };
          state.stalled.add(done);
          res.on('close', done);
        });
        await cut();
        return;
      }
      if (i > 0 && delayMs > 0) await sleep(delayMs);
      await send(event(chunk(delta)));
      if (i === 0 && behaviour.invalidUtf8) {
        await send(Buffer.concat([Buffer.from('data: {"choices":[{"delta":{"content":"'), Buffer.from([0xc3, 0x28, 0xff]),
          Buffer.from('"}}]}\n\n')]));
      }
      if (i === 0 && behaviour.noise) {
        await send(event({ error: { message: 'Перегрузка', code: 502 } }));
        await send(event('это не JSON'));
        await send(event(chunk({})));
        await send(Buffer.from(': keep-alive\n\n'));
      }
    }
    await send(event(chunk({}, 'stop')));
    await send(event('[DONE]'));
    if (behaviour.noise) await send(event(chunk({ content: ' и ещё после конца' })));
    if (!gone) res.end();
  }

  if (!ctx.config.testHooks) return;
  const open = { public: true };

  // Shapes the next completion stream (queued in order).
  router.post('/test/ai/next', (req, body) => {
    state.next.push(readBehaviour(body));
    return { success: true, queued: state.next.length };
  }, open);

  // Cuts every stream that stalled on "stallAfter".
  router.post('/test/ai/release', () => {
    const released = [...state.stalled];
    released.forEach((done) => done());
    return { released: released.length };
  }, open);

  // The completion requests received: bodies, header names and whether the
  // key matched. Never the key itself.
  router.get('/test/ai/requests', () => state.requests, open);

  router.get('/test/ai/key-seen', () => state.keySeen, open);
}
