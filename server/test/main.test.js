// The command-line entry: ready line, TLS, shutdown on signals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { io as connectSocket } from 'socket.io-client';

const MAIN = fileURLToPath(new URL('../src/main.js', import.meta.url));

// Starts src/main.js and resolves with {child, port, stdout} once the ready line
// is printed.
function launch(args, env = {}) {
  const child = spawn(process.execPath, [MAIN, ...args], {
    env: { ...process.env, NIMBO_TEST_HOOKS: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`no ready line; stderr: ${stderr}`));
    }, 10000);
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = /^NIMBO_SERVER_LISTENING (\d+)\n/m.exec(stdout);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]), output: () => ({ stdout, stderr }) });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`exited with ${code}; stderr: ${stderr}`));
    });
  });
}

const exitOf = (child) => new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

test('prints the ready line, serves, and stops cleanly on SIGTERM and SIGINT', async () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbo-main-'));
    const { child, port, output } = await launch(['--host', '127.0.0.1', '--port', '0', '--data', dir]);
    try {
      assert.ok(port > 0);
      const health = await fetch(`http://127.0.0.1:${port}/health`);
      assert.deepEqual(await health.json(), { ok: true });
      assert.ok(fs.existsSync(path.join(dir, 'nimbo.db')));
      assert.ok(fs.statSync(path.join(dir, 'files')).isDirectory());
      const exited = exitOf(child);
      child.kill(signal);
      assert.deepEqual(await exited, { code: 0, signal: null });
      assert.equal(output().stdout, `NIMBO_SERVER_LISTENING ${port}\n`, 'the only line on stdout');
    } finally {
      child.kill('SIGKILL');
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});

test('bad arguments end with a usage message', () => {
  for (const args of [['--port', 'x', '--data', '/tmp'], ['--port', '0'], ['--bogus']]) {
    assert.throws(() => execFileSync(process.execPath, [MAIN, ...args], { stdio: 'pipe' }),
      (err) => err.status === 2 && /usage/.test(err.stderr.toString()), args.join(' '));
  }
});

test('serves HTTPS and Socket.IO over TLS with --tls-cert/--tls-key', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbo-tls-'));
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
      '-days', '2', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1'], { stdio: 'ignore' });
  } catch {
    t.skip('openssl is not available');
    return;
  }
  const ca = fs.readFileSync(cert);
  const { child, port } = await launch(['--port', '0', '--data', path.join(dir, 'data'), '--tls-cert', cert, '--tls-key', key]);
  let socket;
  try {
    const get = (p, headers = {}) => new Promise((resolve, reject) => {
      https.get({ host: '127.0.0.1', port, path: p, ca, headers }, (res) => {
        let body = '';
        res.on('data', (d) => { body += d; });
        res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(body) }));
      }).on('error', reject);
    });
    assert.deepEqual((await get('/health')).body, { ok: true });

    const post = (p, body) => new Promise((resolve, reject) => {
      const req = https.request({ host: '127.0.0.1', port, path: p, ca, method: 'POST', headers: { 'Content-Type': 'application/json' } }, (res) => {
        let text = '';
        res.on('data', (d) => { text += d; });
        res.on('end', () => resolve(JSON.parse(text)));
      });
      req.on('error', reject);
      req.end(JSON.stringify(body));
    });
    const { accessToken, user } = await post('/test/users', { name: 'TLS' });

    socket = connectSocket(`https://127.0.0.1:${port}`, {
      path: '/socket.io', transports: ['websocket'], query: { userId: user.id }, auth: { token: accessToken },
      ca, reconnection: false, forceNew: true,
    });
    await new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('connect_error', reject);
    });
    assert.equal((await get(`/auth/me/${user.id}`, { Authorization: `Bearer ${accessToken}` })).body.status, 'online');
  } finally {
    socket?.close();
    const exited = exitOf(child);
    child.kill('SIGTERM');
    await exited;
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
