/*
 * Sends the application's HTTP requests and turns every outcome into an ApiResult. The public
 * verbs only prepare a body and call send, which checks the path, builds the address and headers
 * and starts the request; execute then waits for the reply under two time limits and sorts the
 * outcome. Failures are returned in ApiResult::error, so callers check that before using the
 * response. The token set by setToken is shared by all requests and read when each one is built.
 */
#include "core/api_client.h"

#include "core/config.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroNetworkReply>

Q_LOGGING_CATEGORY(lcApi, "nimbo.api")

QString ApiError::kindName() const
{
    switch (kind) {
    case Kind::ConnectionTimeout:
        return QStringLiteral("connectionTimeout");
    case Kind::ReceiveTimeout:
        return QStringLiteral("receiveTimeout");
    case Kind::BadResponse:
        return QStringLiteral("badResponse");
    case Kind::ConnectionError:
        return QStringLiteral("connectionError");
    case Kind::Cancelled:
        return QStringLiteral("cancel");
    case Kind::Unknown:
        // Leaves the switch for the return below. With no default case, the compiler can warn when
        // a new kind is added but not named here.
        break;
    }
    return QStringLiteral("unknown");
}

QString ApiError::toString() const
{
    return kindName() + QStringLiteral(": ") + message;
}

QString ApiError::reason() const
{
    // The server's own message is preferred when it is a text that is not blank; otherwise the
    // kind and message of the error itself are used.
    if (response) {
        const QJsonValue text = response->object().value(QStringLiteral("message"));
        if (text.isString() && !text.toString().trimmed().isEmpty())
            return text.toString();
    }
    return toString();
}

QJsonValue decodeBody(const QByteArray &body, const QString &contentType)
{
    const bool saysJson = contentType.contains(QLatin1String("json"), Qt::CaseInsensitive);
    const QByteArray trimmed = body.trimmed();
    // Catches JSON sent under another content type. Only objects and arrays are recognised this
    // way, so a plain-text answer of 5 stays a text.
    const bool looksJson = trimmed.startsWith('{') || trimmed.startsWith('[');
    if (saysJson || looksJson) {
        QJsonParseError error{};
        // QJsonDocument takes only objects and arrays; wrap so scalars parse too.
        const QJsonDocument doc
            = QJsonDocument::fromJson(QByteArray("[") + body + QByteArray("]"), &error);
        // The size check rejects a body that is valid only because of the added brackets: 5
        // becomes [5] and gives 5, but 1,2 becomes [1,2] with two entries and is returned as text.
        if (error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1)
            return doc.array().first();
        // An empty body declared as JSON becomes null. Without that content type it becomes an
        // empty text.
        if (trimmed.isEmpty())
            return QJsonValue();
    }
    return QString::fromUtf8(body);
}

ApiClient &ApiClient::instance()
{
    // Held by a pointer that is not deleted, so no destructor runs during static teardown, after
    // the application object has gone.
    static ApiClient *client = new ApiClient();
    return *client;
}

