/*
 * Holds the state behind the sticker sheets and the pack-creation dialog. Picked files enter a
 * queue, which one coroutine empties into the pack's file list, checking video lengths on the way;
 * publishing uploads the files and creates the pack from the resulting keys. The sheets side keeps
 * the saved keys, the packs and the previewed pack, and one value tells which sheet is open. Views
 * read the state again on each changed signal.
 */
#include "sticker_sheets.h"

#include "core/navigator.h"
#include "core/network_images.h"
#include "core/records.h"
#include "core/repositories/sticker_repository.h"
#include "core/upload_service.h"
#include "sticker_media.h"

#include <QDateTime>
#include <QPointer>

// The pack-creation dialog --------------------------------------------------

PackCreationState::PackCreationState(QObject *parent) : QObject(parent) { }

void PackCreationState::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

QVariantList PackCreationState::tiles() const
{
    QVariantList tiles;
    for (const QString &path : m_files) {
        tiles.append(QVariantMap{{QStringLiteral("path"), path},
                                 {QStringLiteral("source"), QUrl::fromLocalFile(path)},
                                 {QStringLiteral("name"), Records::localFileName(path)},
                                 {QStringLiteral("isVideo"), StickerMedia::isPreviewVideo(path)}});
    }
    return tiles;
}

bool PackCreationState::canCreate() const
{
    // Creation waits for the queue to be read, as a file still being checked is not yet in m_files
    // and would be left out.
    return !m_name.trimmed().isEmpty() && !m_files.isEmpty() && !m_isReading;
}

QStringList PackCreationState::nameFilters()
{
    return {QStringLiteral("Стикеры (*.jpg *.jpeg *.png *.webp *.gif *.mp4)")};
}

QString PackCreationState::longVideoNotice(const QString &fileName)
{
    return QStringLiteral("Видео \"") + fileName + QStringLiteral("\" слишком длинное (>10с)");
}

QString PackCreationState::uploadName(const QString &extension, qint64 ms)
{
    // For example, "png" at 1700000000000 gives "s_1700000000000.png"; the file's own name is not
    // used.
    return QStringLiteral("s_") + QString::number(ms) + QLatin1Char('.') + extension;
}

void PackCreationState::addFiles(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
        // The picker offers only the pack's kinds; a name typed into it may
        // still be anything.
        if (!path.isEmpty() && StickerMedia::isPackFile(path))
            m_queue.append(path);
    }
    // Only one reader runs at a time. Files added while it waits for a video's length join
    // m_queue, and its loop picks them up in order.
    if (!m_isReading && !m_queue.isEmpty())
        _readQueue();
}

QCoro::Task<> PackCreationState::_readQueue()
{
    QPointer self(this);
    // Set before the first suspension, so an addFiles() call made meanwhile does not start a
    // second reader.
    m_isReading = true;
    emit changed();
    while (!m_queue.isEmpty()) {
        const QString path = m_queue.takeFirst();
        if (StickerMedia::kindOf(path) == StickerMedia::Kind::Video) {
            const StickerMedia::Length length = co_await StickerMedia::readVideoLength(path);
            // Closing the dialog may delete this object during the wait, so no member may be
            // touched before this check.
            if (!self)
                co_return;
            if (!length.milliseconds) {
                // A video whose length cannot be read could be of any length.
                Notices::instance().show(kErrorPrefix.toString() + length.error, Notices::Failure);
                continue;
            }
            if (!StickerMedia::fitsVideoLength(*length.milliseconds)) {
                Notices::instance().show(longVideoNotice(Records::localFileName(path)),
                                         Notices::Warning);
                continue;
            }
        }
        // Reached by pictures and animations directly, and by videos only once their length is
        // known and within the limit. A rejected file is skipped without stopping the rest.
        m_files.append(path);
        emit changed();
    }
    m_isReading = false;
    emit changed();
}

// Name and files are copies, so edits in the dialog during the uploads do not alter the pack being
// made. Files go up one after another, which keeps the keys in the order they were picked.
QCoro::Task<ApiResult> PackCreationState::publish(QString name, QStringList files)
{
    QStringList keys;
    for (const QString &file : std::as_const(files)) {
        const QString uploadAs
            = uploadName(StickerMedia::extensionOf(file), QDateTime::currentMSecsSinceEpoch());
        const std::optional<QString> key = co_await UploadService::uploadFile(file, uploadAs);
        // A failed upload leaves its file out: if the second of three fails, the pack gets the
        // first and third keys.
        if (key)
            keys.append(*key);
    }
    // The first file that was uploaded gives the cover, which need not be the first one picked.
    const QString cover = keys.value(0);
    const StickerRepository repository;
    ApiResult result = co_await repository.createPack(name, cover, keys);
    co_return result;
}

