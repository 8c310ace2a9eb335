import crypto from 'node:crypto';
import { Server } from 'socket.io';
import { userForToken } from './auth.js';
import { getChat, getMember, memberIds, contactIds } from './chats.js';
import { storeMessage, findResent, MESSAGE_TYPES } from './messages.js';
import { messageRecord, senderNameOf } from './records.js';
import { idText } from './validate.js';

const MAX_CONTENT = 100_000;
const MAX_CAPTION = 10_000;
const MAX_TEMP_ID = 200;
const userRoom = (id) => `user:${id}`;
const chatRoom = (id) => `chat:${id}`;

// Who is online: the number of live sockets per user.
export class Presence {
  constructor() {
    this.sockets = new Map();
  }

  isOnline(userId) {
    return (this.sockets.get(userId) ?? 0) > 0;
  }

  // Returns true when this is the user's first live socket.
  add(userId) {
    const n = (this.sockets.get(userId) ?? 0) + 1;
    this.sockets.set(userId, n);
    return n === 1;
  }

  // Returns true when this was the user's last live socket.
  remove(userId) {
    const n = (this.sockets.get(userId) ?? 0) - 1;
    if (n <= 0) {
      this.sockets.delete(userId);
      return true;
    }
    this.sockets.set(userId, n);
    return false;
  }
}

const MAX_ID = 200;
const MAX_SDP = 64 * 1024;
const MAX_CANDIDATE = 4 * 1024;
// A call nobody ended (a client gone without "rejected") is forgotten after this.
const CALL_MAX_AGE_MS = 12 * 60 * 60 * 1000;

const isId = (v) => typeof v === 'string' && v !== '' && v.length <= MAX_ID;

// Why a signalling payload is refused, or null when its shape is fine.
function signalProblem(payload, userId) {
  if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return 'bad payload';
  if (!isId(payload.to) || !isId(payload.chatId)) return 'ids must be text';
  if (payload.to === userId) return 'call to oneself';
  if (payload.sdp !== undefined && (typeof payload.sdp !== 'string' || payload.sdp.length > MAX_SDP)) return 'bad sdp';
  if (payload.candidate !== undefined
      && (typeof payload.candidate !== 'string' || payload.candidate.length > MAX_CANDIDATE)) return 'bad candidate';
  return null;
}

// One entry per chat and pair of users, whichever of them called.
const callKey = (chatId, a, b) => JSON.stringify([chatId, ...[a, b].sort()]);

// Calls in progress, so that only their two parties signal each other.
class Calls {
  constructor(clock) {
    this.clock = clock;
    this.byKey = new Map();
  }

  // Records the call and returns its new session id.
  open(key, call) {
    const now = this.clock.now();
    for (const [k, c] of this.byKey) if (now - c.at > CALL_MAX_AGE_MS) this.byKey.delete(k);
    const sessionId = crypto.randomUUID();
    this.byKey.set(key, { ...call, sessionId, at: now });
    return sessionId;
  }

  has(key) {
    return this.byKey.has(key);
  }

  close(key) {
    this.byKey.delete(key);
  }
}

