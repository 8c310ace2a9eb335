import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { startTestServer } from './helpers.js';

let t;
before(async () => {
  t = await startTestServer();
});
after(() => t.close());

const get = async (path) => {
  const res = await fetch(t.base + path);
  return { status: res.status, type: res.headers.get('content-type'), bytes: Buffer.from(await res.arrayBuffer()) };
};

// Width and height from the IHDR chunk, and the pixel rows inflated whole
// (a broken stream would throw).
function readPng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  const idatLength = bytes.readUInt32BE(33);
  const rows = zlib.inflateSync(bytes.subarray(41, 41 + idatLength));
  assert.equal(rows.length, (width * 3 + 1) * height);
  return { width, height };
}

test('GET /placeholder/{w}/{h}: a PNG of that size, public; the same "random" gives the same picture', async () => {
  for (const [w, h] of [[500, 500], [1, 1], [2000, 3], [70, 120]]) {
    const r = await get(`/placeholder/${w}/${h}?random=1`);
    assert.equal(r.status, 200, `${w}x${h}`);
    assert.equal(r.type, 'image/png');
    assert.deepEqual(readPng(r.bytes), { width: w, height: h });
  }
  const one = (await get('/placeholder/64/64?random=1')).bytes;
  assert.deepEqual((await get('/placeholder/64/64?random=1')).bytes, one);
  assert.notDeepEqual((await get('/placeholder/64/64?random=2')).bytes, one, 'another tile, another picture');
});

test('placeholder sizes outside 1..2000 or not whole numbers are refused with 400', async () => {
  for (const path of ['/placeholder/0/10', '/placeholder/10/2001', '/placeholder/-1/10', '/placeholder/1.5/10',
    '/placeholder/abc/10', '/placeholder/99999999/1', '/placeholder/1e3/10']) {
    const r = await t.api('GET', path);
    assert.equal(r.status, 400, path);
    assert.equal(typeof r.body.message, 'string');
  }
});
