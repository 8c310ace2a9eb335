/*
 * Maps each chat operation to one request: an id in a path goes through ApiClient::segment, titles
 * and messages travel in a JSON body, and the task ApiClient returns is handed straight back. The
 * methods are not coroutines themselves, so path and body are built during the call, before the
 * caller awaits anything.
 */
#include "ai_chat_repository.h"

#include <QJsonValue>

namespace {

// A key that is missing or holds something other than a string gives an empty string, so the body
// still carries the field.
QString text(const QJsonObject &message, const char *key)
{
    return message.value(QLatin1String(key)).toString();
}

} // namespace

QCoro::Task<ApiResult> AiChatRepository::listChats(QString userId) const
{
    return ApiClient::instance().get(QStringLiteral("/ai/chats/") + ApiClient::segment(userId));
}

QCoro::Task<ApiResult> AiChatRepository::createChat(QString userId, QString title) const
{
    const QJsonObject body{{QStringLiteral("userId"), userId}, {QStringLiteral("title"), title}};
    return ApiClient::instance().post(QStringLiteral("/ai/chats"), body);
}

QCoro::Task<ApiResult> AiChatRepository::renameChat(QString chatId, QString title) const
{
    const QJsonObject body{{QStringLiteral("title"), title}};
    return ApiClient::instance().put(QStringLiteral("/ai/chats/") + ApiClient::segment(chatId),
                                     body);
}

QCoro::Task<ApiResult> AiChatRepository::deleteChat(QString chatId) const
{
    return ApiClient::instance().del(QStringLiteral("/ai/chats/") + ApiClient::segment(chatId));
}

QCoro::Task<ApiResult> AiChatRepository::listMessages(QString chatId) const
{
    return ApiClient::instance().get(QStringLiteral("/ai/messages/") + ApiClient::segment(chatId));
}

QCoro::Task<ApiResult> AiChatRepository::saveMessage(std::optional<QString> chatId, QString userId,
                                                     QJsonObject message) const
{
    return ApiClient::instance().post(QStringLiteral("/ai/message"),
                                      saveBody(chatId, userId, message));
}

QJsonObject AiChatRepository::saveBody(const std::optional<QString> &chatId, const QString &userId,
                                       const QJsonObject &message)
{
    // Without a chat the key stays in the body with an explicit null instead of being left out.
    QJsonObject body{
        {QStringLiteral("chatId"), chatId ? QJsonValue(*chatId) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("role"), text(message, "role")},
        {QStringLiteral("content"), text(message, "content")},
    };
    // Any role but "user", an empty one included, takes the answer's fields. A question without a
    // string "imageUrl" sends null there.
    if (text(message, "role") == QLatin1String("user")) {
        const QJsonValue image = message.value(QLatin1String("imageUrl"));
        body.insert(QStringLiteral("imageUrl"),
                    image.isString() ? image : QJsonValue(QJsonValue::Null));
    } else {
        body.insert(QStringLiteral("reasoning"), text(message, "reasoning"));
        body.insert(QStringLiteral("model"), text(message, "model"));
    }
    return body;
}
