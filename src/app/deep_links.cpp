/*
 * Turns a link into an open conversation in three steps: targetOf takes the name out of the link,
 * the server resolves that name, and Navigator opens the chat page. A channel opens directly by
 * its id, while for a person a private chat is requested first. linkFromArguments is the filter in
 * front of this, picking the link out of a command line. It uses the same host test as targetOf,
 * so a web address on another host is turned down in both places.
 */
#include "deep_links.h"

#include "core/config.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/repositories/auth_repository.h"
#include "core/repositories/chat_repository.h"
#include "core/token_service.h"

#include <QLoggingCategory>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcDeepLink, "nimbo.app.deeplink")

namespace {

constexpr QLatin1StringView kScheme("nimbomessenger");

QString queryValue(const QUrl &link, const QString &key)
{
    return QUrlQuery(link).queryItemValue(key, QUrl::FullyDecoded);
}

bool onServerHost(const QUrl &link, const QUrl &serverUrl)
{
    // The check for an empty host matters because two addresses without a host would otherwise
    // compare as equal.
    return !link.host().isEmpty()
        && link.host().compare(serverUrl.host(), Qt::CaseInsensitive) == 0;
}

void logError(const QString &error)
{
    qCWarning(lcDeepLink).noquote() << QStringLiteral("DeepLink Error: ") + error;
}

// A text of the resolve answer; an empty one counts as missing.
QString nameOr(const QJsonObject &body, const QString &fallback)
{
    // The fallback is the name from the link, so the chat page still has a title when the answer
    // carries none.
    const QString name = Records::text(body, QStringLiteral("name"));
    return name.isEmpty() ? fallback : name;
}

} // namespace

namespace DeepLinks {

std::optional<QString> targetOf(const QUrl &link, const QUrl &serverUrl)
{
    if (!link.isValid())
        return std::nullopt;
    if (link.scheme().compare(kScheme, Qt::CaseInsensitive) == 0) {
        const QUrlQuery query(link);
        if (link.path(QUrl::FullyDecoded).contains(QLatin1String("resolve"))
            || link.host() == QLatin1String("resolve")) {
            if (!query.hasQueryItem(QStringLiteral("domain")))
                return std::nullopt;
            // A domain that is present but empty gives an empty text, not an absent one;
            // _handleDeepLink drops both.
            return queryValue(link, QStringLiteral("domain"));
        }
        if (query.hasQueryItem(QStringLiteral("username")))
            return queryValue(link, QStringLiteral("username"));
        return std::nullopt;
    }
    // A profile link: "/@" and the nickname, on the server's own host only.
    const QString path = link.path(QUrl::FullyDecoded);
    // The path "/@anna" loses its first two characters and gives "anna".
    if (onServerHost(link, serverUrl) && path.startsWith(QLatin1String("/@")))
        return path.mid(2);
    return std::nullopt;
}

QString linkFromArguments(const QStringList &arguments, const QUrl &serverUrl)
{
    for (const QString &argument : arguments) {
        // Only the start of the text is tested here; whether the link names anyone is left to
        // targetOf.
        if (argument.startsWith(kScheme + QLatin1Char(':'), Qt::CaseInsensitive))
            return argument;
        // An ordinary argument such as "--verbose" has no scheme and is passed over.
        const QUrl url(argument, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            && onServerHost(url, serverUrl)
            && url.path(QUrl::FullyDecoded).startsWith(QLatin1String("/@"))) {
            return argument;
        }
    }
    return {};
}

// The link is taken by value because the coroutine is suspended several times and the caller's own
// object may be gone by then.
QCoro::Task<> _handleDeepLink(QUrl uri)
{
    const bool signedIn = co_await TokenService::hasToken();
    if (!signedIn) {
        // Not kept for later: a link needs someone to open it for.
        qCDebug(lcDeepLink) << "🔗 [DEEPLINK] No session: the link is dropped";
        co_return;
    }
    const std::optional<QString> target = targetOf(uri, Config::instance().serverUrl());
    if (!target || target->isEmpty())
        co_return;

    const AuthRepository auth;
    const QString name = *target;
    const ApiResult resolved = co_await auth.resolve(name);
    if (!resolved.ok()) {
        logError(resolved.error->toString());
        co_return;
    }
    if (!resolved.response.data.isObject()) {
        logError(QStringLiteral("the resolve answer is not a record"));
        co_return;
    }
    const QJsonObject body = resolved.response.object();
    const QJsonValue error = body.value(QStringLiteral("error"));
    // A request that succeeded can still carry an error in its body. A missing or null field
    // counts as no error; anything else ends the work without opening a page.
    if (!error.isUndefined() && !error.isNull())
        co_return;

    const auto stored = co_await TokenService::getUserId();
    const QString ownId = stored.value_or(QString());
    const QString avatar = Records::text(body, QStringLiteral("avatarUrl"));

    // Every other target type, a missing one included, is treated as a person below.
    if (Records::text(body, QStringLiteral("targetType")) == QLatin1String("CHANNEL")) {
        // The channel's id is already the chat id, so no chat has to be created, and otherUserId
        // stays empty.
        Navigator::instance().open(
            Navigator::Chat,
            {{QStringLiteral("chatId"), Records::idText(body.value(QStringLiteral("id")))},
             {QStringLiteral("chatName"), nameOr(body, name)},
             {QStringLiteral("chatType"), QStringLiteral("CHANNEL")},
             {QStringLiteral("currentUserId"), ownId},
             {QStringLiteral("otherUserId"), QString()},
             {QStringLiteral("avatarUrl"), avatar}});
        co_return;
    }

    const QString targetId = Records::idText(body.value(QStringLiteral("id")));
    if (targetId.isEmpty()) {
        logError(QStringLiteral("the resolve answer names no one"));
        co_return;
    }
    // A link to oneself opens nothing.
    if (targetId == ownId)
        co_return;

    const ChatRepository chats;
    const QJsonValue otherId(targetId);
    const ApiResult created = co_await chats.createPrivateChat(ownId, otherId);
    if (!created.ok()) {
        logError(created.error->toString());
        co_return;
    }
    const int status = created.response.status;
    // ApiClient accepts every status from 200 to 299, so an answer such as 204 passes the check
    // above and is stopped here.
    if (status != 200 && status != 201)
        co_return;
    // The page needs the id of the chat, which is not the id of the person resolved above.
    const QString chatId = Records::idText(created.response.object().value(QStringLiteral("id")));
    if (chatId.isEmpty()) {
        logError(QStringLiteral("the chat answer names no chat"));
        co_return;
    }
    Navigator::instance().open(Navigator::Chat,
                               {{QStringLiteral("chatId"), chatId},
                                {QStringLiteral("chatName"), nameOr(body, name)},
                                {QStringLiteral("chatType"), QStringLiteral("PRIVATE")},
                                {QStringLiteral("currentUserId"), ownId},
                                {QStringLiteral("otherUserId"), targetId},
                                {QStringLiteral("avatarUrl"), avatar}});
}

} // namespace DeepLinks
