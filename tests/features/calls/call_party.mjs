// The other party of a call for the call window's tests, as a script: a plain
// npm socket.io-client signed in as a user of the reference server. It has no
// WebRTC of its own; it prints every call event it receives and emits what it
// is told, so a test can play any order of messages.
//
//   node call_party.mjs <server url> <token> <user id>
//
// Prints JSON lines: {"ready": true, "userId"}, then for every event
// {"event": name, "payload": ..., "keys": [the payload's keys in wire order]}.
// Reads JSON lines: {"emit": event, "payload": ...}. Exits when stdin closes.
import { createRequire } from 'node:module';
import readline from 'node:readline';

const require = createRequire(new URL('../../../server/package.json', import.meta.url));
const { io } = require('socket.io-client');

const [server, token, userId] = process.argv.slice(2);
const say = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

const socket = io(server, { auth: { token }, query: { userId }, transports: ['websocket'] });
socket.on('connect', () => say({ ready: true, userId }));
for (const event of ['incoming_call', 'call_status', 'call_msg', 'error_message']) {
  socket.on(event, (payload) => {
    const keys = payload && typeof payload === 'object' ? Object.keys(payload) : [];
    say({ event, payload, keys });
  });
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const command = JSON.parse(line);
  if (command.emit) socket.emit(command.emit, command.payload);
});
lines.on('close', () => { socket.close(); process.exit(0); });
