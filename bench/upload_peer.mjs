// The Node peer of bench_upload: the same files sent to the same route
// (POST /files/upload, multipart "file") with Node's own fetch, all at once,
// each streamed from disk as a Blob. One line on stdout:
// {"ms": wall time from the first request to the last answer, "keys": [...]}.
//
// node upload_peer.mjs --server URL --token TOKEN --files a,b,c
import fs from 'node:fs';
import path from 'node:path';
import { args } from './peer_common.mjs';

const files = args.files.split(',');

async function upload(file) {
  const form = new FormData();
  form.append('file', await fs.openAsBlob(file), path.basename(file));
  const answer = await fetch(`${args.server}/files/upload`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${args.token}` },
    body: form,
  });
  if (answer.status !== 201) throw new Error(`upload of ${path.basename(file)}: ${answer.status}`);
  return (await answer.json()).key;
}

const start = performance.now();
const keys = await Promise.all(files.map(upload));
const ms = performance.now() - start;
process.stdout.write(`${JSON.stringify({ ms, keys })}\n`);
