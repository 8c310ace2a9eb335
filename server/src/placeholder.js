// GET /placeholder/{w}/{h}?random=N: a generated picture of that size, public,
// for the profile's showcase tiles when no outside picture service is set.
// The same size and "random" always give the same picture.
import { badRequest } from './http.js';
import { drawPicture } from './png.js';

const SIZE_MAX = 2000;
const SEED_MAX = 100;
const CACHE_ENTRIES = 16;

function readSize(text, name) {
  const n = /^\d{1,4}$/.test(text) ? Number(text) : NaN;
  if (!(n >= 1 && n <= SIZE_MAX)) throw badRequest(`${name}: целое от 1 до ${SIZE_MAX}`);
  return n;
}

export function registerPlaceholderRoutes(router) {
  // Recently drawn pictures: a page of tiles asks for the same few again.
  const cache = new Map();
  const picture = (width, height, seed) => {
    const key = `${width}x${height}:${seed}`;
    let bytes = cache.get(key);
    if (bytes) cache.delete(key);
    else bytes = drawPicture(width, height, { seed });
    cache.set(key, bytes);
    if (cache.size > CACHE_ENTRIES) cache.delete(cache.keys().next().value);
    return bytes;
  };

  router.get('/placeholder/:width/:height', (req, body, { params, query, res }) => {
    const width = readSize(params.width, 'Ширина');
    const height = readSize(params.height, 'Высота');
    const seed = (query.get('random') ?? '').slice(0, SEED_MAX);
    const bytes = picture(width, height, seed);
    res.writeHead(200, {
      'Content-Type': 'image/png',
      'Content-Length': bytes.length,
      'Cache-Control': 'public, max-age=86400',
      'X-Content-Type-Options': 'nosniff',
    });
    res.end(bytes);
    return undefined;
  }, { public: true });
}
