/*
 * Builds a chat-completion request by hand as JSON text, posts it, and turns the streamed reply
 * into a growing answer. streamCompletion checks key and address, then returns a generator:
 * refused() when a check fails, stream() otherwise. stream() waits on ReplyActivity, passes the
 * received bytes to a CompletionStreamReader and yields what it gives back, throwing
 * AiCompletionError on failure. The reader goes from bytes to text to lines to JSON, and keeps the
 * joined texts between calls. After the last feed() it needs one finish(), and done() then tells a
 * complete answer from a cut one.
 */
#include "ai_completion_client.h"

#include "core/config.h"
#include "core/records.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <coroutine>

Q_LOGGING_CATEGORY(lcAi, "nimbo.ai")

namespace AiModes {

QString label(AiMode mode)
{
    return mode == AiMode::smart ? QStringLiteral("Nimbo Smart 🧠")
                                 : QStringLiteral("Nimbo Fast ⚡");
}

QString modelId(AiMode mode)
{
    return mode == AiMode::smart ? QStringLiteral("deepseek/deepseek-v4-flash")
                                 : QStringLiteral("qwen/qwen-turbo");
}

bool wantsReasoning(AiMode mode)
{
    return mode == AiMode::smart;
}

// Neither streamCompletion nor requestBody consults this, so the caller decides whether to pass an
// image.
bool allowsImages(AiMode mode)
{
    return mode == AiMode::fast;
}

} // namespace AiModes

