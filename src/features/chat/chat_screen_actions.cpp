// The message menu and its actions: copy and text selection, saving a file,
// keeping a sticker, sharing, deleting and forwarding.

#include "chat_screen.h"

#include "core/desktop_share.h"
#include "core/file_download.h"
#include "core/file_names.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/repositories/chat_repository.h"
#include "core/upload_service.h"
#include "core/widgets/glass_media_viewer.h"
#include "message_bubble.h"

#include <algorithm>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

// Builds the options for a chat message and carries out the one chosen. A pick is checked against
// the options the held message offers, then either acts at once or asks the view through a signal
// for a further answer. The menu, save, delete and forward steps each park their subject in a
// member before emitting; the save, delete and forward answers take it out again, so one request
// gives at most one action. Network and file work runs in coroutines, which check after waiting
// that the screen still exists. Deleting ends in a reload of the messages rather than a local edit
// of the list.
Q_DECLARE_LOGGING_CATEGORY(lcChat)

namespace {

const QString kText = QStringLiteral("TEXT");
const QString kPoll = QStringLiteral("POLL");
const QString kSticker = QStringLiteral("STICKER");

// The action string is the key that comes back through chooseMessageOption and is matched by
// offers(); text and icon are for display. The danger flag defaults to false, and only the delete
// entry sets it.
QVariantMap entry(QStringView action, const QString &text, const QString &icon, bool danger = false)
{
    return {{QStringLiteral("action"), action.toString()},
            {QStringLiteral("text"), text},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("danger"), danger}};
}

bool offers(const QVariantList &entries, const QString &action)
{
    // An entry without an action key reads as an empty string here, so it can match only an empty
    // action. An empty list matches nothing, which is how a message that cannot be shared refuses
    // the share actions.
    return std::ranges::any_of(entries, [&](const QVariant &e) {
        return e.toMap().value(QStringLiteral("action")).toString() == action;
    });
}

// A row still uploading holds the local path where the file's key will be:
// there is nothing on the server yet to save, forward or share.
bool isUploading(const QJsonObject &message)
{
    return message.value(QStringLiteral("isUploading")).toBool();
}

// What sharing hands on: the text of a text message, the file's address
// otherwise.
QString sharedText(const QJsonObject &message)
{
    const QString content = Records::content(message);
    // The content of a message that is not text is taken as a storage key, so it has to pass
    // through getPublicUrl before it means anything outside the app.
    return Records::messageType(message) == kText ? content : UploadService::getPublicUrl(content);
}

} // namespace

// The menu ---------------------------------------------------------------

QVariantList ChatScreenState::messageOptionsFor(const QJsonObject &message)
{
    // The order of the appends is the order in the menu. A text message that is not uploading gets
    // copy, select, forward, share, the divider and delete, six entries in all; a file still
    // uploading, neither text nor sticker, gets only the divider and delete. The method depends on
    // the message alone, so chooseMessageOption can call it again to check a pick.
    const QString kind = Records::messageType(message);
    const bool uploading = isUploading(message);
    QVariantList entries;
    if (kind == kText) {
        entries << entry(kCopyAction, QStringLiteral("Копировать весь текст"),
                         QStringLiteral("content_copy"));
        entries << entry(kSelectAction, QStringLiteral("Выделить текст"),
                         QStringLiteral("text_fields"));
    }
    if (!uploading && kind != kText && kind != kPoll && kind != kSticker)
        entries << entry(kSaveAction, QStringLiteral("Сохранить"), QStringLiteral("download"));
    if (kind == kSticker) {
        entries << entry(kStickerAction, QStringLiteral("Добавить в стикеры"),
                         QStringLiteral("bookmark_border"));
    }
    if (!uploading) {
        entries << entry(kForwardAction, QStringLiteral("Переслать"), QStringLiteral("forward"));
        entries << entry(kShareAction, QStringLiteral("Поделиться"), QStringLiteral("share"));
    }
    entries << entry(kDividerAction, {}, {});
    entries << entry(kDeleteAction, QStringLiteral("Удалить"), QStringLiteral("delete"), true);
    return entries;
}

QJsonObject ChatScreenState::messageAtRow(int row) const
{
    // The row as the view shows it (while searching, among the results).
    if (row < 0 || row >= m_messages.rowCount())
        return {};
    const QVariant record = m_messages.data(m_messages.index(row), MessageListModel::RecordRole);
    // This is a copy detached from the model, so later changes to the rows do not reach it.
    // Callers read an empty object as "no such row".
    return QJsonObject::fromVariantMap(record.toMap());
}

