// A foreign call peer: the system Chromium's own WebRTC, driven by npm
// playwright-core, with none of the client's code. It signs in over REST,
// speaks the call signalling through npm socket.io-client, and runs the peer
// connection in a page it serves itself on 127.0.0.1 (a secure context, so
// getUserMedia exists; the browser's fake camera and microphone answer it).
//
//   node browser_call_peer.mjs <server url> <phone> <display name>
//
// Prints JSON lines:
//   {"ready": true, "userId"}              signed in, socket and page up
//   {"incoming": invitation}               an invitation arrived
//   {"signal": event, "payload"}           every other call event received
//   {"state": connection state}            the browser's connection state
//   {"stats": {...}}                       answer to "stats" (see stats() below)
//   {"closed": true}                       the call ended on this side
//   {"error": text}                        a command failed
// Reads JSON lines on stdin:
//   {"call": {"to", "chatId", "isVideo"}}  places a call (sends the invitation)
//   {"answer": true}                       accepts the pending invitation
//   {"decline": true} / {"hangup": true}   "rejected" to the other side, closes
//   {"stats": true}                        prints the receiving statistics
// Exits when stdin closes.
import { createRequire } from 'node:module';
import http from 'node:http';
import readline from 'node:readline';

const require = createRequire(new URL('../../server/package.json', import.meta.url));
const { io } = require('socket.io-client');
const { chromium } = require('playwright-core');

const [server, phone, name] = process.argv.slice(2);
const say = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

async function rest(method, path, body, token) {
  const res = await fetch(server + path, {
    method,
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  return text ? JSON.parse(text) : null;
}

// The page: one RTCPeerConnection at a time, remote video drawn into a canvas
// so its brightness can be measured.
const page = `<!doctype html><meta charset="utf-8"><title>peer</title>
<video id="remote" autoplay playsinline muted></video><canvas id="canvas" width="160" height="120"></canvas>
<script>
let pc = null;
let pending = [];
let remoteSet = false;
let local = null;
const remote = new MediaStream();

async function startPc(isVideo) {
  pc = new RTCPeerConnection({ iceServers: [] });
  pc.onicecandidate = (e) => {
    if (e.candidate && e.candidate.candidate)
      window.peerCandidate({ candidate: e.candidate.candidate, sdpMid: e.candidate.sdpMid,
                             sdpMLineIndex: e.candidate.sdpMLineIndex });
  };
  pc.onconnectionstatechange = () => window.peerState(pc.connectionState);
  pc.ontrack = (e) => {
    remote.addTrack(e.track);
    // Given its stream only now: an empty one holds up the page's load.
    const video = document.getElementById('remote');
    if (!video.srcObject) video.srcObject = remote;
    if (e.track.kind === 'audio') listen(e.track);
  };
  local = await navigator.mediaDevices.getUserMedia({ audio: true, video: !!isVideo });
  for (const track of local.getTracks()) pc.addTrack(track, local);
}
async function drain() {
  remoteSet = true;
  for (const c of pending.splice(0)) await pc.addIceCandidate(c).catch(() => {});
}
async function makeOffer() {
  const offer = await pc.createOffer();
  await pc.setLocalDescription(offer);
  return offer.sdp;
}
async function takeOffer(sdp) {
  await pc.setRemoteDescription({ type: 'offer', sdp });
  await drain();
  const answer = await pc.createAnswer();
  await pc.setLocalDescription(answer);
  return answer.sdp;
}
async function takeAnswer(sdp) {
  await pc.setRemoteDescription({ type: 'answer', sdp });
  await drain();
}
async function addCandidate(c) {
  // Held until the remote description is set: the browser refuses them before.
  if (!pc || !remoteSet) { pending.push(c); return; }
  await pc.addIceCandidate(c).catch(() => {});
}
function closePc() {
  if (local) for (const t of local.getTracks()) t.stop();
  if (pc) pc.close();
  for (const t of remote.getTracks()) { remote.removeTrack(t); t.stop(); }
  pc = null; local = null; pending = []; remoteSet = false; analyser = null;
}
// The loudness of the received sound, measured by the page itself: the
// statistics' audio level counts only what is played out.
let analyser = null;
function listen(track) {
  const context = new AudioContext();
  analyser = context.createAnalyser();
  analyser.fftSize = 2048;
  context.createMediaStreamSource(new MediaStream([track])).connect(analyser);
}
// RMS of the received sound over the last 40 ms, in dB (-200 for nothing).
function soundLevel() {
  if (!analyser) return -200;
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
  let sum = 0;
  for (const v of samples) sum += v * v;
  const rms = Math.sqrt(sum / samples.length);
  return rms > 0 ? Math.max(-200, 20 * Math.log10(rms)) : -200;
}
// Mean luma (0-255) of the remote picture now, -1 without one.
function luma() {
  const video = document.getElementById('remote');
  if (!video.videoWidth) return -1;
  const canvas = document.getElementById('canvas');
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  let sum = 0;
  for (let i = 0; i < data.length; i += 4) sum += 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
  return sum / (data.length / 4);
}
async function stats() {
  const out = { connection: pc ? pc.connectionState : 'none', audio: null, video: null, sent: 0,
                luma: luma(), level: soundLevel() };
  if (!pc) return out;
  const report = await pc.getStats();
  report.forEach((s) => {
    if (s.type === 'inbound-rtp' && s.kind === 'audio')
      out.audio = { packets: s.packetsReceived, level: s.audioLevel ?? 0, energy: s.totalAudioEnergy ?? 0 };
    if (s.type === 'inbound-rtp' && s.kind === 'video')
      out.video = { frames: s.framesDecoded ?? 0, width: s.frameWidth ?? 0, height: s.frameHeight ?? 0 };
    if (s.type === 'outbound-rtp') out.sent += s.bytesSent ?? 0;
  });
  return out;
}
</script>`;

const web = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(page);
});
await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));

