#pragma once

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

// Decides when the call window exists, above every screen: an invitation
// addressed to this user, or a call the user starts in a conversation, opens
// it while no call is active; everything else is ignored without a word. The
// root view shows the window for the active call and reports its end.
class GlobalCallManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ isActive NOTIFY activeCallChanged)
    Q_PROPERTY(QVariantMap activeCall READ activeCallMap NOTIFY activeCallChanged)
public:
    static GlobalCallManager &instance();
    static GlobalCallManager *create(QQmlEngine *, QJSEngine *);
    ~GlobalCallManager() override;

    bool isActive() const { return m_activeCall.has_value(); }
    std::optional<QJsonObject> activeCall() const { return m_activeCall; }
    QVariantMap activeCallMap() const;

    // The window has closed and released everything (its onClose).
    Q_INVOKABLE void callEnded(bool flag = false);

    // The two listeners (public so that tests can feed them).
    void handleCallEvent(const QJsonObject &event);
    void handleOutgoingCall(const QJsonObject &request);

    // The descriptor of the window for a received invitation.
    static QJsonObject descriptorOf(const QJsonObject &invitation);

signals:
    void activeCallChanged();

private:
    explicit GlobalCallManager(QObject *parent = nullptr);
    void activate(const QJsonObject &descriptor);

    std::optional<QJsonObject> m_activeCall;
    QMetaObject::Connection m_callSubscription;
};
