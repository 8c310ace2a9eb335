import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import { startTestServer } from './helpers.js';

const KEY = `sk-nimbo-${crypto.randomBytes(32).toString('hex')}`;
const COMPLETIONS = '/ai-service/api/v1/chat/completions';
let t;
let anna;
let boris;
before(async () => {
  t = await startTestServer({ env: { NIMBO_AI_STANDIN: '1', NIMBO_AI_API_KEY: KEY } });
  anna = await t.user({ name: 'Anna' });
  boris = await t.user({ name: 'Boris' });
});
after(() => t.close());

const newChat = async (who, title = 'Новый диалог') =>
  (await t.api('POST', '/ai/chats', { token: who.token, body: { userId: who.id, title } })).body.id;
const save = (who, body) => t.api('POST', '/ai/message', { token: who.token, body: { userId: who.id, role: 'user', content: 'q', ...body } });

test('AI chat routes: no token 401, another user or their chat 403, unknown chat 404', async () => {
  const chat = await newChat(anna);
  const cases = [
    ['GET', `/ai/chats/${anna.id}`, null, undefined, 401],
    ['GET', `/ai/chats/${anna.id}`, boris, undefined, 403],
    ['POST', '/ai/chats', null, { userId: anna.id, title: 't' }, 401],
    ['POST', '/ai/chats', boris, { userId: anna.id, title: 't' }, 403],
    ['PUT', `/ai/chats/${chat}`, null, { title: 't' }, 401],
    ['PUT', `/ai/chats/${chat}`, boris, { title: 't' }, 403],
    ['PUT', '/ai/chats/no-such-chat', anna, { title: 't' }, 404],
    ['DELETE', `/ai/chats/${chat}`, null, undefined, 401],
    ['DELETE', `/ai/chats/${chat}`, boris, undefined, 403],
    ['DELETE', '/ai/chats/no-such-chat', anna, undefined, 404],
    ['GET', `/ai/messages/${chat}`, null, undefined, 401],
    ['GET', `/ai/messages/${chat}`, boris, undefined, 403],
    ['GET', '/ai/messages/no-such-chat', anna, undefined, 404],
    ['POST', '/ai/message', null, { chatId: chat, userId: anna.id, role: 'user', content: 'q' }, 401],
    ['POST', '/ai/message', boris, { chatId: chat, userId: anna.id, role: 'user', content: 'q' }, 403],
    ['POST', '/ai/message', boris, { chatId: chat, userId: boris.id, role: 'user', content: 'q' }, 403],
    ['POST', '/ai/message', boris, { chatId: 'no-such-chat', userId: boris.id, role: 'user', content: 'q' }, 404],
  ];
  for (const [method, path, who, body, status] of cases) {
    const r = await t.api(method, path, { token: who?.token, body });
    assert.equal(r.status, status, `${method} ${path} as ${who?.user.name ?? 'nobody'}`);
    assert.equal(typeof r.body.message, 'string');
  }
  assert.equal((await t.api('GET', `/ai/messages/${chat}`, { token: anna.token })).body.length, 0, 'nothing was saved');
});