export function attachRealtime(ctx, httpServer) {
  const calls = new Calls(ctx.clock);
  const io = new Server(httpServer, {
    path: '/socket.io',
    serveClient: false,
    ...(ctx.config.pingInterval ? { pingInterval: ctx.config.pingInterval } : {}),
    ...(ctx.config.pingTimeout ? { pingTimeout: ctx.config.pingTimeout } : {}),
  });

  // The CONNECT packet carries {"token"}; the token's user must be the userId
  // of the query.
  io.use((socket, next) => {
    if (ctx.keyWatch) {
      const { auth, query, headers } = socket.handshake;
      ctx.keyWatch(JSON.stringify({ auth, query, headers }), 'socket.io handshake');
      socket.onAny((event, ...args) => ctx.keyWatch(JSON.stringify(args), `socket.io event ${event}`));
    }
    const token = socket.handshake.auth?.token;
    const claimed = socket.handshake.query?.userId;
    const user = typeof claimed === 'string' ? userForToken(ctx, token) : null;
    if (!user || user.id !== claimed) {
      ctx.log('socket refused: unauthorized');
      next(new Error('unauthorized'));
      return;
    }
    socket.data.userId = user.id;
    socket.data.sessionHash = user.sessionHash;
    next();
  });

  // A signed-out session loses its live sockets too.
  ctx.endSessionSockets = (sessionHash) => {
    for (const socket of io.of('/').sockets.values()) {
      if (socket.data.sessionHash === sessionHash) socket.disconnect(true);
    }
  };

  // Live sockets per user, oldest first; past the cap the oldest is closed.
  const socketsOf = new Map();
  const track = (userId, socket) => {
    const list = socketsOf.get(userId) ?? [];
    list.push(socket);
    socketsOf.set(userId, list);
    while (list.length > ctx.config.socketsPerAccount) {
      const oldest = list.shift();
      ctx.log('socket closed: too many sockets for one account');
      oldest.emit('error_message', { message: 'Слишком много подключений: закрыто самое старое' });
      oldest.disconnect(true);
    }
  };
  const untrack = (userId, socket) => {
    const list = (socketsOf.get(userId) ?? []).filter((s) => s !== socket);
    if (list.length > 0) socketsOf.set(userId, list);
    else socketsOf.delete(userId);
  };

  // An event about a chat for its members' sockets, and for a channel also its
  // followers (who read it without being members).
  ctx.emitToChat = (chat, event, payload) => {
    const rooms = memberIds(ctx, chat.id).map(userRoom);
    if (chat.type === 'CHANNEL') rooms.push(chatRoom(chat.id));
    if (rooms.length > 0) io.to(rooms).emit(event, payload);
  };

  const broadcastStatus = (userId, status, lastSeen) => {
    const rooms = contactIds(ctx, userId).map(userRoom);
    if (rooms.length > 0) io.to(rooms).emit('userStatus', { userId, status, lastSeen });
  };

  const drop = (socket, event, reason, tell) => {
    ctx.log(`socket ${event} dropped: ${reason}`);
    if (tell) socket.emit('error_message', { message: tell });
  };

  io.on('connection', (socket) => {
    const userId = socket.data.userId;
    socket.join(userRoom(userId));
    if (ctx.presence.add(userId)) broadcastStatus(userId, 'online', ctx.clock.iso());
    track(userId, socket);

    socket.on('disconnect', () => {
      untrack(userId, socket);
      if (!ctx.presence.remove(userId)) return;
      const lastSeen = ctx.clock.iso();
      try {
        ctx.db.prepare('UPDATE users SET last_seen = ? WHERE id = ?').run(lastSeen, userId);
        broadcastStatus(userId, 'offline', lastSeen);
      } catch (err) {
        // The database is already closed when the server shuts down.
        if (!ctx.closing) ctx.log(`presence update failed: ${err.message}`);
      }
    });

    const guard = (event, handler) => socket.on(event, (...args) => {
      try {
        handler(...args);
      } catch (err) {
        drop(socket, event, `internal error ${err.message}`);
      }
    });

    guard('joinChat', (payload) => {
      const chatId = idText(payload);
      if (!chatId) return drop(socket, 'joinChat', 'bad payload');
      const chat = getChat(ctx, chatId);
      // Members join their chats; anyone may follow a public channel.
      if (!chat || (!getMember(ctx, chatId, userId) && chat.type !== 'CHANNEL')) {
        return drop(socket, 'joinChat', 'not a member');
      }
      socket.join(chatRoom(chatId));
      return undefined;
    });

    guard('sendMessage', (payload, ack) => {
      const answer = typeof ack === 'function' ? ack : () => {};
      const refuse = (reason, text) => {
        drop(socket, 'sendMessage', reason, text);
        answer({ success: false, message: text });
      };
      // Every send spends from the account's allowance, valid or not.
      if (!ctx.limits.sendsByUser.take(userId)) {
        return refuse('throttled', 'Слишком много сообщений. Подождите немного');
      }
      if (!payload || typeof payload !== 'object' || Array.isArray(payload)) {
        return refuse('bad payload', 'Некорректное сообщение');
      }
      const chatId = idText(payload.chatId);
      const type = payload.type == null ? 'TEXT' : String(payload.type).toUpperCase();
      const content = payload.content;
      const caption = payload.caption ?? null;
      // A temporary id other than text or a number has always been ignored.
      const tempId = typeof payload.tempId === 'string' || typeof payload.tempId === 'number' ? payload.tempId : null;
      if (!chatId || !MESSAGE_TYPES.includes(type) || typeof content !== 'string' || content.length > MAX_CONTENT
          || (caption !== null && (typeof caption !== 'string' || caption.length > MAX_CAPTION))
          || String(tempId ?? '').length > MAX_TEMP_ID) {
        return refuse('bad payload', 'Некорректное сообщение');
      }
      if (idText(payload.senderId) !== userId) {
        return refuse('sender mismatch', 'Нельзя отправлять от имени другого пользователя');
      }
      const chat = getChat(ctx, chatId);
      const member = chat && getMember(ctx, chatId, userId);
      if (!member) return refuse('not a member', 'Вы не участник этого чата');
      if (chat.type === 'CHANNEL' && member.role !== 'ADMIN') {
        return refuse('not a channel admin', 'Писать в канал могут только администраторы');
      }

      const tempText = tempId === null ? null : String(tempId);
      // A temporary id is copied into every member's copy, and a client replaces
      // the message whose id it names: it may never name a real message.
      if (tempText !== null && ctx.db.prepare('SELECT 1 FROM messages WHERE id = ?').get(tempText)) {
        return refuse('temporary id names a message', 'Некорректный временный id');
      }
      const withTempId = (row) => {
        const event = { ...messageRecord(row, userId), chatId, senderName: senderNameOf(row) };
        if (tempId !== null) event.tempId = tempId;
        return event;
      };
      // A re-send (after a lost connection) of a message already stored stores
      // nothing new: the sender gets the stored copy again; the others have it.
      const resent = tempText === null ? null : findResent(ctx, { chatId, senderId: userId, tempId: tempText });
      if (resent) {
        const event = withTempId(resent);
        io.to(userRoom(userId)).emit('newMessage', event);
        answer({ success: true, id: event.id });
        return undefined;
      }

      const row = storeMessage(ctx, { chatId, senderId: userId, type, content, caption, tempId: tempText });
      const event = withTempId(row);
      // One copy per socket of every member, the sender's own sockets included,
      // and of everyone following the chat (readers of a channel). A socket in
      // several of these rooms still gets a single copy.
      io.to([...memberIds(ctx, chatId).map(userRoom), chatRoom(chatId)]).emit('newMessage', event);
      answer({ success: true, id: event.id });
      return undefined;
    });

    // Call signalling is relayed to the user named in "to", with "from" always
    // the connected user. An invitation needs two different members of the
    // chat and opens a call between them; answers and negotiation pass only
    // between the two parties of an open call of that chat, until "rejected".
    const relay = (incoming, outgoing) => guard(incoming, (payload) => {
      const refuse = (reason) => drop(socket, incoming, reason, 'Звонок недоступен');
      const problem = signalProblem(payload, userId);
      if (problem) return refuse(problem);
      const { to, chatId } = payload;
      const key = callKey(chatId, userId, to);
      const event = { ...payload, from: userId };
      if (incoming === 'incoming_call') {
        if (!getMember(ctx, chatId, userId) || !getMember(ctx, chatId, to)) return refuse('not two members of the chat');
        event.sessionId = calls.open(key, { chatId, caller: userId, callee: to });
      } else if (!calls.has(key)) {
        return refuse('no call between them');
      } else if (incoming === 'call_resp' && payload.status === 'rejected') {
        calls.close(key);
      }
      io.to(userRoom(to)).emit(outgoing, event);
      return undefined;
    });
    relay('incoming_call', 'incoming_call');
    relay('call_resp', 'call_status');
    relay('call_msg', 'call_msg');
  });

  return io;
}
