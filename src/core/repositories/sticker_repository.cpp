/*
 * Lists, creates, looks up, installs and deletes sticker packs through the shared ApiClient. The
 * two lookups check the JSON shape of the answer and give an absent value when it does not fit,
 * while the calls that change something return the whole ApiResult for the caller to judge.
 */
#include "core/repositories/sticker_repository.h"

#include <QJsonObject>

// A co_await only ever initialises a named value, and its arguments are named
// values (GCC 12 miscompiles the other forms).

QCoro::Task<std::optional<QJsonArray>> StickerRepository::getPacks() const
{
    const QString path = QStringLiteral("/stickers/packs");
    const ApiResult result = co_await ApiClient::instance().get(path);
    // The client has already logged a failure.
    if (!result.ok() || !result.response.data.isArray())
        co_return std::nullopt;
    // An empty array here means the server has no packs to list, which callers can tell apart from
    // the absent value of a failed request.
    co_return result.response.data.toArray();
}

QCoro::Task<ApiResult> StickerRepository::createPack(QString name, QString avatarUrl,
                                                     QStringList keys) const
{
    // Each key is wrapped in its own object, in the given order and with duplicates kept: keys a
    // and b become [{"s3Key":"a"},{"s3Key":"b"}]. An empty list still sends an empty array.
    QJsonArray stickers;
    for (const QString &key : std::as_const(keys))
        stickers.append(QJsonObject{{QStringLiteral("s3Key"), key}});
    const QJsonObject body{
        {QStringLiteral("name"), name},
        {QStringLiteral("avatarUrl"), avatarUrl},
        {QStringLiteral("stickers"), stickers},
    };
    const QString path = QStringLiteral("/stickers/pack");
    ApiResult result = co_await ApiClient::instance().post(path, body);
    co_return result;
}

QCoro::Task<std::optional<QJsonObject>> StickerRepository::getPackOf(QString s3Key) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("s3Key"), s3Key);
    const QString path = QStringLiteral("/stickers/pack-of");
    const ApiResult result = co_await ApiClient::instance().get(path, query);
    // A failed request and an accepted answer without an object, such as null, both end as absent,
    // so callers cannot tell them apart.
    if (!result.ok() || !result.response.data.isObject())
        co_return std::nullopt;
    co_return result.response.data.toObject();
}

QCoro::Task<ApiResult> StickerRepository::installPack(QString userId, QString packId) const
{
    const QJsonObject body{{QStringLiteral("userId"), userId}, {QStringLiteral("packId"), packId}};
    const QString path = QStringLiteral("/stickers/pack/install");
    ApiResult result = co_await ApiClient::instance().post(path, body);
    co_return result;
}

QCoro::Task<ApiResult> StickerRepository::deletePack(QString packId) const
{
    return ApiClient::instance().del(QStringLiteral("/stickers/pack/")
                                     + ApiClient::segment(packId));
}
