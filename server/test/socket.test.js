import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestServer, waitFor, tempId } from './helpers.js';

let t;
before(async () => {
  t = await startTestServer();
});
after(() => t.close());

test('the handshake needs a token whose user is the query userId', async () => {
  const a = await t.user();
  const b = await t.user();
  const cases = [
    [{ token: 'not-a-token' }, 'bad token'],
    [{ token: '' }, 'empty token'],
    [{ token: b.token }, "another user's token"],
    [{ userId: b.id }, 'token of a different user than userId'],
  ];
  for (const [opts, label] of cases) {
    await assert.rejects(t.connect(a, opts), (err) => {
      assert.equal(err.message, 'unauthorized', label);
      return true;
    }, label);
  }
  const ok = await t.connect(a);
  assert.ok(ok.connected);
  ok.close();
});

test('a message reaches every member once, with tempId and senderName', async () => {
  const anna = await t.user({ name: 'Анна' });
  const boris = await t.user({ username: 'boris_b' });
  const vera = await t.user({ phone: '+79001110022' });
  const outsider = await t.user();
  const chat = await t.chat(anna, [anna.id, boris.id, vera.id], { name: 'Трое' });
  const [sa, sb, sb2, sv, so] = await Promise.all([anna, boris, boris, vera, outsider].map((u) => t.connect(u)));
  const got = { boris: 0, boris2: 0, outsider: 0 };
  sb.on('newMessage', () => got.boris++);
  sb2.on('newMessage', () => got.boris2++);
  so.on('newMessage', () => got.outsider++);

  const cases = [
    [sa, anna, 'Анна'],
    [sb, boris, '@boris_b'],
    [sv, vera, '+79001110022'],
  ];
  for (const [socket, sender, senderName] of cases) {
    const id = tempId();
    const atVera = waitFor(sv, 'newMessage', (m) => m.tempId === id);
    const atBoris = waitFor(sb2, 'newMessage', (m) => m.tempId === id);
    const echo = await t.send(socket, { chatId: chat.id, senderId: sender.id, type: 'TEXT', content: 'IV==:CT==', tempId: id });
    for (const m of [echo, await atVera, await atBoris]) {
      assert.equal(m.tempId, id);
      assert.equal(m.senderName, senderName);
      assert.equal(m.chatId, chat.id);
      assert.equal(m.senderId, sender.id);
      assert.equal(m.content, 'IV==:CT==', 'stored and sent as it came');
      assert.equal(m.type, 'TEXT');
      assert.equal(m.isDeleted, false);
      assert.ok(m.id && m.createdAt);
    }
  }
  // A message without tempId or type is a TEXT message without tempId.
  const plain = waitFor(sb, 'newMessage', (m) => m.content === 'sticker-free');
  sa.emit('sendMessage', { chatId: chat.id, senderId: anna.id, content: 'sticker-free' });
  const m = await plain;
  assert.equal(m.type, 'TEXT');
  assert.ok(!('tempId' in m));

  // Events on one connection keep their order: once the fence arrives on both of
  // Boris's sockets, everything sent before it has arrived too.
  const fence = waitFor(sb2, 'newMessage', (x) => x.tempId === 'fence');
  await t.send(sb, { chatId: chat.id, senderId: boris.id, content: 'last', tempId: 'fence' });
  await fence;
  assert.equal(got.boris, 5);
  assert.equal(got.boris2, 5, 'every socket of a member gets one copy');
  assert.equal(got.outsider, 0);
  const stored = (await t.api('GET', `/messages/${chat.id}?userId=${vera.id}`, { token: vera.token })).body;
  assert.equal(stored.length, 5);
});

test('sendMessage from a non-member or for another sender is refused', async () => {
  const a = await t.user();
  const b = await t.user();
  const stranger = await t.user();
  const chat = await t.chat(a, [a.id, b.id], { type: 'PRIVATE' });
  const [sa, sb, ss] = await Promise.all([a, b, stranger].map((u) => t.connect(u)));
  const cases = [
    [ss, { chatId: chat.id, senderId: stranger.id, content: 'x' }],
    [ss, { chatId: chat.id, senderId: a.id, content: 'x' }],
    [sb, { chatId: chat.id, senderId: a.id, content: 'x' }],
    [sa, { chatId: 'no-such-chat', senderId: a.id, content: 'x' }],
    [sa, { chatId: chat.id, senderId: a.id, type: 'POLL', content: 'x' }],
    [sa, { chatId: chat.id, senderId: a.id, content: { nested: true } }],
    [sa, 'just text'],
  ];
  let leaked = 0;
  sb.on('newMessage', () => leaked++);
  for (const [socket, payload] of cases) {
    const refused = waitFor(socket, 'error_message');
    socket.emit('sendMessage', payload);
    const err = await refused;
    assert.equal(typeof err.message, 'string', JSON.stringify(payload));
  }
  assert.equal(leaked, 0);
  const stored = (await t.api('GET', `/messages/${chat.id}?userId=${a.id}`, { token: a.token })).body;
  assert.deepEqual(stored, []);
  assert.ok(!t.logs.some((l) => l.includes('just text')), 'payloads are not logged');
});

