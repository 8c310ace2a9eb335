// What the Node peers of the benchmarks share: the command line, the chat's
// encryption as the client does it, and an npm socket.io-client connection.
import { createRequire } from 'node:module';
import crypto from 'node:crypto';

const require = createRequire(new URL('../server/package.json', import.meta.url));
const { io } = require('socket.io-client');

// "--name value" pairs as an object.
export const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []));

// The stored form Base64(iv):Base64(ciphertext), AES-256-CBC with the chat's key.
export function encrypt(text, chatId, salt) {
  const key = crypto.createHash('sha256').update(chatId + salt, 'utf8').digest();
  const iv = crypto.randomBytes(16);
  const cipher = crypto.createCipheriv('aes-256-cbc', key, iv);
  return `${iv.toString('base64')}:${Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]).toString('base64')}`;
}

// A socket of its own, connecting (and reconnecting) by itself.
export function open(server, id, token, options = {}) {
  return io(server, { auth: { token }, query: { userId: id }, transports: ['websocket'], forceNew: true, ...options });
}

// The same; resolves once connected, rejects if the first attempt fails.
export function connect(server, id, token, options = {}) {
  return new Promise((resolve, reject) => {
    const socket = open(server, id, token, options);
    socket.once('connect', () => resolve(socket));
    socket.once('connect_error', reject);
  });
}
