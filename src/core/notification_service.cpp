#include "core/notification_service.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QPointer>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotify, "nimbo.notifications")

namespace {
constexpr auto kService = "org.freedesktop.Notifications";
constexpr auto kPath = "/org/freedesktop/Notifications";
constexpr auto kInterface = "org.freedesktop.Notifications";
} // namespace

NotificationService &NotificationService::instance()
{
    static NotificationService *service = new NotificationService();
    return *service;
}

NotificationService::NotificationService(QObject *parent) : QObject(parent) { }

QCoro::Task<> NotificationService::initialize()
{
    // The freedesktop service needs no registration: the application name goes
    // with every notification. Only check that a bus is there, and say so once.
    m_initialized = true;
    const QDBusConnection bus = m_connectionName.isEmpty() ? QDBusConnection::sessionBus()
                                                           : QDBusConnection(m_connectionName);
    if (!bus.isConnected() && !m_unavailableLogged) {
        m_unavailableLogged = true;
        qCWarning(lcNotify) << "🔕 [NOTIFY] Нет сессионной шины D-Bus, уведомления недоступны";
    }
    co_return;
}

quint32 NotificationService::callNotificationId(const QString &sessionId)
{
    const QByteArray digest
        = QCryptographicHash::hash(sessionId.toUtf8(), QCryptographicHash::Sha256);
    quint32 id = 0;
    for (int i = 0; i < 4; ++i)
        id = (id << 8) | static_cast<quint8>(digest.at(i));
    // Keep it positive for platforms whose ids are signed 32-bit integers, and
    // never 0 (which asks the server for a new id).
    id &= 0x7FFFFFFFu;
    return id == 0 ? 1 : id;
}

QCoro::Task<bool> NotificationService::showNotification(QString title, QString body, qint64 id,
                                                        QString payload)
{
    // freedesktop servers hand out their own ids. Our id maps to the server's
    // id of the earlier notification, passed back as replaces_id (a uint32 in
    // the signature; an int would make it another method).
    const quint32 replacesId = m_serverIds.value(id, 0);
    QDBusConnection bus = m_connectionName.isEmpty() ? QDBusConnection::sessionBus()
                                                     : QDBusConnection(m_connectionName);
    QDBusMessage call
        = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                         QLatin1String(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("x-nimbo-payload"), payload);
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("nimbo-messenger"));
    call << QString::fromLatin1(kAppName) << replacesId << QString() << title << body
         << QStringList() << hints << int(-1);
    emit shown(title, body, static_cast<quint32>(id), payload);
    // Asynchronous: a notification server that is slow (or lives on this
    // thread, as in tests) never blocks the interface.
    QPointer self(this);
    const QDBusPendingReply<quint32> reply = co_await bus.asyncCall(call);
    if (!self)
        co_return false;
    if (reply.isError()) {
        if (!m_unavailableLogged) {
            m_unavailableLogged = true;
            qCWarning(lcNotify).noquote()
                << QStringLiteral("🔕 [NOTIFY] Служба уведомлений недоступна: ")
                    + reply.error().message();
        }
        co_return false;
    }
    remember(id, reply.value());
    co_return true;
}

void NotificationService::remember(qint64 id, quint32 serverId)
{
    // Only recent ids matter; a long session must not grow the table forever.
    constexpr qsizetype kRemembered = 256;
    if (m_serverIds.size() >= kRemembered && !m_serverIds.contains(id))
        m_serverIds.clear();
    m_serverIds.insert(id, serverId);
}

QCoro::Task<bool> NotificationService::showIncomingCall(QString callerName, QString sessionId)
{
    co_return co_await showNotification(
        QStringLiteral("Входящий звонок"), QStringLiteral("Звонит ") + callerName,
        callNotificationId(sessionId), QStringLiteral("call:") + sessionId);
}

FirebaseService &FirebaseService::instance()
{
    static FirebaseService service;
    return service;
}

QCoro::Task<> FirebaseService::handleBackgroundMessage(QString messageId, QVariantMap data)
{
    co_await instance().initialize();
    qCDebug(lcNotify).noquote() << QStringLiteral("🌙 [FIREBASE] Фоновое сообщение: ") + messageId;
    if (data.value(QStringLiteral("type")).toString() == QLatin1String("incoming_call")) {
        const QString caller = data.contains(QStringLiteral("callerName"))
            ? data.value(QStringLiteral("callerName")).toString()
            : QStringLiteral("Аноним");
        co_await NotificationService::instance().showIncomingCall(
            caller, data.value(QStringLiteral("sessionId")).toString());
    }
}
