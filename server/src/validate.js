import { badRequest } from './http.js';

// Nicknames and channel links share one namespace and one shape: Latin letters,
// digits and "_", 3 to 32 characters (links must survive URLs and deep links).
export const NAME_PATTERN = /^[A-Za-z0-9_]{3,32}$/;

// Phones are "+" and 7 to 15 digits; blanks, dashes and brackets typed between
// digits are dropped first.
export function normalizePhone(value) {
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const compact = String(value).trim().replace(/[\s\-()]/g, '');
  return /^\+\d{7,15}$/.test(compact) ? compact : null;
}

export function normalizeEmail(value) {
  if (typeof value !== 'string') return null;
  const email = value.trim().toLowerCase();
  if (email.length > 254 || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return null;
  return email;
}

// Required text field: a string after trimming, within maxLength.
export function requireText(body, key, { maxLength = 1000, allowEmpty = false } = {}) {
  const value = body[key];
  if (typeof value !== 'string') throw badRequest(`Поле "${key}" обязательно`);
  const text = value.trim();
  if (!allowEmpty && text === '') throw badRequest(`Поле "${key}" не может быть пустым`);
  if (text.length > maxLength) throw badRequest(`Поле "${key}" слишком длинное`);
  return text;
}

// Optional text field: absent, null and "" give null.
export function optionalText(body, key, { maxLength = 1000 } = {}) {
  const value = body[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== 'string') throw badRequest(`Поле "${key}" должно быть строкой`);
  const text = value.trim();
  if (text.length > maxLength) throw badRequest(`Поле "${key}" слишком длинное`);
  return text === '' ? null : text;
}

// Ids may arrive as numbers from loosely typed clients; they are compared as text.
export function idText(value) {
  if (typeof value === 'string' && value !== '' && value.length <= 200) return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
}
