#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace SocketIo {
class Client;
}

// The one live connection to the messaging server. Incoming events become
// entries on broadcast streams (signals, delivered in arrival order);
// screens subscribe by connecting to them and unsubscribe by disconnecting.
// New messages and incoming calls also raise desktop notifications.
class SocketService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectedChanged)
public:
    static SocketService &instance();

    // Opens the connection unless it is open; always records the user id. A
    // connection object that exists but is not connected is replaced by a fresh
    // one; its unsent events move to the new one.
    void connect(const QString &userId);
    // Closes the connection and forgets it, unsent events included (logout:
    // the next account must not inherit this one's socket).
    void disconnect();
    // Sends one event with one argument, without acknowledgement. Held by the
    // client while the connection is down; dropped when there is no connection
    // object at all. ("emit" itself is a Qt keyword.)
    void emitEvent(const QString &event, const QJsonValue &data);
    // Local only: hands an outgoing-call request to the call manager.
    void startOutgoingCall(const QJsonObject &request);

    bool isConnected() const { return m_isConnected; }
    std::optional<QString> connectedUserId() const { return m_connectedUserId; }
    SocketIo::Client *socket() const { return m_socket; }

    // The handlers of the incoming events (public so that tests can feed them).
    void handleNewMessage(const QJsonValue &payload);
    void handleIncomingCall(const QJsonValue &payload);
    void handleCallEvent(const QString &event, const QJsonValue &payload);
    void handleUserStatus(const QJsonValue &payload);
    void handleMessageDeleted(const QJsonValue &payload);

    // The notification text of a new message.
    static QString notificationText(const QJsonObject &payload);

    // Clock used by the suppression of repeated invitations; tests replace it.
    void setClockForTesting(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // Connection options for tests that reconnect often or force a transport;
    // they apply to connections made afterwards. Empty transports: the usual.
    void setReconnectionForTesting(int delayMs, int maxDelayMs)
    {
        m_reconnectionDelayMs = delayMs;
        m_reconnectionDelayMaxMs = maxDelayMs;
    }
    void setTransportsForTesting(const QStringList &transports) { m_transports = transports; }

    // The events whose handlers the service registers on every connection.
    static const QStringList &handledEvents();

signals:
    void messageStream(const QJsonObject &message);
    void callStream(const QJsonObject &event);
    void outgoingCallStream(const QJsonObject &request);
    void presenceStream(const QJsonObject &status);
    // A message of a chat the user is in was deleted for everyone:
    // {"chatId", "id"}.
    void messageDeletedStream(const QJsonObject &deletion);
    void connectedChanged();

private:
    explicit SocketService(QObject *parent = nullptr);

    // Makes a connection object for userId and registers the service on it.
    void createSocket(const QString &userId);
    QDateTime now() const;

    SocketIo::Client *m_socket = nullptr;
    bool m_isConnected = false;
    std::optional<QString> m_connectedUserId;
    std::optional<QString> m_lastCallKey;
    QDateTime m_lastCallTime;
    std::function<QDateTime()> m_clock;
    int m_reconnectionDelayMs = 5000;
    int m_reconnectionDelayMaxMs = 10000;
    QStringList m_transports{QStringLiteral("websocket"), QStringLiteral("polling")};
};
