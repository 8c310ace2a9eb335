// Refusals of the hardened server: phones, private contact data, sessions,
// rate limits, sockets, temporary ids, groups, deleted text and active files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startTestServer, waitFor, tempId } from './helpers.js';

let t;
before(async () => {
  t = await startTestServer();
});
after(() => t.close());

// A server with some limits set strictly, closed after the test.
async function strictServer(testContext, env) {
  const s = await startTestServer({ env });
  testContext.after(() => s.close());
  return s;
}

let phoneCounter = 0;
const newPhone = () => `+7911${String(1000000 + ++phoneCounter).slice(1)}`;

async function codeFor(s, phone) {
  assert.equal((await s.api('POST', '/auth/request', { body: { phone } })).status, 200);
  return (await s.api('GET', `/test/code/${encodeURIComponent(phone)}`)).body.code;
}

async function signInByPhone(s, phone) {
  const r = await s.api('POST', '/auth/verify', { body: { phone, code: await codeFor(s, phone) } });
  assert.equal(r.status, 200);
  return { token: r.body.accessToken, id: r.body.user.id, user: r.body.user };
}

const wrongOf = (code) => String((Number(code) + 1) % 10000).padStart(4, '0');

test('(1) a phone put on a profile signs in nowhere until its code confirms it', async () => {
  const owner = await t.user({ name: 'Claimer' });
  const phone = newPhone();
  const put = await t.api('PUT', `/auth/profile/${owner.id}`, { token: owner.token, body: { phone } });
  assert.equal(put.body.success, true);
  assert.equal(put.body.user.phone, phone, 'shown on the profile');
  assert.equal(put.body.user.phoneVerified, false);

  // The phone's real holder signs in to a new account of their own.
  const holder = await signInByPhone(t, phone);
  assert.notEqual(holder.id, owner.id);

  // Now a confirmed phone of someone else: neither claim nor confirmation takes it.
  const confirm = (who, code) => t.api('POST', '/auth/phone/confirm', { token: who.token, body: { userId: who.id, code } });
  assert.equal((await confirm(owner, await codeFor(t, phone))).status, 409);
  const again = await t.api('PUT', `/auth/profile/${owner.id}`, { token: owner.token, body: { phone } });
  assert.deepEqual(again.body, { success: false, error: 'Этот номер уже используется' });

  // A free phone, confirmed by its code, then signs in to the account.
  const own = newPhone();
  await t.api('PUT', `/auth/profile/${owner.id}`, { token: owner.token, body: { phone: own } });
  const code = await codeFor(t, own);
  const cases = [
    [{ token: owner.token, body: { userId: holder.id, code } }, 403],
    [{ token: owner.token, body: { userId: owner.id } }, 400],
    [{ token: owner.token, body: { userId: owner.id, code: wrongOf(code) } }, 400],
    [{ token: holder.token, body: { userId: holder.id, code } }, 400], // nothing pending for the holder
    [{ body: { userId: owner.id, code } }, 401],
  ];
  for (const [opts, status] of cases) {
    const r = await t.api('POST', '/auth/phone/confirm', opts);
    assert.equal(r.status, status, JSON.stringify(opts.body));
    assert.equal(typeof r.body.message, 'string');
  }
  const ok = await confirm(owner, code);
  assert.equal(ok.status, 200);
  assert.equal(ok.body.user.phoneVerified, true);
  assert.equal((await signInByPhone(t, own)).id, owner.id, 'the confirmed phone signs in to its account');
});

