#include "core/socket_service.h"

SocketService &SocketService::instance()
{
    static SocketService *service = new SocketService();
    return *service;
}

SocketService::SocketService(QObject *parent) : QObject(parent) {}

void SocketService::connect(const QString &userId)
{
    m_connectedUserId = userId;
}

void SocketService::emitEvent(const QString &, const QJsonValue &) {}
SocketService::HandlerId SocketService::on(Handler) { return 0; }
void SocketService::off(HandlerId) {}
void SocketService::startOutgoingCall(const QJsonObject &request) { emit outgoingCallStream(request); }
void SocketService::handleNewMessage(const QJsonValue &) {}
void SocketService::handleIncomingCall(const QJsonValue &) {}
void SocketService::handleCallEvent(const QString &, const QJsonValue &) {}
void SocketService::handleUserStatus(const QJsonValue &) {}
QString SocketService::notificationText(const QJsonObject &) { return {}; }
