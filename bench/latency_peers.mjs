// The floor for live message latency: two npm socket.io-client peers in one
// Node process, one sending "sendMessage" through the reference server and
// the other receiving "newMessage", one message at a time. Each sample is
// from just before the emit to the receiver's handler, in milliseconds.
//
//   node latency_peers.mjs --server URL --salt SALT --chat ID \
//     --sender-id ID --sender-token T --receiver-id ID --receiver-token T \
//     --count N --warmup W
//
// Prints one JSON line: {"samples": [ms, ...]} (the warm-up left out).
import { args, connect as connectTo, encrypt as encryptFor } from './peer_common.mjs';

const count = Number(args.count ?? 2000);
const warmup = Number(args.warmup ?? 100);
const encrypt = (text, chatId) => encryptFor(text, chatId, args.salt);
const connect = (id, token) => connectTo(args.server, id, token);

const sender = await connect(args['sender-id'], args['sender-token']);
const receiver = await connect(args['receiver-id'], args['receiver-token']);
receiver.emit('joinChat', args.chat);

const samples = [];
let sentAt = 0n;
let index = 0;
let timer = null;

function sendNext() {
  // About 100 bytes of text, as in the client's run.
  const text = `Сообщение номер ${index}: проверка задержки доставки через сервер, ${'x'.repeat(index % 20)}`;
  const payload = { chatId: args.chat, senderId: args['sender-id'], type: 'TEXT', content: encrypt(text, args.chat), tempId: `temp_${index}` };
  clearTimeout(timer);
  timer = setTimeout(() => { process.stderr.write(`message ${index} was not delivered\n`); process.exit(1); }, 5000);
  sentAt = process.hrtime.bigint();
  sender.emit('sendMessage', payload);
}

receiver.on('newMessage', (message) => {
  const now = process.hrtime.bigint();
  if (message.chatId !== args.chat || message.tempId !== `temp_${index}`) return;
  if (index >= warmup) samples.push(Number(now - sentAt) / 1e6);
  index += 1;
  if (index < warmup + count) {
    setImmediate(sendNext);
    return;
  }
  clearTimeout(timer);
  process.stdout.write(JSON.stringify({ samples }) + '\n');
  sender.close();
  receiver.close();
  process.exit(0);
});

// Let the join settle before the first message.
setTimeout(sendNext, 200);
