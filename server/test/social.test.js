import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startTestServer } from './helpers.js';

let t;
let alice;
let bob;
let post;
before(async () => {
  t = await startTestServer();
  alice = await t.user({ name: 'Алиса' });
  bob = await t.user({ username: 'bob_b' });
  post = (await t.api('POST', '/social/post', {
    token: alice.token, body: { userId: alice.id, content: 'Первый пост', mediaUrls: ['0123456789abcdef0123456789abcdef.jpg'] },
  })).body;
});
after(() => t.close());

const like = (who, postId = post.id) => t.api('POST', '/social/like', { token: who.token, body: { postId, userId: who.id } });
const feed = async (who) => (await t.api('GET', `/social/feed?userId=${who.id}`, { token: who.token })).body;

test('every social route refuses a missing token, another user, an unknown post and bad bodies', async () => {
  const key = '0123456789abcdef0123456789abcdef.png';
  const cases = [
    ['GET', `/social/feed?userId=${alice.id}`, null, 401],
    ['GET', `/social/feed?userId=${bob.id}`, alice, 403],
    ['GET', '/social/feed', alice, 403],
    ['POST', '/social/post', null, 401, { userId: alice.id, content: 'x' }],
    ['POST', '/social/post', alice, 403, { userId: bob.id, content: 'x' }],
    ['POST', '/social/post', alice, 400, { userId: alice.id, content: '   ' }],
    ['POST', '/social/post', alice, 400, { userId: alice.id, content: 'x', mediaUrls: 'a.jpg' }],
    ['POST', '/social/post', alice, 400, { userId: alice.id, mediaUrls: ['javascript:alert(1)'] }],
    ['POST', '/social/post', alice, 400, { userId: alice.id, mediaUrls: ['../nimbo.db'] }],
    ['POST', '/social/post', alice, 400, { userId: alice.id, mediaUrls: [{ s3Key: key }] }],
    ['POST', '/social/post', alice, 400, { userId: alice.id, mediaUrls: Array(21).fill(key) }],
    ['POST', '/social/post', alice, 400, { userId: alice.id, content: 'x'.repeat(5001) }],
    ['POST', '/social/post', alice, 201, { userId: alice.id, mediaUrls: [key, 'https://example.com/a.jpg'] }],
    ['POST', '/social/like', null, 401, { postId: post.id, userId: alice.id }],
    ['POST', '/social/like', alice, 403, { postId: post.id, userId: bob.id }],
    ['POST', '/social/like', alice, 404, { postId: 'no-such-post', userId: alice.id }],
    ['POST', '/social/like', alice, 400, { userId: alice.id }],
    ['GET', `/social/comments/${post.id}`, null, 401],
    ['GET', '/social/comments/no-such-post', alice, 404],
    ['POST', '/social/comment', null, 401, { postId: post.id, userId: alice.id, content: 'x' }],
    ['POST', '/social/comment', alice, 403, { postId: post.id, userId: bob.id, content: 'x' }],
    ['POST', '/social/comment', alice, 404, { postId: 'no-such-post', userId: alice.id, content: 'x' }],
    ['POST', '/social/comment', alice, 400, { postId: post.id, userId: alice.id, content: ' \n ' }],
    ['POST', '/social/comment', alice, 400, { postId: post.id, userId: alice.id, content: 'x'.repeat(2001) }],
    ['POST', '/social/comment', alice, 400, { postId: post.id, userId: alice.id, content: 5 }],
    ['POST', '/social/poll/batch', null, 401, { userId: alice.id, answers: [{ question: 'q', answer: 'a' }] }],
    ['POST', '/social/poll/batch', alice, 403, { userId: 'unknown', answers: [{ question: 'q', answer: 'a' }] }],
    ['POST', '/social/poll/batch', alice, 400, { userId: alice.id, answers: [] }],
    ['POST', '/social/poll/batch', alice, 400, { userId: alice.id, answers: Array(6).fill({ question: 'q', answer: 'a' }) }],
    ['POST', '/social/poll/batch', alice, 400, { userId: alice.id, answers: [{ question: 'q' }] }],
    ['POST', '/social/poll/batch', alice, 400, { userId: alice.id, answers: ['q'] }],
    ['GET', '/news?q=x', null, 401],
    ['GET', `/news?q=${'a'.repeat(501)}`, alice, 400],
  ];
  for (const [method, path, who, status, body] of cases) {
    const r = await t.api(method, path, { token: who?.token, body });
    assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(body)}`);
    if (status >= 400) assert.equal(typeof r.body.message, 'string');
  }
});

test('the feed: newest first, media as JSON text, counts and "isLiked" per caller', async () => {
  const second = await t.api('POST', '/social/post', { token: bob.token, body: { userId: bob.id, content: '  второй  ' } });
  assert.equal(second.status, 201);
  await like(bob);
  await t.api('POST', '/social/comment', { token: bob.token, body: { postId: post.id, userId: bob.id, content: 'Классно' } });
  const [newest, , first] = await feed(alice);
  assert.equal(newest.id, second.body.id);
  assert.deepEqual(
    { ...newest, id: 0, createdAt: 0 },
    { id: 0, createdAt: 0, userId: bob.id, userName: '@bob_b', userAvatar: null, content: 'второй', mediaUrls: '[]',
      likesCount: 0, commentsCount: 0, isLiked: 0 });
  assert.equal(first.id, post.id);
  assert.equal(first.userName, 'Алиса');
  assert.deepEqual(JSON.parse(first.mediaUrls), ['0123456789abcdef0123456789abcdef.jpg']);
  assert.deepEqual([first.likesCount, first.commentsCount, first.isLiked], [1, 1, 0], "Alice does not like it");
  const seenByBob = (await feed(bob)).find((p) => p.id === post.id);
  assert.equal(seenByBob.isLiked, 1, 'Bob does');
  await like(bob);
});

test('like toggles: twice is 0 again; two overlapping likes of one user leave one', async () => {
  assert.deepEqual((await like(alice)).body, { liked: true, likesCount: 1 });
  assert.deepEqual((await like(alice)).body, { liked: false, likesCount: 0 });

  // The first request is held after its headers until the second one is answered.
  const text = JSON.stringify({ postId: post.id, userId: alice.id });
  const arrived = new Promise((resolve) => t.server.server.once('request', resolve));
  const held = http.request(`${t.base}/social/like`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), Authorization: `Bearer ${alice.token}` },
  });
  const heldAnswer = new Promise((resolve, reject) => {
    held.on('response', (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve(JSON.parse(body)));
    });
    held.on('error', reject);
  });
  held.write(text.slice(0, 5));
  await arrived;
  assert.deepEqual((await like(alice)).body, { liked: true, likesCount: 1 });
  held.end(text.slice(5));
  assert.deepEqual(await heldAnswer, { liked: true, likesCount: 1 });
  assert.equal((await feed(alice)).find((p) => p.id === post.id).likesCount, 1);
  assert.deepEqual((await like(alice)).body, { liked: false, likesCount: 0 }, 'a later toggle undoes it');
});

test('comments are trimmed and listed oldest first', async () => {
  const own = (await t.api('POST', '/social/post', { token: alice.token, body: { userId: alice.id, content: 'с комментариями' } })).body;
  for (const [who, content] of [[alice, '  первый '], [bob, 'второй']]) {
    const r = await t.api('POST', '/social/comment', { token: who.token, body: { postId: own.id, userId: who.id, content } });
    assert.equal(r.status, 201);
  }
  const { body } = await t.api('GET', `/social/comments/${own.id}`, { token: bob.token });
  assert.deepEqual(body.map((c) => [c.content, c.userName, c.userId]), [['первый', 'Алиса', alice.id], ['второй', '@bob_b', bob.id]]);
  assert.ok(body.every((c) => c.postId === own.id && c.createdAt && 'userAvatar' in c));
});

test('poll answers replace the earlier ones of the user', async () => {
  const answers = (n) => Array.from({ length: n }, (_, i) => ({ question: `Вопрос ${i + 1}`, answer: `Ответ ${i + 1}` }));
  const send = (list) => t.api('POST', '/social/poll/batch', { token: alice.token, body: { userId: alice.id, answers: list } });
  assert.deepEqual((await send(answers(5))).body, { success: true });
  assert.deepEqual((await t.api('GET', `/test/poll/${alice.id}`)).body, answers(5));
  await send(answers(2));
  assert.deepEqual((await t.api('GET', `/test/poll/${alice.id}`)).body, answers(2));
  assert.deepEqual((await t.api('GET', `/test/poll/${bob.id}`)).body, []);
});

test('news: words of q match title, snippet or category; "новости" matches all; thumbnails are PNG keys', async () => {
  const news = async (q) => (await t.api('GET', `/news?q=${encodeURIComponent(q)}`, { token: bob.token })).body;
  const all = await news('новости');
  assert.equal(all.length, 30);
  const categories = new Set(all.map((n) => n.category));
  assert.deepEqual([...categories].sort(), ['Бизнес', 'Игры', 'Наука', 'Спорт', 'Технологии']);
  const sport = await news('Спорт');
  assert.ok(sport.length > 0 && sport.every((n) => n.category === 'Спорт'), 'only sport');
  const ball = await news('мяч Спорт');
  assert.deepEqual(ball.map((n) => n.id), sport.map((n) => n.id), 'мяч is a sport word here');
  assert.deepEqual((await news('нейтрино')).map((n) => n.id), ['science-03']);
  assert.deepEqual(await news('несуществующееслово'), []);
  assert.ok(all.some((n) => n.highlight?.title) && all.some((n) => n.highlight && !n.highlight.title)
    && all.some((n) => !n.highlight), 'with and without highlight');
  assert.ok(all.some((n) => !n.thumbnail) && all.some((n) => !n.link), 'some without picture or link');
  for (const n of all) {
    assert.equal(typeof n.title, 'string');
    assert.equal(typeof n.source.name, 'string');
    assert.equal(typeof n.date, 'string');
  }
  const withPicture = all.find((n) => n.thumbnail);
  assert.match(withPicture.thumbnail, /^[0-9a-f]{32}\.png$/);
  const res = await fetch(`${t.base}/files/${withPicture.thumbnail}`);
  assert.equal(res.headers.get('content-type'), 'image/png');
  assert.deepEqual([...Buffer.from(await res.arrayBuffer()).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
});
