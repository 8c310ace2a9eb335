#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QWebSocket;

namespace SocketIo {

// One way of carrying Engine.IO packets. A transport reports every packet it
// receives and, once, that it is gone; what the packets mean is the client's
// business.
class Transport : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString name() const = 0;
    virtual void open() = 0;
    // Encoded Engine.IO packets, sent in order.
    virtual void send(const QStringList &packets) = 0;
    // The session id and body limit of the handshake.
    virtual void setSid(const QString &sid) { Q_UNUSED(sid); }
    virtual void setMaxPayload(qint64 bytes) { Q_UNUSED(bytes); }
    // Drops the link at once; no signal follows. The owner deletes the object.
    virtual void abort() = 0;
    // Sends what is queued, says goodbye where the transport allows it, and
    // deletes itself once done (or after a short grace period). No signal follows.
    virtual void shutdown() = 0;

signals:
    void packetReceived(const QString &packet);
    void closed(const QString &reason);
};

// One WebSocket text frame per packet.
class WebSocketTransport final : public Transport
{
    Q_OBJECT
public:
    explicit WebSocketTransport(const QUrl &url, QObject *parent = nullptr);
    ~WebSocketTransport() override;

    QString name() const override { return QStringLiteral("websocket"); }
    void open() override;
    void send(const QStringList &packets) override;
    void abort() override;
    void shutdown() override;

private:
    void fail(const QString &reason);

    QUrl m_url;
    QWebSocket *m_socket;
    bool m_wasConnected = false;
    bool m_done = false;
};

// HTTP long-polling: one GET held open by the server at a time, and one POST
// at a time for what the client sends. Bodies join packets with U+001E.
class PollingTransport final : public Transport
{
    Q_OBJECT
public:
    explicit PollingTransport(const QUrl &url, QObject *parent = nullptr);
    ~PollingTransport() override;

    QString name() const override { return QStringLiteral("polling"); }
    void open() override;
    void send(const QStringList &packets) override;
    void setSid(const QString &sid) override { m_sid = sid; }
    void setMaxPayload(qint64 bytes) override { m_maxPayload = bytes; }
    void abort() override;
    void shutdown() override;

private:
    QUrl requestUrl();
    void poll();
    void onPollFinished();
    void flush();
    void onPostFinished();
    void fail(const QString &reason);
    static void discard(QPointer<QNetworkReply> &reply);

    QUrl m_url;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_poll;
    QPointer<QNetworkReply> m_post;
    QStringList m_outbox;
    QString m_sid;
    qint64 m_maxPayload = 0;
    quint64 m_requests = 0;
    bool m_done = false;
    bool m_closing = false;
};

} // namespace SocketIo
