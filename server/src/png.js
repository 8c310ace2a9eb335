// Generated pictures (news thumbnails, placeholders) as PNG files, made with
// node:zlib alone: a diagonal two-colour gradient with a few soft discs placed
// by a seed, so that each seed gives its own, always the same, picture.
import zlib from 'node:zlib';

const CRC_TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

function crc32(buffers) {
  let c = -1;
  for (const buf of buffers) {
    for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  }
  return (c ^ -1) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32([head.subarray(4), data]));
  return Buffer.concat([head, data, crc]);
}

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Encodes 8-bit RGB pixels (width * height * 3 bytes, rows top to bottom).
export function encodePng(width, height, rgb) {
  const stride = width * 3;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0; // filter: none
    rgb.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // colour type: RGB
  return Buffer.concat([
    SIGNATURE,
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw, { level: 6 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A small deterministic generator (mulberry32) over a text seed.
function random(seedText) {
  let seed = 2166136261;
  for (const ch of String(seedText)) seed = Math.imul(seed ^ ch.codePointAt(0), 16777619);
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function parseColor(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex ?? ''));
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
}

// The picture of a seed: colours `from` and `to` ([r, g, b]) when given,
// else colours chosen by the seed.
export function drawPicture(width, height, { seed = '', from, to } = {}) {
  const next = random(seed);
  const pick = () => [0, 0, 0].map(() => 40 + Math.floor(next() * 180));
  const a = from ?? pick();
  const b = to ?? pick();
  const size = Math.min(width, height);
  const discs = Array.from({ length: 3 }, () => ({
    x: next() * width, y: next() * height, r: size * (0.15 + next() * 0.3), light: next() < 0.5,
  }));
  const rgb = Buffer.alloc(width * height * 3);
  const span = Math.max(1, width + height - 2);
  let i = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const t = (x + y) / span;
      let r = a[0] + (b[0] - a[0]) * t;
      let g = a[1] + (b[1] - a[1]) * t;
      let bl = a[2] + (b[2] - a[2]) * t;
      for (const d of discs) {
        const dx = x - d.x;
        const dy = y - d.y;
        if (dx * dx + dy * dy < d.r * d.r) {
          const target = d.light ? 255 : 0;
          r += (target - r) * 0.18;
          g += (target - g) * 0.18;
          bl += (target - bl) * 0.18;
        }
      }
      rgb[i++] = r;
      rgb[i++] = g;
      rgb[i++] = bl;
    }
  }
  return encodePng(width, height, rgb);
}
