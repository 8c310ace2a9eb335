/*
 * Turns screen requests about chats, messages and saved stickers into calls on the shared
 * ApiClient and cuts the answers down to what callers need. List readers build a path and pass it
 * to getList, which folds failures into an empty array; getMessagesBody bypasses it and hands on
 * the raw response. The sticker and delete calls reduce the exchange to a reason, a log line or a
 * bool, while single-record reads and creations give back the whole ApiResult.
 */
#include "core/repositories/chat_repository.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcChatRepo, "nimbo.chat.repository")

namespace {

// JSON null keeps the key in the body, whereas an undefined QJsonValue would make QJsonObject
// leave it out. Only an absent value becomes null: a present but empty string still goes out as
// "".
QJsonValue orNull(const std::optional<QString> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Shared by saving and unsaving, so both requests identify a sticker by the same pair of keys.
QJsonObject stickerBody(const QString &userId, const QString &s3Key)
{
    return {{QStringLiteral("userId"), userId}, {QStringLiteral("s3Key"), s3Key}};
}

} // namespace

// A co_await only ever initialises a named value, and its arguments are named
// values: GCC 12 miscompiles a co_await inside an if condition or a conditional
// expression, and braced lists among its arguments.

QCoro::Task<QJsonArray> ChatRepository::getList(QString path, QUrlQuery query)
{
    // Callers such as getChats return this task without awaiting it, so their locals are gone
    // while the request runs. Taking path and query by value keeps them alive in the coroutine
    // frame; references would dangle here.
    const ApiResult result = co_await ApiClient::instance().get(path, query);
    // A failure or a body of another shape reads as an empty list; the client
    // has already logged the exchange.
    if (!result.ok() || !result.response.data.isArray())
        co_return QJsonArray();
    co_return result.response.data.toArray();
}

QCoro::Task<QJsonArray> ChatRepository::getChats(QString userId) const
{
    return getList(QStringLiteral("/chats/") + ApiClient::segment(userId), {});
}

QCoro::Task<QJsonArray> ChatRepository::getMessages(QString chatId, QString userId) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("userId"), userId);
    return getList(QStringLiteral("/messages/") + ApiClient::segment(chatId), query);
}

QCoro::Task<ApiResponse> ChatRepository::getMessagesBody(QString chatId, QString userId) const
{
    // The path and query match getMessages, so a change to one belongs in both. Unlike getList,
    // this does not look at the body's shape: an accepted answer that is not an array still
    // reaches the caller.
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("userId"), userId);
    const QString path = QStringLiteral("/messages/") + ApiClient::segment(chatId);
    const ApiResult result = co_await ApiClient::instance().getBody(path, query);
    if (!result.ok())
        co_return ApiResponse();
    co_return result.response;
}

QCoro::Task<QJsonArray> ChatRepository::getSavedStickers(QString userId) const
{
    return getList(QStringLiteral("/stickers/saved/") + ApiClient::segment(userId), {});
}

QCoro::Task<std::optional<QString>> ChatRepository::saveSticker(QString userId, QString s3Key) const
{
    const QString path = QStringLiteral("/stickers/save");
    const QJsonObject body = stickerBody(userId, s3Key);
    const ApiResult result = co_await ApiClient::instance().post(path, body);
    if (result.ok())
        co_return std::nullopt;
    // The log gets the error's full text, the caller only its reason. The error is read only once
    // ok() has returned false.
    qCWarning(lcChatRepo).noquote()
        << QStringLiteral("Save sticker error: ") + result.error->toString();
    co_return result.error->reason();
}

// The task carries no value, so a caller that awaits it cannot tell a failure from a success; the
// log is the only trace.
QCoro::Task<> ChatRepository::unsaveSticker(QString userId, QString s3Key) const
{
    const QString path = QStringLiteral("/stickers/unsave");
    const QJsonObject body = stickerBody(userId, s3Key);
    const ApiResult result = co_await ApiClient::instance().post(path, body);
    if (!result.ok())
        qCWarning(lcChatRepo).noquote()
            << QStringLiteral("Unsave sticker error: ") + result.error->toString();
}

