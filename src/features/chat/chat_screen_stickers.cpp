// The conversation's stickers: the saved sheet, stickers made from files,
// the packs sheet with its preview, and the pack-creation dialog.

#include "chat_screen.h"

#include "core/encryption_service.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/repositories/chat_repository.h"
#include "core/repositories/sticker_repository.h"
#include "core/socket_service.h"
#include "core/upload_service.h"
#include "sticker_media.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QTemporaryFile>

// Only the pack creation at the end logs under this category; the other failures in these methods
// are shown as notices or dropped silently.
Q_LOGGING_CATEGORY(lcStickers, "nimbo.chat.stickers")

namespace {

// The content is the bare sticker key, not yet encrypted. Whoever sends the payload has to take
// care of that: with the screen alive it goes through _sendEncryptedMessage, without it
// sendWithoutScreen encrypts the key itself.
QJsonObject stickerPayload(const QString &chatId, const QString &senderId, const QString &key)
{
    return {{QStringLiteral("chatId"), chatId},
            {QStringLiteral("senderId"), senderId},
            {QStringLiteral("type"), QStringLiteral("STICKER")},
            {QStringLiteral("content"), key}};
}

// A sticker whose upload ended after its chat was closed still goes out.
void sendWithoutScreen(QJsonObject payload)
{
    // The chat id is needed twice: it stays in the payload for the server and is handed to the
    // encryption along with the key. The payload is a by-value copy, so replacing its content
    // leaves the caller's object untouched.
    const QString chatId = Records::idText(payload.value(QStringLiteral("chatId")));
    payload.insert(QStringLiteral("content"),
                   EncryptionService::encryptMessage(
                       payload.value(QStringLiteral("content")).toString(), chatId));
    SocketService::instance().emitEvent(QStringLiteral("sendMessage"), payload);
}

} // namespace

// Maps an action name to its method. True means only that the name was known: the saved stickers
// and the packs are fetched by coroutines that may still be running when this returns, and their
// failures are not reported here. An unknown name changes nothing and returns false.
bool ChatScreenState::runStickerEntry(const QString &action)
{
    if (action == QLatin1String("savedStickers"))
        _showSavedStickers();
    else if (action == QLatin1String("createSticker"))
        _createStickerFromPhoto();
    else if (action == QLatin1String("createStickerPack"))
        _showCreateStickerPackDialog();
    else if (action == QLatin1String("stickerPacks"))
        _showStickerPacks();
    else
        return false;
    return true;
}

void ChatScreenState::sendSticker(const QString &key)
{
    // The sheet closes even when the key is empty; only the sending is skipped.
    m_stickers.close();
    if (key.isEmpty())
        return;
    _sendEncryptedMessage(stickerPayload(m_chatId, m_currentUserId, key));
}

void ChatScreenState::closeStickerSheet()
{
    m_stickers.close();
}

// Saved stickers ------------------------------------------------------------

QCoro::Task<> ChatScreenState::_showSavedStickers()
{
    // The screen can be destroyed while the request is pending, and the coroutine then resumes
    // with a dangling "this". The guard is taken before the first co_await and tested before a
    // member is touched again; the other coroutines here follow the same rule.
    QPointer self(this);
    const ChatRepository repository;
    const QJsonArray saved = co_await repository.getSavedStickers(m_currentUserId);
    if (!self)
        co_return;
    m_stickers.showSaved(StickerSheets::savedKeysOf(saved));
}

// A sticker from a file -----------------------------------------------------

void ChatScreenState::_createStickerFromPhoto()
{
    emit stickerFileRequested();
}

void ChatScreenState::finishStickerFile(const QUrl &url)
{
    // The view's answer to stickerFileRequested. A local address becomes a plain file path,
    // another one is kept as its full text, and an empty address gives an empty path, so nothing
    // starts.
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    if (!path.isEmpty())
        _stickerFromFile(path);
}

// The path is taken by value because the coroutine outlives the caller's local string: the copy
// lives in the coroutine frame across each suspension. The kind of the file decides whether it
// goes to the image editing step, straight to the upload, or through a length check first.
QCoro::Task<> ChatScreenState::_stickerFromFile(QString path)
{
    QPointer self(this);
    switch (StickerMedia::kindOf(path)) {
    case StickerMedia::Kind::Picture:
        co_await _editAndSendImage(path, true);
        break;
    case StickerMedia::Kind::Animation:
        co_await _uploadSticker(path, QStringLiteral("gif"));
        break;
    case StickerMedia::Kind::Video: {
        // The length has to be known before the upload starts, because a video that is too long is
        // refused here. Reading it suspends, so the screen is checked again before _uploadSticker
        // is called on it.
        const StickerMedia::Length length = co_await StickerMedia::readVideoLength(path);
        if (!self)
            co_return;
        // An unreadable length is handled first, which makes the dereference in the next branch
        // valid. This branch shows the reader's error text; a video that is merely too long gets a
        // fixed warning.
        if (!length.milliseconds) {
            // Sent anyway it could be of any length.
            Notices::instance().show(StickerSheets::kErrorPrefix.toString() + length.error,
                                     Notices::Failure);
        } else if (!StickerMedia::fitsVideoLength(*length.milliseconds)) {
            Notices::instance().show(StickerSheets::kTooLongVideo.toString(), Notices::Warning);
        } else {
            co_await _uploadSticker(path, StickerMedia::extensionOf(path));
        }
        break;
    }
    // Files of another kind are ignored without a notice.
    case StickerMedia::Kind::Other:
        break;
    }
}

