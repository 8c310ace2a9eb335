#pragma once

#include "core/api_client.h"

#include <QJsonObject>
#include <QString>
#include <QCoro/QCoroTask>
#include <optional>

// The assistant's conversations as the messaging server keeps them. Every
// call is one exchange through the shared ApiClient (the server's address and
// the session); a failure comes back in the result unchanged, for the screen
// to ignore or report. Holds no state: a screen may drop it while a call runs.
class AiChatRepository
{
public:
    // GET /ai/chats/{userId}: the chats in the server's order (newest first).
    QCoro::Task<ApiResult> listChats(QString userId) const;
    // POST /ai/chats: the new chat; its "id" in the answer's object.
    QCoro::Task<ApiResult> createChat(QString userId, QString title) const;
    // PUT /ai/chats/{chatId}: the title exactly as given, the empty one too.
    QCoro::Task<ApiResult> renameChat(QString chatId, QString title) const;
    // DELETE /ai/chats/{chatId}: the chat and its messages.
    QCoro::Task<ApiResult> deleteChat(QString chatId) const;
    // GET /ai/messages/{chatId}: the messages, oldest first.
    QCoro::Task<ApiResult> listMessages(QString chatId) const;
    // POST /ai/message: a question ("role" "user": its "content" and
    // "imageUrl") or an answer ("role" "assistant": "content", "reasoning",
    // "model"), in the chat named (null when none is chosen).
    QCoro::Task<ApiResult> saveMessage(std::optional<QString> chatId, QString userId,
                                       QJsonObject message) const;

    // The body saveMessage sends for that message.
    static QJsonObject saveBody(const std::optional<QString> &chatId, const QString &userId,
                                const QJsonObject &message);
};
