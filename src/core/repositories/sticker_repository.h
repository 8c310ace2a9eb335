#pragma once

#include "core/api_client.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <optional>

// The REST calls about sticker packs: the caller's own and installed packs,
// creating, installing and deleting one. Holds no state: a screen may drop its
// instance while a call runs.
class StickerRepository
{
public:
    // GET /stickers/packs: the packs as the server sent them (the request
    // names no user: the token says whose). Absent when the request failed
    // or the answer is not a list, so a caller can tell "none" from "failed".
    QCoro::Task<std::optional<QJsonArray>> getPacks() const;

    // POST /stickers/pack {"name", "avatarUrl", "stickers": [{"s3Key"}]}: the
    // created pack in response.data, or the error for the caller to show.
    QCoro::Task<ApiResult> createPack(QString name, QString avatarUrl, QStringList keys) const;

    // GET /stickers/pack-of?s3Key=: the newest pack holding a sticker (one a
    // message brought). Absent when no pack holds it or the request failed.
    QCoro::Task<std::optional<QJsonObject>> getPackOf(QString s3Key) const;

    // POST /stickers/pack/install {"userId", "packId"}.
    QCoro::Task<ApiResult> installPack(QString userId, QString packId) const;

    // DELETE /stickers/pack/{packId}: the owner deletes it, an installer
    // uninstalls it.
    QCoro::Task<ApiResult> deletePack(QString packId) const;
};