QCoro::Task<bool> ChatRepository::deleteMessage(QString messageId, QString userId,
                                                bool forEveryone) const
{
    // The scope travels as text under "type": true gives FOR_EVERYONE, false gives FOR_ME. The
    // user id is sent in both cases.
    const QJsonObject body{
        {QStringLiteral("id"), messageId},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("type"),
         forEveryone ? QStringLiteral("FOR_EVERYONE") : QStringLiteral("FOR_ME")},
    };
    const QString path = QStringLiteral("/messages/action/delete");
    const ApiResult result = co_await ApiClient::instance().post(path, body);
    co_return result.ok();
}

QCoro::Task<ApiResult> ChatRepository::getChatDetails(QString chatId) const
{
    return ApiClient::instance().get(QStringLiteral("/chats/detail/") + ApiClient::segment(chatId));
}

QCoro::Task<ApiResult> ChatRepository::getMember(QString chatId, QString userId) const
{
    return ApiClient::instance().get(QStringLiteral("/chats/") + ApiClient::segment(chatId)
                                     + QStringLiteral("/member/") + ApiClient::segment(userId));
}

QCoro::Task<ApiResult> ChatRepository::getMedia(QString chatId) const
{
    return ApiClient::instance().get(QStringLiteral("/messages/media/")
                                     + ApiClient::segment(chatId));
}

QCoro::Task<ApiResult> ChatRepository::searchUsers(QString query) const
{
    QUrlQuery params;
    params.addQueryItem(QStringLiteral("query"), query);
    return ApiClient::instance().get(QStringLiteral("/chats/search/users"), params);
}

// The other id stays a QJsonValue so that it keeps the JSON type it arrived with: "7" and a
// numeric 12 go out as ["7",12], not as two strings.
QCoro::Task<ApiResult> ChatRepository::createPrivateChat(QString userId,
                                                         QJsonValue otherUserId) const
{
    const QJsonObject body{
        {QStringLiteral("type"), QStringLiteral("PRIVATE")},
        {QStringLiteral("memberIds"), QJsonArray{userId, otherUserId}},
    };
    const QString path = QStringLiteral("/chats");
    // Not const, so that co_return can move the result out instead of copying it.
    ApiResult result = co_await ApiClient::instance().post(path, body);
    co_return result;
}

QCoro::Task<ApiResult> ChatRepository::createGroup(QString type, QString name,
                                                   QString creatorId) const
{
    // Posts to the same route as createPrivateChat; only the body differs. The type is passed on
    // unchecked, so the caller must supply a kind the server accepts.
    const QJsonObject body{
        {QStringLiteral("type"), type},
        {QStringLiteral("name"), name},
        {QStringLiteral("memberIds"), QJsonArray{creatorId}},
    };
    const QString path = QStringLiteral("/chats");
    ApiResult result = co_await ApiClient::instance().post(path, body);
    co_return result;
}

QCoro::Task<ApiResult> ChatRepository::createChannel(QString creatorId, QString name,
                                                     std::optional<QString> description,
                                                     std::optional<QString> link,
                                                     std::optional<QString> avatarUrl,
                                                     bool isCommentsEnabled) const
{
    // Here the creator goes under its own key, not in a member list as in createGroup. All six
    // keys are present in each request, with null for a missing description, link or avatar.
    const QJsonObject body{
        {QStringLiteral("creatorId"), creatorId},
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), orNull(description)},
        {QStringLiteral("link"), orNull(link)},
        {QStringLiteral("avatarUrl"), orNull(avatarUrl)},
        {QStringLiteral("isCommentsEnabled"), isCommentsEnabled},
    };
    const QString path = QStringLiteral("/chats/channel");
    ApiResult result = co_await ApiClient::instance().post(path, body);
    co_return result;
}
