import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestServer, tempId } from './helpers.js';

let t;
before(async () => {
  t = await startTestServer();
});
after(() => t.close());

test('chat creation rules', async () => {
  const a = await t.user({ name: 'A' });
  const b = await t.user({ name: 'B' });
  const c = await t.user({ name: 'C' });
  const cases = [
    [{ type: 'PRIVATE', memberIds: [b.id, c.id] }, 403],
    [{ type: 'PRIVATE', memberIds: [a.id, 'no-such-user'] }, 400],
    [{ type: 'PRIVATE', memberIds: [a.id, b.id, c.id] }, 400],
    [{ type: 'PRIVATE', memberIds: [a.id, a.id] }, 400],
    [{ type: 'PRIVATE', memberIds: [] }, 400],
    [{ type: 'PRIVATE', memberIds: 'x' }, 400],
    [{ type: 'SECRET', memberIds: [a.id, b.id] }, 400],
    [{ type: 'GROUP', memberIds: [a.id, b.id] }, 400],
    [{ type: 'FAMILY', name: '   ', memberIds: [a.id] }, 400],
    [{ type: 'GROUP', name: 'Друзья', memberIds: [a.id, b.id, c.id] }, 201],
    [{ type: 'FAMILY', name: 'Семья', memberIds: [a.id] }, 201],
  ];
  for (const [body, status] of cases) {
    const r = await t.api('POST', '/chats', { token: a.token, body });
    assert.equal(r.status, status, JSON.stringify(body));
    if (status >= 400) assert.equal(typeof r.body.message, 'string');
  }
  const group = (await t.api('GET', `/chats/${a.id}`, { token: a.token })).body.find((x) => x.name === 'Друзья');
  assert.equal(group.type, 'GROUP');
  const roles = Object.fromEntries(group.members.map((m) => [m.userId, m.role]));
  assert.deepEqual(roles, { [a.id]: 'ADMIN', [b.id]: 'MEMBER', [c.id]: 'MEMBER' });
  const entry = group.members.find((m) => m.userId === b.id);
  assert.equal(entry.user.id, b.id);
  assert.equal(entry.user.name, 'B');
});

test('a private chat of the same two users is reused', async () => {
  const a = await t.user();
  const b = await t.user();
  const first = await t.api('POST', '/chats', { token: a.token, body: { type: 'PRIVATE', memberIds: [a.id, b.id] } });
  assert.equal(first.status, 201);
  assert.equal(typeof first.body.id, 'string');
  const again = await t.api('POST', '/chats', { token: b.token, body: { type: 'PRIVATE', memberIds: [a.id, b.id] } });
  assert.equal(again.status, 200);
  assert.equal(again.body.id, first.body.id);
  const reversed = await t.api('POST', '/chats', { token: a.token, body: { type: 'PRIVATE', memberIds: [b.id, a.id] } });
  assert.equal(reversed.body.id, first.body.id);
  const list = (await t.api('GET', `/chats/${b.id}`, { token: b.token })).body;
  assert.equal(list.filter((x) => x.type === 'PRIVATE').length, 1);
});

test('membership and ownership checks on chat routes', async () => {
  const owner = await t.user({ name: 'Owner' });
  const member = await t.user({ name: 'Member' });
  const stranger = await t.user({ name: 'Stranger' });
  const chat = await t.chat(owner, [owner.id, member.id], { name: 'Закрытый' });
  const cases = [
    [stranger, `/chats/detail/${chat.id}`, 403],
    [member, `/chats/detail/${chat.id}`, 200],
    [member, '/chats/detail/no-such-chat', 404],
    [stranger, `/chats/${chat.id}/member/${owner.id}`, 403],
    [member, `/chats/${chat.id}/member/${owner.id}`, 200],
    [member, `/chats/${chat.id}/member/${stranger.id}`, 404],
    [stranger, `/messages/${chat.id}?userId=${stranger.id}`, 403],
    [stranger, `/messages/${chat.id}?userId=${member.id}`, 403],
    [member, `/messages/${chat.id}?userId=${owner.id}`, 403],
    [member, `/messages/${chat.id}`, 403],
    [member, `/messages/${chat.id}?userId=${member.id}`, 200],
    [member, `/messages/no-such-chat?userId=${member.id}`, 404],
    [stranger, `/messages/media/${chat.id}`, 403],
    [member, `/messages/media/${chat.id}`, 200],
    [stranger, `/chats/${owner.id}`, 403],
  ];
  for (const [who, path, status] of cases) {
    const r = await t.api('GET', path, { token: who.token });
    assert.equal(r.status, status, `${path} as ${who.user.name}`);
    if (status >= 400) assert.equal(typeof r.body.message, 'string');
  }
  const detail = await t.api('GET', `/chats/detail/${chat.id}`, { token: member.token });
  assert.deepEqual(Object.keys(detail.body).sort(),
    ['avatarUrl', 'description', 'id', 'link', 'name', 'type', 'wallpaperUrl']);
  const entry = await t.api('GET', `/chats/${chat.id}/member/${owner.id}`, { token: member.token });
  assert.equal(entry.body.userId, owner.id);
  assert.equal(entry.body.role, 'ADMIN');
  assert.equal(entry.body.user.name, 'Owner');
  for (const path of [`/chats/${owner.id}`, `/chats/detail/${chat.id}`, '/chats/search/users?query=a']) {
    assert.equal((await t.api('GET', path)).status, 401, `${path} without a token`);
  }
});

