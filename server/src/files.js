import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';
import busboy from 'busboy';
import { HttpError, badRequest, notFound, reply } from './http.js';

// A stored file: 32 random hex digits and an optional sanitised extension.
// Its key may go on with "/" and the name it was uploaded under (cleaned by
// fileNameOf), so whoever receives the key sees the file's own name; the
// bytes are stored and served under the first part alone.
export const KEY_PATTERN = /^[0-9a-f]{32}(\.[a-z0-9]{1,8})?$/;
const NAME_MAX = 100;
const TEMP_PREFIX = '.upload-';

const CONTENT_TYPES = {
  jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif', webp: 'image/webp',
  bmp: 'image/bmp', svg: 'image/svg+xml', heic: 'image/heic', ico: 'image/x-icon',
  mp4: 'video/mp4', m4v: 'video/mp4', mov: 'video/quicktime', webm: 'video/webm', mkv: 'video/x-matroska',
  avi: 'video/x-msvideo',
  wav: 'audio/wav', mp3: 'audio/mpeg', m4a: 'audio/mp4', aac: 'audio/aac', ogg: 'audio/ogg',
  oga: 'audio/ogg', opus: 'audio/opus', flac: 'audio/flac',
  pdf: 'application/pdf', txt: 'text/plain; charset=utf-8', json: 'application/json',
  zip: 'application/zip',
};

// Types a browser would run rather than show (scripts, markup that can hold
// scripts): served only as downloads, in a sandbox, never inline on our origin.
const ACTIVE_EXTENSIONS = new Set([
  'svg', 'svgz', 'html', 'htm', 'xhtml', 'xht', 'shtml', 'xml', 'xsl', 'xslt', 'js', 'mjs', 'cjs',
]);

export function isActiveContent(key) {
  const dot = key.lastIndexOf('.');
  return dot >= 0 && ACTIVE_EXTENSIONS.has(key.slice(dot + 1));
}

export function sanitizeExtension(fileName) {
  const ext = path.extname(typeof fileName === 'string' ? fileName : '').slice(1);
  return ext.toLowerCase().replace(/[^a-z0-9]/g, '').slice(0, 8);
}

// The name a file keeps in its key: the last part of the uploaded name,
// letters, digits, blanks and a few marks only (nothing that means something
// in an address or a path), at most NAME_MAX characters, ending in the
// stored extension. Empty when nothing of the name is left.
export function fileNameOf(fileName, ext) {
  const base = (typeof fileName === 'string' ? fileName : '').split(/[\\/]/).pop().normalize('NFC');
  const dot = base.lastIndexOf('.');
  let stem = (dot > 0 ? base.slice(0, dot) : base)
    .replace(/[^\p{L}\p{M}\p{N} ._\-()+,]/gu, '_')
    .replace(/\s+/g, ' ')
    .replace(/^[ .]+|[ .]+$/g, '');
  if (!/[\p{L}\p{N}]/u.test(stem)) return '';
  const suffix = ext ? `.${ext}` : '';
  stem = [...stem].slice(0, NAME_MAX - suffix.length).join('').replace(/[ .]+$/, '');
  return stem + suffix;
}

// A key as the upload answers it (with or without the name part).
export function isFileKey(key) {
  if (typeof key !== 'string') return false;
  const slash = key.indexOf('/');
  if (slash < 0) return KEY_PATTERN.test(key);
  const stored = key.slice(0, slash);
  const name = key.slice(slash + 1);
  const dot = stored.indexOf('.');
  return KEY_PATTERN.test(stored) && name !== ''
    && fileNameOf(name, dot < 0 ? '' : stored.slice(dot + 1)) === name;
}

export function contentTypeFor(key) {
  const dot = key.lastIndexOf('.');
  return (dot >= 0 && CONTENT_TYPES[key.slice(dot + 1)]) || 'application/octet-stream';
}

// Leftovers of uploads cut short by a crash.
export function removeStaleUploads(filesDir) {
  for (const name of fs.readdirSync(filesDir)) {
    if (name.startsWith(TEMP_PREFIX)) fs.rmSync(path.join(filesDir, name), { force: true });
  }
}