test('POST /ai/message: 400 for bad fields, bodies over 1 MB taken, 413 above 15 MB', async () => {
  const chat = await newChat(anna);
  // Above the usual 1 MB of a JSON body, well within the 15 MB of this route.
  const picture = 'A'.repeat(2 * 1024 * 1024);
  const cases = [
    [{ chatId: null }, 400, 'Не выбран чат'],
    [{ chatId: { id: chat } }, 400],
    [{ chatId: chat, role: 'system' }, 400],
    [{ chatId: chat, role: undefined }, 400],
    [{ chatId: chat, content: 5 }, 400],
    [{ chatId: chat, role: 'assistant', reasoning: ['x'] }, 400],
    [{ chatId: chat, role: 'assistant', model: 7 }, 400],
    [{ chatId: chat, imageUrl: 'data:image/jpeg;base64,QUJD' }, 400],
    [{ chatId: chat, imageUrl: 'QUJ' }, 400],
    [{ chatId: chat, imageUrl: 'QU=D' }, 400],
    [{ chatId: chat, imageUrl: '' }, 400],
    [{ chatId: chat, imageUrl: picture }, 201],
  ];
  for (const [fields, status, message] of cases) {
    const r = await save(anna, fields);
    const label = JSON.stringify(fields).slice(0, 80);
    assert.equal(r.status, status, label);
    if (message) assert.equal(r.body.message, message);
  }
  // A body declared larger than 15 MB is refused before it is read.
  const declared = await new Promise((resolve, reject) => {
    const req = http.request(`${t.base}/ai/message`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Content-Length': 15 * 1024 * 1024 + 1, Authorization: `Bearer ${anna.token}` },
    }, (res) => {
      res.resume();
      req.destroy();
      resolve(res.statusCode);
    });
    req.on('error', (err) => (err.code === 'ECONNRESET' ? undefined : reject(err)));
    req.write(`{"chatId":"${chat}","userId":"${anna.id}","role":"user","imageUrl":"`);
  });
  assert.equal(declared, 413);
  const stored = (await t.api('GET', `/ai/messages/${chat}`, { token: anna.token })).body;
  assert.equal(stored.length, 1);
  assert.equal(stored[0].imageUrl.length, picture.length);
  for (const [method, path, body] of [['POST', '/ai/chats', { userId: anna.id, title: 5 }], ['POST', '/ai/chats', { userId: anna.id }],
    ['PUT', `/ai/chats/${chat}`, { title: null }]]) {
    assert.equal((await t.api(method, path, { token: anna.token, body })).status, 400, `${method} ${JSON.stringify(body)}`);
  }
});

test('AI chats: newest first, messages oldest first as saved, rename to "", delete takes the messages', async () => {
  const user = await t.user();
  const first = await newChat(user, 'Первый');
  const second = await newChat(user);
  assert.deepEqual((await t.api('GET', `/ai/chats/${user.id}`, { token: user.token })).body.map((c) => [c.id, c.title]),
    [[second, 'Новый диалог'], [first, 'Первый']]);
  assert.equal((await save(user, { chatId: first, content: '🖼️ Изображение', imageUrl: 'QUJD' })).status, 201);
  assert.equal((await save(user, { chatId: first, role: 'assistant', content: '**Ответ**', reasoning: 'думаю', model: 'qwen/qwen-turbo' })).status, 201);
  const messages = (await t.api('GET', `/ai/messages/${first}`, { token: user.token })).body;
  assert.deepEqual(messages.map(({ id, createdAt, ...rest }) => rest), [
    { chatId: first, role: 'user', content: '🖼️ Изображение', imageUrl: 'QUJD' },
    { chatId: first, role: 'assistant', content: '**Ответ**', reasoning: 'думаю', model: 'qwen/qwen-turbo' },
  ]);
  assert.ok(messages.every((m) => m.id && !Number.isNaN(Date.parse(m.createdAt))));

  const renamed = await t.api('PUT', `/ai/chats/${first}`, { token: user.token, body: { title: '' } });
  assert.equal(renamed.status, 200);
  assert.equal((await t.api('GET', `/ai/chats/${user.id}`, { token: user.token })).body[1].title, '');

  assert.deepEqual((await t.api('DELETE', `/ai/chats/${first}`, { token: user.token })).body, { success: true });
  assert.equal((await t.api('GET', `/ai/messages/${first}`, { token: user.token })).status, 404);
  assert.equal(t.server.ctx.db.prepare('SELECT COUNT(*) FROM ai_messages WHERE chat_id = ?').pluck().get(first), 0);
});

// ---- the stand-in ----

// Posts a completion request and collects the raw answer. onText sees the text
// so far and may act on it (release a stall); the promise settles when the
// connection ends, cleanly or not.
function complete(body, { key = KEY, onText } = {}) {
  const text = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = http.request(`${t.base}${COMPLETIONS}`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), 'X-Title': 'Nimbo AI',
        ...(key ? { Authorization: `Bearer ${key}` } : {}),
      },
    }, (res) => {
      const chunks = [];
      let finished = false;
      res.on('data', (d) => {
        chunks.push(d);
        onText?.(Buffer.concat(chunks).toString('utf8'));
      });
      res.on('end', () => { finished = true; });
      res.on('close', () => resolve({ status: res.statusCode, bytes: Buffer.concat(chunks), chunks: chunks.length, finished }));
    });
    req.on('error', reject);
    req.end(text);
  });
}