QVariantList ChatScreenState::messageOptions(int row) const
{
    // Unlike _showMessageOptions, this leaves m_menuMessage alone: asking for the options does not
    // change which message a pick will act on.
    const QJsonObject message = messageAtRow(row);
    return message.isEmpty() ? QVariantList() : messageOptionsFor(message);
}

void ChatScreenState::_showMessageOptions(int row)
{
    const QJsonObject message = messageAtRow(row);
    if (message.isEmpty())
        return;
    // The menu acts on the message as it was when it opened, wherever its
    // row moves meanwhile.
    m_menuMessage = message;
    // m_menuMessage must be set before this signal, because a receiver may answer at once through
    // chooseMessageOption, which reads it.
    emit messageMenuRequested(messageOptionsFor(message));
}

void ChatScreenState::chooseMessageOption(const QString &action)
{
    // The message is read but not cleared. Choosing share opens a second sheet, and the pick made
    // there comes back through this same method and needs the same message.
    const QJsonObject message = m_menuMessage;
    if (message.isEmpty())
        return;
    // Only what the menu offered for this message is done.
    if (!offers(messageOptionsFor(message), action) && !offers(shareOptionsFor(message), action))
        return;
    const QString content = Records::content(message);
    if (action == kCopyAction) {
        DesktopShare::copyText(content);
        Notices::instance().show(kTextCopied.toString(), Notices::Highlight);
    } else if (action == kSelectAction) {
        _showTextSelectionDialog(content);
    } else if (action == kSaveAction) {
        _saveFileAs(UploadService::getPublicUrl(content), Records::fileNameOf(content));
    } else if (action == kStickerAction) {
        _addToStickers(content);
    } else if (action == kForwardAction) {
        _showForwardSelector(message);
    } else if (action == kShareAction) {
        // The desktop's share sheet: the same sheet with the ways to share.
        emit messageMenuRequested(shareOptionsFor(message));
    } else if (action == kDeleteAction) {
        _showDeleteConfirm(message);
    } else {
        // Picks from the second sheet, such as copying the link or opening the file, end up here,
        // since none of the branches above names them.
        share(message, action);
    }
}

void ChatScreenState::_showTextSelectionDialog(const QString &text)
{
    emit textSelectionRequested(text);
}

// Saving -----------------------------------------------------------------

QUrl ChatScreenState::suggestedSaveFolder()
{
    return QUrl::fromLocalFile(FileDownload::saveFolder({QStandardPaths::DownloadLocation}));
}

QUrl ChatScreenState::suggestedSaveUrl(const QString &name)
{
    // The name comes from a message: made a plain file name of that folder.
    return QUrl::fromLocalFile(FileNames::joinSafely(suggestedSaveFolder().toLocalFile(), name));
}

void ChatScreenState::_saveFileAs(const QString &address, const QString &name)
{
    // The address waits here while the user picks a place, and finishSaveFile takes it. Only one
    // is held, so a second request before the first is answered replaces it.
    m_saveAddress = address;
    emit saveFileRequested(kSaveAsTitle.toString(), suggestedSaveUrl(name), suggestedSaveFolder());
}

void ChatScreenState::finishSaveFile(const QUrl &chosen)
{
    // Taking the address out also clears it, even when the dialog was cancelled. A repeated call
    // then finds an empty address and starts no second download.
    const QString address = std::exchange(m_saveAddress, {});
    // Cancelled: nothing more happens.
    const QString path = chosen.isLocalFile() ? chosen.toLocalFile() : QString();
    if (address.isEmpty() || path.isEmpty())
        return;
    saveFileTo(address, path);
}

// Both strings are taken by value because the coroutine outlives the call that started it;
// references to the caller's locals would dangle after the first suspension.
QCoro::Task<> ChatScreenState::saveFileTo(QString address, QString path)
{
    // The screen may be destroyed while the download runs. The pointer then becomes null and the
    // coroutine ends without a notice.
    QPointer self(this);
    const QUrl url(address);
    const FileDownload::Result result = co_await FileDownload::toFile(url, path);
    if (!self)
        co_return;
    if (result.ok) {
        Notices::instance().show(kFileSaved.toString(), Notices::Success);
        co_return;
    }
    qCWarning(lcChat).noquote() << QStringLiteral("Save file error: ") + result.error;
    Notices::instance().show(kSaveFailedPrefix.toString() + result.error, Notices::Failure);
}

// Stickers ---------------------------------------------------------------

QCoro::Task<> ChatScreenState::_addToStickers(QString key)
{
    QPointer self(this);
    const QString userId = m_currentUserId;
    const ChatRepository repository;
    // The optional carries the error, so an empty one means success. The repository is a local of
    // the coroutine and therefore lives until the wait is over.
    const std::optional<QString> error = co_await repository.saveSticker(userId, key);
    if (!self)
        co_return;
    if (error)
        Notices::instance().show(kErrorPrefix.toString() + *error, Notices::Failure);
    else
        Notices::instance().show(kStickerSaved.toString(), Notices::Success);
}

