#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

// Desktop notifications: one for every new message and one for every incoming
// call. On Linux they go to the freedesktop notification service over D-Bus.
class NotificationService : public QObject
{
    Q_OBJECT
public:
    static NotificationService &instance();

    // Registration values of the desktop notification facility. The Windows
    // build registers the program under the user model id and activation GUID.
    static constexpr const char *kAppName = "Nimbo Messenger";
    static constexpr const char *kAppUserModelId = "com.nimbo.nimbo_messenger";
    static constexpr const char *kActivationGuid = "b4a0f44e-0f0c-4e8c-9c7b-3b3b3b3b3b3b";

    QCoro::Task<> initialize();
    // Returns false when the notification could not be shown.
    QCoro::Task<bool> showNotification(QString title, QString body, qint64 id, QString payload);
    QCoro::Task<bool> showIncomingCall(QString callerName, QString sessionId);

    // Stable id for an incoming call's notification: the same session id gives
    // the same id, and it fits an unsigned 32-bit notification id.
    static quint32 callNotificationId(const QString &sessionId);

    // The bus the service talks to; tests put a private session bus here.
    void setBusNameForTesting(const QString &connectionName) { m_connectionName = connectionName; }

signals:
    // Every notification handed to the desktop (title, body, id, payload).
    void shown(const QString &title, const QString &body, quint32 id, const QString &payload);

private:
    explicit NotificationService(QObject *parent = nullptr);

    // Remembers the id the notification server gave to our notification id,
    // so that showing the same id again replaces it instead of adding one.
    void remember(qint64 id, quint32 serverId);

    QString m_connectionName;
    QHash<qint64, quint32> m_serverIds;
    bool m_unavailableLogged = false;
    bool m_initialized = false;
};

// The push-message service's place in start-up. A desktop build registers no
// push platform, so its initialisation completes at once.
class FirebaseService
{
public:
    static FirebaseService &instance();
    QCoro::Task<> initialize() { co_return; }

    // Handles one pushed message (an id and a data map of texts) in the
    // background: an incoming call becomes the incoming-call notification.
    static QCoro::Task<> handleBackgroundMessage(QString messageId, QVariantMap data);
};