test('(2) phones and e-mails: whole matches only, shown only to people who share a chat', async () => {
  const searcher = await t.user({ name: 'Seeker' });
  const phone = newPhone();
  const target = await t.user({ name: 'Приватная Персона', phone, email: 'private.person@example.com' });
  const search = async (q) => (await t.api('GET', `/chats/search/users?query=${encodeURIComponent(q)}`,
    { token: searcher.token })).body;
  for (const q of ['+', '+7911', phone.slice(0, -1), 'private.person', '@example.com']) {
    assert.ok(!(await search(q)).some((u) => u.id === target.id), `query ${q}`);
  }
  const byName = (await search('приватная')).find((u) => u.id === target.id);
  assert.deepEqual([byName.phone, byName.email], [null, null], 'found by name: no contact data');
  const byPhone = (await search(phone)).find((u) => u.id === target.id);
  assert.deepEqual([byPhone.phone, byPhone.email], [phone, null], 'found by phone: only the phone typed');
  const byEmail = (await search('Private.Person@example.com')).find((u) => u.id === target.id);
  assert.deepEqual([byEmail.phone, byEmail.email], [null, 'private.person@example.com']);

  const me = async (who) => (await t.api('GET', `/auth/me/${target.id}`, { token: who.token })).body;
  assert.deepEqual([(await me(searcher)).phone, (await me(searcher)).email], [null, null]);
  assert.equal((await me(target)).phone, phone, 'the user sees their own');
  await t.chat(searcher, [searcher.id, target.id], { type: 'PRIVATE' });
  assert.deepEqual([(await me(searcher)).phone, (await me(searcher)).email], [phone, 'private.person@example.com'],
    'after a shared chat');

  // A channel's reader is not a member: the admin's contact data stays hidden.
  const ch = await t.api('POST', '/chats/channel', { token: target.token, body: { creatorId: target.id, name: 'Pub' } });
  const reader = await t.user();
  const entry = await t.api('GET', `/chats/${ch.body.id}/member/${target.id}`, { token: reader.token });
  assert.deepEqual([entry.body.user.phone, entry.body.user.email], [null, null]);
});

test('(3) logout revokes the session and its sockets; idle sessions expire', async (tc) => {
  const s = await strictServer(tc, { NIMBO_SESSION_IDLE_DAYS: '2' });
  const u = await s.user();
  const second = await s.api('POST', '/test/users', { body: {} });
  const other = { token: second.body.accessToken, id: second.body.user.id };
  const me = (who) => s.api('GET', `/auth/me/${who.id}`, { token: who.token });
  const socket = await s.connect(u);
  const dropped = waitFor(socket, 'disconnect');
  assert.deepEqual((await s.api('POST', '/auth/logout', { token: u.token })).body, { success: true });
  await dropped;
  const cases = [
    [await me(u), 401],
    [await s.api('POST', '/auth/logout', { token: u.token }), 401],
    [await me(other), 200],
  ];
  for (const [r, status] of cases) assert.equal(r.status, status);
  await assert.rejects(s.connect(u), /unauthorized/);

  const day = 24 * 60 * 60 * 1000;
  const advance = (ms) => s.api('POST', '/test/clock/advance', { body: { ms } });
  await advance(2 * day - 60_000);
  assert.equal((await me(other)).status, 200, 'used within the idle time: still valid, and the use counts');
  await advance(2 * day - 60_000);
  assert.equal((await me(other)).status, 200);
  await advance(2 * day + 1);
  assert.equal((await me(other)).status, 401, 'unused for longer than the idle time');
  await assert.rejects(s.connect(other), /unauthorized/);
});

