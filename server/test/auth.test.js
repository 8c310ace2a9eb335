import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startTestServer } from './helpers.js';

let t;
before(async () => {
  t = await startTestServer({ env: { NIMBO_GUEST_PHONE: '+71112223344', NIMBO_GUEST_CODE: '4321' } });
});
after(() => t.close());
beforeEach(() => t.api('POST', '/test/reset-limits'));

let phoneCounter = 0;
const newPhone = () => `+7900${String(1000000 + ++phoneCounter).slice(1)}`;

async function requestCode(phone) {
  const r = await t.api('POST', '/auth/request', { body: { phone } });
  assert.equal(r.status, 200);
  assert.deepEqual(r.body, { success: true });
  const c = await t.api('GET', `/test/code/${encodeURIComponent(phone)}`);
  assert.equal(c.status, 200);
  assert.match(c.body.code, /^\d{4}$/);
  return c.body.code;
}

const verify = (phone, code) => t.api('POST', '/auth/verify', { body: { phone, code } });
const wrongOf = (code) => String((Number(code) + 1) % 10000).padStart(4, '0');

test('phone sign-in creates the user once and returns a working session', async () => {
  const phone = newPhone();
  const first = await verify(phone, await requestCode(phone));
  assert.equal(first.status, 200);
  assert.equal(typeof first.body.accessToken, 'string');
  const { user } = first.body;
  for (const key of ['id', 'name', 'username', 'phone', 'email', 'bio', 'avatarUrl', 'status', 'lastSeen']) {
    assert.ok(key in user, `user record has ${key}`);
  }
  assert.equal(user.phone, phone);
  assert.equal(user.name, '');
  assert.equal(user.username, null);

  const second = await verify(phone, await requestCode(phone));
  assert.equal(second.body.user.id, user.id, 'same phone, same account');
  assert.notEqual(second.body.accessToken, first.body.accessToken);

  const me = await t.api('GET', `/auth/me/${user.id}`, { token: first.body.accessToken });
  assert.equal(me.status, 200);
  assert.equal(me.body.id, user.id);
});

test('a code is single-use and expires after five minutes', async () => {
  const phone = newPhone();
  const code = await requestCode(phone);
  assert.equal((await verify(phone, code)).status, 200);
  assert.equal((await verify(phone, code)).status, 400, 'used code is gone');

  const late = await requestCode(phone);
  await t.api('POST', '/test/clock/advance', { body: { ms: 4 * 60 * 1000 } });
  assert.equal((await t.api('GET', `/test/code/${encodeURIComponent(phone)}`)).status, 200, 'still live at 4 min');
  await t.api('POST', '/test/clock/advance', { body: { ms: 61 * 1000 } });
  assert.equal((await t.api('GET', `/test/code/${encodeURIComponent(phone)}`)).status, 404);
  const r = await verify(phone, late);
  assert.equal(r.status, 400);
  assert.equal(typeof r.body.message, 'string');
});

test('five wrong codes void the code', async () => {
  const phone = newPhone();
  const code = await requestCode(phone);
  for (let i = 0; i < 5; i++) {
    const r = await verify(phone, wrongOf(code));
    assert.equal(r.status, 401, `wrong try ${i + 1}`);
    assert.ok(r.body.message);
  }
  assert.equal((await verify(phone, code)).status, 400, 'the right code no longer works');

  // Four wrong tries leave the code usable.
  const again = await requestCode(phone);
  for (let i = 0; i < 4; i++) await verify(phone, wrongOf(again));
  assert.equal((await verify(phone, again)).status, 200);
});

test('at most five code requests per phone in ten minutes', async () => {
  const phone = newPhone();
  for (let i = 0; i < 5; i++) {
    assert.equal((await t.api('POST', '/auth/request', { body: { phone } })).status, 200);
  }
  const limited = await t.api('POST', '/auth/request', { body: { phone } });
  assert.equal(limited.status, 429);
  assert.ok(limited.body.message);
  assert.equal((await t.api('POST', '/auth/request', { body: { phone: newPhone() } })).status, 200,
    'other phones are not limited');

  await t.api('POST', '/test/clock/advance', { body: { ms: 10 * 60 * 1000 + 1 } });
  assert.equal((await t.api('POST', '/auth/request', { body: { phone } })).status, 200, 'the window slides');
});