test('channels: link rules, creator is admin, public to read', async () => {
  const u = await t.user();
  const reader = await t.user();
  const channel = (body, who = u) => t.api('POST', '/chats/channel', {
    token: who.token, body: { creatorId: u.id, name: 'Канал', description: null, avatarUrl: null, isCommentsEnabled: true, ...body },
  });
  const cases = [
    [{ link: 'my_channel' }, 201],
    [{ link: 'MY_CHANNEL' }, 409],
    [{ link: 'ab' }, 400],
    [{ link: 'bad link' }, 400],
    [{ link: null }, 201],
    [{ name: '' }, 400],
    [{ link: 'other_one' }, 403, reader],
  ];
  for (const [body, status, who] of cases) {
    const r = await channel(body, who);
    assert.equal(r.status, status, JSON.stringify(body));
    if (status === 201) {
      assert.equal(r.body.type, 'CHANNEL');
      assert.deepEqual(r.body.members.map((m) => [m.userId, m.role]), [[u.id, 'ADMIN']]);
    }
  }
  const taken = await t.api('PUT', `/auth/profile/${reader.id}`, { token: reader.token, body: { username: 'My_Channel' } });
  assert.deepEqual(taken.body, { success: false, error: 'Этот никнейм уже занят' }, 'links and nicknames share names');

  const { body: resolved } = await t.api('GET', '/auth/resolve/my_channel', { token: reader.token });
  assert.equal((await t.api('GET', `/chats/detail/${resolved.id}`, { token: reader.token })).status, 200);
  assert.equal((await t.api('GET', `/messages/${resolved.id}?userId=${reader.id}`, { token: reader.token })).status, 200);
});

test('user search: fields, case, escaping and limits', async () => {
  const searcher = await t.user({ name: 'Searcher' });
  await t.user({ name: 'Зоя Петрова', username: 'zoya_p', email: 'zoya@example.com', phone: '+79007770001' });
  await t.user({ name: 'percent 100%' });
  await t.user({ name: 'under_score' });
  const names = async (query) => (await t.api('GET', `/chats/search/users?query=${encodeURIComponent(query)}`,
    { token: searcher.token })).body.map((u) => u.name).sort();
  const cases = [
    ['зоя', ['Зоя Петрова']],
    ['ПЕТРОВ', ['Зоя Петрова']],
    ['ZOYA_P', ['Зоя Петрова']],
    // Phones and e-mails match only whole.
    ['@example.COM', []],
    ['ZOYA@example.com', ['Зоя Петрова']],
    ['7770001', []],
    ['+7', []],
    ['+7 900 777-00-01', ['Зоя Петрова']],
    ['100%', ['percent 100%']],
    ['r_s', ['under_score']],
    ['%', ['percent 100%']],
    ['', []],
    ['   ', []],
    ['searcher', ['Searcher']],
  ];
  for (const [query, expected] of cases) assert.deepEqual(await names(query), expected, `query ${JSON.stringify(query)}`);

  for (let i = 0; i < 55; i++) await t.user({ name: `bulk${i}` });
  assert.equal((await names('bulk')).length, 50);
  const record = (await t.api('GET', '/chats/search/users?query=zoya', { token: searcher.token })).body[0];
  assert.equal(record.username, 'zoya_p');
  assert.equal(record.status, 'offline');
});

test('chat list: record keys and newest activity first', async () => {
  const a = await t.user({ name: 'Lister' });
  const b = await t.user({ name: 'Peer' });
  const older = await t.chat(a, [a.id, b.id], { name: 'older' });
  await t.api('POST', '/test/clock/advance', { body: { ms: 1000 } });
  const newer = await t.chat(a, [a.id], { name: 'newer', type: 'FAMILY' });
  let list = (await t.api('GET', `/chats/${a.id}`, { token: a.token })).body;
  assert.deepEqual(list.map((c) => c.name), ['newer', 'older']);
  for (const key of ['id', 'type', 'name', 'avatarUrl', 'description', 'link', 'wallpaperUrl', 'createdAt',
    'members', 'messages', 'unreadCount']) {
    assert.ok(key in list[0], `chat record has ${key}`);
  }
  assert.deepEqual(list[0].messages, []);

  await t.api('POST', '/test/clock/advance', { body: { ms: 1000 } });
  const socket = await t.connect(a);
  await t.send(socket, { chatId: older.id, senderId: a.id, type: 'TEXT', content: 'iv:ct', tempId: tempId() });
  list = (await t.api('GET', `/chats/${a.id}`, { token: a.token })).body;
  assert.deepEqual(list.map((c) => c.name), ['older', 'newer'], 'a new message moves the chat up');
  assert.equal(list[0].messages.length, 1);
  assert.equal(list[0].messages[0].content, 'iv:ct');
  assert.equal(newer.type, 'FAMILY');
  socket.close();
});