test('(4) code requests, code checks and password sign-ins are limited per address and per account', async (tc) => {
  const s = await strictServer(tc, {
    NIMBO_CODE_REQUESTS_PER_ADDRESS: '3', NIMBO_CODE_CHECKS_PER_ADDRESS: '4', NIMBO_CODE_CHECKS_PER_PHONE: '2',
    NIMBO_PASSWORD_TRIES_PER_ADDRESS: '4', NIMBO_PASSWORD_TRIES_PER_ACCOUNT: '2',
  });
  await s.api('POST', '/auth/register', { body: { email: 'known@example.com', password: 'right-pass' } });
  const request = (phone) => s.api('POST', '/auth/request', { body: { phone } });
  const verify = (phone, code) => s.api('POST', '/auth/verify', { body: { phone, code } });
  const login = (email, password) => s.api('POST', '/auth/login', { body: { email, password } });
  const phones = [newPhone(), newPhone(), newPhone(), newPhone(), newPhone()];
  const scenarios = [
    ['code requests per address', [
      [() => request(phones[0]), 200], [() => request(phones[1]), 200], [() => request(phones[2]), 200],
      [() => request(phones[3]), 429],
    ]],
    ['wrong codes per address, over several phones', [
      [() => verify(phones[0], 'x'), 401], [() => verify(phones[1], 'x'), 401], [() => verify(phones[2], 'x'), 401],
      [() => verify(phones[3], 'x'), 400], [() => verify(phones[4], 'x'), 429],
    ]],
    ['wrong codes per phone, then even the right one waits', [
      [async () => { await s.api('POST', '/test/reset-limits'); return verify(phones[0], 'x'); }, 401],
      [() => verify(phones[0], 'x'), 401],
      [async () => verify(phones[0], (await s.api('GET', `/test/code/${encodeURIComponent(phones[0])}`)).body.code), 429],
    ]],
    ['wrong passwords per account', [
      [() => login('known@example.com', 'bad-1'), 401], [() => login('KNOWN@example.com', 'bad-2'), 401],
      [() => login('known@example.com', 'right-pass'), 429],
    ]],
    ['wrong passwords per address, over several accounts', [
      [() => login('a@example.com', 'x'), 401], [() => login('b@example.com', 'x'), 401],
      [() => login('c@example.com', 'x'), 401], [() => login('d@example.com', 'x'), 401],
      [() => login('known@example.com', 'right-pass'), 429],
    ]],
  ];
  for (const [label, steps] of scenarios) {
    await s.api('POST', '/test/reset-limits');
    for (const [i, [step, status]] of steps.entries()) {
      const r = await step();
      assert.equal(r.status, status, `${label}, step ${i + 1}`);
      if (status === 429) {
        assert.ok(Number(r.headers.get('retry-after')) >= 1, `${label}: Retry-After`);
        assert.equal(typeof r.body.message, 'string');
      }
    }
  }
  // The window passes and the account may try again.
  await s.api('POST', '/test/clock/advance', { body: { ms: 10 * 60 * 1000 + 1 } });
  assert.equal((await login('known@example.com', 'right-pass')).status, 200);
});

test('(5) a temporary id that names a stored message is refused', async () => {
  const a = await t.user();
  const b = await t.user();
  const chat = await t.chat(a, [a.id, b.id], { name: 'tmp' });
  const [sa, sb] = await Promise.all([a, b].map((u) => t.connect(u)));
  const victim = await t.send(sb, { chatId: chat.id, senderId: b.id, content: 'original', tempId: tempId() });
  let leaked = 0;
  sb.on('newMessage', () => leaked++);
  const refused = waitFor(sa, 'error_message');
  sa.emit('sendMessage', { chatId: chat.id, senderId: a.id, content: 'forged', tempId: victim.id });
  assert.equal(typeof (await refused).message, 'string');
  // Something sent after it arrives, and the forged one never did.
  const fence = waitFor(sb, 'newMessage', (m) => m.tempId === 'fence-5');
  await t.send(sa, { chatId: chat.id, senderId: a.id, content: 'after', tempId: 'fence-5' });
  await fence;
  const stored = (await t.api('GET', `/messages/${chat.id}?userId=${b.id}`, { token: b.token })).body;
  assert.deepEqual(stored.map((m) => m.content), ['after', 'original']);
  assert.equal(leaked, 1, 'only the fence reached the other member');
  sa.close();
  sb.close();
});

