#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QUrl>
#include <QCoro/QCoroAsyncGenerator>
#include <exception>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// The assistant's two modes: a quick model, and one that reasons first.
enum class AiMode { fast, smart };

namespace AiModes {
// "Nimbo Fast ⚡" / "Nimbo Smart 🧠".
QString label(AiMode mode);
// The model id the service knows the mode by.
QString modelId(AiMode mode);
// Whether the service is asked for its reasoning.
bool wantsReasoning(AiMode mode);
// Whether a picture may go with a question.
bool allowsImages(AiMode mode);
} // namespace AiModes

// What has arrived of one answer so far: both texts from the start.
struct CompletionUpdate
{
    QString answer;
    QString reasoning;
};

// Why a completion ended early. The message names the failure, never the
// key, the prompt or the answer.
class AiCompletionError : public std::exception
{
public:
    enum class Kind { NoKey, UnsafeAddress, Connection, Status, Transport, Encoding };

    AiCompletionError(Kind kind, QString message, int status = 0)
        : m_kind(kind), m_message(std::move(message)), m_status(status), m_utf8(m_message.toUtf8())
    { }
    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    // The HTTP status for Kind::Status, else 0.
    int status() const { return m_status; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_message;
    int m_status;
    QByteArray m_utf8;
};

// Sends one conversation to the outside chat-completion service
// (Config::aiBaseUrl() + "/api/v1/chat/completions", key from
// Config::aiApiKey()) and reads the answer while it is generated, as
// Server-Sent Events. It has its own network access manager: none of the
// messaging server's base address, session token, log hooks or time-outs.
// A stream keeps the manager alive, so it may outlive the client that began it.
class AiCompletionClient
{
public:
    AiCompletionClient();

    // One update per data line that carried a piece; finishes when the
    // service closes the answer after its "[DONE]", or throws
    // AiCompletionError (an answer closed without "[DONE]" broke off). The history is
    // the whole conversation, oldest first, the question being answered
    // included; entries still marked "isStreaming" are left out.
    QCoro::AsyncGenerator<CompletionUpdate>
    streamCompletion(AiMode mode, QJsonArray history, QString prompt, std::optional<QString> image);

    // The request body, exactly as it is sent (keys in their order).
    static QByteArray requestBody(AiMode mode, const QJsonArray &history, const QString &prompt,
                                  const std::optional<QString> &image);
    static QUrl endpoint();

    static constexpr const char *kPath = "/api/v1/chat/completions";
    static constexpr const char *kSystemPrompt = "Ты Nimbo AI.";
    static constexpr const char *kTitle = "Nimbo AI";

private:
    std::shared_ptr<QNetworkAccessManager> m_network;
};

// Reads a Server-Sent Events body piece by piece: bytes in, updates out. A
// line or a character split between two pieces is joined first. Bytes that
// are not UTF-8 stop the reading: the updates of the lines before them are
// still handed out, then failed() holds.
class CompletionStreamReader
{
public:
    // The updates the bytes complete: one per data line with a piece.
    QList<CompletionUpdate> feed(const QByteArray &bytes);
    // The body has ended: its last line counts even without a line break,
    // and a character left half-written is malformed.
    QList<CompletionUpdate> finish();

    bool failed() const { return m_failed; }
    // "[DONE]" has arrived: what follows changes nothing.
    bool done() const { return m_done; }
    const CompletionUpdate &current() const { return m_current; }

private:
    void decode(QByteArrayView bytes, QList<CompletionUpdate> &updates);
    bool readLine(QStringView line);

    // Stateful (the default): a character split between pieces is joined.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_pending;
    CompletionUpdate m_current;
    bool m_done = false;
    bool m_failed = false;
};
