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
    // The same answer undecoded, to be read straight into rows; a failed
    // request gives an empty answer (status 0, no body).
    QCoro::Task<ApiResponse> getMessagesBody(QString chatId, QString userId) const;
    QCoro::Task<QJsonArray> getSavedStickers(QString userId) const;

    // Failures are logged. Saving answers what went wrong (the server's own
    // reason when it gives one), nothing on success: the screen reports the
    // outcome instead of assuming it.
    QCoro::Task<std::optional<QString>> saveSticker(QString userId, QString s3Key) const;
    QCoro::Task<> unsaveSticker(QString userId, QString s3Key) const;

    // True for any accepted status, whatever the body.
    QCoro::Task<bool> deleteMessage(QString messageId, QString userId, bool forEveryone) const;

    // Single records and creations answer the whole exchange: the record in
    // response.data, or the error for the caller to log or show.
    // GET /chats/detail/{chatId}: "wallpaperUrl", "description", "link", "name".
    QCoro::Task<ApiResult> getChatDetails(QString chatId) const;
    // GET /chats/{chatId}/member/{userId}: the member entry with its "role".
    QCoro::Task<ApiResult> getMember(QString chatId, QString userId) const;
    // GET /chats/search/users?query=: the users found, sent exactly as typed.
    QCoro::Task<ApiResult> searchUsers(QString query) const;
    // GET /messages/media/{chatId}: the chat's media messages, newest first,
    // their "content" as stored (encrypted).
    QCoro::Task<ApiResult> getMedia(QString chatId) const;
    // POST /chats: a private chat of the two users.
    QCoro::Task<ApiResult> createPrivateChat(QString userId, QJsonValue otherUserId) const;
    // POST /chats: a group or family chat with its creator as the only member.
    QCoro::Task<ApiResult> createGroup(QString type, QString name, QString creatorId) const;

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