test('(6) at most N sockets per account, the oldest closed; sends are throttled per account', async (tc) => {
  const s = await strictServer(tc, { NIMBO_SOCKETS_PER_ACCOUNT: '3', NIMBO_SEND_BURST: '4', NIMBO_SEND_PER_SECOND: '2' });
  const u = await s.user();
  const first = await s.connect(u);
  const told = waitFor(first, 'error_message');
  const closed = waitFor(first, 'disconnect');
  const rest = [await s.connect(u), await s.connect(u), await s.connect(u)];
  await closed;
  assert.equal(typeof (await told).message, 'string');
  assert.ok(rest.every((x) => x.connected), 'the newer sockets stay');

  const chat = await s.chat(u, [u.id], { name: 'flood' });
  const socket = rest[2];
  const results = [];
  for (let i = 0; i < 6; i++) {
    results.push(await socket.timeout(3000).emitWithAck('sendMessage', { chatId: chat.id, senderId: u.id, content: `m${i}` }));
  }
  assert.deepEqual(results.map((r) => r.success), [true, true, true, true, false, false]);
  await s.api('POST', '/test/clock/advance', { body: { ms: 500 } });
  const refill = await socket.timeout(3000).emitWithAck('sendMessage', { chatId: chat.id, senderId: u.id, content: 'later' });
  assert.equal(refill.success, true, 'the allowance refills with time');
  const stored = (await s.api('GET', `/messages/${chat.id}?userId=${u.id}`, { token: u.token })).body;
  assert.equal(stored.length, 5);
});

test('(7) group creation is limited per creator, and members per group', async (tc) => {
  const s = await strictServer(tc, { NIMBO_GROUPS_PER_HOUR: '2', NIMBO_GROUP_MEMBER_LIMIT: '3' });
  const [a, b, c, d] = [await s.user(), await s.user(), await s.user(), await s.user()];
  const create = (body) => s.api('POST', '/chats', { token: a.token, body: { name: 'G', ...body } });
  const cases = [
    [{ type: 'GROUP', memberIds: [a.id, b.id, c.id, d.id] }, 400],
    [{ type: 'GROUP', memberIds: [a.id, b.id, c.id] }, 201],
    [{ type: 'FAMILY', memberIds: [a.id, b.id] }, 201],
    [{ type: 'GROUP', memberIds: [a.id, d.id] }, 429],
    [{ type: 'PRIVATE', memberIds: [a.id, d.id] }, 201],
  ];
  for (const [body, status] of cases) {
    const r = await create(body);
    assert.equal(r.status, status, JSON.stringify(body));
    if (status === 429) assert.ok(Number(r.headers.get('retry-after')) > 0);
  }
  assert.equal((await s.api('POST', '/chats', { token: b.token, body: { type: 'GROUP', name: 'B', memberIds: [b.id] } })).status,
    201, 'another creator is not limited');
  await s.api('POST', '/test/clock/advance', { body: { ms: 60 * 60 * 1000 } });
  assert.equal((await create({ type: 'GROUP', memberIds: [a.id] })).status, 201);
});

test('(8) the text of a message deleted for everyone is in neither the database nor its log', async () => {
  const u = await t.user();
  const chat = await t.chat(u, [u.id], { name: 'secret' });
  const socket = await t.connect(u);
  const marker = `secret-marker-${Date.now()}`;
  const m = await t.send(socket, { chatId: chat.id, senderId: u.id, content: marker, caption: `${marker}-caption`, tempId: tempId() });
  const stored = () => ['nimbo.db', 'nimbo.db-wal']
    .map((f) => path.join(t.dataDir, f)).filter((f) => fs.existsSync(f))
    .some((f) => fs.readFileSync(f).includes(marker));
  assert.ok(stored(), 'the probe sees the text while it is stored');
  const r = await t.api('POST', '/messages/action/delete', { token: u.token, body: { id: m.id, userId: u.id, type: 'FOR_EVERYONE' } });
  assert.equal(r.status, 200);
  assert.ok(!stored());
  socket.close();
});

test('(9) active file types are served as sandboxed downloads; every file with nosniff', async () => {
  const u = await t.user();
  const cases = [
    ['pic.svg', true], ['page.html', true], ['page.HTM', true], ['data.xml', true], ['app.js', true],
    ['photo.png', false], ['notes.txt', false],
  ];
  for (const [name, active] of cases) {
    const form = new FormData();
    form.append('file', new Blob(['<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>']), name);
    const up = await fetch(`${t.base}/files/upload`, { method: 'POST', body: form, headers: { Authorization: `Bearer ${u.token}` } });
    const { key } = await up.json();
    const res = await fetch(`${t.base}/files/${key}`);
    await res.arrayBuffer();
    assert.equal(res.headers.get('x-content-type-options'), 'nosniff', name);
    assert.equal(res.headers.get('content-disposition'), active ? 'attachment' : null, name);
    assert.equal(res.headers.get('content-security-policy'), active ? 'sandbox' : null, name);
  }
});

