// A chat-completion service for bench_ai: every answer is streamed as
// Server-Sent Events, one piece per data line, each written in its own turn
// of the event loop, then "data: [DONE]". The last user text "pieces:N" (or
// "pieces:N reasoning:R") sets the number of answer (and reasoning) pieces.
// Prints its port on stdout.
import http from 'node:http';

// Markdown words: bold, italics, a link, a quotation and a list come and go.
const words = ['**Nimbo**', 'отвечает', 'по', 'частям:', '*курсив*,', 'ссылка', '[Nimbo](https://example.com)',
  'и', 'emoji', '✨.', '\n\n> Цитата', 'с', 'полосой.', '\n\n-', 'пункт', 'списка', '\n\nДальше', 'обычный', 'текст.'];

function lastUserText(body) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  const last = messages.findLast((m) => m && m.role === 'user');
  if (!last) return '';
  return typeof last.content === 'string' ? last.content : '';
}

const server = http.createServer((req, res) => {
  let text = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => { text += chunk; });
  req.on('end', async () => {
    let body = {};
    try { body = JSON.parse(text); } catch { /* an empty answer */ }
    const prompt = lastUserText(body);
    const pieces = Number(/pieces:(\d+)/.exec(prompt)?.[1] ?? 20);
    const reasoning = Number(/reasoning:(\d+)/.exec(prompt)?.[1] ?? 0);
    res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
    res.socket?.setNoDelay(true);
    for (let i = 0; i < reasoning + pieces; i++) {
      const delta = i < reasoning ? { reasoning: 'шаг рассуждения ' } : { content: `${words[(i - reasoning) % words.length]} ` };
      res.write(`data: ${JSON.stringify({ object: 'chat.completion.chunk', choices: [{ index: 0, delta }] })}\n\n`);
      await new Promise((resolve) => setImmediate(resolve));
    }
    res.end('data: [DONE]\n\n');
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
