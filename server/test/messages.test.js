import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestServer, tempId, waitFor } from './helpers.js';

let t;
before(async () => {
  t = await startTestServer();
});
after(() => t.close());

// Three members (admin, author, reader) of one group, each with a socket.
async function group() {
  const admin = await t.user({ name: 'Admin' });
  const author = await t.user({ name: 'Author' });
  const reader = await t.user({ name: 'Reader' });
  const chat = await t.chat(admin, [admin.id, author.id, reader.id], { name: 'Группа' });
  const sockets = {
    admin: await t.connect(admin), author: await t.connect(author), reader: await t.connect(reader),
  };
  const send = (who, content, extra = {}) => t.send(sockets[who], {
    chatId: chat.id, senderId: { admin, author, reader }[who].id, type: 'TEXT', content, tempId: tempId(), ...extra,
  });
  const close = () => Object.values(sockets).forEach((s) => s.close());
  return { admin, author, reader, chat, send, close };
}

const messages = (who, chatId) => t.api('GET', `/messages/${chatId}?userId=${who.id}`, { token: who.token });
const listed = async (who, chatId) =>
  (await t.api('GET', `/chats/${who.id}`, { token: who.token })).body.find((c) => c.id === chatId);

test('messages come newest first with the record keys and the sender', async () => {
  const g = await group();
  await g.send('author', 'one');
  await g.send('reader', 'two', { type: 'IMAGE', content: 'k.jpg', caption: 'подпись' });
  const { status, body } = await messages(g.admin, g.chat.id);
  assert.equal(status, 200);
  assert.deepEqual(body.map((m) => m.content), ['k.jpg', 'one']);
  const [image] = body;
  assert.deepEqual(Object.keys(image).sort(),
    ['caption', 'chatId', 'content', 'createdAt', 'id', 'isDeleted', 'sender', 'senderId', 'type']);
  assert.equal(image.type, 'IMAGE');
  assert.equal(image.caption, 'подпись');
  assert.equal(image.isDeleted, false);
  assert.equal(image.senderId, g.reader.id);
  assert.deepEqual(image.sender, { id: g.reader.id, name: 'Reader', username: null, avatarUrl: null });
  g.close();
});

test('unread count counts others\' new messages until the chat is opened', async () => {
  const g = await group();
  await g.send('author', 'a1');
  await g.send('author', 'a2');
  await g.send('reader', 'r1');
  assert.equal((await listed(g.reader, g.chat.id)).unreadCount, 2, 'own messages are not unread');
  assert.equal((await listed(g.admin, g.chat.id)).unreadCount, 3);

  await messages(g.reader, g.chat.id);
  assert.equal((await listed(g.reader, g.chat.id)).unreadCount, 0, 'opening the chat marks it read');
  assert.equal((await listed(g.admin, g.chat.id)).unreadCount, 3, 'only for the reader');

  const hidden = await g.send('author', 'a3');
  await g.send('author', 'a4');
  assert.equal((await listed(g.reader, g.chat.id)).unreadCount, 2);
  await t.api('POST', '/messages/action/delete', {
    token: g.reader.token, body: { id: hidden.id, userId: g.reader.id, type: 'FOR_ME' },
  });
  assert.equal((await listed(g.reader, g.chat.id)).unreadCount, 1, 'a message deleted for the user is not unread');
  g.close();
});

