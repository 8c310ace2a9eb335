/*
 * Carries Engine.IO packets as text, either over one WebSocket or by HTTP long polling with at
 * most one GET and one POST in flight. Both transports pass incoming packets on through
 * packetReceived and report their end through closed, at most once, guarded by m_done. abort ends
 * a transport without a signal. shutdown also stays silent, but detaches the object from its
 * parent so that it can say goodbye and delete itself. Polling can send, or poll a second time,
 * only once m_sid is set.
 */
#include "core/socketio/transport.h"

#include "core/socketio/logging.h"
#include "core/socketio/packet.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

namespace SocketIo {

namespace {
// How long a retired transport may take to say goodbye before it is dropped.
constexpr int kGoodbyeGraceMs = 2000;
} // namespace

// ---------------------------------------------------------------- WebSocket

WebSocketTransport::WebSocketTransport(const QUrl &url, QObject *parent)
    : Transport(parent), m_url(url),
      m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    // QWebSocket takes the process-wide TLS configuration (with any CA bundle
    // the configuration added) when it is made; verification stays on.
    QObject::connect(m_socket, &QWebSocket::connected, this, [this] { m_wasConnected = true; });
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this,
                     &WebSocketTransport::packetReceived);
    // A binary frame is only logged by size; the session goes on.
    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this,
                     [](const QByteArray &frame) {
                         qCWarning(lcSocketIo).noquote()
                             << QStringLiteral("⚠️ [SOCKET.IO] Binary frame dropped (%1 bytes)")
                                    .arg(frame.size());
                     });
    // One failure can raise both error and disconnected. fail lets just the first through, so the
    // more telling reason is kept when error comes first.
    QObject::connect(m_socket, &QWebSocket::disconnected, this, [this] {
        fail(m_wasConnected ? QStringLiteral("transport close")
                            : QStringLiteral("websocket error"));
    });
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError error) {
                         // Once open, the reasons socket.io-client gives; before,
                         // what went wrong, for the connect error.
                         if (!m_wasConnected)
                             fail(QStringLiteral("websocket error: ") + m_socket->errorString());
                         else if (error == QAbstractSocket::RemoteHostClosedError)
                             fail(QStringLiteral("transport close"));
                         else
                             fail(QStringLiteral("transport error"));
                     });
    // The errors are never ignored, so the connection does not go ahead. Reporting here puts the
    // TLS details into the reason before a general socket error can.
    QObject::connect(
        m_socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            QStringList texts;
            for (const QSslError &error : errors)
                texts.append(error.errorString());
            fail(QStringLiteral("websocket error: TLS: ") + texts.join(QLatin1String("; ")));
        });
}

WebSocketTransport::~WebSocketTransport()
{
    // The socket is a child and is destroyed after this class's own members, so its last signals
    // must not reach the lambdas above.
    m_socket->disconnect(this);
}

void WebSocketTransport::open()
{
    m_socket->open(QNetworkRequest(m_url));
}

void WebSocketTransport::send(const QStringList &packets)
{
    if (m_done)
        return;
    for (const QString &packet : packets)
        m_socket->sendTextMessage(packet);
}

void WebSocketTransport::fail(const QString &reason)
{
    if (m_done)
        return;
    // Set before the signal, so a slot that calls back in finds the transport finished. Nothing
    // may follow the emit, as a slot may delete this object.
    m_done = true;
    emit closed(reason);
}

void WebSocketTransport::abort()
{
    m_done = true;
    // Disconnected first, because abort can emit disconnected at once and that would end in a
    // closed signal.
    m_socket->disconnect(this);
    m_socket->abort();
}

void WebSocketTransport::shutdown()
{
    m_done = true;
    m_socket->disconnect(this);
    // From here the object owns itself: deleting the former parent no longer cuts the goodbye
    // short, and each path below must lead to deleteLater.
    setParent(nullptr);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_socket->abort();
        deleteLater();
        return;
    }
    // The close handshake lets the server see a clean goodbye at once.
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
    // Covers a server that never answers the close. If the socket disconnects first, the timer
    // goes away with this object.
    QTimer::singleShot(kGoodbyeGraceMs, this, &QObject::deleteLater);
    m_socket->close();
}

// ---------------------------------------------------------------- Polling

