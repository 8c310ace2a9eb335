/*
 * Keeps one Socket.IO client for the current user and turns the server's events into Qt signals.
 * connect() builds the client through createSocket(), which wires its state signals and registers
 * a handler for each name in handledEvents(); a payload that is a JSON object then goes out on a
 * stream signal, and the rest are logged and dropped. New messages and incoming calls also go to
 * NotificationService. m_socket and m_isConnected are shared by all of this, so a client that is
 * being replaced or closed is cut off from the service before it is shut down.
 */
#include "core/socket_service.h"

#include "core/config.h"
#include "core/encryption_service.h"
#include "core/notification_service.h"
#include "core/records.h"
#include "core/socketio/client.h"
#include "core/socketio/packet.h"
#include "core/token_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSocket, "nimbo.socket")

namespace {

const QString kNewMessage = QStringLiteral("newMessage");
const QString kIncomingCall = QStringLiteral("incoming_call");
const QString kCallStatus = QStringLiteral("call_status");
const QString kCallMsg = QStringLiteral("call_msg");
const QString kUserStatus = QStringLiteral("userStatus");
const QString kMessageDeleted = QStringLiteral("messageDeleted");

// Repeated invitations of one caller to one chat within this many whole
// seconds are dropped.
constexpr qint64 kCallSuppressionSecs = 10;

// A value as it prints in the call key: text as it is, numbers in decimal,
// a missing value as "null".
QString printed(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined:
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
    case QJsonValue::String:
        return Records::idText(value);
    case QJsonValue::Array:
        // QJsonObject keeps its keys sorted, so equal values print the same text and give the same
        // call key.
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

// An explicit null counts as missing, like an absent key; an empty string or a number counts as a
// type and is left alone.
bool hasType(const QJsonObject &event)
{
    const QJsonValue type = event.value(QLatin1String("type"));
    return !type.isUndefined() && !type.isNull();
}

void logDropped(const QString &event, const QJsonValue &payload)
{
    // The size only: payloads carry message texts and call descriptions.
    const qsizetype size = SocketIo::toJsonText(payload).toUtf8().size();
    qCWarning(lcSocket).noquote() << QStringLiteral(
                                         "⚠️ [SOCKET] %1 dropped: not an object (%2 bytes)")
                                         .arg(event, QString::number(size));
}

// The session token, read again before every connection attempt so that the
// CONNECT packet always carries the one in the keychain.
QCoro::Task<QJsonObject> sessionAuth()
{
    // Without a stored token the attempt still goes on, with an empty auth object in the CONNECT
    // packet.
    const auto token = co_await TokenService::getToken();
    if (!token)
        co_return QJsonObject{};
    co_return QJsonObject{{QStringLiteral("token"), *token}};
}

} // namespace

SocketService &SocketService::instance()
{
    // Created by the first call and never deleted, so no QObject destructor runs during static
    // teardown, when the application object is already gone.
    static SocketService *service = new SocketService();
    return *service;
}

SocketService::SocketService(QObject *parent) : QObject(parent) { }

const QStringList &SocketService::handledEvents()
{
    static const QStringList events{kNewMessage, kIncomingCall, kCallStatus,
                                    kCallMsg,    kUserStatus,   kMessageDeleted};
    return events;
}

QDateTime SocketService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void SocketService::connect(const QString &userId)
{
    m_connectedUserId = userId;
    if (m_socket && m_isConnected)
        return;
    if (m_socket) {
        // Still connecting or waiting to reconnect: start over with a fresh
        // object. The old one leaves quietly; what it still held to send goes
        // with the new one.
        SocketIo::Client *old = std::exchange(m_socket, nullptr);
        // Cuts the signal connections made in createSocket(), so that nothing the old client still
        // emits can change m_isConnected while the new one is in place.
        old->disconnect(this);
        // Taken before the old client goes, because the list is a member of it. The loop below
        // emits the events again in their old order; the new client has not opened yet and buffers
        // them until it is connected.
        const auto unsent = old->takeSendBuffer();
        old->close();
        // deleteLater() and not delete: this call may come from a slot of one of the old client's
        // own signals, which still has to return into that object.
        old->deleteLater();
        createSocket(userId);
        for (const auto &[event, data] : unsent)
            m_socket->emitEvent(event, data);
        return;
    }
    createSocket(userId);
}

void SocketService::createSocket(const QString &userId)
{
    // The configured server with its own scheme and port; an https address
    // without a port gets 443 written out.
    const QUrl configured = Config::instance().serverUrl();
    QUrl url;
    url.setScheme(configured.scheme());
    url.setHost(configured.host());
    // port() gives its argument back when the address names no port. https with port 8443 stays
    // 8443, https without a port becomes 443, and http without a port yields -1 and is left out
    // here; the client then fills in 80. A path in the configured address is not carried over.
    const int port = configured.port(configured.scheme() == QLatin1String("https") ? 443 : -1);
    if (port != -1)
        url.setPort(port);

    SocketIo::Options options;
    options.transports = m_transports;
    options.query.addQueryItem(QStringLiteral("userId"), userId);
    // The client calls this in each handshake, so a token that changed between two attempts is
    // picked up without a new client.
    options.authProvider = sessionAuth;
    // The client opens itself on the next turn of the event loop, so the connections and handlers
    // below are in place before anything can arrive.
    options.autoConnect = true;
    options.reconnection = true;
    options.reconnectionDelay = m_reconnectionDelayMs;
    options.reconnectionDelayMax = m_reconnectionDelayMaxMs;
    // Counts retries in a row; a successful connection sets the count back to zero.
    options.reconnectionAttempts = 999;
    options.timeout = 20000;
    options.forceNew = true;

    auto *socket = new SocketIo::Client(url, options, this);
    m_socket = socket;
    m_isConnected = false;

    // The connections name this object as their context, which is what lets disconnect(this) on
    // the client find and cut them later.
    QObject::connect(socket, &SocketIo::Client::connected, this, [this, userId] {
        qCDebug(lcSocket).noquote()
            << QStringLiteral("🚀 [SOCKET] Соединение установлено: ") + userId;
        m_isConnected = true;
        emit connectedChanged();
    });
    QObject::connect(socket, &SocketIo::Client::disconnected, this, [this] {
        qCDebug(lcSocket).noquote() << QStringLiteral("🔌 [SOCKET] Отключено");
        m_isConnected = false;
        emit connectedChanged();
    });
    QObject::connect(socket, &SocketIo::Client::connectError, this, [](const QString &error) {
        qCWarning(lcSocket).noquote() << QStringLiteral("❌ [SOCKET] Ошибка: ") + error;
    });

    for (const QString &event : handledEvents()) {
        // on() appends, so a second registration for the same event would deliver each payload
        // twice.
        socket->offAll(event);
        if (event == kNewMessage) {
            socket->on(event, [this](const QJsonValue &payload) { handleNewMessage(payload); });
        } else if (event == kIncomingCall) {
            socket->on(event, [this](const QJsonValue &payload) { handleIncomingCall(payload); });
        } else if (event == kUserStatus) {
            socket->on(event, [this](const QJsonValue &payload) { handleUserStatus(payload); });
        } else if (event == kMessageDeleted) {
            socket->on(event, [this](const QJsonValue &payload) { handleMessageDeleted(payload); });
        } else {
            // Serves both kCallStatus and kCallMsg, so the name is captured by value and tells
            // handleCallEvent() which one arrived. A name added to handledEvents() without a
            // branch of its own also ends up here, on callStream.
            socket->on(event, [this, event](const QJsonValue &payload) {
                handleCallEvent(event, payload);
            });
        }
    }
}

void SocketService::emitEvent(const QString &event, const QJsonValue &data)
{
    if (!m_socket)
        return;
    m_socket->emitEvent(event, data);
}

void SocketService::disconnect()
{
    // Forgotten even when there is no client, so connectedUserId() is empty after every call.
    m_connectedUserId.reset();
    if (!m_socket)
        return;
    SocketIo::Client *old = std::exchange(m_socket, nullptr);
    old->disconnect(this);
    old->takeSendBuffer();
    old->close();
    old->deleteLater();
    if (m_isConnected) {
        // The client's disconnected signal was cut above and cannot do this, so the flag and the
        // notice are handled here. m_socket is already null when the slots run.
        m_isConnected = false;
        emit connectedChanged();
    }
}

void SocketService::startOutgoingCall(const QJsonObject &request)
{
    emit outgoingCallStream(request);
}

void SocketService::handleNewMessage(const QJsonValue &payload)
{
    if (!payload.isObject()) {
        logDropped(kNewMessage, payload);
        return;
    }
    const QJsonObject message = payload.toObject();
    // Goes out before the chat id is looked at: a message with an unusable id still reaches the
    // screens and loses just its notification.
    emit messageStream(message);

    const QJsonValue chatId = message.value(QLatin1String("chatId"));
    if (chatId.isObject() || chatId.isArray()) {
        qCWarning(lcSocket)
            << "⚠️ [SOCKET] newMessage without a usable chat id: no notification";
        return;
    }
    const QString title
        = Records::text(message, QStringLiteral("senderName"), QStringLiteral("Нимбо Мессенджер"));
    NotificationService::instance().showNotification(title, notificationText(message),
                                                     QDateTime::currentSecsSinceEpoch(),
                                                     Records::idText(chatId));
}

// The first source that has something wins: the caption, then the label of the message kind, then
// the decrypted content. Decryption comes last and needs the chat id as well; when it yields
// nothing, a general phrase is shown instead of an empty notification.
QString SocketService::notificationText(const QJsonObject &payload)
{
    if (const auto caption = Records::caption(payload))
        return *caption;
    const QString label = Records::kindLabel(Records::messageType(payload));
    if (!label.isEmpty())
        return label;
    const QString chatId = Records::idText(payload.value(QLatin1String("chatId")));
    const QString content = EncryptionService::decryptMessage(Records::content(payload), chatId);
    return content.isEmpty() ? QStringLiteral("Вам прислали сообщение") : content;
}

void SocketService::handleIncomingCall(const QJsonValue &payload)
{
    if (!payload.isObject()) {
        logDropped(kIncomingCall, payload);
        return;
    }
    QJsonObject call = payload.toObject();
    // Invitations share callStream with the other call events, so subscribers need a type to tell
    // them apart. One sent by the server is kept.
    if (!hasType(call))
        call.insert(QStringLiteral("type"), kIncomingCall);

    // Caller 7 in chat 12 gives "7_12"; without a chat id it is "7_null".
    const QString key = printed(call.value(QLatin1String("from"))) + QLatin1Char('_')
        + printed(call.value(QLatin1String("chatId")));
    const QDateTime at = now();
    // After an invitation at second 0, one at second 9 is dropped and one at second 10 passes. A
    // dropped one does not move m_lastCallTime, so a caller repeating every 4 seconds gets through
    // again at second 12. Just the last key is remembered: a call from someone else in between
    // lets the first caller through at once.
    if (m_lastCallKey && *m_lastCallKey == key && m_lastCallTime.isValid()
        && m_lastCallTime.secsTo(at) < kCallSuppressionSecs) {
        qCDebug(lcSocket) << "📞 [SOCKET] Repeated invitation dropped";
        return;
    }
    m_lastCallKey = key;
    m_lastCallTime = at;

    const QString callerName = Records::optionalText(call, QStringLiteral("callerName"))
                                   .value_or(QStringLiteral("Аноним"));
    // This fallback and the caller name's serve the notification; neither is written into the
    // event that goes out on callStream.
    const QString sessionId = Records::optionalText(call, QStringLiteral("sessionId"))
                                  .value_or(QString::number(QDateTime::currentMSecsSinceEpoch()));
    NotificationService::instance().showIncomingCall(callerName, sessionId);
    emit callStream(call);
}

// Unlike invitations, these events are not checked for repeats: each object goes through, with the
// event name as its type when it has none.
void SocketService::handleCallEvent(const QString &event, const QJsonValue &payload)
{
    if (!payload.isObject()) {
        logDropped(event, payload);
        return;
    }
    QJsonObject copy = payload.toObject();
    if (!hasType(copy))
        copy.insert(QStringLiteral("type"), event);
    emit callStream(copy);
}

void SocketService::handleUserStatus(const QJsonValue &payload)
{
    if (!payload.isObject()) {
        logDropped(kUserStatus, payload);
        return;
    }
    emit presenceStream(payload.toObject());
}

void SocketService::handleMessageDeleted(const QJsonValue &payload)
{
    if (!payload.isObject()) {
        logDropped(kMessageDeleted, payload);
        return;
    }
    emit messageDeletedStream(payload.toObject());
}