ApiClient::ApiClient(QObject *parent) : QObject(parent), m_network(new QNetworkAccessManager(this))
{
    // Redirects are followed, except from https to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QUrl ApiClient::baseUrl() const
{
    return Config::instance().serverUrl();
}

QUrl ApiClient::resolve(const QString &path, const QUrlQuery &query) const
{
    QString base = baseUrl().toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // Paths arrive with their segments already encoded; TolerantMode keeps "%2F".
    QUrl url(base + path, QUrl::TolerantMode);
    if (!query.isEmpty()) {
        // Every value is encoded whole: QUrlQuery would leave "+" bare, and
        // servers read a bare "+" as a blank.
        QStringList parts;
        const auto items = query.queryItems(QUrl::FullyDecoded);
        for (const auto &[key, value] : items) {
            parts << QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=')
                    + QString::fromLatin1(QUrl::toPercentEncoding(value));
        }
        // The parts are already encoded, so they are set as they stand. A value of "+49 1" arrives
        // here as "%2B49%201".
        url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    return url;
}

QString ApiClient::segment(const QString &value)
{
    // A slash inside the value is encoded too, so "a/b" becomes "a%2Fb" and stays one segment.
    // Dots are left as they are, which is why send checks for dot segments itself.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

void ApiClient::setToken(const QString &token)
{
    // Requests already sent keep the header they were built with.
    m_authorization = QByteArray("Bearer ") + token.toUtf8();
}

void ApiClient::clearToken()
{
    m_authorization.clear();
}

void ApiClient::setTimeoutsForTesting(int connectMs, int receiveMs)
{
    m_connectTimeoutMs = connectMs;
    m_receiveTimeoutMs = receiveMs;
}

QCoro::Task<ApiResult> ApiClient::get(const QString &path, const QUrlQuery &query)
{
    return send("GET", path, query, std::nullopt, nullptr);
}

QCoro::Task<ApiResult> ApiClient::getBody(const QString &path, const QUrlQuery &query)
{
    // The last argument asks execute to leave a successful body undecoded, as raw bytes with its
    // content type.
    return send("GET", path, query, std::nullopt, nullptr, true);
}

QCoro::Task<ApiResult> ApiClient::post(const QString &path, const QJsonValue &body,
                                       const QUrlQuery &query)
{
    // Sent when the body is neither an object nor an array.
    QByteArray json = "null";
    if (body.isObject())
        json = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        json = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    return send("POST", path, query, json, nullptr);
}

QCoro::Task<ApiResult> ApiClient::put(const QString &path, const QJsonValue &body)
{
    const QByteArray json = body.isObject()
        ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
        : QByteArray("null");
    return send("PUT", path, {}, json, nullptr);
}

QCoro::Task<ApiResult> ApiClient::del(const QString &path)
{
    return send("DELETE", path, {}, std::nullopt, nullptr);
}

QCoro::Task<ApiResult> ApiClient::postEncoded(const QString &path, const QByteArray &json)
{
    // The bytes go out exactly as given, without being parsed or checked.
    return send("POST", path, {}, json, nullptr);
}

QCoro::Task<ApiResult> ApiClient::postMultipart(const QString &path, QHttpMultiPart *body)
{
    // send takes ownership of the body: it deletes it when the path is refused and otherwise ties
    // it to the reply.
    return send("POST", path, {}, std::nullopt, body);
}

namespace {

// A segment that URL normalisation would drop or resolve upwards, written
// plainly or percent-encoded.
std::optional<QString> dotSegmentIn(const QString &path)
{
    for (const QString &part : path.split(QLatin1Char('/'))) {
        // Decoded before comparing, so "%2e%2e" is caught as well as "..". Only a whole segment
        // counts: "a..b" passes.
        const QString decoded = QUrl::fromPercentEncoding(part.toLatin1());
        if (decoded == QLatin1String(".") || decoded == QLatin1String(".."))
            return part;
    }
    return std::nullopt;
}

} // namespace

// The parameters are taken by value because the coroutine outlives the call that started it.
QCoro::Task<ApiResult> ApiClient::send(QByteArray verb, QString path, QUrlQuery query,
                                       std::optional<QByteArray> body, QHttpMultiPart *multipart,
                                       bool keepBody)
{
    if (const auto dots = dotSegmentIn(path)) {
        // No reply will exist to own the body, so it is freed here.
        delete multipart;
        ApiResult refused;
        refused.error
            = ApiError{ApiError::Kind::Unknown,
                       QStringLiteral("\"%1\" cannot be a path segment").arg(*dots), std::nullopt};
        qCDebug(lcApi).noquote() << QStringLiteral("❌ [REMOTE FAIL] ") + refused.error->toString();
        co_return refused;
    }
    const QUrl url = resolve(path, query);
    QNetworkRequest request(url);
    // For a multipart body the header is left to QNetworkAccessManager, which has to name the
    // boundary between the parts.
    if (!multipart)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("Accept", "application/json");
    if (!m_authorization.isEmpty())
        request.setRawHeader("Authorization", m_authorization);

    qCDebug(lcApi).noquote() << QStringLiteral("📱 [REMOTE REQ] -> ") + QString::fromLatin1(verb)
            + QLatin1Char(' ') + url.toString(QUrl::FullyEncoded);

    QNetworkReply *reply = nullptr;
    if (multipart) {
        reply = m_network->post(request, multipart);
        // The parts are read while the upload runs, so they have to live as long as the reply and
        // are deleted with it.
        multipart->setParent(reply);
    } else if (body) {
        reply = m_network->sendCustomRequest(request, verb, *body);
    } else {
        reply = m_network->sendCustomRequest(request, verb);
    }
    co_return co_await execute(reply, keepBody);
}

QCoro::Task<ApiResult> ApiClient::execute(QNetworkReply *reply, bool keepBody)
{
    // Set before abort() is called. Without it a time-out would look like an ordinary
    // cancellation, since both end in OperationCanceledError.
    std::optional<ApiError::Kind> timedOut;

    // Connect time-out: until the request has gone out. Receive time-out: a
    // stretch of that length without a single received byte.
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QTimer receiveTimer;
    receiveTimer.setSingleShot(true);
    connectTimer.setTimerType(Qt::PreciseTimer);
    receiveTimer.setTimerType(Qt::PreciseTimer);
    // This and the handlers below hold references to locals of this coroutine, so they must be
    // disconnected before it ends.
    QObject::connect(&connectTimer, &QTimer::timeout, reply, [&] {
        timedOut = ApiError::Kind::ConnectionTimeout;
        reply->abort();
    });
    QObject::connect(&receiveTimer, &QTimer::timeout, reply, [&] {
        timedOut = ApiError::Kind::ReceiveTimeout;
        reply->abort();
    });
    auto sent = [&] {
        connectTimer.stop();
        receiveTimer.start(m_receiveTimeoutMs);
    };
    QObject::connect(reply, &QNetworkReply::requestSent, reply, sent);
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [&](qint64 done, qint64) {
        // The first uploaded byte shows that the connection stands, so the connect limit no longer
        // applies. The receive limit is not started here, as the server may not answer until the
        // upload is complete.
        if (done > 0)
            connectTimer.stop();
    });
    auto received = [&] {
        connectTimer.stop();
        // Starting a running timer begins its time again. With a limit of 10,000 ms, data arriving
        // every 8 s keeps a long download alive, while a gap of 10 s ends it.
        receiveTimer.start(m_receiveTimeoutMs);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, received);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, received);
    connectTimer.start(m_connectTimeoutMs);

    // An abort from either timer also finishes the reply, so the wait ends in that case too.
    co_await qCoro(reply).waitForFinished();
    connectTimer.stop();
    receiveTimer.stop();

    ApiResult result;
    // Without an HTTP answer the attribute is missing and the status reads as 0, which the
    // branches below take to mean that no response came.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted reply may already be closed, and reading a closed device only gives a warning.
    const QByteArray raw = reply->isOpen() ? reply->readAll() : QByteArray();
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QNetworkReply::NetworkError netError = reply->error();
    const QString netMessage = reply->errorString();
    // The reply lives on until the event loop deletes it. Cutting the handlers now keeps a late
    // signal from reaching locals that no longer exist.
    reply->disconnect(reply);
    reply->deleteLater();

    if (status != 0) {
        result.response.status = status;
        // Raw bytes are kept only for a success. An error body is decoded even for getBody, so
        // that reason() can find the server's message in it.
        if (keepBody && status >= 200 && status <= 299 && !timedOut) {
            result.response.body = raw;
            result.response.contentType = contentType;
        } else {
            result.response.data = decodeBody(raw, contentType);
        }
    }

    // Tested before the status, because a reply can stall after its headers: a 200 whose body
    // stopped coming is still a time-out.
    if (timedOut) {
        ApiError error;
        error.kind = *timedOut;
        error.message = *timedOut == ApiError::Kind::ConnectionTimeout
            ? QStringLiteral("The connection took longer than %1 ms to be made")
                  .arg(m_connectTimeoutMs)
            : QStringLiteral("No data was received for %1 ms").arg(m_receiveTimeoutMs);
        result.error = error;
    } else if (status >= 200 && status <= 299) {
        // Accepted.
    } else if (status != 0) {
        ApiError error;
        error.kind = ApiError::Kind::BadResponse;
        error.message = QStringLiteral("The request failed with status code %1").arg(status);
        // The decoded response goes into the error as well, which is where reason() looks for the
        // message.
        error.response = result.response;
        result.error = error;
    } else {
        ApiError error;
        // No HTTP status arrived, so the network error alone decides the kind. Errors not listed
        // here become Unknown and keep Qt's own text as the message.
        switch (netError) {
        case QNetworkReply::OperationCanceledError:
            error.kind = ApiError::Kind::Cancelled;
            break;
        case QNetworkReply::TimeoutError:
            error.kind = ApiError::Kind::ConnectionTimeout;
            break;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyNotFoundError:
            error.kind = ApiError::Kind::ConnectionError;
            break;
        default:
            error.kind = ApiError::Kind::Unknown;
            break;
        }
        error.message = netMessage;
        result.error = error;
    }

    if (result.error) {
        qCDebug(lcApi).noquote() << QStringLiteral("❌ [REMOTE FAIL] ") + result.error->toString();
    } else {
        qCDebug(lcApi).noquote() << QStringLiteral("📱 [REMOTE OK] <- ") + QString::number(status);
    }
    co_return result;
}
