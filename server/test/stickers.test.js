import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestServer } from './helpers.js';

let t;
let owner;
let fan;
let stranger;
before(async () => {
  t = await startTestServer();
  [owner, fan, stranger] = [await t.user(), await t.user(), await t.user()];
});
after(() => t.close());

const createPack = (who, body) => t.api('POST', '/stickers/pack', { token: who.token, body });
const packs = async (who) => (await t.api('GET', '/stickers/packs', { token: who.token })).body;
const install = (who, packId, userId = who.id) =>
  t.api('POST', '/stickers/pack/install', { token: who.token, body: { userId, packId } });

test('pack routes refuse a missing token, another user, unknown ids and bad bodies', async () => {
  const pack = (await createPack(owner, { name: 'Коты', avatarUrl: 'a.png', stickers: [{ s3Key: 'a.png' }] })).body;
  const cases = [
    ['GET', '/stickers/packs', null, undefined, 401],
    ['POST', '/stickers/pack', null, { name: 'x', stickers: [] }, 401],
    ['POST', '/stickers/pack', owner, { name: '   ', stickers: [] }, 400],
    ['POST', '/stickers/pack', owner, { stickers: [] }, 400],
    ['POST', '/stickers/pack', owner, { name: 'x'.repeat(65), stickers: [] }, 400],
    ['POST', '/stickers/pack', owner, { name: 'x', stickers: 'a.png' }, 400],
    ['POST', '/stickers/pack', owner, { name: 'x', stickers: ['a.png'] }, 400],
    ['POST', '/stickers/pack', owner, { name: 'x', stickers: [{ s3Key: 5 }] }, 400],
    ['POST', '/stickers/pack', owner, { name: 'x', stickers: [{ s3Key: 'k'.repeat(2049) }] }, 400],
    ['POST', '/stickers/pack', owner, { name: 'x', stickers: Array(121).fill({ s3Key: 'a.png' }) }, 400],
    ['POST', '/stickers/pack', owner, { name: 'x', avatarUrl: 7, stickers: [] }, 400],
    ['POST', '/stickers/pack/install', null, { userId: fan.id, packId: pack.id }, 401],
    ['POST', '/stickers/pack/install', fan, { userId: owner.id, packId: pack.id }, 403],
    ['POST', '/stickers/pack/install', fan, { userId: fan.id, packId: 'no-such-pack' }, 404],
    ['POST', '/stickers/pack/install', fan, { userId: fan.id }, 404],
    ['DELETE', `/stickers/pack/${pack.id}`, null, undefined, 401],
    ['DELETE', `/stickers/pack/${pack.id}`, stranger, undefined, 403],
    ['DELETE', '/stickers/pack/no-such-pack', owner, undefined, 404],
  ];
  for (const [method, path, who, body, status] of cases) {
    const r = await t.api(method, path, { token: who?.token, body });
    assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(body)?.slice(0, 80)}`);
    assert.equal(typeof r.body.message, 'string');
  }
  assert.equal((await packs(owner)).filter((p) => p.id === pack.id).length, 1, 'the refused delete left the pack');
});

test('packs: own and installed listed, install idempotent, an installer uninstalls, the owner deletes', async () => {
  const a = await t.user();
  const b = await t.user();
  const full = await createPack(a, { name: 'Мои', avatarUrl: 'k1.webp', stickers: [{ s3Key: 'k1.webp' }, { s3Key: 'k2.gif' }] });
  assert.equal(full.status, 201);
  const empty = (await createPack(a, { name: 'Пустой', avatarUrl: '', stickers: [] })).body;
  assert.deepEqual([empty.avatarUrl, empty.stickers], ['', []], 'every upload failed: still a pack');
  const mine = await packs(a);
  assert.deepEqual(mine.map((p) => p.name), ['Пустой', 'Мои']);
  assert.deepEqual(mine[1].stickers, [{ s3Key: 'k1.webp' }, { s3Key: 'k2.gif' }]);
  assert.equal(mine[1].avatarUrl, 'k1.webp');
  assert.deepEqual(await packs(b), [], 'not installed: not listed');

  for (let i = 0; i < 2; i++) assert.deepEqual((await install(b, full.body.id)).body, { success: true });
  assert.deepEqual((await install(a, full.body.id)).body, { success: true }, 'installing one\'s own pack');
  assert.deepEqual((await packs(b)).map((p) => p.id), [full.body.id]);
  assert.equal((await packs(a)).length, 2, 'the owner\'s list has each pack once');

  assert.deepEqual((await t.api('DELETE', `/stickers/pack/${full.body.id}`, { token: b.token })).body, { success: true });
  assert.deepEqual(await packs(b), []);
  assert.equal((await packs(a)).length, 2, 'uninstalling leaves the owner\'s pack');

  await install(b, empty.id);
  assert.deepEqual((await t.api('DELETE', `/stickers/pack/${empty.id}`, { token: a.token })).body, { success: true });
  assert.deepEqual((await packs(a)).map((p) => p.name), ['Мои']);
  assert.deepEqual(await packs(b), [], 'gone for its installers too');
  assert.equal((await install(b, empty.id)).status, 404);
});

test('a sticker leads to the newest pack that holds it, which its receiver can then install', async () => {
  const packOf = (who, key) => t.api('GET', `/stickers/pack-of?s3Key=${encodeURIComponent(key)}`, { token: who?.token });
  const older = (await createPack(owner, { name: 'Старый', avatarUrl: 'k/1.png', stickers: [{ s3Key: 'k/1.png' }] })).body;
  const newer = (await createPack(owner, { name: 'Новый', avatarUrl: 'k/0.png',
    stickers: [{ s3Key: 'k/0.png' }, { s3Key: 'k/1.png' }] })).body;
  const found = await packOf(fan, 'k/1.png');
  assert.equal(found.status, 200);
  assert.equal(found.body.id, newer.id);
  assert.deepEqual(found.body.stickers, [{ s3Key: 'k/0.png' }, { s3Key: 'k/1.png' }]);
  assert.equal((await packOf(fan, 'k/0.png')).body.id, newer.id);
  assert.notEqual(older.id, newer.id);
  for (const [who, key, status] of [[fan, 'k/none.png', 404], [fan, '', 400], [fan, 'k'.repeat(2049), 400], [null, 'k/1.png', 401]]) {
    assert.equal((await packOf(who, key)).status, status, `${key.slice(0, 20)} → ${status}`);
  }
  assert.equal((await install(fan, found.body.id)).status, 200);
  assert.ok((await packs(fan)).some((pack) => pack.id === newer.id));
});
