// The social feed: posts, likes, comments and the onboarding poll's answers.
// Posts are public to every signed-in user; each write speaks for the token's
// user only.
import crypto from 'node:crypto';
import { badRequest, notFound, reply } from './http.js';
import { requireSelf } from './auth.js';
import { isFileKey } from './files.js';
import { requireText, optionalText, idText } from './validate.js';

const FEED_LIMIT = 1000;
const POST_MAX = 5000;
const COMMENT_MAX = 2000;
const MEDIA_MAX = 20;
const URL_MAX = 2048;
const POLL_MAX_ANSWERS = 5;
const POLL_TEXT_MAX = 500;

// How the feed names an author: never by phone or e-mail, which are private.
const authorName = (row) => row.u_name || (row.u_username ? '@' + row.u_username : null);

const AUTHOR_COLUMNS = 'u.name AS u_name, u.username AS u_username, u.avatar_url AS u_avatar';

function postRecord(row) {
  return {
    id: row.id,
    userId: row.user_id,
    userName: authorName(row),
    userAvatar: row.u_avatar ?? null,
    content: row.content,
    // Kept and sent as JSON text: that is the form the feed reads.
    mediaUrls: row.media_urls,
    createdAt: row.created_at,
    likesCount: row.likes_count,
    commentsCount: row.comments_count,
    isLiked: row.is_liked ? 1 : 0,
  };
}

function commentRecord(row) {
  return {
    id: row.id,
    postId: row.post_id,
    userId: row.user_id,
    userName: authorName(row),
    userAvatar: row.u_avatar ?? null,
    content: row.content,
    createdAt: row.created_at,
  };
}

// Each media entry is a key of the file store or an http(s) address.
function readMediaUrls(body) {
  const value = body.mediaUrls ?? [];
  if (!Array.isArray(value) || value.length > MEDIA_MAX) {
    throw badRequest(`Поле "mediaUrls" должно быть списком не длиннее ${MEDIA_MAX}`);
  }
  for (const url of value) {
    const ok = typeof url === 'string' && url.length <= URL_MAX
      && (isFileKey(url) || /^https?:\/\/[^\s]+$/i.test(url));
    if (!ok) throw badRequest('Каждый элемент "mediaUrls" должен быть ключом файла или адресом http(s)');
  }
  return value;
}

function readPollAnswers(body) {
  const answers = body.answers;
  if (!Array.isArray(answers) || answers.length < 1 || answers.length > POLL_MAX_ANSWERS) {
    throw badRequest(`Поле "answers" должно быть списком из 1-${POLL_MAX_ANSWERS} ответов`);
  }
  return answers.map((entry) => {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) throw badRequest('Ответ должен быть объектом');
    return {
      question: requireText(entry, 'question', { maxLength: POLL_TEXT_MAX }),
      answer: requireText(entry, 'answer', { maxLength: POLL_TEXT_MAX }),
    };
  });
}

