// The sender of the restart run: an npm socket.io-client peer that writes
// numbered messages into a chat at a steady pace whatever the state of its
// connection (the library buffers what is emitted while it is disconnected
// and reconnects by itself), as a plain peer of the server would.
//
//   node restart_sender.mjs --server URL --salt SALT --chat ID --id ID \
//     --token T --count N --interval MS
//
// Prints one JSON line when done: {"sent", "whileDisconnected"}.
import { args, encrypt, open } from './peer_common.mjs';

const count = Number(args.count ?? 2000);
const interval = Number(args.interval ?? 60);
// From the first message on, whether or not the first connection has been made.
const socket = open(args.server, args.id, args.token, { reconnectionDelay: 100, reconnectionDelayMax: 300 });

let sent = 0;
let whileDisconnected = 0;
const timer = setInterval(() => {
  if (!socket.connected) whileDisconnected += 1;
  socket.emit('sendMessage', {
    chatId: args.chat, senderId: args.id, type: 'TEXT',
    content: encrypt(`restart ${sent}`, args.chat, args.salt), tempId: `restart_${sent}`,
  });
  sent += 1;
  if (sent < count) return;
  clearInterval(timer);
  // Time for the last ones to go out after a late reconnection.
  setTimeout(() => {
    process.stdout.write(JSON.stringify({ sent, whileDisconnected }) + '\n');
    socket.close();
    process.exit(0);
  }, 3000);
}, interval);
