#pragma once

#include "core/socketio/backoff.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>

namespace SocketIo {

class Transport;
struct Handshake;
struct Packet;

struct Options
{
    // Tried in this order for every connection attempt: the next one is taken
    // when the previous one cannot be opened. A session stays on the transport
    // it started with (no upgrade from polling to WebSocket).
    QStringList transports{QStringLiteral("websocket"), QStringLiteral("polling")};
    // Extra query parameters of every request (the server reads them from the
    // handshake), beside the URL's own query.
    QUrlQuery query;
    // The CONNECT packet's payload.
    QJsonObject auth;
    // When set, asked for the CONNECT payload before every connection (the
    // first and each reconnection) instead of `auth`, so a session token is
    // read fresh each time. The function is copied for each call and may wait.
    std::function<QCoro::Task<QJsonObject>()> authProvider;
    // Starts connecting right after construction (on the next event-loop turn).
    bool autoConnect = true;
    bool reconnection = true;
    int reconnectionAttempts = 999;
    int reconnectionDelay = 5000;
    int reconnectionDelayMax = 10000;
    double randomizationFactor = 0.5;
    // Longest time one attempt may take, from opening the transport to the
    // server's CONNECT answer.
    int timeout = 20000;
    // Every Client owns its Engine.IO session. socket.io-client shares a
    // session only between different namespaces of one server (and opens a new
    // one for a namespace that is already in use), and this client speaks the
    // default namespace only, so each Client is a new connection either way.
    bool forceNew = true;
    QString path = QStringLiteral("/socket.io/");
};

// A Socket.IO (protocol 5) client over Engine.IO (protocol 4), for the default
// namespace, with events of one JSON argument. Lives on the thread that made
// it; nothing blocks. From inside its own signals or handlers, delete it with
// deleteLater().
//
// Reconnection follows socket.io-client: after a lost connection or a failed
// attempt the next attempt waits for the back-off delay, until the number of
// attempts runs out. One difference: a CONNECT_ERROR (the server's middleware
// refused the handshake) is retried with back-off as well, where
// socket.io-client gives up. A refusal is usually passing (a server restarting
// with its database, a session token that is being renewed), and a messenger
// that silently stays offline until the next start is worse than a retry
// every few seconds.
class Client : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QJsonValue &)>;
    using HandlerId = quint64;
    using BufferedEvent = QPair<QString, QJsonValue>;

    explicit Client(const QUrl &url, Options options = {}, QObject *parent = nullptr);
    ~Client() override;

    // Starts connecting (and reconnecting) unless that is already under way.
    void open();
    // Leaves the server and stops reconnecting until open() is called again.
    void close();

    // Sends one event with one argument (no argument when it is undefined).
    // While not connected the event waits in the send buffer and goes out once,
    // in order, right after the next CONNECT.
    void emitEvent(const QString &event,
                   const QJsonValue &argument = QJsonValue(QJsonValue::Undefined));
    // Handlers get the event's first argument (undefined when there is none).
    // Ids are unique in the process, so an id never names another client's handler.
    HandlerId on(const QString &event, Handler handler);
    void off(const QString &event, HandlerId id);
    void offAll(const QString &event);
    int handlerCount(const QString &event) const;

    bool isConnected() const { return m_state == State::Connected; }
    // Connecting, connected, or waiting for the next attempt.
    bool isActive() const;
    // The Socket.IO session id while connected.
    QString id() const { return m_sid; }
    // "websocket" or "polling" while a transport is up, else empty.
    QString transportName() const;
    QUrl url() const { return m_url; }
    const Options &options() const { return m_options; }

    // The events waiting for a connection, taken out of this client (for a
    // replacement connection that should send them instead).
    QList<BufferedEvent> takeSendBuffer();
    int sendBufferSize() const { return static_cast<int>(m_sendBuffer.size()); }

    // The Engine.IO URL of a transport: ws(s) for "websocket", http(s) for
    // "polling", with the protocol version and the query parameters.
    QUrl engineUrl(const QString &transport) const;

signals:
    void connected();
    void disconnected(const QString &reason);
    void connectError(const QString &message);
    void reconnectAttempt(int attempt);
    // Every reconnection attempt failed; the client stays closed.
    void reconnectFailed();
    // The server's ping arrived (and was answered).
    void heartbeat();

private:
    enum class State { Closed, Connecting, Connected };

    void startAttempt();
    void startTransport();
    void onTransportPacket(const QString &text);
    void onTransportClosed(const QString &reason);
    void onHandshake(const QString &data);
    QCoro::Task<> sendConnect(quint64 generation);
    void onSocketPacket(const QString &text);
    void onConnected(const QString &sid);
    void dispatch(const QString &event, const QJsonValue &argument);
    void sendEngine(const QStringList &packets);
    void sendPacket(const Packet &packet);
    bool fitsPayload(const QString &enginePacket) const;

    // The current attempt failed: say so and maybe try again later.
    void attemptFailed(const QString &reason);
    // An open connection was lost.
    void connectionLost(const QString &reason);
    void scheduleReconnect();
    // Ends the Engine.IO session; gracefully says goodbye where it can.
    void dropTransport(bool graceful);
    void armHeartbeat();
    static void logDropped(const QString &what, qsizetype bytes, const QString &why);

    QUrl m_url;
    Options m_options;
    State m_state = State::Closed;
    bool m_wanted = false;
    // The automatic start is queued for the next event-loop turn.
    bool m_openPending = false;
    bool m_engineOpen = false;
    int m_transportIndex = 0;
    // Bumped whenever a session ends, so late answers of an old one are ignored.
    quint64 m_generation = 0;
    Transport *m_transport = nullptr;
    QString m_sid;
    int m_pingInterval = 0;
    int m_pingTimeout = 0;
    qint64 m_maxPayload = 0;

    Backoff m_backoff;
    QTimer m_heartbeatTimer;
    QTimer m_connectTimer;
    QTimer m_reconnectTimer;

    QList<BufferedEvent> m_sendBuffer;
    QHash<QString, QList<QPair<HandlerId, Handler>>> m_handlers;
};

} // namespace SocketIo