// Sharing ----------------------------------------------------------------

QVariantList ChatScreenState::shareOptionsFor(const QJsonObject &message)
{
    // An empty list does double duty: there is nothing to show, and chooseMessageOption finds no
    // share action to accept.
    if (isUploading(message))
        return {};
    // Text has two ways to be shared and a file three, because only a file has something to open
    // in another application.
    if (Records::messageType(message) == kText) {
        return {entry(kShareCopyAction, QStringLiteral("Скопировать текст"),
                      QStringLiteral("content_copy")),
                entry(kShareEmailAction, QStringLiteral("Отправить по почте"),
                      QStringLiteral("email"))};
    }
    return {
        entry(kShareCopyAction, QStringLiteral("Скопировать ссылку"), QStringLiteral("link")),
        entry(kShareEmailAction, QStringLiteral("Отправить по почте"), QStringLiteral("email")),
        entry(kShareOpenAction, QStringLiteral("Открыть в приложении"),
              QStringLiteral("open_in_new")),
    };
}

void ChatScreenState::share(const QJsonObject &message, const QString &action)
{
    const bool isText = Records::messageType(message) == kText;
    // For text this is the message itself, otherwise the public address. The branches below can
    // therefore pass it on unchanged, and only the notice and the mail subject depend on the kind.
    const QString shared = sharedText(message);
    const QString name = Records::fileNameOf(Records::content(message));
    if (action == kShareCopyAction) {
        DesktopShare::copyText(shared);
        Notices::instance().show(isText ? kTextCopied.toString()
                                        : GlassMediaViewerState::kLinkCopied.toString(),
                                 Notices::Highlight);
    } else if (action == kShareEmailAction) {
        // A text goes as the body alone; a file's draft is titled by its name.
        const QString subject = isText ? QString() : FileNames::sanitize(name);
        // A false return is reported to the user as having no mail program; on success no notice
        // is shown.
        if (!DesktopShare::openEmailDraft(subject, shared)) {
            Notices::instance().show(GlassMediaViewerState::kShareFailed.toString()
                                         + QStringLiteral("нет почтовой программы"),
                                     Notices::Failure);
        }
    } else if (action == kShareOpenAction) {
        // Downloaded into the temporary folder and handed to its application;
        // a failure has its own notice.
        MessageBubbleState::openFile(shared, name);
    }
}

// Deleting ---------------------------------------------------------------

ChatScreenState::DeleteChoice ChatScreenState::deleteDialogFor(const QJsonObject &message) const
{
    DeleteChoice choice;
    choice.myId = m_currentUserId.trimmed().toLower();
    choice.senderId = Records::senderId(message).trimmed().toLower();
    // Both ids were trimmed and lowercased, so " User7 " and "user7" count as the same person. The
    // check for an empty id matters: without it, a missing user id would equal a missing sender id
    // and the message would pass for one's own.
    choice.mine = !choice.myId.isEmpty() && choice.myId == choice.senderId;
    choice.text = (choice.mine ? kDeleteForBoth : kDeleteForMe).toString();
    // An admin is offered deletion for everyone on other people's messages too, while the dialog
    // text above still follows only from who sent the message.
    choice.offersForEveryone = choice.mine || m_currentUserId == QLatin1String("admin");
    return choice;
}

void ChatScreenState::_showDeleteConfirm(const QJsonObject &message)
{
    const DeleteChoice choice = deleteDialogFor(message);
    // Ids and the kind only: never the message's text.
    qCDebug(lcChat).noquote() << QStringLiteral("DEBUG: Deleting msg. MyId: \"%1\", SenderId: "
                                                "\"%2\", isMine: %3, type: %4")
                                     .arg(choice.myId, choice.senderId,
                                          choice.mine ? QStringLiteral("true")
                                                      : QStringLiteral("false"),
                                          Records::text(message, QStringLiteral("type"),
                                                        QStringLiteral("null")));
    // The message and the permission are stored together before the signal, so that confirmDelete
    // judges the answer by the same choice the dialog was built from.
    m_deleting = message;
    m_deleteOffersForEveryone = choice.offersForEveryone;
    emit deleteDialogRequested(choice.text, choice.offersForEveryone);
}