// Reads a stream the way the client does: "data: " lines, [DONE] ends it,
// malformed lines are skipped.
function read(bytes) {
  const result = { answer: '', reasoning: '', updates: [], done: false };
  for (const line of new TextDecoder('utf-8', { fatal: true }).decode(bytes).split('\n')) {
    if (!line.startsWith('data: ') || result.done) continue;
    const data = line.slice(6).trim();
    if (data === '[DONE]') {
      result.done = true;
      continue;
    }
    let delta;
    try {
      delta = JSON.parse(data).choices[0].delta ?? {};
    } catch {
      continue;
    }
    if (delta.content == null && delta.reasoning == null) continue;
    result.answer += delta.content ?? '';
    result.reasoning += delta.reasoning ?? '';
    result.updates.push(delta.reasoning != null ? 'reasoning' : 'content');
  }
  return result;
}

const ask = (text, extra = {}) => ({
  model: 'qwen/qwen-turbo', messages: [{ role: 'system', content: 'Ты Nimbo AI.' }, { role: 'user', content: text }],
  stream: true, ...extra,
});

test('stand-in: the key, the model and the stream flag are checked', async () => {
  const cases = [
    [ask('привет'), null, 401],
    [ask('привет'), 'sk-wrong', 401],
    [ask('привет'), `${KEY}x`, 401],
    [ask('привет', { model: 'openai/gpt-4o' }), KEY, 400],
    [ask('привет', { stream: false }), KEY, 400],
    [ask('привет', { include_reasoning: 'yes' }), KEY, 400],
    [{ ...ask(''), messages: [] }, KEY, 400],
    [{ ...ask(''), messages: [{ role: 'user', content: [{ type: 'audio' }] }] }, KEY, 400],
    [{ ...ask(''), messages: [{ role: 'assistant', content: 'a' }] }, KEY, 400],
    [ask('привет'), KEY, 200],
  ];
  for (const [body, key, status] of cases) {
    const r = await complete(body, { key });
    assert.equal(r.status, status, `${key?.slice(0, 8)} ${JSON.stringify(body).slice(0, 120)}`);
    if (status !== 200) assert.equal(typeof JSON.parse(r.bytes).message, 'string');
  }
});

test('stand-in: fast answers at once, smart with reasoning first; "en:" in English; pictures acknowledged', async () => {
  const fast = await complete(ask('Как дела?'));
  const text = fast.bytes.toString('utf8');
  assert.match(text, /^: [^\n]*\n\n/, 'a comment line first');
  assert.match(text, /data: \[DONE\]\n\n$/);
  const plain = read(fast.bytes);
  assert.ok(plain.done && plain.reasoning === '' && plain.updates.every((u) => u === 'content'));
  assert.match(plain.answer, /\*\*Nimbo Fast ⚡\*\*.*«Как дела\?»/);
  assert.match(plain.answer, /✨/);
  assert.deepEqual(read((await complete(ask('Как дела?'))).bytes), plain, 'the same question, the same answer');

  const smart = read((await complete(ask('Как дела?', { model: 'deepseek/deepseek-v4-flash', include_reasoning: true }))).bytes);
  assert.ok(smart.reasoning.length > 0);
  const firstContent = smart.updates.indexOf('content');
  assert.ok(firstContent > 0 && smart.updates.slice(0, firstContent).every((u) => u === 'reasoning')
    && smart.updates.slice(firstContent).every((u) => u === 'content'), 'reasoning deltas first');
  assert.match(smart.answer, /Nimbo Smart 🧠/);
  const smartQuiet = read((await complete(ask('Как дела?', { model: 'deepseek/deepseek-v4-flash' }))).bytes);
  assert.equal(smartQuiet.reasoning, '', 'no reasoning unless asked for');

  assert.match(read((await complete(ask('en: How are you?'))).bytes).answer, /You asked: “How are you\?”/);
  const picture = Buffer.alloc(1234, 7).toString('base64');
  const withPicture = await complete(ask([{ type: 'text', text: 'Опиши это' },
    { type: 'image_url', image_url: { url: `data:image/jpeg;base64,${picture}` } }]));
  assert.match(read(withPicture.bytes).answer, /1234 байт/);
});

