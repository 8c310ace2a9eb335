// Fills a reference server (started with NIMBO_TEST_HOOKS=1) with one user and
// a realistic list of chats for the benchmarks: mostly private chats, some
// groups and channels, each with a few messages in the encrypted form
// (AES-256-CBC, key = SHA-256(chatId + salt)), sent by their members over the
// npm socket.io-client so the server stores them exactly as in use.
//
//   node seed.mjs --server URL --salt SALT --chats N [--record FILE]
//   node seed.mjs --server URL --salt SALT --posts N --pictures DIR
//
// Prints one JSON line: {"userId", "token", "phone", "chats"}. With --record,
// also writes the server's answer to GET /chats/{userId} (the chat list as the
// client receives it) to FILE.
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';

const require = createRequire(new URL('../server/package.json', import.meta.url));
const { io } = require('socket.io-client');

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []));
const server = args.server;
const salt = args.salt;
const chatCount = Number(args.chats ?? 200);
if (!server || !salt || !Number.isInteger(chatCount) || chatCount < 1) {
  process.stderr.write('usage: node seed.mjs --server URL --salt SALT --chats N [--record FILE]\n');
  process.exit(2);
}

// A fixed seed: every run builds the same kind of list.
let state = 0x2545f491;
const random = () => {
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state / 0x100000000;
};
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));