QCoro::Task<> ChatScreenState::_uploadEditedSticker(QByteArray png)
{
    // The XXXXXX part is replaced by a unique string, so two stickers edited at the same time get
    // separate files, and the .png ending is kept. The object sits in the coroutine frame and
    // removes its file when the coroutine ends.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("sticker_XXXXXX.png")));
    // The order matters: open, write every byte, then flush. Without the flush some bytes could
    // still be in the buffer when the upload opens the file by its path. A short write counts as a
    // failure too.
    if (!file.open() || file.write(png) != png.size() || !file.flush()) {
        Notices::instance().show(StickerSheets::kErrorPrefix.toString() + file.errorString(),
                                 Notices::Failure);
        co_return;
    }
    // The upload reads the file by its path; it goes when the upload is over.
    co_await _uploadSticker(file.fileName(), QStringLiteral("png"));
}

QCoro::Task<> ChatScreenState::_uploadSticker(QString file, QString extension)
{
    QPointer self(this);
    // Copies: the sticker still goes out when the screen closes meanwhile.
    const QString chatId = m_chatId;
    const QString senderId = m_currentUserId;
    // The millisecond clock keeps names apart: a GIF uploaded at 1700000000000 is named
    // "sticker_1700000000000.gif".
    const QString name = QStringLiteral("sticker_")
        + QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('.') + extension;
    const std::optional<QString> key = co_await UploadService::uploadFile(file, name);
    // A failed upload sends nothing; the upload has logged why.
    if (!key)
        co_return;
    // Built from the copies made before the upload, so the sticker goes to the chat it was chosen
    // in and no member is read before the guard is tested.
    const QJsonObject payload = stickerPayload(chatId, senderId, *key);
    if (self)
        _sendEncryptedMessage(payload);
    else
        sendWithoutScreen(payload);
}

// Packs -----------------------------------------------------------------------

QCoro::Task<> ChatScreenState::_showStickerPacks()
{
    QPointer self(this);
    const StickerRepository repository;
    // An empty optional means the list could not be had, which differs from an empty array: the
    // latter still reaches showPacks.
    const std::optional<QJsonArray> packs = co_await repository.getPacks();
    if (!self)
        co_return;
    // Without the list there is nothing to show: no sheet opens.
    if (!packs)
        co_return;
    m_stickers.showPacks(*packs);
}

void ChatScreenState::_showPackPreview(int row)
{
    m_stickers.showPreview(row);
}

// Finds the pack a sticker belongs to and opens its preview from the fetched object, whereas
// _showPackPreview takes a row of the sheet. When no pack comes back, nothing opens and no notice
// appears.
QCoro::Task<> ChatScreenState::_showPackOfSticker(QString key)
{
    QPointer self(this);
    const StickerRepository repository;
    const std::optional<QJsonObject> pack = co_await repository.getPackOf(key);
    if (!self || !pack)
        co_return;
    m_stickers.showPreview(*pack);
}

QCoro::Task<> ChatScreenState::_deleteStickerPack(QString packId)
{
    QPointer self(this);
    const StickerRepository repository;
    const ApiResult result = co_await repository.deletePack(packId);
    if (!self)
        co_return;
    // The sheet shows the pack again; the user is told why it stayed.
    if (!result.ok()) {
        Notices::instance().show(StickerSheets::kErrorPrefix.toString() + result.error->reason(),
                                 Notices::Failure);
    }
    // Runs after success and failure alike. The list is fetched again rather than edited in place,
    // so the reopened sheet shows what the server holds; if that fetch fails, the sheet stays
    // closed.
    m_stickers.close();
    co_await _showStickerPacks();
}

void ChatScreenState::installPreviewedPack()
{
    // The id is read before the sheet closes, so the installation does not depend on what close()
    // leaves of the preview.
    const QString packId = m_stickers.previewPackId();
    m_stickers.close();
    _installPack(packId);
}

QCoro::Task<> ChatScreenState::_installPack(QString packId)
{
    QPointer self(this);
    const StickerRepository repository;
    const ApiResult result = co_await repository.installPack(m_currentUserId, packId);
    if (!self)
        co_return;
    // The outcome is told by a notice alone: the sheet is already closed when installPreviewedPack
    // starts this.
    if (result.ok())
        Notices::instance().show(StickerSheets::kInstalled.toString(), Notices::Success);
    else
        Notices::instance().show(StickerSheets::kInstallFailed.toString(), Notices::Failure);
}

// Creating a pack -------------------------------------------------------------

void ChatScreenState::_showCreateStickerPackDialog()
{
    m_stickers.openPackCreation();
}

void ChatScreenState::closeCreateStickerPackDialog()
{
    m_stickers.closePackCreation();
}

void ChatScreenState::createStickerPack()
{
    const PackCreationState *dialog = m_stickers.packCreation();
    // Creation is checked here as well as by whatever the view enables: without an open dialog, or
    // with one that is not ready, the call does nothing.
    if (!dialog || !dialog->canCreate())
        return;
    // Name and files are copied out before the dialog closes, since the pointer must not be used
    // after closePackCreation().
    const QString name = dialog->name();
    const QStringList files = dialog->files();
    m_stickers.closePackCreation();
    _createStickerPack(name, files);
}

QCoro::Task<> ChatScreenState::_createStickerPack(QString name, QStringList files)
{
    QPointer self(this);
    // publish is called on the class, not on a dialog object, so it can run although the dialog
    // has already closed.
    const ApiResult result = co_await PackCreationState::publish(name, files);
    if (!self)
        co_return;
    if (result.ok()) {
        Notices::instance().show(PackCreationState::kCreated.toString(), Notices::Success);
    } else {
        // The log gets the full error text, the user only its reason. The error is read only in
        // this branch, where the result is known to have failed.
        qCWarning(lcStickers).noquote()
            << QStringLiteral("Create pack error: ") + result.error->toString();
        Notices::instance().show(
            PackCreationState::kErrorPrefix.toString() + result.error->reason(), Notices::Failure);
    }
}