export function registerSocialRoutes(router, ctx) {
  const { db, clock } = ctx;

  const selectPosts = (where) => db.prepare(`
    SELECT p.*, ${AUTHOR_COLUMNS},
      (SELECT COUNT(*) FROM post_likes l WHERE l.post_id = p.id) AS likes_count,
      (SELECT COUNT(*) FROM post_comments c WHERE c.post_id = p.id) AS comments_count,
      EXISTS (SELECT 1 FROM post_likes l WHERE l.post_id = p.id AND l.user_id = @viewer) AS is_liked
    FROM posts p JOIN users u ON u.id = p.user_id
    ${where}`);

  const requirePost = (body) => {
    const postId = idText(body.postId);
    if (!postId) throw badRequest('Поле "postId" обязательно');
    const post = db.prepare('SELECT id FROM posts WHERE id = ?').get(postId);
    if (!post) throw notFound('Пост не найден');
    return post;
  };

  router.get('/social/feed', (req, body, { query, user }) => {
    requireSelf(user, query.get('userId'));
    return selectPosts(`ORDER BY p.seq DESC LIMIT ${FEED_LIMIT}`).all({ viewer: user.id }).map(postRecord);
  });

  router.post('/social/post', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const content = optionalText(body, 'content', { maxLength: POST_MAX }) ?? '';
    const mediaUrls = readMediaUrls(body);
    if (content === '' && mediaUrls.length === 0) throw badRequest('Пост пуст: нужен текст или картинка');
    const id = crypto.randomUUID();
    db.prepare('INSERT INTO posts (id, user_id, content, media_urls, created_at) VALUES (?, ?, ?, ?, ?)')
      .run(id, user.id, content, JSON.stringify(mediaUrls), clock.iso());
    return reply(201, postRecord(selectPosts('WHERE p.id = @id').get({ id, viewer: user.id })));
  });

  // A toggle. One sent before the answer to the previous toggle of the same
  // user and post came back (a double click, a retried request) cannot have
  // meant to undo it: it answers the state as it is.
  const lastToggle = new Map();
  router.post('/social/like', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const post = requirePost(body);
    const key = `${user.id}|${post.id}`;
    const previous = lastToggle.get(key);
    const repeat = previous !== undefined && req.receivedAt < previous;
    const liked = db.transaction(() => {
      const has = !!db.prepare('SELECT 1 FROM post_likes WHERE post_id = ? AND user_id = ?').get(post.id, user.id);
      if (repeat) return has;
      if (has) db.prepare('DELETE FROM post_likes WHERE post_id = ? AND user_id = ?').run(post.id, user.id);
      else db.prepare('INSERT INTO post_likes (post_id, user_id, created_at) VALUES (?, ?, ?)').run(post.id, user.id, clock.iso());
      return !has;
    })();
    if (!repeat) {
      const now = process.hrtime.bigint();
      // Only requests still in flight can be repeats: older entries are spent.
      if (lastToggle.size > 10_000) {
        for (const [k, at] of lastToggle) if (now - at > 60_000_000_000n) lastToggle.delete(k);
      }
      lastToggle.set(key, now);
    }
    const likesCount = db.prepare('SELECT COUNT(*) FROM post_likes WHERE post_id = ?').pluck().get(post.id);
    return { liked, likesCount };
  });

  router.get('/social/comments/:postId', (req, body, { params }) => {
    const post = requirePost({ postId: params.postId });
    return db.prepare(`
      SELECT c.*, ${AUTHOR_COLUMNS} FROM post_comments c JOIN users u ON u.id = c.user_id
      WHERE c.post_id = ? ORDER BY c.seq`).all(post.id).map(commentRecord);
  });

  router.post('/social/comment', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const content = requireText(body, 'content', { maxLength: COMMENT_MAX });
    const post = requirePost(body);
    const id = crypto.randomUUID();
    db.prepare('INSERT INTO post_comments (id, post_id, user_id, content, created_at) VALUES (?, ?, ?, ?, ?)')
      .run(id, post.id, user.id, content, clock.iso());
    return reply(201, commentRecord(db.prepare(`
      SELECT c.*, ${AUTHOR_COLUMNS} FROM post_comments c JOIN users u ON u.id = c.user_id WHERE c.id = ?`).get(id)));
  });

  // The user's answers replace their earlier ones as a whole.
  router.post('/social/poll/batch', (req, body, { user }) => {
    requireSelf(user, body.userId);
    const answers = readPollAnswers(body);
    const now = clock.iso();
    db.transaction(() => {
      db.prepare('DELETE FROM poll_answers WHERE user_id = ?').run(user.id);
      const add = db.prepare('INSERT INTO poll_answers (user_id, position, question, answer, created_at) VALUES (?, ?, ?, ?, ?)');
      answers.forEach((a, i) => add.run(user.id, i, a.question, a.answer, now));
    })();
    return { success: true };
  });
}

// The stored answers of a user, in their order (for the test route).
export function pollAnswers(ctx, userId) {
  return ctx.db.prepare('SELECT question, answer FROM poll_answers WHERE user_id = ? ORDER BY position').all(userId);
}