test('channel posts are for admins; joinChat only for members and channels', async () => {
  const owner = await t.user();
  const fan = await t.user();
  const ch = (await t.api('POST', '/chats/channel', { token: owner.token, body: { creatorId: owner.id, name: 'K' } })).body;
  const [so, sf] = await Promise.all([owner, fan].map((u) => t.connect(u)));
  // A refused send answers on the same connection, after the joins before it.
  const fenceJoins = async () => {
    const refused = waitFor(sf, 'error_message');
    sf.emit('sendMessage', { chatId: ch.id, senderId: fan.id, content: 'x' });
    await refused;
  };
  sf.emit('joinChat', { not: 'text' });
  sf.emit('joinChat', ch.id);
  await fenceJoins();
  // A follower of the channel gets its posts live, once, though not a member.
  let copies = 0;
  sf.on('newMessage', () => copies++);
  const atFan = waitFor(sf, 'newMessage', (m) => m.tempId === 'p1');
  const echo = await t.send(so, { chatId: ch.id, senderId: owner.id, content: 'post', tempId: 'p1' });
  assert.equal(echo.content, 'post');
  assert.equal((await atFan).content, 'post');
  const r = await t.api('GET', `/messages/${ch.id}?userId=${fan.id}`, { token: fan.token });
  assert.deepEqual(r.body.map((m) => m.content), ['post']);
  assert.ok(sf.connected, 'bad payloads do not cost the connection');

  // Joining a group one is not a member of is ignored: nothing from it arrives.
  const a = await t.user();
  const group = await t.chat(a, [a.id], { name: 'closed' });
  const sa = await t.connect(a);
  sf.emit('joinChat', group.id);
  await fenceJoins();
  const fence = waitFor(sf, 'newMessage', (m) => m.tempId === 'p2');
  await t.send(sa, { chatId: group.id, senderId: a.id, content: 'secret', tempId: 'g1' });
  await t.send(so, { chatId: ch.id, senderId: owner.id, content: 'post 2', tempId: 'p2' });
  await fence;
  assert.equal(copies, 2, 'only the two channel posts reached the follower');
});

test('call signalling is relayed with "from" forced; call_resp arrives as call_status', async () => {
  const caller = await t.user();
  const callee = await t.user();
  const chat = await t.chat(caller, [caller.id, callee.id], { type: 'PRIVATE' });
  const [sc, se] = await Promise.all([caller, callee].map((u) => t.connect(u)));
  const cases = [
    ['incoming_call', 'incoming_call', { type: 'incoming_call', callerName: 'Пользователь Нимбо', isVideo: true }],
    ['call_resp', 'call_status', { type: 'call_status', status: 'accepted' }],
    ['call_msg', 'call_msg', { type: 'call_msg', msgType: 'candidate', candidate: 'c1', sdpMid: '0', sdpMLineIndex: 0 }],
  ];
  for (const [sent, delivered, extra] of cases) {
    const arrived = waitFor(se, delivered);
    sc.emit(sent, { to: callee.id, chatId: chat.id, from: callee.id, ...extra });
    const { sessionId, ...payload } = await arrived;
    assert.deepEqual(payload, { to: callee.id, chatId: chat.id, ...extra, from: caller.id }, sent);
    // The invitation gets a session id for the callee's notification.
    if (sent === 'incoming_call') assert.match(sessionId, /^[0-9a-f-]{36}$/);
    else assert.equal(sessionId, undefined);
  }
  const back = waitFor(sc, 'call_msg');
  se.emit('call_msg', { to: caller.id, chatId: chat.id, msgType: 'answer', sdp: 'v=0' });
  assert.equal((await back).from, callee.id);
});