test('phone format is checked', async () => {
  const cases = [
    ['+79001234567', 200], ['+7 (900) 123-45-67', 200], ['+1234567', 200], ['+123456789012345', 200],
    ['79001234567', 400], ['+123456', 400], ['+1234567890123456', 400], ['+7900abc4567', 400],
    ['', 400], [null, 400], [79001234567, 400],
  ];
  for (const [phone, status] of cases) {
    const r = await t.api('POST', '/auth/request', { body: { phone } });
    assert.equal(r.status, status, `phone ${JSON.stringify(phone)}`);
    if (status === 400) assert.ok(r.body.message);
  }
});

test('guest phone and code always give the one guest account', async () => {
  const a = await verify('+71112223344', '4321');
  const b = await verify('+71112223344', '4321');
  assert.equal(a.status, 200);
  assert.equal(b.body.user.id, a.body.user.id);
  assert.equal((await verify('+71112223344', '0000')).status, 400, 'guest phone with another code needs a real code');
});

test('e-mail registration and login rules', async () => {
  const email = `anna${Date.now()}@example.com`;
  const cases = [
    ['register', { email: 'not-an-email', password: 'secret1' }, 400],
    ['register', { email, password: '12345' }, 400],
    ['register', { email, password: 123456 }, 400],
    ['register', { email, password: 'secret1' }, 201],
    ['register', { email: email.toUpperCase(), password: 'another1' }, 409],
    ['login', { email, password: 'wrong-pass' }, 401],
    ['login', { email: 'nobody@example.com', password: 'secret1' }, 401],
    ['login', { email: ` ${email.toUpperCase()} `, password: 'secret1' }, 200],
  ];
  let registeredId;
  for (const [route, body, status] of cases) {
    const r = await t.api('POST', `/auth/${route}`, { body });
    assert.equal(r.status, status, `${route} ${JSON.stringify(body)}`);
    if (status >= 400) {
      assert.equal(typeof r.body.message, 'string');
    } else {
      assert.equal(typeof r.body.accessToken, 'string');
      assert.equal(r.body.user.email, email);
      registeredId ??= r.body.user.id;
      assert.equal(r.body.user.id, registeredId);
    }
  }
});

test('bad bodies get 4xx with a message', async () => {
  const cases = [
    ['not json', 400], ['[1,2]', 400], ['"text"', 400], ['{"phone":', 400],
  ];
  for (const [body, status] of cases) {
    const r = await t.api('POST', '/auth/request', { body, headers: { 'Content-Type': 'application/json' } });
    assert.equal(r.status, status, body);
    assert.ok(r.body.message);
  }
  const big = await t.api('POST', '/auth/login', { body: JSON.stringify({ email: 'x'.repeat(2 * 1024 * 1024) }) });
  assert.equal(big.status, 413);
});

test('the log holds no codes, tokens or passwords', async () => {
  const phone = newPhone();
  const code = await requestCode(phone);
  const session = await verify(phone, code);
  const password = 'very-secret-password';
  await t.api('POST', '/auth/register', { body: { email: `log${Date.now()}@example.com`, password } });
  await t.api('GET', '/chats/search/users?query=hidden-search', { token: session.body.accessToken });
  const log = t.logs.join('\n');
  assert.ok(log.includes('POST /auth/verify 200'), 'requests are logged');
  for (const secret of [session.body.accessToken, password, 'hidden-search']) {
    assert.ok(!log.includes(secret), `log must not contain ${secret}`);
  }
  // The code is four digits: look for it as a word of its own, not inside ids or timings.
  assert.doesNotMatch(log, new RegExp(`(?<![\\w.%])${code}(?![\\w.])`));
});

test('codes reach the console only in development mode', async () => {
  const dev = await startTestServer({ env: { NIMBO_DEV: '1' } });
  try {
    await dev.api('POST', '/auth/request', { body: { phone: '+79990001122' } });
    const { code } = (await dev.api('GET', '/test/code/%2B79990001122')).body;
    assert.ok(dev.logs.includes(`code for +79990001122: ${code}`));
  } finally {
    await dev.close();
  }
});

test('test routes are absent without NIMBO_TEST_HOOKS', async () => {
  const plain = await startTestServer({ env: { NIMBO_TEST_HOOKS: '0' } });
  try {
    for (const [method, path] of [['GET', '/test/code/%2B79001234567'], ['POST', '/test/reset-limits'],
      ['POST', '/test/users'], ['POST', '/test/clock/advance']]) {
      assert.equal((await plain.api(method, path, method === 'GET' ? {} : { body: {} })).status, 404, path);
    }
    assert.deepEqual((await plain.api('GET', '/health')).body, { ok: true });
  } finally {
    await plain.close();
  }
});
