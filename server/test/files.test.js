import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { startTestServer } from './helpers.js';

const LIMIT = 4096;
let t;
let u;
before(async () => {
  t = await startTestServer({ env: { NIMBO_UPLOAD_LIMIT: String(LIMIT) } });
  u = await t.user();
});
after(() => t.close());

async function upload(bytes, fileName, token = u.token) {
  const form = new FormData();
  form.append('file', new Blob([bytes]), fileName);
  const res = await fetch(`${t.base}/files/upload`, {
    method: 'POST', body: form, headers: token ? { Authorization: `Bearer ${token}` } : {},
  });
  return { status: res.status, body: await res.json() };
}

async function download(key, headers = {}) {
  const res = await fetch(`${t.base}/files/${key}`, { headers });
  return { status: res.status, headers: res.headers, bytes: Buffer.from(await res.arrayBuffer()) };
}

const filesOnDisk = () => fs.readdirSync(path.join(t.dataDir, 'files'));

test('upload returns a random key that keeps a sanitised extension and the file\'s name', async () => {
  const cases = [
    ['photo.JPG', /^[0-9a-f]{32}\.jpg\/photo\.jpg$/, 'image/jpeg'],
    ['voice_1700000000.wav', /^[0-9a-f]{32}\.wav\/voice_1700000000\.wav$/, 'audio/wav'],
    ['clip.m-p_4', /^[0-9a-f]{32}\.mp4\/clip\.mp4$/, 'video/mp4'],
    ['archive.verylongextension', /^[0-9a-f]{32}\.verylong\/archive\.verylong$/, 'application/octet-stream'],
    ['README', /^[0-9a-f]{32}\/README$/, 'application/octet-stream'],
    ['../../etc/passwd.txt', /^[0-9a-f]{32}\.txt\/passwd\.txt$/, 'text/plain; charset=utf-8'],
    ['C:\\Users\\Аня\\Отчёт за май (итог).PDF', /^[0-9a-f]{32}\.pdf\/Отчёт за май \(итог\)\.pdf$/, 'application/pdf'],
    ['a#b?c%d&e.png', /^[0-9a-f]{32}\.png\/a_b_c_d_e\.png$/, 'image/png'],
    ['x.svg', /^[0-9a-f]{32}\.svg\/x\.svg$/, 'image/svg+xml'],
    ['??.pdf', /^[0-9a-f]{32}\.pdf$/, 'application/pdf'],
    [`${'я'.repeat(300)}.txt`, new RegExp(`^[0-9a-f]{32}\\.txt/${'я'.repeat(96)}\\.txt$`), 'text/plain; charset=utf-8'],
  ];
  const keys = new Set();
  for (const [name, pattern, type] of cases) {
    const r = await upload(Buffer.from(`data of ${name}`), name);
    assert.equal(r.status, 201, name);
    assert.match(r.body.key, pattern, name);
    keys.add(r.body.key);
    const got = await download(r.body.key);
    assert.equal(got.status, 200);
    assert.equal(got.headers.get('content-type'), type, name);
    assert.equal(got.bytes.toString(), `data of ${name}`);
  }
  assert.equal(keys.size, cases.length);
});

test('a named key serves the stored file under that name only', async () => {
  const r = await upload(Buffer.from('report'), 'Отчёт.pdf');
  const [stored, name] = r.body.key.split('/');
  assert.equal(name, 'Отчёт.pdf');
  for (const path of [stored, `${stored}/${encodeURIComponent(name)}`]) {
    const got = await download(path);
    assert.equal(got.status, 200, path);
    assert.equal(got.bytes.toString(), 'report');
  }
  // Another name, one that sanitising would change, or a path beyond it: no file.
  for (const path of [`${stored}/other.txt`, `${stored}/a%23b.pdf`, `${stored}/..%2F..%2Fx.pdf`, `${stored}/x.pdf/y`]) {
    assert.equal((await download(path)).status, 404, path);
  }
  assert.deepEqual(filesOnDisk().filter((f) => f.startsWith(stored)), [stored]);
});