namespace {

// The JSON text of one string.
QByteArray jsonText(const QString &text)
{
    // QJsonDocument takes an array or an object at the top, not a bare string. The string is
    // therefore wrapped in an array, which takes care of the escaping, and the brackets are cut
    // off: ["a\nb"] becomes "a\nb" with its quotes kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// A JSON object with its keys in the order given (QJsonObject sorts them).
QByteArray orderedObject(std::initializer_list<std::pair<const char *, QByteArray>> members)
{
    // The values must be JSON text already, and the keys go in unescaped, so they have to be plain
    // literals.
    QByteArray object = "{";
    for (const auto &[key, value] : members) {
        // A size of 1 means that just the opening brace is there, so the first member gets no
        // comma.
        if (object.size() > 1)
            object += ',';
        object += '"';
        object += key;
        object += "\":";
        object += value;
    }
    return object + '}';
}

// The key goes into a header: printable ASCII only, so it can never split
// the request.
bool isHeaderSafe(const QString &key)
{
    // An empty key passes this loop, which is why streamCompletion tests for emptiness first. The
    // range also shuts out the space (0x20) and DEL (0x7F).
    for (const QChar c : key) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Resumes the stream when the reply has news: bytes to read, or its end.
class ReplyActivity
{
public:
    explicit ReplyActivity(QNetworkReply *reply) : m_reply(reply) { }

    bool await_ready() const noexcept
    {
        // Bytes that are already buffered, or an end already reached, may bring no further signal.
        // Suspending then could wait forever.
        return m_reply->bytesAvailable() > 0 || m_reply->isFinished();
    }

    void await_suspend(std::coroutine_handle<> waiting)
    {
        // Both connections are cut before resuming, so one wait resumes the coroutine once.
        // Resuming ends the co_await expression and with it this object, so nothing may touch the
        // members after resume().
        auto resume = [this, waiting] {
            // Whichever signal comes first; the other is no longer wanted.
            QObject::disconnect(m_readyRead);
            QObject::disconnect(m_finished);
            waiting.resume();
        };
        m_readyRead = QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, resume);
        m_finished = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
    }

    void await_resume() const noexcept { }

private:
    QNetworkReply *m_reply;
    QMetaObject::Connection m_readyRead;
    QMetaObject::Connection m_finished;
};

struct ReplyDeleter
{
    // The signals are disconnected first because abort() emits finished(), which would otherwise
    // resume a coroutine that is being destroyed. deleteLater() is needed because this can run
    // inside one of the reply's own signals.
    void operator()(QNetworkReply *reply) const
    {
        // An answer given up half-way is cut, not read to its end.
        reply->disconnect();
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
};

struct NetworkDeleter
{
    // The last owner may be a stream that ends while a reply's signal is still being delivered.
    // Replies are children of the manager, so deleting it on the spot would destroy that reply in
    // the middle of its signal.
    void operator()(QNetworkAccessManager *network) const { network->deleteLater(); }
};

AiCompletionError statusError(int status)
{
    return AiCompletionError(AiCompletionError::Kind::Status,
                             QStringLiteral("The AI service answered with status %1").arg(status),
                             status);
}

// A stream that fails before anything is sent.
QCoro::AsyncGenerator<CompletionUpdate> refused(AiCompletionError error)
{
    // The co_return is never reached, but it makes this function a coroutine. The error therefore
    // appears when the caller advances the stream, not when it calls streamCompletion.
    throw error;
    co_return;
}

// The parameters are taken by value because the coroutine outlives the call that made it. Its
// share of the manager is a parameter and the reply a local, so the reply is released first when
// the stream ends or is dropped.
QCoro::AsyncGenerator<CompletionUpdate> stream(std::shared_ptr<QNetworkAccessManager> network,
                                               QNetworkRequest request, QByteArray body)
{
    const std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network->post(request, body));
    // Releases this frame's hold on the body, which can be large with a picture in it, for the
    // rest of the stream.
    body.clear();
    CompletionStreamReader reader;
    bool statusChecked = false;
    bool firstBytes = false;
    int pieces = 0;
    while (true) {
        co_await ReplyActivity(reply.get());
        // Stays 0 until the response headers have arrived, since the attribute is unset before
        // that.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Checked once, before any byte is read, so the body of a 404 or a 302 never reaches the
        // reader as if it were an answer.
        if (!statusChecked && status != 0) {
            statusChecked = true;
            if (status < 200 || status > 299) {
                qCDebug(lcAi).noquote()
                    << QStringLiteral("❌ [AI] status ") + QString::number(status);
                throw statusError(status);
            }
        }
        // Taken before the yields on purpose. The caller may hold the stream at a co_yield while
        // more bytes and the end arrive; with the earlier value false the loop goes round again
        // and reads them, while asking afterwards would end the stream with bytes unread.
        const bool finished = reply->isFinished();
        if (reply->bytesAvailable() > 0) {
            // The time to the first piece on screen is measured from here.
            if (!firstBytes) {
                firstBytes = true;
                qCDebug(lcAi).noquote() << QStringLiteral("🤖 [AI] first bytes");
            }
            const QList<CompletionUpdate> updates = reader.feed(reply->readAll());
            for (CompletionUpdate update : updates) {
                ++pieces;
                co_yield update;
            }
            // Asked after the yields, so the pieces decoded before the malformed bytes still reach
            // the caller.
            if (reader.failed()) {
                qCDebug(lcAi).noquote() << QStringLiteral("❌ [AI] the answer is not UTF-8");
                throw AiCompletionError(
                    AiCompletionError::Kind::Encoding,
                    QStringLiteral("The AI service sent bytes that are not UTF-8"));
            }
        }
        if (!finished)
            continue;
        // The bytes that came before the failure have been handed out by now. Whether a status was
        // seen separates a service that was not reached (Connection) from an answer that was cut
        // (Transport).
        if (reply->error() != QNetworkReply::NoError) {
            const auto kind = statusChecked ? AiCompletionError::Kind::Transport
                                            : AiCompletionError::Kind::Connection;
            qCDebug(lcAi).noquote() << QStringLiteral("❌ [AI] connection: ") + reply->errorString();
            throw AiCompletionError(kind, reply->errorString());
        }
        // A reply that ended with neither an error nor a status is reported as Kind::Status with
        // the number 0.
        if (!statusChecked)
            throw statusError(status);
        const QList<CompletionUpdate> last = reader.finish();
        for (CompletionUpdate update : last) {
            ++pieces;
            co_yield update;
        }
        if (reader.failed())
            throw AiCompletionError(
                AiCompletionError::Kind::Encoding,
                QStringLiteral("The AI service's answer ends inside a character"));
        // Qt's HTTP layer reports a chunked body whose connection dropped
        // between two chunks as a body that ended well; "[DONE]" is the only
        // sure sign that the service finished, and a cut answer must not be
        // saved as a complete one.
        if (!reader.done()) {
            qCDebug(lcAi).noquote() << QStringLiteral("❌ [AI] the answer broke off before [DONE]");
            throw AiCompletionError(AiCompletionError::Kind::Transport,
                                    QStringLiteral("The AI service's answer broke off"));
        }
        qCDebug(lcAi).noquote()
            << QStringLiteral("🤖 [AI] answer complete: %1 pieces").arg(pieces);
        co_return;
    }
}

} // namespace

AiCompletionClient::AiCompletionClient() : m_network(new QNetworkAccessManager(), NetworkDeleter())
{
    // A redirect would carry the key to another address: a 3xx is a failure.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QUrl AiCompletionClient::endpoint()
{
    // Trailing slashes are dropped because kPath starts with one: a base ending in "//" would
    // otherwise give three in a row. The base is taken fully encoded so that the strict parse gets
    // no raw characters to reject.
    QString base = Config::instance().aiBaseUrl().toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1String(kPath), QUrl::StrictMode);
}

QByteArray AiCompletionClient::requestBody(AiMode mode, const QJsonArray &history,
                                           const QString &prompt,
                                           const std::optional<QString> &image)
{
    QList<std::pair<QString, QString>> messages;
    messages.append({QStringLiteral("system"), QString::fromUtf8(kSystemPrompt)});
    for (const QJsonValue &value : history) {
        const QJsonObject entry = value.toObject();
        // An answer still arriving (or left over from a failure) is no part
        // of the conversation the service sees.
        if (entry.contains(QLatin1String("isStreaming")))
            continue;
        messages.append({Records::text(entry, QStringLiteral("role")),
                         Records::text(entry, QStringLiteral("content"))});
    }
    // The picture goes with the newest question: for system, user, assistant, user it is index 3.
    // With no user entry this stays -1 and the picture is not sent.
    qsizetype imageAt = -1;
    if (image) {
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            if (messages.at(i).first == QLatin1String("user")) {
                imageAt = i;
                break;
            }
        }
    }

