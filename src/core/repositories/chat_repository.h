#pragma once

#include "core/api_client.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QString>
#include <optional>

// The REST calls about chats, messages and saved stickers that several screens
// share. Reading calls never fail: any error is an empty list. Records are
// passed on as the server sent them (not decrypted, not sorted). Holds no
// state: a screen may drop its instance while a call runs.
class ChatRepository
{
public:
    QCoro::Task<QJsonArray> getChats(QString userId) const;
    QCoro::Task<QJsonArray> getMessages(QString chatId, QString userId) const;
    QCoro::Task<QJsonArray> getSavedStickers(QString userId) const;

    // Failures are logged and swallowed.
    QCoro::Task<> saveSticker(QString userId, QString s3Key) const;
    QCoro::Task<> unsaveSticker(QString userId, QString s3Key) const;

    // True for any accepted status, whatever the body.
    QCoro::Task<bool> deleteMessage(QString messageId, QString userId, bool forEveryone) const;

    // The created channel in response.data, or the error for the caller to show.
    // Absent texts go out as JSON null.
    QCoro::Task<ApiResult> createChannel(QString creatorId, QString name,
                                         std::optional<QString> description,
                                         std::optional<QString> link,
                                         std::optional<QString> avatarUrl,
                                         bool isCommentsEnabled) const;

private:
    static QCoro::Task<QJsonArray> getList(QString path, QUrlQuery query);
};
