#!/usr/bin/env node
// node src/main.js --host 127.0.0.1 --port 8080 --data DIR [--tls-cert FILE --tls-key FILE]
import { startServer } from './server.js';

const USAGE = 'usage: node src/main.js [--host HOST] [--port PORT] --data DIR [--tls-cert FILE --tls-key FILE]';

function parseArgs(argv) {
  const options = { host: '127.0.0.1', port: 8080 };
  const names = { '--host': 'host', '--port': 'port', '--data': 'dataDir', '--tls-cert': 'tlsCert', '--tls-key': 'tlsKey' };
  for (let i = 0; i < argv.length; i++) {
    let arg = argv[i];
    let value;
    const eq = arg.indexOf('=');
    if (arg.startsWith('--') && eq > 0) {
      value = arg.slice(eq + 1);
      arg = arg.slice(0, eq);
    }
    if (arg === '--help' || arg === '-h') {
      process.stdout.write(USAGE + '\n');
      process.exit(0);
    }
    const key = names[arg];
    if (!key) throw new Error(`unknown argument ${arg}`);
    if (value === undefined) {
      value = argv[++i];
      if (value === undefined) throw new Error(`${arg} needs a value`);
    }
    options[key] = value;
  }
  const port = Number(options.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error('--port must be 0..65535');
  options.port = port;
  if (!options.dataDir) throw new Error('--data is required');
  if (!!options.tlsCert !== !!options.tlsKey) throw new Error('--tls-cert and --tls-key go together');
  return options;
}

let options;
try {
  options = parseArgs(process.argv.slice(2));
} catch (err) {
  process.stderr.write(`${err.message}\n${USAGE}\n`);
  process.exit(2);
}

const server = await startServer(options);
// The one line on stdout: fixtures wait for it and read the port from it.
process.stdout.write(`NIMBO_SERVER_LISTENING ${server.port}\n`);
process.stderr.write(`nimbo server on ${options.tlsCert ? 'https' : 'http'}://${options.host}:${server.port}, data in ${options.dataDir}\n`);

let stopping = false;
const stop = (signal) => {
  if (stopping) return;
  stopping = true;
  process.stderr.write(`${signal}: shutting down\n`);
  // Give open connections a moment, then go regardless.
  setTimeout(() => process.exit(0), 5000).unref();
  server.close().then(() => process.exit(0), () => process.exit(1));
};
process.on('SIGTERM', () => stop('SIGTERM'));
process.on('SIGINT', () => stop('SIGINT'));