async function call(method, path, body, token) {
  const res = await fetch(server + path, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  if (res.status >= 300) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return { text, body: text ? JSON.parse(text) : null };
}

const keyOf = (chatId) => crypto.createHash('sha256').update(chatId + salt, 'utf8').digest();
function encrypt(text, chatId) {
  const iv = crypto.randomBytes(16);
  const cipher = crypto.createCipheriv('aes-256-cbc', keyOf(chatId), iv);
  return `${iv.toString('base64')}:${Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]).toString('base64')}`;
}

const firstNames = ['Алексей', 'Мария', 'Иван', 'Ольга', 'Дмитрий', 'Анна', 'Сергей', 'Елена', 'Никита', 'Софья',
  'Artem', 'Kate', 'John', 'Lena', 'Максим', 'Полина', 'Тимур', 'Ксения', 'Павел', 'Дарья'];
const lastNames = ['Иванов', 'Смирнова', 'Кузнецов', 'Попова', 'Соколов', 'Лебедева', 'Козлов', 'Новикова',
  'Морозов', 'Волкова', 'Smith', 'Petrova', 'Orlov', 'Frolova'];
const phrases = ['Привет! Как дела?', 'Созвонимся вечером?', 'Ок 👍', 'Скинь, пожалуйста, документы',
  'Я уже в пути, буду минут через 15', 'Спасибо большое!', 'Посмотри, что я нашёл 😂',
  'Встреча переносится на четверг, 11:30. Повестка та же, добавил пункт про бюджет.',
  'See you tomorrow', 'Haha, classic', 'Отправил отчёт в общую папку, проверь **раздел 3** и _выводы_.',
  'Можешь купить молоко и хлеб по дороге домой?', 'С днём рождения! 🎉🎂 Счастья, здоровья и удачи во всём!',
  'Код ревью готов, там пара мелких замечаний по именованию и один вопрос про тайм-ауты сокета.',
  'https://example.com/article/how-to-measure-latency', 'Угу', '😍', 'Не забудь про завтрашний дедлайн'];
const groupNames = ['Семья', 'Работа — фронтенд', 'Дача 2024', 'Футбол по средам', 'Книжный клуб',
  'Team Nimbo', 'Соседи', 'Поездка в Казань', 'Выпуск 2015', 'Родительский чат 3Б'];

function messageOf(chatId) {
  const r = random();
  const hex = crypto.randomBytes(8).toString('hex');
  if (r < 0.78) {
    let text = pick(phrases);
    if (random() < 0.15) text = `${text} ${pick(phrases)} ${pick(phrases)}`;
    return { type: 'TEXT', content: encrypt(text, chatId) };
  }
  if (r < 0.86) return { type: 'IMAGE', content: encrypt(`uploads/${hex}.jpg`, chatId), caption: random() < 0.3 ? 'Смотри!' : null };
  if (r < 0.91) return { type: 'VOICE', content: encrypt(`uploads/${hex}.m4a`, chatId) };
  if (r < 0.94) return { type: 'VIDEO', content: encrypt(`uploads/${hex}.mp4`, chatId) };
  if (r < 0.97) return { type: 'FILE', content: encrypt(`uploads/${hex}_report.pdf`, chatId) };
  return { type: 'STICKER', content: encrypt(`stickers/${hex}.webp`, chatId) };
}

function connect(user) {
  return new Promise((resolve, reject) => {
    const socket = io(server, { auth: { token: user.token }, query: { userId: user.id }, transports: ['websocket'], forceNew: true });
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', reject);
  });
}

function send(socket, payload) {
  return new Promise((resolve, reject) => {
    socket.timeout(10000).emit('sendMessage', payload, (err, answer) => {
      if (err || !answer?.success) reject(new Error(`send failed: ${err?.message ?? answer?.message}`));
      else resolve(answer);
    });
  });
}

async function makeUser(i, name, username, phone) {
  const { body } = await call('POST', '/test/users', { name, username, phone });
  return { id: String(body.user.id), token: body.accessToken, index: i };
}

// The feed instead of chats: --posts N --pictures DIR makes 50 authors, uploads
// every JPEG of DIR once and writes N posts of 1 to 4 of them (the addresses
// as the client publishes them), oldest first; prints the viewer's session.
if (args.posts) {
  const postCount = Number(args.posts);
  const pictures = fs.readdirSync(args.pictures).filter((f) => f.endsWith('.jpg')).sort();
  const authors = [];
  for (let i = 0; i < 50; i++) {
    authors.push(await makeUser(i, `${pick(firstNames)} ${pick(lastNames)}`, `author_${i}`, `+7997${String(i).padStart(7, '0')}`));
  }
  const addresses = [];
  for (const [i, name] of pictures.entries()) {
    const form = new FormData();
    form.append('file', new Blob([fs.readFileSync(`${args.pictures}/${name}`)], { type: 'image/jpeg' }), name);
    const res = await fetch(`${server}/files/upload`, { method: 'POST', headers: { authorization: `Bearer ${authors[i % authors.length].token}` }, body: form });
    if (res.status !== 201) throw new Error(`upload ${name}: ${res.status} ${await res.text()}`);
    addresses.push(`${server}/files/${(await res.json()).key}`);
  }
  for (let p = 0; p < postCount; p++) {
    const author = authors[p % authors.length];
    const media = [];
    for (let n = between(1, 4); media.length < n;) {
      const address = pick(addresses);
      if (!media.includes(address)) media.push(address);
    }
    const content = random() < 0.15 ? '' : `${pick(phrases)}${random() < 0.3 ? ` ${pick(phrases)}` : ''}`;
    await call('POST', '/social/post', { userId: author.id, content, mediaUrls: media }, author.token);
  }
  const viewer = await makeUser(-1, 'Bench Viewer', 'bench_viewer', '+79990000001');
  process.stdout.write(JSON.stringify({ userId: viewer.id, token: viewer.token, posts: postCount, pictures: addresses.length }) + '\n');
  process.exit(0);
}

const me = await makeUser(-1, 'Bench User', 'bench_user', '+79990000000');
const mySocket = await connect(me);

const privateCount = Math.round(chatCount * 0.75);
const channelCount = Math.round(chatCount * 0.05);
const groupCount = chatCount - privateCount - channelCount;
const partners = [];
for (let i = 0; i < privateCount; i++) {
  // Some users never set a display name: the list falls back to the nickname or the phone.
  const named = random() < 0.85;
  const name = named ? `${pick(firstNames)} ${pick(lastNames)}` : '';
  const username = random() < 0.7 ? `user_${i}_${crypto.randomBytes(2).toString('hex')}` : null;
  partners.push(await makeUser(i, name, username, `+7998${String(i).padStart(7, '0')}`));
}

const kinds = [...Array(privateCount).fill('PRIVATE'), ...Array(groupCount).fill('GROUP'), ...Array(channelCount).fill('CHANNEL')];
for (let i = kinds.length - 1; i > 0; i--) {
  const j = Math.floor(random() * (i + 1));
  [kinds[i], kinds[j]] = [kinds[j], kinds[i]];
}

let nextPartner = 0;
for (const kind of kinds) {
  let chat;
  let members;
  if (kind === 'PRIVATE') {
    const partner = partners[nextPartner++];
    members = [me, partner];
    ({ body: chat } = await call('POST', '/chats', { type: 'PRIVATE', memberIds: [me.id, partner.id] }, me.token));
  } else if (kind === 'GROUP') {
    const size = between(2, 7);
    members = [me];
    while (members.length < size + 1) {
      const p = pick(partners);
      if (!members.includes(p)) members.push(p);
    }
    ({ body: chat } = await call('POST', '/chats', { type: 'GROUP', name: `${pick(groupNames)} ${between(1, 99)}`, memberIds: members.map((m) => m.id) }, me.token));
  } else {
    members = [me];
    ({ body: chat } = await call('POST', '/chats/channel', {
      creatorId: me.id, name: `Канал ${pick(groupNames)}`, description: 'Новости и анонсы', isCommentsEnabled: random() < 0.5,
    }, me.token));
  }
  const chatId = String(chat.id);
  const sockets = new Map([[me.id, mySocket]]);
  const count = between(1, 4);
  for (let k = 0; k < count; k++) {
    const sender = kind === 'CHANNEL' ? me : pick(members);
    if (!sockets.has(sender.id)) sockets.set(sender.id, await connect(sender));
    const message = messageOf(chatId);
    await send(sockets.get(sender.id), { chatId, senderId: sender.id, ...message });
  }
  for (const [id, socket] of sockets) if (id !== me.id) socket.close();
  // Spread the chats' last activity over time.
  await call('POST', '/test/clock/advance', { ms: between(20, 240) * 1000 });
}
mySocket.close();

if (args.record) {
  const { text } = await call('GET', `/chats/${me.id}`, undefined, me.token);
  fs.writeFileSync(args.record, text);
}
process.stdout.write(JSON.stringify({ userId: me.id, token: me.token, phone: '+79990000000', chats: kinds.length }) + '\n');
process.exit(0);
