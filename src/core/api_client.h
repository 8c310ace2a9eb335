#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>
#include <QCoro/QCoroTask>
#include <optional>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A finished HTTP exchange: the status and the body, decoded from JSON when the
// server said it is JSON, else the body text as a string value.
struct ApiResponse
{
    int status = 0;
    QJsonValue data;
    // Only from getBody(): the accepted body as received (data then stays
    // undefined), and its content type.
    QByteArray body;
    QString contentType;

    QJsonObject object() const { return data.toObject(); }
    QJsonArray array() const { return data.toArray(); }
};

struct ApiError
{
    enum class Kind {
        ConnectionTimeout,
        ReceiveTimeout,
        BadResponse,
        ConnectionError,
        Cancelled,
        Unknown
    };

    Kind kind = Kind::Unknown;
    QString message;
    // Present for bad responses (a status outside 200..299).
    std::optional<ApiResponse> response;

    QString kindName() const;
    // "kind: message", the form used in logs and notices.
    QString toString() const;
    // What to tell the user: the server's own "message" when the answer
    // carries a non-empty one (it says why, in Russian), else toString().
    QString reason() const;
};

// Either a response with a status in 200..299 or an error.
struct ApiResult
{
    std::optional<ApiError> error;
    ApiResponse response;

    bool ok() const { return !error.has_value(); }
};

// The one HTTP client for the messaging server: base URL, time-outs, JSON,
// bearer token and one log line per request, response and failure.
class ApiClient : public QObject
{
    Q_OBJECT
public:
    static ApiClient &instance();

    QCoro::Task<ApiResult> get(const QString &path, const QUrlQuery &query = {});
    // The same, leaving an accepted body undecoded (for answers that are read
    // as they stand); error bodies are decoded as always.
    QCoro::Task<ApiResult> getBody(const QString &path, const QUrlQuery &query = {});
    QCoro::Task<ApiResult> post(const QString &path, const QJsonValue &body = {},
                                const QUrlQuery &query = {});
    QCoro::Task<ApiResult> put(const QString &path, const QJsonValue &body = {});
    QCoro::Task<ApiResult> del(const QString &path);
    // Sends JSON text that the caller has already encoded.
    QCoro::Task<ApiResult> postEncoded(const QString &path, const QByteArray &json);
    // Multipart POST; the client takes ownership of the body.
    QCoro::Task<ApiResult> postMultipart(const QString &path, QHttpMultiPart *body);

    void setToken(const QString &token);
    // Logout: later requests carry no session.
    void clearToken();

    QUrl baseUrl() const;
    // Base URL, path and encoded query.
    QUrl resolve(const QString &path, const QUrlQuery &query = {}) const;

    // One path segment filled from data: everything but unreserved characters
    // is percent-encoded, so "/" and "?" stay inside the segment. "." and ".."
    // cannot be sent as a segment at all (URL normalisation would remove them,
    // reaching another endpoint): a request whose path holds one fails at once
    // without going out.
    static QString segment(const QString &value);

    QNetworkAccessManager *network() const { return m_network; }

    void setTimeoutsForTesting(int connectMs, int receiveMs);

    static constexpr int kDefaultTimeoutMs = 30000;

private:
    explicit ApiClient(QObject *parent = nullptr);

    QCoro::Task<ApiResult> send(QByteArray verb, QString path, QUrlQuery query,
                                std::optional<QByteArray> body, QHttpMultiPart *multipart,
                                bool keepBody = false);
    QCoro::Task<ApiResult> execute(QNetworkReply *reply, bool keepBody);

    QNetworkAccessManager *m_network = nullptr;
    QByteArray m_authorization;
    int m_connectTimeoutMs = kDefaultTimeoutMs;
    int m_receiveTimeoutMs = kDefaultTimeoutMs;
};

// Decodes a reply body: JSON when the content type says so (or the body looks
// like JSON), the text otherwise.
QJsonValue decodeBody(const QByteArray &body, const QString &contentType);