// The sheets ------------------------------------------------------------------

StickerSheets::StickerSheets(QObject *parent) : QObject(parent) { }

// Entries without a key are left out, so positions here may differ from those in the saved array.
QStringList StickerSheets::savedKeysOf(const QJsonArray &saved)
{
    QStringList keys;
    for (const QJsonValue &entry : saved) {
        const QString key = Records::text(entry.toObject(), QStringLiteral("s3Key"));
        if (!key.isEmpty())
            keys.append(key);
    }
    return keys;
}

QString StickerSheets::packName(const QJsonObject &pack)
{
    return Records::text(pack, QStringLiteral("name"));
}

// Unlike savedKeysOf(), keeps an empty key in its place, so that index n here is sticker n of the
// pack.
QStringList StickerSheets::stickerKeysOf(const QJsonObject &pack)
{
    QStringList keys;
    for (const QJsonValue &sticker : Records::array(pack, QStringLiteral("stickers")))
        keys.append(Records::text(sticker.toObject(), QStringLiteral("s3Key")));
    return keys;
}

// The count covers every entry of the stickers array, with or without a key. A pack without a
// cover gets an empty URL instead of an address built from an empty key.
QVariantMap StickerSheets::packRow(const QJsonObject &pack)
{
    const QString name = packName(pack);
    const QString cover = Records::text(pack, QStringLiteral("avatarUrl"));
    return {
        {QStringLiteral("id"), Records::idText(pack.value(QStringLiteral("id")))},
        {QStringLiteral("name"), name.isEmpty() ? kUnnamedPack.toString() : name},
        {QStringLiteral("countText"),
         QString::number(Records::array(pack, QStringLiteral("stickers")).size())
             + kStickerCount.toString()},
        {QStringLiteral("cover"),
         cover.isEmpty() ? QUrl() : NetworkImages::source(UploadService::getPublicUrl(cover))},
    };
}

QVariantList StickerSheets::packRows() const
{
    QVariantList rows;
    for (const QJsonValue &pack : m_packs)
        rows.append(packRow(pack.toObject()));
    return rows;
}

QString StickerSheets::previewTitle() const
{
    const QString name = packName(m_preview);
    return name.isEmpty() ? kUnnamedPreview.toString() : name;
}

QString StickerSheets::previewPackId() const
{
    return Records::idText(m_preview.value(QStringLiteral("id")));
}

void StickerSheets::showSaved(const QStringList &keys)
{
    m_savedKeys = keys;
    m_sheet = SavedSheet;
    emit changed();
}

void StickerSheets::showPacks(const QJsonArray &packs)
{
    // Non-objects are removed here, before rows are built, so that a row number from packRows() is
    // also the index showPreview(int) looks up in m_packs.
    m_packs = {};
    for (const QJsonValue &pack : packs) {
        if (pack.isObject())
            m_packs.append(pack);
    }
    m_sheet = PacksSheet;
    emit changed();
}

// A row outside the current packs returns false and leaves the open sheet as it was.
bool StickerSheets::showPreview(int row)
{
    if (row < 0 || row >= m_packs.size())
        return false;
    showPreview(m_packs.at(row).toObject());
    return true;
}

void StickerSheets::showPreview(const QJsonObject &pack)
{
    m_preview = pack;
    m_sheet = PreviewSheet;
    emit changed();
}

void StickerSheets::close()
{
    if (m_sheet == NoSheet)
        return;
    // Only the sheet choice is reset; the keys, packs and preview stay until the next show call
    // replaces them.
    m_sheet = NoSheet;
    emit changed();
}

// Repeated calls return the same state, with its name and files, until closePackCreation(). The
// object is a child of this one, so it is also deleted if the sheets go first.
PackCreationState *StickerSheets::openPackCreation()
{
    if (!m_packCreation) {
        m_packCreation = new PackCreationState(this);
        emit packCreationChanged();
    }
    return m_packCreation;
}

void StickerSheets::closePackCreation()
{
    if (!m_packCreation)
        return;
    // The dialog may still be drawing it.
    m_packCreation->deleteLater();
    // Cleared before the signal, so views reading it again find no dialog, and the next
    // openPackCreation() starts with a fresh state.
    m_packCreation = nullptr;
    emit packCreationChanged();
}