void ChatScreenState::confirmDelete(bool forEveryone)
{
    // The pending message is taken out before the checks, so a refused answer also uses it up and
    // a second confirmation does nothing. Asking to delete for everyone when that was not offered
    // is dropped, not reduced to deleting for oneself.
    const QJsonObject message = std::exchange(m_deleting, {});
    if (message.isEmpty() || (forEveryone && !m_deleteOffersForEveryone))
        return;
    _deleteMessage(Records::idText(message.value(QStringLiteral("id"))), forEveryone);
}

QCoro::Task<> ChatScreenState::_deleteMessage(QString id, bool forEveryone)
{
    QPointer self(this);
    const QString userId = m_currentUserId;
    const ChatRepository repository;
    const bool deleted = co_await repository.deleteMessage(id, userId, forEveryone);
    // A refused delete changes nothing and says nothing.
    if (!self || !deleted)
        co_return;
    // The list is loaded again instead of removing the row here, so what appears is the server's
    // state after the deletion.
    co_await _loadMessages(true);
}

void ChatScreenState::handleMessageDeleted(const QJsonObject &event)
{
    // Someone deleted a message of this chat for everyone: the server's list
    // now shows it as deleted.
    if (!m_started || Records::idText(event.value(QStringLiteral("chatId"))) != m_chatId)
        return;
    _loadMessages(true);
}

// Forwarding -------------------------------------------------------------

QString ChatScreenState::forwardName(const QJsonObject &chat, const QString &currentUserId)
{
    // The chat's own name wins. Otherwise the first member other than the current user decides,
    // and the search stops there even if that member has no name. An unnamed chat of the current
    // user and B is shown as B; one with no other member gets the general word at the end.
    const QString name = Records::text(chat, QStringLiteral("name"));
    if (!name.isEmpty())
        return name;
    for (const QJsonValue &member : Records::members(chat)) {
        if (Records::memberId(member) == currentUserId)
            continue;
        const QString memberName = Records::text(member.toObject(), QStringLiteral("name"));
        return memberName.isEmpty() ? QStringLiteral("Пользователь") : memberName;
    }
    return QStringLiteral("Чат");
}

QCoro::Task<> ChatScreenState::_showForwardSelector(QJsonObject message)
{
    QPointer self(this);
    const QString userId = m_currentUserId;
    const ChatRepository repository;
    // The chats are fetched anew each time the selector is opened, and the selector is requested
    // only once they have arrived. With no chats it still opens, with an empty list.
    const QJsonArray chats = co_await repository.getChats(userId);
    if (!self)
        co_return;
    QVariantList rows;
    for (const QJsonValue &value : chats) {
        const QJsonObject chat = value.toObject();
        const QString chatId = Records::idText(chat.value(QStringLiteral("id")));
        // A chat without an id cannot be written to.
        if (chatId.isEmpty())
            continue;
        const QString name = forwardName(chat, userId);
        // The first character as a reader sees it (an emoji stays whole).
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
        // The finder starts at position 0, so this is the length of the first grapheme in UTF-16
        // units. For "😀 Team" it is 2, and left(2) keeps the whole emoji where left(1) would cut a
        // surrogate pair in half.
        const qsizetype end = graphemes.toNextBoundary();
        const QString initial = name.isEmpty() ? QStringLiteral("?") : name.left(end > 0 ? end : 1);
        rows.append(QVariantMap{{QStringLiteral("chatId"), chatId},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("initial"), initial}});
    }
    // Stored only now, right before the signal, so a forwarding still waiting for its chats does
    // not disturb one already on screen. The selector that opens last decides which message
    // forwardTo sends.
    m_forwarding = message;
    emit forwardSelectorRequested(rows);
}

void ChatScreenState::forwardTo(const QString &chatId)
{
    // One opened selector sends to one chat: the message is gone after the first call. An empty
    // chat id sends nothing and drops the pending message.
    const QJsonObject message = std::exchange(m_forwarding, {});
    if (message.isEmpty() || chatId.isEmpty())
        return;
    _forwardMessageTo(message, chatId);
}

// The copy is a new message whose sender is the current user, not the author of the original. Type
// and content are carried over as they are, so a forwarded file refers to the same stored key and
// is not uploaded again.
void ChatScreenState::_forwardMessageTo(const QJsonObject &message, const QString &chatId)
{
    // The plain content goes out encrypted with the target chat's key; the
    // caption stays behind, and no row is added anywhere.
    _sendEncryptedMessage({
        {QStringLiteral("chatId"), chatId},
        {QStringLiteral("senderId"), m_currentUserId},
        {QStringLiteral("type"), Records::messageType(message)},
        {QStringLiteral("content"), Records::content(message)},
        {QStringLiteral("tempId"), QString::number(QDateTime::currentMSecsSinceEpoch())},
    });
    Notices::instance().show(kForwarded.toString(), Notices::Success);
}