    QByteArray list = "[";
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (i > 0)
            list += ',';
        QByteArray content;
        if (i == imageAt) {
            // For the message with the picture, prompt replaces the text from the history. Without
            // a picture prompt is not used at all, so the question must already be in the history.
            const QString text = prompt.isEmpty() ? QStringLiteral("Опиши это") : prompt;
            const QByteArray url = jsonText(QStringLiteral("data:image/jpeg;base64,") + *image);
            // Here the content is an array of two parts, text and then picture, where other
            // messages have a plain string.
            content = '[' + orderedObject({{"type", "\"text\""}, {"text", jsonText(text)}}) + ','
                + orderedObject(
                          {{"type", "\"image_url\""}, {"image_url", orderedObject({{"url", url}})}})
                + ']';
        } else {
            content = jsonText(messages.at(i).second);
        }
        list += orderedObject({{"role", jsonText(messages.at(i).first)}, {"content", content}});
    }
    list += ']';

    // The closing brace is left off until the return, so that the reasoning flag can still be
    // added as a last member.
    QByteArray body = "{\"model\":" + jsonText(AiModes::modelId(mode)) + ",\"messages\":" + list
        + ",\"stream\":true";
    if (AiModes::wantsReasoning(mode))
        body += ",\"include_reasoning\":true";
    return body + '}';
}

