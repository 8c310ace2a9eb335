// Shared fixture: a real server on a free port with a temporary data folder,
// plus small HTTP and socket helpers.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { io as connectSocket } from 'socket.io-client';
import { startServer } from '../src/server.js';

export async function startTestServer({ env = {}, ...options } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'nimbo-test-'));
  const logs = [];
  const server = await startServer({
    dataDir,
    env: { NIMBO_TEST_HOOKS: '1', ...env },
    logger: (line) => logs.push(line),
    ...options,
  });
  const base = `http://127.0.0.1:${server.port}`;
  const sockets = new Set();

  const t = {
    server,
    base,
    dataDir,
    logs,

    // JSON request; answers {status, body, headers}.
    async api(method, urlPath, { token, body, headers = {} } = {}) {
      const res = await fetch(base + urlPath, {
        method,
        headers: {
          ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
          ...headers,
        },
        body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
      });
      const text = await res.text();
      let parsed = text;
      try {
        parsed = text === '' ? null : JSON.parse(text);
      } catch {
        // not JSON: keep the text
      }
      return { status: res.status, body: parsed, headers: res.headers };
    },

    // A fresh signed-in user: {token, id, user}.
    async user(fields = {}) {
      const r = await t.api('POST', '/test/users', { body: fields });
      if (r.status !== 201) throw new Error(`test user: ${r.status} ${JSON.stringify(r.body)}`);
      return { token: r.body.accessToken, id: r.body.user.id, user: r.body.user };
    },

    async chat(owner, memberIds, { type = 'GROUP', name = 'Чат' } = {}) {
      const r = await t.api('POST', '/chats', { token: owner.token, body: { type, name, memberIds } });
      if (r.status !== 201 && r.status !== 200) throw new Error(`chat: ${r.status} ${JSON.stringify(r.body)}`);
      return r.body;
    },

    // A connected socket of a user; rejects on CONNECT_ERROR.
    connect(who, { userId = who.id, token = who.token } = {}) {
      const socket = connectSocket(base, {
        path: '/socket.io',
        transports: ['websocket'],
        query: { userId },
        auth: { token },
        reconnection: false,
        forceNew: true,
        timeout: 5000,
      });
      sockets.add(socket);
      return new Promise((resolve, reject) => {
        socket.once('connect', () => resolve(socket));
        socket.once('connect_error', (err) => {
          socket.close();
          reject(err);
        });
      });
    },

    // Sends a message and waits for its echo on the sender's socket.
    async send(socket, payload) {
      const echo = waitFor(socket, 'newMessage', (m) => m.tempId === payload.tempId);
      socket.emit('sendMessage', payload);
      return echo;
    },

    async close() {
      for (const s of sockets) s.close();
      await server.close();
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
  return t;
}

// Resolves with the first `event` whose payload passes `accept`; fails after
// `ms` so a missing event shows as a test failure, not a hang.
export function waitFor(socket, event, accept = () => true, ms = 3000) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      socket.off(event, onEvent);
      reject(new Error(`timed out waiting for "${event}"`));
    }, ms);
    function onEvent(payload) {
      if (!accept(payload)) return;
      clearTimeout(timer);
      socket.off(event, onEvent);
      resolve(payload);
    }
    socket.on(event, onEvent);
  });
}

let tempCounter = 0;
export const tempId = () => `temp_${Date.now()}${++tempCounter}`;