test('delete rules: FOR_ME hides for one user, FOR_EVERYONE by the author or an admin', async () => {
  const g = await group();
  const outsider = await t.user();
  const m1 = await g.send('author', 'first');
  const m2 = await g.send('author', 'second');
  const m3 = await g.send('reader', 'third');
  const del = (who, id, type) => t.api('POST', '/messages/action/delete', { token: who.token, body: { id, userId: who.id, type } });
  const cases = [
    [g.reader, m1.id, 'FOR_EVERYONE', 403],
    [outsider, m1.id, 'FOR_ME', 403],
    [g.reader, 'no-such-message', 'FOR_ME', 404],
    [g.reader, m1.id, 'FOR_SOMEONE', 400],
    [g.reader, m1.id, 'FOR_ME', 200],
    [g.reader, m1.id, 'FOR_ME', 200],
    [g.author, m2.id, 'FOR_EVERYONE', 200],
    [g.admin, m3.id, 'FOR_EVERYONE', 200],
  ];
  for (const [who, id, type, status] of cases) {
    const r = await del(who, id, type);
    assert.equal(r.status, status, `${who.user.name} ${type} ${id}`);
    if (status === 200) assert.deepEqual(r.body, { success: true });
    else assert.equal(typeof r.body.message, 'string');
  }
  const spoof = await t.api('POST', '/messages/action/delete', {
    token: g.reader.token, body: { id: m1.id, userId: g.author.id, type: 'FOR_ME' },
  });
  assert.equal(spoof.status, 403, 'userId must be the token user');

  const view = async (who) => (await messages(who, g.chat.id)).body.map((m) => [m.content, m.isDeleted]);
  const deleted = ['Сообщение удалено', true];
  assert.deepEqual(await view(g.reader), [deleted, deleted]);
  assert.deepEqual(await view(g.author), [deleted, deleted, ['first', false]]);
  assert.deepEqual((await listed(g.author, g.chat.id)).messages[0].content, 'Сообщение удалено');
  g.close();
});

test('media list holds only non-deleted media messages, newest first', async () => {
  const g = await group();
  await g.send('author', 'text');
  const kinds = ['IMAGE', 'VIDEO', 'VIDEO_NOTE', 'VOICE', 'AUDIO', 'FILE', 'STICKER'];
  const sent = {};
  for (const type of kinds) sent[type] = await g.send('author', `${type.toLowerCase()}.bin`, { type });
  await t.api('POST', '/messages/action/delete', {
    token: g.author.token, body: { id: sent.VOICE.id, userId: g.author.id, type: 'FOR_EVERYONE' },
  });
  const { status, body } = await t.api('GET', `/messages/media/${g.chat.id}`, { token: g.reader.token });
  assert.equal(status, 200);
  assert.deepEqual(body.map((m) => m.type), ['FILE', 'AUDIO', 'VIDEO_NOTE', 'VIDEO', 'IMAGE']);
  g.close();
});

test('a delete for everyone is pushed as "messageDeleted" to the members only', async () => {
  const g = await group();
  const outsider = await t.user();
  const so = await t.connect(outsider);
  so.emit('joinChat', g.chat.id); // refused: not a member
  const heard = { admin: [], reader: [], outsider: [] };
  const sockets = { admin: await t.connect(g.admin), reader: await t.connect(g.reader), outsider: so };
  for (const [who, socket] of Object.entries(sockets)) socket.on('messageDeleted', (e) => heard[who].push(e));
  const m1 = await g.send('author', 'mine');
  const m2 = await g.send('author', 'gone');
  const del = (id, type) => t.api('POST', '/messages/action/delete', { token: g.author.token, body: { id, userId: g.author.id, type } });
  const atReader = waitFor(sockets.reader, 'messageDeleted');
  await del(m1.id, 'FOR_ME');
  await del(m2.id, 'FOR_EVERYONE');
  assert.deepEqual(await atReader, { chatId: g.chat.id, id: m2.id });
  // Whatever reached the outsider came before this answer on its connection.
  const fence = waitFor(so, 'error_message');
  so.emit('sendMessage', { chatId: g.chat.id, senderId: outsider.id, content: 'x' });
  await fence;
  assert.deepEqual(heard.outsider, []);
  assert.deepEqual(heard.reader, [{ chatId: g.chat.id, id: m2.id }], 'one event, none for a delete for oneself');

  // Followers of a channel read it without being members: they hear of its deletions.
  const owner = await t.user();
  const ch = (await t.api('POST', '/chats/channel', { token: owner.token, body: { creatorId: owner.id, name: 'K' } })).body;
  const sOwner = await t.connect(owner);
  so.emit('joinChat', ch.id);
  const joined = waitFor(so, 'error_message');
  so.emit('sendMessage', 'fence');
  await joined;
  const post = await t.send(sOwner, { chatId: ch.id, senderId: owner.id, content: 'post', tempId: tempId() });
  const atFollower = waitFor(so, 'messageDeleted');
  await t.api('POST', '/messages/action/delete', { token: owner.token, body: { id: post.id, userId: owner.id, type: 'FOR_EVERYONE' } });
  assert.deepEqual(await atFollower, { chatId: ch.id, id: post.id });
  for (const s of [...Object.values(sockets), sOwner]) s.close();
  g.close();
});