QCoro::AsyncGenerator<CompletionUpdate>
AiCompletionClient::streamCompletion(AiMode mode, QJsonArray history, QString prompt,
                                     std::optional<QString> image)
{
    // Key, address and body are all settled during this call, so later changes to the
    // configuration or the history do not affect the stream.
    const QString key = Config::instance().aiApiKey();
    const QUrl url = endpoint();
    // Checked before anything goes out; the stream then fails at its start.
    std::optional<AiCompletionError> refusal;
    if (key.isEmpty()) {
        refusal = AiCompletionError(AiCompletionError::Kind::NoKey,
                                    QStringLiteral("No key of the AI service is configured"));
    } else if (!isHeaderSafe(key)) {
        refusal = AiCompletionError(AiCompletionError::Kind::NoKey,
                                    QStringLiteral("The AI service key holds characters that "
                                                   "are not printable ASCII"));
    } else if (!Config::checkServerUrl(url).isEmpty()) {
        // The key would travel readable on the way.
        refusal = AiCompletionError(AiCompletionError::Kind::UnsafeAddress,
                                    QStringLiteral("The AI service address must be https (plain "
                                                   "http only on this machine)"));
    }
    if (refusal)
        return refused(*refusal);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // toLatin1() loses nothing here, since isHeaderSafe has limited the key to ASCII.
    request.setRawHeader("Authorization", "Bearer " + key.toLatin1());
    request.setRawHeader("X-Title", kTitle);
    qCDebug(lcAi).noquote() << QStringLiteral("🤖 [AI] -> ") + AiModes::modelId(mode);
    return stream(m_network, request, requestBody(mode, history, prompt, image));
}

QList<CompletionUpdate> CompletionStreamReader::feed(const QByteArray &bytes)
{
    QList<CompletionUpdate> updates;
    // Line by line, so that the lines before malformed bytes still count.
    qsizetype from = 0;
    while (from < bytes.size() && !m_failed) {
        const qsizetype newline = bytes.indexOf('\n', from);
        // Each slice keeps its line break, so "a\nb" is decoded as "a\n" and then "b". Cutting
        // there is possible because the byte 0x0A never occurs inside a longer UTF-8 character.
        const qsizetype end = newline < 0 ? bytes.size() : newline + 1;
        decode(QByteArrayView(bytes).sliced(from, end - from), updates);
        from = end;
    }
    return updates;
}

QList<CompletionUpdate> CompletionStreamReader::finish()
{
    QList<CompletionUpdate> updates;
    // A line break ends the last line, and shows a character left
    // half-written as malformed.
    if (!m_failed)
        decode("\n", updates);
    return updates;
}

// m_pending holds the start of a line whose break has not arrived. New text is joined to it, and
// each line completed that way goes to readLine.
void CompletionStreamReader::decode(QByteArrayView bytes, QList<CompletionUpdate> &updates)
{
    m_pending += m_decoder.decode(bytes);
    if (m_decoder.hasError()) {
        m_failed = true;
        m_pending.clear();
        return;
    }
    qsizetype start = 0;
    while (true) {
        const qsizetype newline = m_pending.indexOf(QLatin1Char('\n'), start);
        if (newline < 0)
            break;
        if (readLine(QStringView(m_pending).sliced(start, newline - start)))
            updates.append(m_current);
        start = newline + 1;
    }
    // Drops the finished lines in one go: from "data: x\nda" just "da" stays for the next call.
    m_pending.remove(0, start);
}

// Returns true when the line carried a piece. Trimming the payload also removes the "\r" of a CRLF
// line end.
bool CompletionStreamReader::readLine(QStringView line)
{
    static const QLatin1String prefix("data: ");
    // Everything after "[DONE]" is ignored; blank and comment lines always.
    if (m_done || !line.startsWith(prefix))
        return false;
    const QStringView payload = line.sliced(prefix.size()).trimmed();
    if (payload == QLatin1String("[DONE]")) {
        m_done = true;
        return false;
    }
    // A line that is not JSON, or has no first choice, is skipped.
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    // Missing keys and an empty array lead to an undefined value here, so the one isObject() test
    // covers every malformed shape.
    const QJsonValue choice = document.object().value(QLatin1String("choices")).toArray().at(0);
    if (!choice.isObject())
        return false;
    const QJsonObject delta = choice.toObject().value(QLatin1String("delta")).toObject();
    const QJsonValue content = delta.value(QLatin1String("content"));
    const QJsonValue reasoning = delta.value(QLatin1String("reasoning"));
    // A null or absent field is no piece, but an empty string counts as one and yields an update
    // with unchanged text.
    const bool hasContent = content.isString();
    const bool hasReasoning = reasoning.isString();
    // Pieces are appended, so "He" and then "llo" give the updates "He" and "Hello".
    if (hasContent)
        m_current.answer += content.toString();
    if (hasReasoning)
        m_current.reasoning += reasoning.toString();
    return hasContent || hasReasoning;
}
