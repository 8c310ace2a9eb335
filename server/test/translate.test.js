import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestServer } from './helpers.js';

const PATH = '/translate-service/translate_a/single';
let t;
before(async () => {
  t = await startTestServer({ env: { NIMBO_TRANSLATE_STANDIN: '1' } });
});
after(() => t.close());

// The request exactly as the client builds it: no token, "+" as %2B.
const translate = (q, tl, server = t) =>
  fetch(`${server.base}${PATH}?client=gtx&sl=auto&tl=${tl}&dt=t&q=${encodeURIComponent(q)}`);

test('translation stand-in: the endpoint\'s shape, one segment per sentence, no token needed', async () => {
  const res = await translate('Hello world! How are you? Good morning.', 'ru');
  assert.equal(res.status, 200);
  assert.equal(res.headers.get('content-type'), 'application/json; charset=utf-8');
  const body = await res.json();
  assert.equal(body.length, 3);
  assert.equal(body[1], null);
  assert.equal(body[2], 'en');
  assert.deepEqual(body[0].map((s) => s[1]), ['Hello world! ', 'How are you? ', 'Good morning.']);
  assert.ok(body[0].every((s) => s.length === 5 && s[2] === null && s[3] === null && typeof s[4] === 'number'));
  assert.equal(body[0].map((s) => s[0]).join(''), 'Привет мир! Как are ты? Хороший утро.');

  const cases = [
    ['Привет, друг.', 'en', 'Hello, friend.', 'ru'],
    ['Привет, друг.', 'de', 'Hallo, freund.', 'ru'],
    ['Привет, друг.', 'ru', 'Привет, друг.', 'ru'],
    ['a & b? c+d', 'ru', 'a & b? c+d', 'en'],
  ];
  for (const [q, tl, expected, source] of cases) {
    const answer = await (await translate(q, tl)).json();
    assert.equal(answer[0].map((s) => s[0]).join(''), expected, `${q} → ${tl}`);
    assert.equal(answer[0].map((s) => s[1]).join(''), q, 'the originals join back to the text');
    assert.equal(answer[2], source);
  }
});

test('translation stand-in refuses a missing text or language (400) and a long text (413); off, it is absent', async () => {
  const cases = [
    [`${PATH}?client=gtx&sl=auto&tl=ru&dt=t`, 400],
    [`${PATH}?client=gtx&sl=auto&tl=ru&dt=t&q=`, 400],
    [`${PATH}?client=gtx&sl=auto&dt=t&q=hi`, 400],
    [`${PATH}?client=gtx&sl=auto&tl=${encodeURIComponent('../x')}&dt=t&q=hi`, 400],
    [`${PATH}?client=gtx&sl=auto&tl=ru&dt=t&q=${'a'.repeat(5001)}`, 413],
    [`${PATH}?client=gtx&sl=auto&tl=ru&dt=t&q=${'a'.repeat(5000)}`, 200],
  ];
  for (const [path, status] of cases) {
    const r = await t.api('GET', path);
    assert.equal(r.status, status, path.slice(0, 100));
    if (status !== 200) assert.equal(typeof r.body.message, 'string');
  }
  const off = await startTestServer();
  try {
    assert.equal((await translate('Hello', 'ru', off)).status, 404);
  } finally {
    await off.close();
  }
});