await rest('POST', '/auth/request', { phone });
const { code } = await rest('GET', `/test/code/${encodeURIComponent(phone)}`);
const session = await rest('POST', '/auth/verify', { phone, code });
const token = session.accessToken;
const userId = String(session.user.id);
await rest('PUT', `/auth/profile/${userId}`, { name }, token);

const browser = await chromium.launch({
  executablePath: process.env.NIMBO_CHROMIUM || '/usr/bin/chromium',
  args: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
         '--allow-loopback-in-peer-connection', '--autoplay-policy=no-user-gesture-required'],
});
const tab = await browser.newPage();

// The call: who, which chat, which side, and what is still to come.
let call = null;
const socket = io(server, { auth: { token }, query: { userId }, transports: ['websocket'] });
const emit = (event, payload) => socket.emit(event, payload);
const callMsg = (msgType, extra) =>
  emit('call_msg', { type: 'call_msg', msgType, to: call.other, chatId: call.chatId, from: userId, ...extra });

await tab.exposeFunction('peerCandidate', (c) => { if (call) callMsg('candidate', c); });
await tab.exposeFunction('peerState', (state) => say({ state }));
await tab.goto(`http://127.0.0.1:${web.address().port}/`, { waitUntil: 'domcontentloaded' });

async function end(tell) {
  if (!call) return;
  if (tell) emit('call_resp', { type: 'call_status', to: call.other, status: 'rejected', chatId: call.chatId });
  call = null;
  await tab.evaluate(() => closePc());
  say({ closed: true });
}

// Signalling is handled one message at a time, in arrival order.
let chain = Promise.resolve();
const serial = (fn) => { chain = chain.then(fn).catch((e) => say({ error: String(e.message || e) })); };

socket.on('incoming_call', (p) => serial(async () => {
  if (call) return; // one call at a time
  call = { other: String(p.from), chatId: String(p.chatId), isVideo: !!p.isVideo, incoming: true, invitation: p };
  say({ incoming: p });
}));
socket.on('call_status', (p) => serial(async () => {
  say({ signal: 'call_status', payload: p });
  if (!call || String(p.chatId) !== call.chatId) return;
  if (p.status === 'rejected') return end(false);
  if (p.status === 'accepted' && !call.incoming && !call.offered) {
    call.offered = true;
    await tab.evaluate((v) => startPc(v), call.isVideo);
    const sdp = await tab.evaluate(() => makeOffer());
    callMsg('offer', { sdp });
  }
}));
socket.on('call_msg', (p) => serial(async () => {
  say({ signal: 'call_msg', payload: { msgType: p.msgType, chatId: p.chatId, from: p.from } });
  if (!call || String(p.chatId) !== call.chatId) return;
  if (p.msgType === 'offer' && call.incoming && call.started) {
    const sdp = await tab.evaluate((s) => takeOffer(s), p.sdp);
    callMsg('answer', { sdp });
  } else if (p.msgType === 'answer' && !call.incoming) {
    await tab.evaluate((s) => takeAnswer(s), p.sdp);
  } else if (p.msgType === 'candidate') {
    const c = { candidate: p.candidate, sdpMid: p.sdpMid, sdpMLineIndex: p.sdpMLineIndex };
    await tab.evaluate((x) => addCandidate(x), c);
  }
}));
socket.on('error_message', (p) => say({ signal: 'error_message', payload: p }));
// Ready once both the socket and the page are: the socket may have connected
// while the page was loading.
if (socket.connected) say({ ready: true, userId });
else socket.once('connect', () => say({ ready: true, userId }));

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => serial(async () => {
  if (!line.trim()) return;
  const command = JSON.parse(line);
  if (command.call) {
    const { to, chatId, isVideo } = command.call;
    call = { other: String(to), chatId: String(chatId), isVideo: !!isVideo, incoming: false };
    emit('incoming_call', { type: 'incoming_call', to: call.other, chatId: call.chatId, from: userId,
                            callerName: name, isVideo: call.isVideo });
  } else if (command.answer && call && call.incoming && !call.started) {
    call.started = true;
    await tab.evaluate((v) => startPc(v), call.isVideo);
    emit('call_resp', { type: 'call_status', to: call.other, status: 'accepted', chatId: call.chatId });
  } else if (command.decline || command.hangup) {
    await end(true);
  } else if (command.stats) {
    say({ stats: await tab.evaluate(() => stats()) });
  }
}));
lines.on('close', async () => {
  socket.close();
  await browser.close().catch(() => {});
  web.close();
  process.exit(0);
});
