// Every incoming socket event's handler, with any JSON payload: the socket
// service's streams and the open conversation's merge and presence.
#include "core/socket_service.h"
#include "features/chat/chat_screen.h"
#include "fuzz_target.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    // The first byte picks the event; the rest is its payload.
    if (bytes.isEmpty())
        return 0;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.mid(1));
    const QJsonValue payload = document.isArray()    ? QJsonValue(document.array())
                               : document.isObject() ? QJsonValue(document.object())
                                                     : QJsonValue(QString::fromUtf8(bytes.mid(1)));
    SocketService &socket = SocketService::instance();
    static ChatScreenState *conversation = [] {
        auto *state = new ChatScreenState;
        state->setArguments(QStringLiteral("c1"), QStringLiteral("Chat"), QStringLiteral("PRIVATE"),
                            QStringLiteral("me"), QStringLiteral("bob"));
        QObject::connect(&SocketService::instance(), &SocketService::messageStream, state,
                         &ChatScreenState::handleNewMessage);
        QObject::connect(&SocketService::instance(), &SocketService::presenceStream, state,
                         &ChatScreenState::handlePresence);
        return state;
    }();
    switch (bytes.at(0) % 5) {
    case 0:
        socket.handleNewMessage(payload);
        break;
    case 1:
        socket.handleIncomingCall(payload);
        break;
    case 2:
        socket.handleCallEvent(QStringLiteral("call_msg"), payload);
        break;
    case 3:
        socket.handleCallEvent(QStringLiteral("call_status"), payload);
        break;
    case 4:
        socket.handleUserStatus(payload);
        break;
    }
    // The conversation stays bounded: a long run does not grow without end.
    if (conversation->messages()->rowCount() > 2000)
        conversation->messages()->setMessages({});
    conversation->statusText();
    return 0;
}
