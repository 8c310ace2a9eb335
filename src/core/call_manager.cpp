/*
 * Holds at most one active call as a JSON descriptor and announces its changes. Socket events
 * reach handleCallEvent() or handleOutgoingCall(), which drop whatever does not apply or comes
 * during a call; the rest goes through activate(), and the descriptor stays until callEnded()
 * clears it. Both QML properties read this one state, so one signal serves them.
 */
#include "core/call_manager.h"

#include "core/records.h"
#include "core/socket_service.h"

#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcCallManager, "nimbo.calls")

GlobalCallManager &GlobalCallManager::instance()
{
    static GlobalCallManager *manager = new GlobalCallManager();
    return *manager;
}

GlobalCallManager *GlobalCallManager::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine could take ownership of the object it gets from create() and
    // delete it while C++ code still uses instance().
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

GlobalCallManager::GlobalCallManager(QObject *parent) : QObject(parent)
{
    SocketService &socket = SocketService::instance();
    m_callSubscription
        = connect(&socket, &SocketService::callStream, this, &GlobalCallManager::handleCallEvent);
    // Kept for the life of the application.
    connect(&socket, &SocketService::outgoingCallStream, this,
            &GlobalCallManager::handleOutgoingCall);
}

GlobalCallManager::~GlobalCallManager()
{
    disconnect(m_callSubscription);
}

QVariantMap GlobalCallManager::activeCallMap() const
{
    return m_activeCall ? m_activeCall->toVariantMap() : QVariantMap();
}

QJsonObject GlobalCallManager::descriptorOf(const QJsonObject &invitation)
{
    // Only a missing or null key takes the fallback: a callerName of "" stays "", while no
    // callerName gives "Аноним".
    const auto text = [&](const char *key, const QString &fallback) {
        const QJsonValue value = invitation.value(QLatin1String(key));
        return value.isUndefined() || value.isNull() ? QJsonValue(fallback) : value;
    };
    // Only a real JSON boolean counts: the string "true" or the number 1 gives false.
    const QJsonValue isVideo = invitation.value(QLatin1String("isVideo"));
    return {
        {QStringLiteral("chatId"), text("chatId", QString())},
        {QStringLiteral("otherUserId"), text("from", QString())},
        {QStringLiteral("otherUserName"), text("callerName", QStringLiteral("Аноним"))},
        {QStringLiteral("isVideo"), isVideo.isBool() ? isVideo.toBool() : false},
        {QStringLiteral("isIncoming"), true},
        {QStringLiteral("incomingData"), invitation},
    };
}

void GlobalCallManager::handleCallEvent(const QJsonObject &event)
{
    if (Records::text(event, QStringLiteral("type")) != QLatin1String("incoming_call"))
        return;
    // Without a connected user there is no id to compare with, so the invitation is dropped.
    const auto me = SocketService::instance().connectedUserId();
    if (!me || Records::idText(event.value(QLatin1String("to"))) != *me)
        return;
    if (m_activeCall) {
        // The caller hears nothing: the call simply goes unanswered here.
        qCDebug(lcCallManager) << "📞 [CALL] Invitation during a call ignored";
        return;
    }
    activate(descriptorOf(event));
}

void GlobalCallManager::handleOutgoingCall(const QJsonObject &request)
{
    if (m_activeCall) {
        qCDebug(lcCallManager) << "📞 [CALL] Outgoing call during a call ignored";
        return;
    }
    activate(request);
}

void GlobalCallManager::activate(const QJsonObject &descriptor)
{
    // Set before the signal, so that slots reading the properties already see the new call. It
    // overwrites without asking; both callers check m_activeCall first.
    m_activeCall = descriptor;
    qCDebug(lcCallManager).noquote()
        << QStringLiteral("📞 [CALL] Окно звонка: ")
               + (descriptor.value(QLatin1String("isIncoming")).toBool() ? QStringLiteral("входящий")
                                                                        : QStringLiteral("исходящий"));
    emit activeCallChanged();
}

void GlobalCallManager::callEnded(bool flag)
{
    Q_UNUSED(flag);
    // A repeated report finds nothing to clear and emits no second signal.
    if (!m_activeCall)
        return;
    m_activeCall.reset();
    emit activeCallChanged();
}