test('upload needs a token and a "file" field', async () => {
  assert.equal((await upload(Buffer.from('x'), 'a.txt', null)).status, 401);
  const form = new FormData();
  form.append('other', 'value');
  const res = await fetch(`${t.base}/files/upload`, { method: 'POST', body: form, headers: { Authorization: `Bearer ${u.token}` } });
  assert.equal(res.status, 400);
  assert.ok((await res.json()).message);
  const json = await t.api('POST', '/files/upload', { token: u.token, body: { file: 'x' } });
  assert.equal(json.status, 400);
});

test('range requests', async () => {
  const data = Buffer.from('0123456789abcdefghij'); // 20 bytes
  const { body: { key } } = await upload(data, 'range.bin');
  const cases = [
    ['bytes=0-4', 206, '01234', 'bytes 0-4/20'],
    ['bytes=15-', 206, 'fghij', 'bytes 15-19/20'],
    ['bytes=-3', 206, 'hij', 'bytes 17-19/20'],
    ['bytes=10-100', 206, 'abcdefghij', 'bytes 10-19/20'],
    ['bytes=-50', 206, data.toString(), 'bytes 0-19/20'],
    ['bytes=20-', 416, null, 'bytes */20'],
    ['bytes=-0', 416, null, 'bytes */20'],
    ['bytes=5-2', 200, data.toString(), null],
    ['items=0-1', 200, data.toString(), null],
    [undefined, 200, data.toString(), null],
  ];
  for (const [range, status, text, contentRange] of cases) {
    const r = await download(key, range ? { Range: range } : {});
    assert.equal(r.status, status, String(range));
    assert.equal(r.headers.get('accept-ranges'), 'bytes');
    assert.equal(r.headers.get('content-range'), contentRange, String(range));
    if (text !== null) {
      assert.equal(r.bytes.toString(), text, String(range));
      assert.equal(Number(r.headers.get('content-length')), text.length);
    }
  }
});

test('a 0-byte file is stored and served', async () => {
  const r = await upload(Buffer.alloc(0), 'empty.txt');
  assert.equal(r.status, 201);
  const got = await download(r.body.key);
  assert.equal(got.status, 200);
  assert.equal(got.headers.get('content-length'), '0');
  assert.equal((await download(r.body.key, { Range: 'bytes=0-' })).status, 416);
});

test('files over the limit are refused and leave nothing behind', async () => {
  const before = filesOnDisk().sort();
  assert.equal((await upload(Buffer.alloc(LIMIT, 1), 'exact.bin')).status, 201, 'exactly the limit is fine');
  const after1 = filesOnDisk();
  const over = await upload(Buffer.alloc(LIMIT + 1, 1), 'over.bin');
  assert.equal(over.status, 413);
  assert.ok(over.body.message);
  const far = await upload(Buffer.alloc(LIMIT * 40, 1), 'far.bin');
  assert.equal(far.status, 413);
  assert.deepEqual(filesOnDisk().sort(), after1.sort(), 'no partial file is left');
  assert.equal(after1.length, before.length + 1);
});

test('an upload cut off midway leaves no file', async () => {
  const before = filesOnDisk().sort();
  const boundary = 'nimbo-boundary';
  const req = http.request(`${t.base}/files/upload`, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${u.token}`,
      'Content-Type': `multipart/form-data; boundary=${boundary}`,
      'Content-Length': 3000,
    },
  });
  req.on('error', () => {});
  req.write(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="cut.bin"\r\n\r\n`);
  req.write(Buffer.alloc(1000, 7));
  // Wait until the server has started writing the file, then drop the connection.
  for (let i = 0; i < 200 && !filesOnDisk().some((n) => n.startsWith('.upload-')); i++) await delay(10);
  assert.ok(filesOnDisk().some((n) => n.startsWith('.upload-')), 'upload started');
  req.destroy();
  for (let i = 0; i < 200 && filesOnDisk().length !== before.length; i++) await delay(10);
  assert.deepEqual(filesOnDisk().sort(), before);
});

test('file keys outside the key pattern are not found', async () => {
  const { body: { key } } = await upload(Buffer.from('x'), 'a.txt');
  const cases = [
    [key, 200],
    [key.toUpperCase(), 404],
    ['nimbo.db', 404],
    [encodeURIComponent('../nimbo.db'), 404],
    [encodeURIComponent(`x/${key}`), 404],
    ['0'.repeat(32) + '.txt', 404],
  ];
  for (const [k, status] of cases) assert.equal((await download(k)).status, status, k);
  // Files are public: no token was sent above.
});
