// A local stand-in of the free translation endpoint (NIMBO_TRANSLATE_STANDIN=1),
// so message translation works offline: GET /translate-service/translate_a/single
// answers in the endpoint's shape, [[[translated, original, null, null, 10], ...],
// null, source language], one segment per sentence. It translates word by word
// from a small table, enough to see a translation happen; other words stay.
import { badRequest, tooLarge } from './http.js';

const TEXT_MAX = 5000;
const LANGUAGE = /^[a-z]{2,3}(-[A-Za-z]{2,4})?$/;

const COLUMNS = ['en', 'ru', 'de', 'fr', 'es'];
const WORDS = [
  ['hello', 'привет', 'hallo', 'bonjour', 'hola'],
  ['world', 'мир', 'welt', 'monde', 'mundo'],
  ['good', 'хороший', 'gut', 'bon', 'bueno'],
  ['morning', 'утро', 'morgen', 'matin', 'mañana'],
  ['thanks', 'спасибо', 'danke', 'merci', 'gracias'],
  ['yes', 'да', 'ja', 'oui', 'sí'],
  ['no', 'нет', 'nein', 'non', 'no'],
  ['friend', 'друг', 'freund', 'ami', 'amigo'],
  ['message', 'сообщение', 'nachricht', 'message', 'mensaje'],
  ['how', 'как', 'wie', 'comment', 'cómo'],
  ['you', 'ты', 'du', 'tu', 'tú'],
  ['i', 'я', 'ich', 'je', 'yo'],
  ['love', 'люблю', 'liebe', 'aime', 'amo'],
  ['cat', 'кот', 'katze', 'chat', 'gato'],
  ['dog', 'собака', 'hund', 'chien', 'perro'],
  ['today', 'сегодня', 'heute', "aujourd'hui", 'hoy'],
  ['weather', 'погода', 'wetter', 'temps', 'tiempo'],
  ['is', 'есть', 'ist', 'est', 'es'],
  ['nice', 'хорошая', 'schön', 'beau', 'bonito'],
  ['see', 'увидимся', 'sehen', 'voir', 'ver'],
  ['later', 'позже', 'später', 'plus tard', 'luego'],
  ['call', 'позвони', 'ruf', 'appelle', 'llama'],
  ['me', 'мне', 'mich', 'moi', 'me'],
];

// Every word of the table, in any of its languages, to its row.
const ROWS = new Map();
for (const row of WORDS) {
  for (const word of row) if (!ROWS.has(word)) ROWS.set(word, row);
}

function translateWord(word, target) {
  const row = ROWS.get(word.toLowerCase());
  const column = COLUMNS.indexOf(target);
  if (!row || column < 0) return word;
  const found = row[column];
  return word[0] !== word[0].toLowerCase() ? found[0].toUpperCase() + found.slice(1) : found;
}

const detect = (text) => (/\p{Script=Cyrillic}/u.test(text) ? 'ru' : 'en');

// Sentences with the blanks after them, as the endpoint cuts them.
const sentences = (text) => text.match(/[^.!?…]+[.!?…]*\s*|[.!?…]+\s*/g) ?? [text];

export function translate(text, target) {
  const source = detect(text);
  const segments = sentences(text).map((original) => {
    const translated = source === target ? original : original.replace(/\p{L}+/gu, (w) => translateWord(w, target));
    return [translated, original, null, null, 10];
  });
  return [segments, null, source];
}

export function registerTranslateStandin(router) {
  // Public, as the endpoint it stands in for: the client sends no token.
  router.get('/translate-service/translate_a/single', (req, body, { query }) => {
    const q = query.get('q');
    const target = query.get('tl') ?? '';
    if (q === null || q === '') throw badRequest('Параметр "q" обязателен');
    if (!LANGUAGE.test(target)) throw badRequest('Параметр "tl" должен быть кодом языка');
    if (q.length > TEXT_MAX) throw tooLarge(`Текст длиннее ${TEXT_MAX} символов`);
    return translate(q, target.split('-')[0].toLowerCase());
  }, { public: true });
}