// Streams the multipart field "file" to a temporary file, then renames it to its
// key, so a key never names a partial file. The rest of the body is read and
// discarded before answering, so the client always gets to read the answer.
function receiveUpload(ctx, req) {
  return new Promise((resolve, reject) => {
    let parser;
    try {
      // The parser reports "limit" when a file reaches fileSize bytes, so one byte
      // more than allowed is what trips it.
      parser = busboy({
        headers: req.headers,
        // Names come as UTF-8, as browsers and our client write them.
        defParamCharset: 'utf8',
        limits: { files: 1, fileSize: ctx.config.uploadLimit + 1, fields: 20, parts: 30 },
      });
    } catch {
      reject(badRequest('Ожидается multipart/form-data с полем "file"'));
      return;
    }
    let tempPath = null;
    let fileStream = null;
    let writing = null;
    let failure = null;
    let finished = false;
    const fail = (err) => {
      if (!failure) failure = err;
    };

    const finish = async () => {
      if (finished) return;
      finished = true;
      const key = writing ? await writing : null;
      if (!failure && !key) fail(badRequest('Нет файла в поле "file"'));
      if (failure) {
        if (tempPath) fs.rmSync(tempPath, { force: true });
        reject(failure);
        return;
      }
      try {
        fs.renameSync(tempPath, path.join(ctx.filesDir, key.stored));
        resolve(key.name ? `${key.stored}/${key.name}` : key.stored);
      } catch (err) {
        fs.rmSync(tempPath, { force: true });
        reject(err);
      }
    };

    parser.on('file', (field, stream, info) => {
      if (field !== 'file' || fileStream) {
        stream.resume();
        return;
      }
      fileStream = stream;
      const ext = sanitizeExtension(info.filename);
      const key = {
        stored: crypto.randomBytes(16).toString('hex') + (ext ? '.' + ext : ''),
        name: fileNameOf(info.filename, ext),
      };
      tempPath = path.join(ctx.filesDir, TEMP_PREFIX + key.stored);
      // Past the limit the parser drops the rest of the file and ends the stream.
      stream.on('limit', () => fail(new HttpError(413, 'Файл слишком большой')));
      writing = pipeline(stream, fs.createWriteStream(tempPath, { flags: 'wx' }))
        .then(() => key)
        .catch((err) => {
          fail(err);
          return null;
        });
    });
    parser.on('error', () => {
      fail(badRequest('Некорректное тело multipart'));
      req.unpipe(parser);
      req.resume();
      fileStream?.destroy();
      finish();
    });
    parser.on('close', finish);
    req.on('close', () => {
      if (req.complete) return;
      fail(badRequest('Загрузка прервана'));
      fileStream?.destroy();
      finish();
    });
    req.pipe(parser);
  });
}

// Parses a single "bytes=" range. Returns null to serve the whole file, or
// {start, end} (inclusive), or 'unsatisfiable'.
export function parseRange(header, size) {
  if (typeof header !== 'string') return null;
  const m = /^bytes=\s*(\d*)\s*-\s*(\d*)\s*$/.exec(header.trim());
  if (!m || (m[1] === '' && m[2] === '')) return null; // malformed or several ranges: ignore it
  if (m[1] === '') {
    const suffix = Number(m[2]);
    if (suffix === 0 || size === 0) return 'unsatisfiable';
    return { start: Math.max(0, size - suffix), end: size - 1 };
  }
  const start = Number(m[1]);
  const end = m[2] === '' ? size - 1 : Math.min(Number(m[2]), size - 1);
  if (m[2] !== '' && Number(m[2]) < start) return null; // syntactically invalid: ignore it
  if (start >= size) return 'unsatisfiable';
  return { start, end };
}

export function registerFileRoutes(router, ctx) {
  router.post('/files/upload', async (req) => {
    const type = req.headers['content-type'] ?? '';
    if (!/^multipart\/form-data/i.test(type)) throw badRequest('Ожидается multipart/form-data с полем "file"');
    const declared = Number(req.headers['content-length']);
    // A body far over the limit is refused before reading it (the multipart
    // framing adds a little, hence the margin).
    if (Number.isFinite(declared) && declared > ctx.config.uploadLimit + 64 * 1024) {
      throw new HttpError(413, 'Файл слишком большой');
    }
    const key = await receiveUpload(ctx, req);
    return reply(201, { key });
  }, { rawBody: true });

  const serve = (req, res, key) => {
    if (!isFileKey(key)) throw notFound('Файл не найден');
    key = key.split('/')[0];
    const filePath = path.join(ctx.filesDir, key);
    let stat;
    try {
      stat = fs.statSync(filePath);
    } catch {
      throw notFound('Файл не найден');
    }
    if (!stat.isFile()) throw notFound('Файл не найден');
    const size = stat.size;
    const headers = {
      'Content-Type': contentTypeFor(key),
      'Accept-Ranges': 'bytes',
      'Cache-Control': 'public, max-age=31536000, immutable',
      'X-Content-Type-Options': 'nosniff',
    };
    if (isActiveContent(key)) {
      headers['Content-Disposition'] = 'attachment';
      headers['Content-Security-Policy'] = 'sandbox';
    }
    const range = parseRange(req.headers.range, size);
    if (range === 'unsatisfiable') {
      res.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}`, 'Content-Type': 'application/json; charset=utf-8' });
      res.end(JSON.stringify({ message: 'Запрошенный диапазон недоступен' }));
      return undefined;
    }
    let status = 200;
    let start = 0;
    let end = size - 1;
    if (range) {
      status = 206;
      ({ start, end } = range);
      headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    }
    headers['Content-Length'] = size === 0 ? 0 : end - start + 1;
    res.writeHead(status, headers);
    if (req.method === 'HEAD' || size === 0) {
      res.end();
      return undefined;
    }
    const stream = fs.createReadStream(filePath, { start, end });
    stream.on('error', () => res.destroy());
    res.on('close', () => stream.destroy());
    stream.pipe(res);
    return undefined;
  };
  router.get('/files/:key', (req, body, { params, res }) => serve(req, res, params.key), { public: true });
  router.get('/files/:key/:name', (req, body, { params, res }) => serve(req, res, `${params.key}/${params.name}`),
    { public: true });
}