test('call signalling only between two members of the chat, within an open call; refusals are told', async () => {
  const [a, b, c, outsider] = [await t.user(), await t.user(), await t.user(), await t.user()];
  const chat = await t.chat(a, [a.id, b.id, c.id], { name: 'Звонки' });
  const other = await t.chat(a, [a.id, c.id], { name: 'Другой' });
  const s = Object.fromEntries(await Promise.all(Object.entries({ a, b, c, outsider })
    .map(async ([k, u]) => [k, await t.connect(u)])));
  const got = [];
  for (const event of ['incoming_call', 'call_status', 'call_msg']) s.b.on(event, (p) => got.push([event, p.msgType ?? p.status ?? p.from]));
  const big = 'x'.repeat(64 * 1024 + 1);
  const cases = [
    ['outsider', 'incoming_call', { to: b.id, chatId: chat.id }, false],
    ['a', 'incoming_call', { to: a.id, chatId: chat.id }, false],
    ['a', 'incoming_call', { to: b.id, chatId: other.id }, false],
    ['a', 'call_msg', { to: b.id, chatId: chat.id, msgType: 'before-invite' }, false],
    ['a', 'incoming_call', { to: b.id, chatId: chat.id, from: c.id }, true],
    ['c', 'call_msg', { to: b.id, chatId: chat.id, msgType: 'third' }, false],
    ['a', 'call_msg', { to: b.id, chatId: other.id, msgType: 'other-chat' }, false],
    ['a', 'call_msg', { to: b.id, chatId: chat.id, msgType: 'offer', sdp: big }, false],
    ['a', 'call_msg', { to: b.id, chatId: chat.id, msgType: 'offer', sdp: { v: 0 } }, false],
    ['a', 'call_msg', { to: b.id, chatId: chat.id, msgType: 'candidate', candidate: 'c'.repeat(4097) }, false],
    ['a', 'call_msg', { to: Number.NaN, chatId: chat.id }, false],
    ['a', 'call_msg', { to: b.id, chatId: 7 }, false],
    ['a', 'call_msg', 'not an object', false],
    ['a', 'call_msg', { to: b.id, chatId: chat.id, msgType: 'offer', sdp: 'v=0'.padEnd(64 * 1024, ' ') }, true],
    ['a', 'call_resp', { to: b.id, chatId: chat.id, status: 'rejected' }, true],
    ['a', 'call_msg', { to: b.id, chatId: chat.id, msgType: 'after-reject' }, false],
  ];
  for (const [who, event, payload, delivered] of cases) {
    const label = `${who} ${event} ${JSON.stringify(payload).slice(0, 60)}`;
    const told = delivered ? null : waitFor(s[who], 'error_message');
    s[who].emit(event, payload);
    if (told) assert.equal(typeof (await told).message, 'string', label);
  }
  // A fresh invitation from the callee's side is the fence: all before it has arrived.
  const fence = waitFor(s.b, 'incoming_call', (p) => p.chatId === chat.id && p.from === c.id);
  s.c.emit('incoming_call', { to: b.id, chatId: chat.id });
  await fence;
  // The forged "from" arrived as the true sender.
  assert.deepEqual(got, [['incoming_call', a.id], ['call_msg', 'offer'], ['call_status', 'rejected'], ['incoming_call', c.id]]);
  const refusals = t.logs.filter((l) => /^socket (incoming_call|call_msg|call_resp) dropped/.test(l));
  assert.ok(refusals.length >= 11 && refusals.every((l) => !l.includes('xxxx') && !l.includes(b.id)), 'logged without payload');
  Object.values(s).forEach((x) => x.close());
});

test('presence: online when the first socket connects, offline with lastSeen after the last', async () => {
  const watcher = await t.user();
  const subject = await t.user();
  const loner = await t.user();
  await t.chat(watcher, [watcher.id, subject.id], { type: 'PRIVATE' });
  const sw = await t.connect(watcher);
  const sl = await t.connect(loner);
  let lonerSaw = 0;
  sl.on('userStatus', () => lonerSaw++);
  const seen = [];
  sw.on('userStatus', (e) => seen.push(e));

  const online = waitFor(sw, 'userStatus', (e) => e.userId === subject.id && e.status === 'online');
  const first = await t.connect(subject);
  const on = await online;
  assert.ok(!Number.isNaN(Date.parse(on.lastSeen)));
  assert.equal((await t.api('GET', `/auth/me/${subject.id}`, { token: watcher.token })).body.status, 'online');

  const second = await t.connect(subject);
  second.close();
  const live = () => t.server.ctx.presence.sockets.get(subject.id);
  for (let i = 0; i < 300 && live() !== 1; i++) await new Promise((r) => setTimeout(r, 10));
  assert.equal(live(), 1);
  assert.equal((await t.api('GET', `/auth/me/${subject.id}`, { token: watcher.token })).body.status, 'online',
    'one socket remains: still online');
  const offline = waitFor(sw, 'userStatus', (e) => e.userId === subject.id && e.status === 'offline');
  first.close();
  const off = await offline;
  assert.deepEqual(seen.filter((e) => e.userId === subject.id).map((e) => e.status), ['online', 'offline'],
    'no offline event while a socket remains');
  const me = (await t.api('GET', `/auth/me/${subject.id}`, { token: watcher.token })).body;
  assert.equal(me.status, 'offline');
  assert.equal(me.lastSeen, off.lastSeen);
  assert.equal(lonerSaw, 0, 'only users who share a chat hear about it');
});

test('heartbeat timings come from NIMBO_PING_INTERVAL and NIMBO_PING_TIMEOUT', async () => {
  const quick = await startTestServer({ env: { NIMBO_PING_INTERVAL: '1500', NIMBO_PING_TIMEOUT: '700' } });
  try {
    // The Engine.IO open packet of a polling handshake carries both values.
    const res = await fetch(`${quick.base}/socket.io/?EIO=4&transport=polling`);
    const open = await res.text();
    assert.match(open, /^0\{/);
    const { pingInterval, pingTimeout } = JSON.parse(open.slice(1));
    assert.deepEqual([pingInterval, pingTimeout], [1500, 700]);
  } finally {
    await quick.close();
  }
});
