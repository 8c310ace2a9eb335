// A plain npm socket.io server for the client's tests, taken from the
// reference server's node_modules.
//
//   node socketio_fixture.mjs [--port N] [--transports websocket,polling]
//        [--token T] [--ping-interval MS] [--ping-timeout MS] [--max-payload BYTES]
//
// Prints "SOCKETIO_FIXTURE_LISTENING <port>", then one line per happening:
//   CONNECTED <socket id> <transport> <userId query or ->
//   EVENT <name> <arguments as JSON>
//   DISCONNECTED <socket id> <reason>
//   REFUSED <reason>
//
// What it does with events from a client:
//   "echo" (arg)               sends "echo" with the same argument back
//   "emitBack" {event, arg}    sends event with arg back
//   "kick"                     disconnects that socket from the namespace
// Commands on stdin, one per line:
//   emit <event> <JSON>        to every connected socket
//   count                      prints "COUNT <number of connected sockets>"
//   kick                       disconnects every socket from the namespace
// It exits when stdin closes, so a test that dies leaves no server behind.
import { createRequire } from 'node:module';
import { createServer } from 'node:http';
import readline from 'node:readline';

const require = createRequire(new URL('../../server/package.json', import.meta.url));
const { Server } = require('socket.io');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const number = (name) => {
  const value = option(name, undefined);
  return value === undefined ? undefined : Number(value);
};

const port = number('port') ?? 0;
const token = option('token', undefined);
const settings = { serveClient: false, transports: option('transports', 'websocket,polling').split(',') };
if (number('ping-interval')) settings.pingInterval = number('ping-interval');
if (number('ping-timeout')) settings.pingTimeout = number('ping-timeout');
if (number('max-payload')) settings.maxHttpBufferSize = number('max-payload');

const say = (line) => process.stdout.write(`${line}\n`);
const http = createServer();
const io = new Server(http, settings);

io.use((socket, next) => {
  if (token !== undefined && socket.handshake.auth?.token !== token) {
    say('REFUSED unauthorized');
    next(new Error('unauthorized'));
    return;
  }
  next();
});

io.on('connection', (socket) => {
  const userId = socket.handshake.query.userId ?? '-';
  say(`CONNECTED ${socket.id} ${socket.conn.transport.name} ${userId}`);
  socket.emit('welcome', {
    userId: socket.handshake.query.userId ?? null,
    transport: socket.conn.transport.name,
    auth: socket.handshake.auth,
  });
  socket.onAny((event, ...rest) => say(`EVENT ${event} ${JSON.stringify(rest)}`));
  socket.on('echo', (arg) => socket.emit('echo', arg));
  socket.on('emitBack', (what) => socket.emit(what.event, what.arg));
  socket.on('kick', () => socket.disconnect());
  socket.on('disconnect', (reason) => say(`DISCONNECTED ${socket.id} ${reason}`));
});

const commands = readline.createInterface({ input: process.stdin });
commands.on('line', (line) => {
  const [command, event, ...json] = line.trim().split(' ');
  if (command === 'emit') io.emit(event, JSON.parse(json.join(' ')));
  else if (command === 'count') say(`COUNT ${io.of('/').sockets.size}`);
  else if (command === 'kick') io.disconnectSockets();
});
commands.on('close', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));

http.listen(port, '127.0.0.1', () => say(`SOCKETIO_FIXTURE_LISTENING ${http.address().port}`));
