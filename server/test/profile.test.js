import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestServer } from './helpers.js';

let t;
before(async () => {
  t = await startTestServer();
});
after(() => t.close());

test('profile route: 401 without a valid token, 403 for another user', async () => {
  const anna = await t.user({ name: 'Anna' });
  const boris = await t.user({ name: 'Boris' });
  const path = `/auth/profile/${anna.id}`;
  const cases = [
    [{}, 401],
    [{ headers: { Authorization: 'Bearer not-a-token' } }, 401],
    [{ headers: { Authorization: `Basic ${anna.token}` } }, 401],
    [{ token: boris.token }, 403],
    [{ token: anna.token }, 200],
  ];
  for (const [opts, status] of cases) {
    const r = await t.api('PUT', path, { ...opts, body: { name: 'Анна' } });
    assert.equal(r.status, status, JSON.stringify(opts));
    if (status !== 200) assert.equal(typeof r.body.message, 'string');
  }
  const me = await t.api('GET', `/auth/me/${anna.id}`, { token: boris.token });
  assert.equal(me.body.name, 'Анна', 'only the owner changed it, anyone signed in may read it');
});

test('username rules', async () => {
  const owner = await t.user({ username: 'Taken_Name' });
  const u = await t.user();
  const cases = [
    ['ab', false, 'Никнейм: 3-32 символа, буквы, цифры или _'],
    ['a'.repeat(33), false, 'Никнейм: 3-32 символа, буквы, цифры или _'],
    ['bad name', false, 'Никнейм: 3-32 символа, буквы, цифры или _'],
    ['bad-name', false, 'Никнейм: 3-32 символа, буквы, цифры или _'],
    ['имя_юзера', false, 'Никнейм: 3-32 символа, буквы, цифры или _'],
    ['taken_name', false, 'Этот никнейм уже занят'],
    ['TAKEN_NAME', false, 'Этот никнейм уже занят'],
    ['New_User_42', true],
    ['new_user_42', true], // re-saving one's own nickname in another case
  ];
  for (const [username, ok, error] of cases) {
    const r = await t.api('PUT', `/auth/profile/${u.id}`, { token: u.token, body: { username } });
    assert.equal(r.status, 200, username);
    if (ok) {
      assert.equal(r.body.success, true, username);
      assert.equal(r.body.user.username, username);
    } else {
      assert.deepEqual(r.body, { success: false, error }, username);
    }
  }
  const me = await t.api('GET', `/auth/me/${owner.id}`, { token: u.token });
  assert.equal(me.body.username, 'Taken_Name', 'the owner keeps the nickname');
});

test('profile update changes only the fields present', async () => {
  const u = await t.user({ name: 'Vera', phone: '+79005550001' });
  let r = await t.api('PUT', `/auth/profile/${u.id}`, { token: u.token, body: { bio: '  о себе  ' } });
  assert.equal(r.body.success, true);
  assert.equal(r.body.user.name, 'Vera');
  assert.equal(r.body.user.bio, 'о себе');
  assert.equal(r.body.user.phone, '+79005550001');

  r = await t.api('PUT', `/auth/profile/${u.id}`, { token: u.token, body: { avatarUrl: 'abc.jpg' } });
  assert.equal(r.body.user.avatarUrl, 'abc.jpg');
  assert.equal(r.body.user.bio, 'о себе');

  // The profile screen sends all four texts; an empty nickname means none.
  r = await t.api('PUT', `/auth/profile/${u.id}`, {
    token: u.token, body: { name: 'Вера', bio: '', username: '', phone: '+79005550002' },
  });
  assert.equal(r.body.success, true);
  assert.deepEqual([r.body.user.name, r.body.user.bio, r.body.user.username, r.body.user.phone],
    ['Вера', '', null, '+79005550002']);

  const other = await t.user({ phone: '+79005550003' });
  r = await t.api('PUT', `/auth/profile/${u.id}`, { token: u.token, body: { phone: '+79005550003' } });
  assert.equal(r.body.success, false);
  assert.ok(r.body.error);
  assert.equal((await t.api('PUT', `/auth/profile/${u.id}`, { token: u.token, body: { name: 5 } })).status, 400);
  assert.ok(other.id);
});