test('stand-in hooks: fail, cutAfter, stallAfter with release, chunkBytes, invalidUtf8, noise', async () => {
  const next = (shape) => t.api('POST', '/test/ai/next', { body: shape });
  const reference = read((await complete(ask('Расскажи сказку'))).bytes);

  await next({ fail: 503 });
  assert.equal((await complete(ask('Расскажи сказку'))).status, 503);

  await next({ cutAfter: 3 });
  const cut = await complete(ask('Расскажи сказку'));
  assert.equal(cut.finished, false, 'the connection is cut');
  assert.deepEqual([read(cut.bytes).updates.length, read(cut.bytes).done], [3, false]);

  await next({ stallAfter: 2 });
  let released = null;
  const stalled = await complete(ask('Расскажи сказку'), {
    onText: (text) => {
      if (!released && read(Buffer.from(text)).updates.length === 2) released = t.api('POST', '/test/ai/release');
    },
  });
  assert.deepEqual((await released).body, { released: 1 });
  assert.deepEqual([stalled.finished, read(stalled.bytes).updates.length], [false, 2]);

  await next({ chunkBytes: 7 });
  const chunked = await complete(ask('Расскажи сказку'));
  assert.ok(chunked.chunks > 10, 'arrives in many pieces');
  assert.deepEqual(read(chunked.bytes), reference);

  await next({ invalidUtf8: true });
  const broken = await complete(ask('Расскажи сказку'));
  assert.throws(() => read(broken.bytes), TypeError);

  await next({ noise: true });
  const noisy = await complete(ask('Расскажи сказку'));
  assert.match(noisy.bytes.toString(), /"error"[\s\S]*это не JSON[\s\S]*\[DONE\][\s\S]*после конца/);
  assert.deepEqual(read(noisy.bytes), reference, 'noise changes nothing');

  for (const bad of [{}, { fail: 200 }, { cutAfter: -1 }, { chunkBytes: 0 }, { noise: 'yes' }]) {
    assert.equal((await next(bad)).status, 400, JSON.stringify(bad));
  }
});

test('stand-in records: bodies, header names and keyMatched, never the key; key-seen lists the paths', async () => {
  const before = (await t.api('GET', '/test/ai/requests')).body.length;
  await complete(ask(`ключ ${KEY} в тексте`));
  await complete(ask('без ключа'), { key: 'wrong' });
  // A client that leaks the key to the messaging server shows up here.
  const chat = await newChat(anna);
  await save(anna, { chatId: chat, content: `oops ${KEY}` });
  const requests = (await t.api('GET', '/test/ai/requests')).body.slice(before);
  assert.deepEqual(requests.map((r) => r.keyMatched), [true, false]);
  assert.ok(requests[0].headers.includes('x-title') && requests[0].headers.includes('authorization'));
  assert.equal(requests[1].body.messages[1].content, 'без ключа');
  const seen = (await t.api('GET', '/test/ai/key-seen')).body;
  assert.ok(seen.includes(COMPLETIONS) && seen.includes('/ai/message'));
  for (const output of [JSON.stringify(await t.api('GET', '/test/ai/requests')), t.logs.join('\n')]) {
    assert.ok(!output.includes(KEY), 'the key is never shown or logged');
  }
});

test('without NIMBO_AI_STANDIN the stand-in and its hooks are absent', async () => {
  const plain = await startTestServer({ env: { NIMBO_AI_API_KEY: KEY } });
  try {
    for (const [method, path] of [['POST', COMPLETIONS], ['POST', '/test/ai/next'], ['GET', '/test/ai/requests']]) {
      assert.equal((await plain.api(method, path, method === 'POST' ? { body: {} } : {})).status, 404, path);
    }
  } finally {
    await plain.close();
  }
});