PollingTransport::PollingTransport(const QUrl &url, QObject *parent)
    : Transport(parent), m_url(url), m_network(new QNetworkAccessManager(this))
{
    // Follows redirects, but not from https to http.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

PollingTransport::~PollingTransport()
{
    discard(m_poll);
    discard(m_post);
}

void PollingTransport::discard(QPointer<QNetworkReply> &reply)
{
    if (!reply)
        return;
    QNetworkReply *gone = reply;
    // Takes m_poll or m_post by reference and clears it, then cuts the signals before aborting.
    // abort emits finished at once, which would otherwise run the finish handler in the middle of
    // the cleanup.
    reply = nullptr;
    gone->disconnect();
    gone->abort();
    gone->deleteLater();
}

QUrl PollingTransport::requestUrl()
{
    // The sid of the Engine.IO session, and a counter so no cache answers.
    QUrl url = m_url;
    QString query = url.query(QUrl::FullyEncoded);
    // Percent-encoded so that a character such as & in the id can't split the query.
    if (!m_sid.isEmpty())
        query += QStringLiteral("&sid=") + QString::fromLatin1(QUrl::toPercentEncoding(m_sid));
    // GETs and POSTs share the counter, written in base 36, so 35 is z and 36 is 10.
    query += QStringLiteral("&t=") + QString::number(++m_requests, 36);
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

void PollingTransport::open()
{
    poll();
}

void PollingTransport::poll()
{
    // A second GET while one is held would be an overlapping poll, which an Engine.IO server
    // treats as an error.
    if (m_done || m_poll)
        return;
    QNetworkRequest request(requestUrl());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    m_poll = m_network->get(request);
    QObject::connect(m_poll, &QNetworkReply::finished, this, &PollingTransport::onPollFinished);
}

void PollingTransport::onPollFinished()
{
    QNetworkReply *reply = m_poll;
    // Cleared before the packets are handled, or the poll() at the end would see a request still
    // running and do nothing.
    m_poll = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        // The status is 0 when no HTTP answer came; the network error's text is used then.
        fail(QStringLiteral("xhr poll error: ")
             + (status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString()));
        return;
    }
    const QStringList packets = QString::fromUtf8(reply->readAll()).split(kRecordSeparator);
    QPointer self(this);
    for (const QString &packet : packets) {
        emit packetReceived(packet);
        // A packet may have closed the session, or deleted the transport.
        if (!self || m_done)
            return;
    }
    // The first answer must bring the open packet, and its receiver must set m_sid while the
    // signal is being handled. Without an id the next GET would ask for a new session.
    if (m_sid.isEmpty()) {
        fail(QStringLiteral("xhr poll error: no handshake"));
        return;
    }
    poll();
}

void PollingTransport::send(const QStringList &packets)
{
    // Once shutdown has set m_closing, packets are still queued although m_done is set.
    if (m_done && !m_closing)
        return;
    m_outbox.append(packets);
    flush();
}

void PollingTransport::flush()
{
    // One POST at a time keeps the packets in order; onPostFinished calls back here for the rest.
    // While closing, having nothing left to send means the goodbye is over, so the object deletes
    // itself.
    if (m_post || m_outbox.isEmpty() || m_sid.isEmpty()) {
        if (m_closing && !m_post)
            deleteLater();
        return;
    }
    // As many packets as fit the server's body limit; the first one always
    // goes (an oversized packet was refused before it was queued).
    QByteArray body;
    qsizetype taken = 0;
    for (const QString &packet : std::as_const(m_outbox)) {
        const QByteArray bytes = packet.toUtf8();
        // Counts UTF-8 bytes plus one for the separator. With a limit of 10 and packets of 4, 5
        // and 3 bytes, the second makes 4+1+5=10 and fits; the third would make 14 and waits for
        // the next POST. A limit of 0 means none.
        const qsizetype grown = body.size() + (taken > 0 ? 1 : 0) + bytes.size();
        if (taken > 0 && m_maxPayload > 0 && grown > m_maxPayload)
            break;
        if (taken > 0)
            body.append(char(0x1e));
        body.append(bytes);
        ++taken;
    }
    // Taken out before the answer is known, so a failed POST is not repeated.
    m_outbox.remove(0, taken);

    QNetworkRequest request(requestUrl());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain;charset=UTF-8"));
    m_post = m_network->post(request, body);
    QObject::connect(m_post, &QNetworkReply::finished, this, &PollingTransport::onPostFinished);
}

void PollingTransport::onPostFinished()
{
    QNetworkReply *reply = m_post;
    m_post = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!m_closing && (reply->error() != QNetworkReply::NoError || status != 200)) {
        fail(QStringLiteral("xhr post error: ")
             + (status ? QStringLiteral("HTTP %1").arg(status) : reply->errorString()));
        return;
    }
    // While closing, a failure emits nothing. Emptying the outbox makes the flush below delete the
    // object instead of posting again.
    if (m_closing && (reply->error() != QNetworkReply::NoError || status != 200))
        m_outbox.clear();
    flush();
}

void PollingTransport::fail(const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    // Both requests end before closed is emitted, so neither can call back into a transport its
    // receiver already considers gone.
    discard(m_poll);
    discard(m_post);
    emit closed(reason);
}

void PollingTransport::abort()
{
    m_done = true;
    discard(m_poll);
    discard(m_post);
}

void PollingTransport::shutdown()
{
    // Read before m_done is set, or it would always be false.
    const bool hadSession = !m_done && !m_sid.isEmpty();
    m_done = true;
    setParent(nullptr);
    // The held GET is left alone (closing it early counts as an error on the
    // server); the close packet ends the session and with it that GET.
    if (m_poll)
        m_poll->disconnect(this);
    // Without a session the server has nothing to be told. Deletion also ends a GET that is still
    // running.
    if (!hadSession) {
        deleteLater();
        return;
    }
    m_closing = true;
    QTimer::singleShot(kGoodbyeGraceMs, this, &QObject::deleteLater);
    // Queued behind packets still waiting, so those go out first. If a POST is running, flush
    // returns and onPostFinished carries on, within the grace time set above.
    m_outbox.append(EnginePacket{EnginePacket::Type::Close, {}}.encode());
    flush();
}

} // namespace SocketIo