test('user record: status, lastSeen and unknown users', async () => {
  const u = await t.user({ name: 'Gleb' });
  const r = await t.api('GET', `/auth/me/${u.id}`, { token: u.token });
  assert.equal(r.body.status, 'offline');
  assert.ok(!Number.isNaN(Date.parse(r.body.lastSeen)));
  const missing = await t.api('GET', '/auth/me/no-such-user', { token: u.token });
  assert.equal(missing.status, 404);
  assert.equal(typeof missing.body.error, 'string');
});

test('resolve finds users by nickname and channels by link', async () => {
  const u = await t.user({ name: 'Dina', username: 'Dina_R' });
  const ch = await t.api('POST', '/chats/channel', {
    token: u.token, body: { creatorId: u.id, name: 'Новости', link: 'news_ch', avatarUrl: 'n.png', isCommentsEnabled: true },
  });
  assert.equal(ch.status, 201);
  const cases = [
    ['dina_r', { targetType: 'USER', id: u.id, name: 'Dina', avatarUrl: null }],
    ['@DINA_R', { targetType: 'USER', id: u.id, name: 'Dina', avatarUrl: null }],
    ['NEWS_CH', { targetType: 'CHANNEL', id: ch.body.id, name: 'Новости', avatarUrl: 'n.png' }],
  ];
  for (const [name, expected] of cases) {
    const r = await t.api('GET', `/auth/resolve/${encodeURIComponent(name)}`, { token: u.token });
    assert.equal(r.status, 200, name);
    assert.deepEqual(r.body, expected, name);
  }
  for (const name of ['nobody_here', 'a/b', 'x?y']) {
    const r = await t.api('GET', `/auth/resolve/${encodeURIComponent(name)}`, { token: u.token });
    assert.equal(r.status, 404, name);
    assert.equal(typeof r.body.error, 'string', `${name}: answered by the resolve route itself`);
  }
});

test('a path segment with %2F reaches the same endpoint as one segment', async () => {
  const u = await t.user();
  // The route answers with its own 404 body ("error"), unlike an unknown path.
  const viaSlash = await t.api('GET', '/auth/me/a%2Fb', { token: u.token });
  assert.equal(viaSlash.status, 404);
  assert.equal(viaSlash.body.error, 'Пользователь не найден');
  const unknownPath = await t.api('GET', '/auth/me/a/b', { token: u.token });
  assert.equal(unknownPath.status, 404);
  assert.equal(unknownPath.body.error, undefined);

  // A sticker key with a slash inside one segment routes to the sticker list
  // of that (non-existent) user id and is refused as another user's.
  const stickers = await t.api('GET', `/stickers/saved/${encodeURIComponent(u.id + '/x')}`, { token: u.token });
  assert.equal(stickers.status, 403);
  const bad = await t.api('GET', '/auth/me/%E0%A4%A', { token: u.token });
  assert.equal(bad.status, 400);
});

test('saved stickers: save is idempotent, unsave removes, others are refused', async () => {
  const u = await t.user();
  const other = await t.user();
  for (let i = 0; i < 2; i++) {
    const r = await t.api('POST', '/stickers/save', { token: u.token, body: { userId: u.id, s3Key: 'st1.webp' } });
    assert.deepEqual(r.body, { success: true });
  }
  await t.api('POST', '/stickers/save', { token: u.token, body: { userId: u.id, s3Key: 'st2.webp' } });
  let list = (await t.api('GET', `/stickers/saved/${u.id}`, { token: u.token })).body;
  assert.deepEqual(list.map((s) => s.s3Key).sort(), ['st1.webp', 'st2.webp']);
  for (const s of list) assert.ok(s.id && s.createdAt);

  await t.api('POST', '/stickers/unsave', { token: u.token, body: { userId: u.id, s3Key: 'st1.webp' } });
  list = (await t.api('GET', `/stickers/saved/${u.id}`, { token: u.token })).body;
  assert.deepEqual(list.map((s) => s.s3Key), ['st2.webp']);

  assert.equal((await t.api('GET', `/stickers/saved/${u.id}`, { token: other.token })).status, 403);
  assert.equal((await t.api('POST', '/stickers/save', { token: other.token, body: { userId: u.id, s3Key: 'x' } })).status, 403);
  assert.equal((await t.api('POST', '/stickers/save', { token: u.token, body: { userId: u.id } })).status, 400);
});
