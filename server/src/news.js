// GET /news: the offline stand-in of a news search, over the items of
// seed/news.json. Thumbnails are generated pictures put into the file store
// (on the first search, so that a server nobody asks for news makes none).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { badRequest } from './http.js';
import { drawPicture, parseColor } from './png.js';

const SEED = new URL('../seed/news.json', import.meta.url);
const NEWS_LIMIT = 50;
const QUERY_MAX = 500;
const THUMB_WIDTH = 360;
const THUMB_HEIGHT = 300;
// Matches every item: the feed asks for it when nothing narrower is wanted.
const EVERYTHING = 'новости';

// Lower-case words of a text; a query word matches a text when one of the
// text's words begins with it (so "мяч" finds "мяча" but "спорт" not "киберспорт").
const words = (text) => String(text ?? '').toLowerCase().split(/[^\p{L}\p{N}]+/u).filter(Boolean);

// Pictures are the same for every server in a process: encode each once.
const encoded = new Map();

function thumbnailOf(item) {
  const from = parseColor(item.picture?.from);
  const to = parseColor(item.picture?.to);
  const spec = JSON.stringify([item.id, from, to, THUMB_WIDTH, THUMB_HEIGHT]);
  if (!encoded.has(spec)) {
    const bytes = drawPicture(THUMB_WIDTH, THUMB_HEIGHT, { seed: item.id, from, to });
    // A key of the file store's form, fixed by the picture, so a restart finds
    // the file already there.
    const key = crypto.createHash('sha256').update(spec).digest('hex').slice(0, 32) + '.png';
    encoded.set(spec, { key, bytes });
  }
  return encoded.get(spec);
}

function writeOnce(filesDir, key, bytes) {
  const target = path.join(filesDir, key);
  if (fs.existsSync(target)) return;
  const temp = path.join(filesDir, `.upload-${key}`);
  fs.writeFileSync(temp, bytes);
  fs.renameSync(temp, target);
}

// The item as the client reads it: the seed's own fields, the picture as a key.
function newsRecord(item, thumbnail) {
  const { picture, publishedAt, ...record } = item;
  if (thumbnail) record.thumbnail = thumbnail;
  return record;
}

export function loadNews() {
  const items = JSON.parse(fs.readFileSync(SEED, 'utf8'));
  return items
    .map((item) => ({ item, searchable: new Set([...words(item.title), ...words(item.snippet), ...words(item.category)]) }))
    .sort((a, b) => String(b.item.publishedAt).localeCompare(String(a.item.publishedAt)));
}

export function registerNewsRoutes(router, ctx) {
  const news = loadNews();
  let records = null;
  const allRecords = () => {
    records ??= news.map(({ item }) => {
      if (!item.picture) return newsRecord(item, null);
      const { key, bytes } = thumbnailOf(item);
      writeOnce(ctx.filesDir, key, bytes);
      return newsRecord(item, key);
    });
    return records;
  };

  // Items where any word of q begins a word of the title, snippet or category.
  router.get('/news', (req, body, { query }) => {
    const q = query.get('q') ?? '';
    if (q.length > QUERY_MAX) throw badRequest('Слишком длинный запрос');
    const wanted = words(q);
    const all = allRecords();
    const everything = wanted.length === 0 || wanted.includes(EVERYTHING);
    const found = news
      .map(({ searchable }, i) => ({ searchable, record: all[i] }))
      .filter(({ searchable }) => everything
        || wanted.some((w) => [...searchable].some((s) => s.startsWith(w))))
      .map(({ record }) => record);
    return found.slice(0, NEWS_LIMIT);
  });
}