test('a re-sent temporary id stores nothing new and echoes the stored copy to the sender only', async () => {
  const a = await t.user();
  const b = await t.user();
  const chat = await t.chat(a, [a.id, b.id], { name: 'resend' });
  const other = await t.chat(a, [a.id, b.id], { name: 'other' });
  const [sa, sa2, sb] = await Promise.all([a, a, b].map((u) => t.connect(u)));
  let atB = 0;
  sb.on('newMessage', () => atB++);
  const payload = { chatId: chat.id, senderId: a.id, type: 'TEXT', content: 'once', tempId: 'temp_123' };
  const first = await t.send(sa, payload);
  const onSecondSocket = waitFor(sa2, 'newMessage', (m) => m.tempId === 'temp_123');
  const again = await t.send(sa, { ...payload, content: 'changed in between' });
  assert.deepEqual(again, first, 'the stored copy, unchanged');
  assert.deepEqual(await onSecondSocket, first, "every socket of the sender's");
  const elsewhere = await t.send(sa, { ...payload, chatId: other.id });
  assert.notEqual(elsewhere.id, first.id, 'the same temporary id in another chat is another message');
  await t.api('POST', '/test/clock/advance', { body: { ms: 24 * 60 * 60 * 1000 + 1 } });
  const dayLater = await t.send(sa, payload);
  assert.notEqual(dayLater.id, first.id, 'after a day it is a new message');
  // Events on one connection keep their order: the fence comes after the rest.
  const fence = waitFor(sb, 'newMessage', (m) => m.tempId === 'fence');
  await t.send(sa, { ...payload, tempId: 'fence' });
  await fence;
  assert.equal(atB, 4, 'the other member got each message once, the re-send not at all');

  const history = async (who) => (await t.api('GET', `/messages/${chat.id}?userId=${who.id}`, { token: who.token })).body;
  assert.deepEqual((await history(a)).slice(1).map((m) => [m.id, m.tempId]), [[dayLater.id, 'temp_123'], [first.id, 'temp_123']]);
  assert.ok((await history(b)).every((m) => !('tempId' in m)), "a temporary id goes back to its sender only");
  for (const s of [sa, sa2, sb]) s.close();
});

test('the before cursor pages back past the newest 1000', async () => {
  const { storeMessage } = await import('../src/messages.js');
  const u = await t.user();
  const chat = await t.chat(u, [u.id], { name: 'long' });
  const otherChat = await t.chat(u, [u.id], { name: 'short' });
  const ctx = t.server.ctx;
  const ids = ctx.db.transaction(() => Array.from({ length: 1005 },
    (_, i) => storeMessage(ctx, { chatId: chat.id, senderId: u.id, type: 'TEXT', content: `n${i}`, caption: null }).id))();
  const foreign = storeMessage(ctx, { chatId: otherChat.id, senderId: u.id, type: 'TEXT', content: 'x', caption: null });
  const page = (before) => t.api('GET', `/messages/${chat.id}?userId=${u.id}${before ? `&before=${encodeURIComponent(before)}` : ''}`,
    { token: u.token });
  const newest = (await page()).body;
  assert.equal(newest.length, 1000);
  assert.equal(newest[0].content, 'n1004');
  const older = (await page(newest.at(-1).id)).body;
  assert.deepEqual(older.map((m) => m.content), ['n4', 'n3', 'n2', 'n1', 'n0']);
  assert.deepEqual((await page(ids[0])).body, []);
  for (const bad of ['no-such-message', foreign.id]) {
    const r = await page(bad);
    assert.equal(r.status, 400, bad);
    assert.equal(typeof r.body.message, 'string');
  }
});
