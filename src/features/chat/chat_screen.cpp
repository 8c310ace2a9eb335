/*
 * Runs one conversation: loads its history, keeps it current through the socket with polling as
 * the fallback, and sends text, files, voice recordings and camera notes. setArguments() comes
 * before start(), which opens the requests and subscriptions. Text and files appear at once as
 * temporary rows, go out encrypted, and wait in m_pending until a copy with the same temporary id
 * returns by socket or catch-up; a timer marks late ones as failed and retrySend() sends them
 * again. Coroutines can resume after the screen has closed, so they check a QPointer before they
 * touch members again.
 */
#include "chat_screen.h"

#include "core/repositories/auth_repository.h"
#include "core/encryption_service.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/upload_service.h"
#include "core/repositories/chat_repository.h"
#include "core/widgets/image_editor.h"

#include <QDir>
#include <QFile>

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcChat, "nimbo.chat")

ChatScreenState::ChatScreenState(QObject *parent) : QObject(parent)
{
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &ChatScreenState::poll);
    // Single shot, because checkPendingCopies works out the next deadline itself and re-arms the
    // timer while a message is still within its wait.
    m_copyWatch.setSingleShot(true);
    connect(&m_copyWatch, &QTimer::timeout, this, &ChatScreenState::checkPendingCopies);
    m_recordingClock.setInterval(kRecordingTickMs);
    connect(&m_recordingClock, &QTimer::timeout, this, [this] {
        // Measured from the start time instead of counting ticks, so a late or skipped tick does
        // not make the shown seconds drift.
        m_recordingDuration = int(m_recordingStarted.secsTo(now()));
        emit voiceChanged();
    });
    m_playerPoll.setInterval(kPlayerPollMs);
    connect(&m_playerPoll, &QTimer::timeout, this, &ChatScreenState::pollPlayer);
    m_messages.setTranslations(&m_translations);
}

ChatScreenState::~ChatScreenState()
{
    // Timers and subscriptions end with the screen; nothing is sent on leaving.
    m_pollTimer.stop();
    m_copyWatch.stop();
    m_recordingClock.stop();
    m_playerPoll.stop();
    // A recording or review left behind is not kept.
    if (m_recorder.isRecording()) {
        if (const auto path = m_recorder.stop())
            QFile::remove(*path);
    }
    // A recording that is being uploaded is left alone: _sendRecordedVoice still reads the file
    // and removes it itself once it finds the screen gone.
    if (!m_recordedVoiceFile.isEmpty() && !m_isSendingVoice)
        QFile::remove(m_recordedVoiceFile);
    // Queued files are discarded with the screen; edited copies nobody sent go.
    for (const QString &path : std::as_const(m_pendingAttachments)) {
        // Files already being uploaded are not in this list, since _sendBatch empties the queue
        // first, so nothing is deleted from under an upload.
        if (m_editedFiles.contains(path))
            QFile::remove(path);
    }
    // The socket service is shared and not owned by the screen, so its connections are cut here,
    // before the members its handlers use are destroyed.
    for (const auto &subscription : std::as_const(m_subscriptions))
        disconnect(subscription);
}

// Stores the values and notifies, without any request. It has to run before start(), which hands
// the user id and chat type to the row model a single time.
void ChatScreenState::setArguments(const QString &chatId, const QString &chatName,
                                   const QString &chatType, const QString &currentUserId,
                                   const QString &otherUserId, const QString &avatarUrl)
{
    m_chatId = chatId;
    m_chatName = chatName;
    m_chatType = chatType;
    m_currentUserId = currentUserId;
    m_otherUserId = otherUserId;
    m_avatarUrl = avatarUrl;
    emit argumentsChanged();
}

void ChatScreenState::start()
{
    // A second run would subscribe to the socket again, and each event would then be handled
    // twice.
    if (m_started)
        return;
    // Set before _initSocket, because handleConnectionChanged ignores connection changes while
    // this is false.
    m_started = true;
    // The model needs to know the user and the chat type before the first rows are decoded.
    m_messages.setContext(m_currentUserId, m_chatType);
    // None of the tasks started here is awaited: each runs to its first wait and returns, so the
    // requests are under way together. Their answers may land in any order, and each one signals
    // its own change.
    _loadMessages(false);
    fetchDetails();
    _initSocket();
    m_pollTimer.start();
    _initCamera();
    fetchPartnerStatus();
    fetchRole();
}

QString ChatScreenState::wallpaperUrl() const
{
    // An empty key stays empty instead of becoming an address that leads nowhere, so the view can
    // test for "no wallpaper".
    return m_wallpaperUrl.isEmpty() ? QString() : UploadService::getPublicUrl(m_wallpaperUrl);
}

QString ChatScreenState::avatarSource() const
{
    return m_avatarUrl.isEmpty() ? QString() : UploadService::getPublicUrl(m_avatarUrl);
}

// Replaces all rows with the server's current page. A silent load is the poll's: it leaves the
// loading flag as it is.
QCoro::Task<> ChatScreenState::_loadMessages(bool silent)
{
    // Turns null when the screen is destroyed. The answer can come after that, and touching a
    // member then would be a use of freed memory, hence the check right after the wait.
    QPointer self(this);
    ChatRepository repository;
    const ApiResponse answer = co_await repository.getMessagesBody(m_chatId, m_currentUserId);
    if (!self)
        co_return;
    // Read straight into the rows, content decrypted once on the way; an
    // answer the reader does not take is parsed whole (a failure or a body of
    // another shape reads as no messages).
    std::optional<QList<MessageRow>> rows = m_messages.readRows(answer.body, m_chatId);
    if (!rows) {
        rows.emplace();
        const QJsonArray list = decodeBody(answer.body, answer.contentType).toArray();
        rows->reserve(list.size());
        for (const QJsonValue &value : list)
            rows->append(m_messages.decode(Records::withPlainContent(value.toObject(), m_chatId)));
    }
    m_messages.setRows(std::move(*rows));
    if (!silent)
        m_isLoading = false;
    // Taken once, from the first load that yields any rows. Later polls find the id set and leave
    // the mark where it is.
    if (m_messages.count() > 0 && !m_firstUnreadId) {
        m_firstUnreadId = m_messages.row(0).id;
        m_messages.setFirstUnreadId(*m_firstUnreadId);
    }
    emit changed();
}

void ChatScreenState::_initSocket()
{
    SocketService &socket = SocketService::instance();
    // The service's own connect, which takes the user id, not QObject::connect. The subscriptions
    // below are kept in m_subscriptions for the destructor to drop.
    socket.connect(m_currentUserId);
    m_subscriptions << connect(&socket, &SocketService::messageStream, this,
                               &ChatScreenState::handleNewMessage);
    m_subscriptions << connect(&socket, &SocketService::presenceStream, this,
                               &ChatScreenState::handlePresence);
    m_subscriptions << connect(&socket, &SocketService::messageDeletedStream, this,
                               &ChatScreenState::handleMessageDeleted);
    m_subscriptions << connect(&socket, &SocketService::connectedChanged, this,
                               &ChatScreenState::handleConnectionChanged);
    // The shared socket may have been connected before this screen opened. No connectedChanged
    // would come then, so the chat is joined here directly.
    if (socket.isConnected()) {
        m_socketConnected = true;
        socket.emitEvent(QStringLiteral("joinChat"), m_chatId);
        emit changed();
    }
}

void ChatScreenState::poll()
{
    // A tick does nothing while the first load is still running, or once the socket delivers new
    // messages by itself.
    if (!m_isLoading && !m_socketConnected)
        _loadMessages(true);
}

namespace {

// The answer's record, present and not empty; a failure is logged with the
// prefix and gives nothing.
std::optional<QJsonObject> recordOf(const ApiResult &result, const QString &errorPrefix)
{
    if (!result.ok()) {
        qCDebug(lcChat).noquote() << errorPrefix + result.error->toString();
        return std::nullopt;
    }
    const QJsonObject body = result.response.object();
    // An empty record counts as no record, so the callers keep the values they already have.
    if (body.isEmpty())
        return std::nullopt;
    return body;
}

} // namespace

QCoro::Task<> ChatScreenState::fetchRole()
{
    QPointer self(this);
    const ChatRepository repository;
    const ApiResult result = co_await repository.getMember(m_chatId, m_currentUserId);
    if (!self)
        co_return;
    const auto body = recordOf(result, QStringLiteral("Role fetch error: "));
    if (!body)
        co_return;
    // Decides whether a channel shows the composer, see showComposer. After a failed request the
    // role keeps its previous value.
    m_myRole = Records::text(*body, QStringLiteral("role"), QStringLiteral("MEMBER"));
    emit changed();
}

QCoro::Task<> ChatScreenState::fetchPartnerStatus()
{
    // A present but empty partner id (a channel opened from a link) asks nothing.
    if (m_otherUserId.isEmpty())
        co_return;
    QPointer self(this);
    const AuthRepository repository;
    const ApiResult result = co_await repository.getUser(m_otherUserId);
    if (!self)
        co_return;
    const auto body = recordOf(result, QStringLiteral("Error fetching user status: "));
    if (!body)
        co_return;
    m_otherUserStatus = Records::userStatus(*body);
    // The time is touched only when the record has the key, so an answer without it does not wipe
    // a value already known.
    if (body->contains(QStringLiteral("lastSeen")))
        m_otherUserLastSeen = Records::parseTime(body->value(QStringLiteral("lastSeen")));
    emit changed();
}

QCoro::Task<> ChatScreenState::fetchDetails()
{
    QPointer self(this);
    const ChatRepository repository;
    const ApiResult result = co_await repository.getChatDetails(m_chatId);
    if (!self)
        co_return;
    const auto body = recordOf(result, QStringLiteral("ChatDetails error: "));
    if (!body)
        co_return;
    // Keeps the storage key as it came; wallpaperUrl() makes the address when the view asks for
    // it.
    m_wallpaperUrl = Records::text(*body, QStringLiteral("wallpaperUrl"));
    emit changed();
}

void ChatScreenState::handleNewMessage(QJsonObject event)
{
    // The socket is shared by the whole app, so events of other chats are dropped here.
    if (Records::idText(event.value(QStringLiteral("chatId"))) != m_chatId)
        return;
    // Decrypted once at the door: both the replaced and the prepended row below take this plain
    // copy. This is why the event is passed by value.
    event = Records::withPlainContent(event, m_chatId);
    const QString id = Records::idText(event.value(QStringLiteral("id")));
    const QJsonValue tempIdValue = event.value(QStringLiteral("tempId"));
    const QString tempId = Records::idText(tempIdValue);
    qCDebug(lcChat).noquote() << QStringLiteral("✉️ [SOCKET] Новое сообщение: ")
            + id + QStringLiteral(" (tempId: ")
            + (tempIdValue.isUndefined() || tempIdValue.isNull() ? QStringLiteral("null") : tempId)
            + QLatin1Char(')');

    // Only this user's own temporary row is replaced by its copy: a "tempId"
    // in another member's message never touches a row.
    if (!tempIdValue.isUndefined() && !tempIdValue.isNull()
        && Records::isFrom(event, m_currentUserId)) {
        // Example: the user sends "Hi" under temporary id T, shown as a temporary row. When the
        // server's copy arrives with tempId T, that row is found, its pending entry settled and
        // its content replaced in place. The early return keeps the same message from being
        // prepended a second time, and no arrival is announced.
        const int row = m_messages.indexOfId(tempId);
        if (row >= 0 && m_messages.row(row).isTemporary()) {
            qCDebug(lcChat)
                << "♻️ [SOCKET] Замена временного сообщения на "
                   "оригинал";
            // Comes before the replacement, because settlePending looks up the row by its
            // temporary id to clear the failed mark.
            settlePending(tempId);
            m_messages.replace(row, event);
            m_messages.settle(row);
            return;
        }
        // The temporary row is gone already, for instance after a poll replaced the rows. The
        // waiting entry still has to go, or the message would be sent again on the next reconnect.
        // The copy itself is then treated like any other message.
        settlePending(tempId);
    }
    // The same message may have come earlier by a load or a catch-up, so only an id not yet listed
    // is added and announced.
    if (m_messages.indexOfId(id) < 0) {
        m_messages.prepend(event);
        emit messageArrived();
        emit changed();
    }
}

void ChatScreenState::handleConnectionChanged()
{
    SocketService &socket = SocketService::instance();
    // Only the change to connected matters here. Each new connection joins the chat again and then
    // fetches what was missed in between.
    if (!m_started || !socket.isConnected())
        return;
    m_socketConnected = true;
    socket.emitEvent(QStringLiteral("joinChat"), m_chatId);
    emit changed();
    _catchUp();
}

QCoro::Task<> ChatScreenState::_catchUp()
{
    QPointer self(this);
    ChatRepository repository;
    const QJsonArray list = co_await repository.getMessages(m_chatId, m_currentUserId);
    if (!self)
        co_return;
    // The page is merged into the rows instead of replacing them, so temporary rows that still
    // wait for their copy are not lost.
    QList<QJsonObject> page;
    page.reserve(list.size());
    for (const QJsonValue &value : list)
        page.append(Records::withPlainContent(value.toObject(), m_chatId));
    // A failed read (an empty list) takes nothing away: the merge only adds.
    const int added = m_messages.mergePage(page);
    // Has to run before the loop that sends again: a message whose copy is in this page has
    // arrived, and without this step it would go out once more.
    for (const QJsonObject &message : std::as_const(page))
        settlePending(Records::idText(message.value(QStringLiteral("tempId"))));
    if (added > 0) {
        emit messageArrived();
        emit changed();
    }
    // What is still waiting may have been lost with the old connection: the
    // server stores a message once per temporary id, so sending again is safe.
    for (const QString &tempId : std::as_const(m_pendingOrder))
        emitPending(tempId);
}

void ChatScreenState::trackPending(const QJsonObject &payload)
{
    // Only a message with a temporary id and a row can be tracked, since the row is where a
    // failure is shown. Voice and video notes carry no temporary id and are left out here.
    const QString tempId = Records::idText(payload.value(QStringLiteral("tempId")));
    if (tempId.isEmpty() || m_messages.indexOfId(tempId) < 0)
        return;
    // An id that is tracked again keeps its old place, so catch-up resends messages in the order
    // they were first sent.
    if (!m_pending.contains(tempId))
        m_pendingOrder.append(tempId);
    // Holds the payload as it went out, with the content already encrypted. A resend emits it
    // unchanged and must not pass it through encryptAndEmit, which would encrypt it twice.
    m_pending.insert(tempId, {payload, QDateTime::currentMSecsSinceEpoch()});
    // A running watch is left alone: it belongs to an earlier message, which falls due first.
    // Restarting it here would push that deadline back with each new message.
    if (!m_copyWatch.isActive())
        m_copyWatch.start(m_copyWaitMs);
}

// Ends the wait for one message and clears its failed mark. An unknown or empty id does nothing,
// so the same copy may arrive by several ways. Map and order list are changed together, because
// checkPendingCopies and _catchUp walk the list and look up the map.
void ChatScreenState::settlePending(const QString &tempId)
{
    if (tempId.isEmpty() || !m_pending.remove(tempId))
        return;
    m_pendingOrder.removeOne(tempId);
    m_messages.setSendFailed(m_messages.indexOfId(tempId), false);
}

void ChatScreenState::emitPending(const QString &tempId)
{
    const auto it = m_pending.find(tempId);
    if (it == m_pending.end())
        return;
    // The wait starts anew from this moment, otherwise the next check would mark the message as
    // failed at once.
    it->sentAtMs = QDateTime::currentMSecsSinceEpoch();
    SocketService::instance().emitEvent(QStringLiteral("sendMessage"), it->payload);
    if (!m_copyWatch.isActive())
        m_copyWatch.start(m_copyWaitMs);
}

void ChatScreenState::checkPendingCopies()
{
    // With a wait of 10 s and messages sent at 0 s and 4 s, the timer fires at 10 s. The first is
    // due at 10 and gets marked, the second is due at 14, so the timer is set again for 4 s.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 nextDue = -1;
    for (const QString &tempId : std::as_const(m_pendingOrder)) {
        const qint64 due = m_pending.value(tempId).sentAtMs + m_copyWaitMs;
        // A marked message stays in m_pending, so a copy that comes late still settles it and
        // retrySend can still find its payload.
        if (due <= now)
            m_messages.setSendFailed(m_messages.indexOfId(tempId), true);
        else if (nextDue < 0 || due < nextDue)
            nextDue = due;
    }
    // Still -1 when everything left is overdue or nothing waits; then the timer rests until the
    // next send. Otherwise the difference is above zero, since only deadlines after now were
    // taken.
    if (nextDue >= 0)
        m_copyWatch.start(int(nextDue - now));
}

void ChatScreenState::retrySend(const QString &tempId)
{
    // Two failures end up here. Either the file never reached the server and the upload runs
    // again, or the message was emitted without a copy coming back and only the emit is repeated.
    const int row = m_messages.indexOfId(tempId);
    const auto upload = m_uploads.constFind(tempId);
    if (upload != m_uploads.cend() && row >= 0 && m_messages.row(row).uploadError) {
        // The same file again, under the same temporary id: the row stays
        // where it is and turns into the server's copy once it goes out.
        m_messages.setUploadError(row, false);
        // The entry's fields are copied into the coroutine's by-value parameters, so it can remove
        // the entry from m_uploads later without losing them.
        _uploadAndEmit(upload->file, upload->kind, tempId, upload->caption);
        return;
    }
    if (!m_pending.contains(tempId))
        return;
    // The mark goes at once and returns if the new wait also passes without a copy.
    m_messages.setSendFailed(m_messages.indexOfId(tempId), false);
    emitPending(tempId);
}

void ChatScreenState::handlePresence(const QJsonObject &event)
{
    // The check for an empty partner id keeps an event whose user id reads as empty from matching
    // a chat that has no partner.
    if (Records::idText(event.value(QStringLiteral("userId"))) != m_otherUserId
        || m_otherUserId.isEmpty())
        return;
    m_otherUserStatus = Records::text(event, QStringLiteral("status"));
    // Last seen has a meaning only for someone offline. With any other status it is cleared, so an
    // old time cannot show up later.
    if (m_otherUserStatus == QLatin1String("offline"))
        m_otherUserLastSeen = Records::parseTime(event.value(QStringLiteral("lastSeen")));
    else
        m_otherUserLastSeen.reset();
    emit changed();
}

QString ChatScreenState::_formatLastSeen(const QDateTime &lastSeen, const QDateTime &now)
{
    // Negative when the server's clock runs ahead of this one; that falls under the first case and
    // reads "только что".
    const qint64 seconds = lastSeen.secsTo(now);
    // The divisions below round down: 119 s gives "1 мин. назад" and 7199 s gives "1 ч. назад".
    if (seconds < 60)
        return QStringLiteral("только что");
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral(" мин. назад");
    if (seconds < 86400)
        return QString::number(seconds / 3600) + QStringLiteral(" ч. назад");
    const qint64 days = seconds / 86400;
    // Days are full spans of 24 hours, not calendar days: "вчера" covers 24 up to just under 48
    // hours. From 7 days on the date is written out in local time.
    if (days < 7)
        return days == 1 ? QStringLiteral("вчера")
                         : QString::number(days) + QStringLiteral(" дн. назад");
    return lastSeen.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString ChatScreenState::statusText() const
{
    // The order of the tests matters: a channel shows its label whatever the partner fields hold,
    // and "online" wins over a stored last-seen time. A partner last seen 5 minutes ago reads
    // "был(а) 5 мин. назад".
    if (m_chatType == QLatin1String("CHANNEL"))
        return QStringLiteral("Канал");
    if (m_otherUserStatus == QLatin1String("online"))
        return QStringLiteral("в сети");
    if (!m_otherUserLastSeen)
        return QStringLiteral("был(а) недавно");
    return QStringLiteral("был(а) ") + _formatLastSeen(*m_otherUserLastSeen, now());
}

bool ChatScreenState::showComposer() const
{
    // In a channel only the role ADMIN may write; in other chats the role plays no part.
    return m_chatType != QLatin1String("CHANNEL") || m_myRole == QLatin1String("ADMIN");
}

QString ChatScreenState::channelButtonLabel() const
{
    if (!m_channelJoined)
        return QStringLiteral("ПРИСОЕДИНИТЬСЯ");
    return m_channelNotificationsOn ? QStringLiteral("ОТКЛЮЧИТЬ УВЕДОМЛЕНИЯ")
                                    : QStringLiteral("ВКЛЮЧИТЬ УВЕДОМЛЕНИЯ");
}

void ChatScreenState::pressChannelButton()
{
    // Local to this screen: no request is made.
    if (!m_channelJoined)
        m_channelJoined = true;
    else
        m_channelNotificationsOn = !m_channelNotificationsOn;
    emit changed();
}

void ChatScreenState::toggleVoiceMode()
{
    m_isVoiceMode = !m_isVoiceMode;
    emit changed();
}

void ChatScreenState::setScrollOffset(qreal offset)
{
    // Called for each scroll step, but signals only when the threshold is crossed: 300 still hides
    // the button, 301 shows it. Otherwise each step would refresh everything bound to changed().
    const bool show = offset > 300;
    if (show == m_showScrollDown)
        return;
    m_showScrollDown = show;
    emit changed();
}

void ChatScreenState::startCall(bool isVideo)
{
    SocketService::instance().startOutgoingCall({
        {QStringLiteral("chatId"), m_chatId},
        {QStringLiteral("otherUserId"), m_otherUserId},
        {QStringLiteral("otherUserName"), m_chatName},
        {QStringLiteral("isVideo"), isVideo},
        {QStringLiteral("isIncoming"), false},
    });
}

// True means the call was accepted, not that something went out: blank text without files also
// returns true. On false the text was not taken and the queue is untouched.
bool ChatScreenState::_sendMessage(const QString &text)
{
    // Refuses a second press that comes within kSendIntervalMs, so a double tap does not send
    // twice.
    if (m_isSending || m_lastSendTime.msecsTo(now()) < kSendIntervalMs)
        return false;
    if (m_pendingAttachments.size() > kMaxFiles) {
        Notices::instance().show(kTooManyFilesNotice.toString(), Notices::Warning);
        return false;
    }
    m_isSending = true;
    m_lastSendTime = now();
    emit changed();
    const QString trimmed = text.trimmed();
    if (!m_pendingAttachments.isEmpty()) {
        _sendBatch(trimmed);
    } else if (!trimmed.isEmpty()) {
        // One clock reading serves both the temporary id and the time shown in the row.
        const qint64 micros = Records::nowMicros();
        const QString tempId = Records::tempId(micros);
        // The row must exist before the payload goes out: trackPending skips an id without a row,
        // and the message would then be neither watched nor sent again.
        m_messages.prepend(Records::tempTextMessage(tempId, m_currentUserId, trimmed,
                                                    Records::localIsoTime(micros)));
        _sendEncryptedMessage({
            {QStringLiteral("chatId"), m_chatId},
            {QStringLiteral("senderId"), m_currentUserId},
            {QStringLiteral("type"), QStringLiteral("TEXT")},
            {QStringLiteral("content"), trimmed},
            {QStringLiteral("tempId"), tempId},
        });
    }
    m_isSending = false;
    emit changed();
    return true;
}

namespace {

// Encrypts the content with the payload's chat key and emits "sendMessage";
// the payload as it went out.
QJsonObject encryptAndEmit(QJsonObject payload)
{
    // Uses nothing of the screen, so an upload that finishes after the screen has closed can still
    // send its message through here.
    const QJsonValue content = payload.value(QStringLiteral("content"));
    if (!content.isUndefined() && !content.isNull()) {
        // The key comes from the payload's own chat id, and the encrypted content takes the place
        // of the plain one in this copy. The returned payload is therefore the encrypted one.
        payload.insert(
            QStringLiteral("content"),
            EncryptionService::encryptMessage(
                content.toString(), Records::idText(payload.value(QStringLiteral("chatId")))));
    }
    SocketService::instance().emitEvent(QStringLiteral("sendMessage"), payload);
    return payload;
}

// The media type the log names for a file's extension.
QString loggedMediaType(const QString &extension)
{
    // Serves the log alone; the kind that is sent comes from Records::attachmentKindOf. Anything
    // not listed, such as webp or pdf, is logged as image/png.
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (extension == QLatin1String("mp4") || extension == QLatin1String("mov")
        || extension == QLatin1String("avi"))
        return QStringLiteral("video/mp4");
    return QStringLiteral("image/png");
}

// Pictures of these kinds are edited before they are queued.
bool opensInEditor(const QString &path)
{
    // Matched exactly against lower-case extensions. Other kinds, gif among them, are queued as
    // they are.
    static const QStringList edited{QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                    QStringLiteral("png"), QStringLiteral("webp")};
    return edited.contains(Records::extensionOf(Records::localFileName(path)));
}

} // namespace

void ChatScreenState::_sendEncryptedMessage(QJsonObject payload)
{
    // What is tracked and announced is the encrypted payload as it was emitted, not the one passed
    // in.
    const QJsonObject sent = encryptAndEmit(std::move(payload));
    trackPending(sent);
    emit messageSent(sent);
}

void ChatScreenState::_sendBatch(const QString &text)
{
    // Takes the whole queue and leaves it empty, so files picked from now on belong to the next
    // message and the destructor does not delete edited copies that are being uploaded.
    const QStringList files = std::exchange(m_pendingAttachments, {});
    emit attachmentsChanged();
    for (int i = 0; i < files.size(); ++i) {
        const QString &file = files.at(i);
        const qint64 micros = Records::nowMicros();
        // The index goes into the id, so two files handled within the same microsecond still get
        // different ones.
        const QString tempId = Records::tempId(micros, i);
        const QString kind = Records::attachmentKindOf(Records::localFileName(file));
        // With three files and the text "Hi", the first row shows "Hi" and the others no caption.
        // With an empty text no row shows one, though the first payload still carries an empty
        // string.
        const std::optional<QString> shownCaption
            = i == 0 && !text.isEmpty() ? std::optional<QString>(text) : std::nullopt;
        m_messages.prepend(Records::tempAttachmentMessage(
            tempId, m_currentUserId, kind, file, shownCaption, Records::localIsoTime(micros)));
        // The first file carries the text even when it is empty.
        const QJsonValue caption = i == 0 ? QJsonValue(text) : QJsonValue(QJsonValue::Null);
        // Kept until the upload succeeds, so that retrySend can start it again with the same file
        // and caption.
        m_uploads.insert(tempId, {file, kind, caption});
        // Not awaited: the loop goes on as soon as the upload first waits, so the files are
        // uploaded side by side and their messages go out in the order the uploads finish.
        _uploadAndEmit(file, kind, tempId, caption);
    }
    emit changed();
}

// Uploads one file and then sends its message. The parameters are taken by value because the
// coroutine outlives the caller's frame, and references to the loop's variables would dangle after
// the first wait.
QCoro::Task<> ChatScreenState::_uploadAndEmit(QString file, QString kind, QString tempId,
                                              QJsonValue caption)
{
    QPointer self(this);
    // Copies: the message still goes out when the screen closes meanwhile.
    const QString chatId = m_chatId;
    const QString senderId = m_currentUserId;
    const QString name = Records::localFileName(file);
    const QString extension = Records::extensionOf(name);
    qCDebug(lcChat).noquote() << QStringLiteral("📦 [IMAGE_LOG] Начинаю процесс для ") + tempId
            + QStringLiteral(". Файл: ") + name + QStringLiteral(", расширение: ") + extension;
    qCDebug(lcChat).noquote() << QStringLiteral("📂 [IMAGE_LOG] Определен тип: ")
            + loggedMediaType(extension);

    // The row is looked up by id on each report, since its index shifts whenever a message is
    // prepended.
    UploadService::Progress progress = [self, tempId](qint64 sent, qint64 total) {
        if (!self)
            return;
        // 512 of 2048 bytes gives 0.25. With an unknown total of 0 the division is avoided and the
        // bar counts as full.
        const float fraction = total > 0 ? float(double(sent) / double(total)) : 1.0f;
        self->m_messages.setUploadProgress(self->m_messages.indexOfId(tempId), fraction);
    };
    const std::optional<QString> key
        = co_await UploadService::uploadFile(file, name, std::move(progress));
    // The entry in m_uploads stays on this path; together with the error mark on the row it is
    // what retrySend needs.
    if (!key) {
        qCDebug(lcChat).noquote() << QStringLiteral(
                                         "❌ [IMAGE_LOG] Ошибка: UploadService вернул null для ")
                + tempId;
        if (!self)
            co_return;
        m_messages.setUploadError(m_messages.indexOfId(tempId), true);
        Notices::instance().show(kUploadFailedNotice.toString(), Notices::Failure);
        co_return;
    }
    qCDebug(lcChat).noquote() << QStringLiteral("✅ [IMAGE_LOG] Файл загружен, ключ: ") + *key
            + QStringLiteral(". Эмичу в сокет...");
    const QJsonObject payload{
        {QStringLiteral("chatId"), chatId},   {QStringLiteral("senderId"), senderId},
        {QStringLiteral("type"), kind},       {QStringLiteral("content"), *key},
        {QStringLiteral("caption"), caption}, {QStringLiteral("tempId"), tempId},
    };
    if (self) {
        // From here on the file is on the server, so a retry concerns only the message and goes
        // through m_pending.
        m_uploads.remove(tempId);
        m_messages.setUploadProgress(m_messages.indexOfId(tempId), 1.0f);
        _sendEncryptedMessage(payload);
    } else {
        // Without a screen there is no row to mark as failed, so the message is sent without being
        // tracked.
        encryptAndEmit(payload);
    }
    qCDebug(lcChat).noquote() << QStringLiteral("🚀 [IMAGE_LOG] Событие sendMessage отправлено для ")
            + tempId;
}

QVariantList ChatScreenState::attachmentTiles() const
{
    QVariantList tiles;
    for (const QString &path : m_pendingAttachments) {
        const QString name = Records::localFileName(path);
        tiles.append(QVariantMap{{QStringLiteral("path"), path},
                                 {QStringLiteral("source"), QUrl::fromLocalFile(path)},
                                 {QStringLiteral("name"), name},
                                 {QStringLiteral("isPicture"), Records::isPictureFile(name)}});
    }
    return tiles;
}

void ChatScreenState::_pickFiles()
{
    // A full queue has no room for another pick, hence >= here. _sendMessage compares with >,
    // because exactly kMaxFiles may still be sent.
    if (m_pendingAttachments.size() >= kMaxFiles) {
        Notices::instance().show(kFileLimitNotice.toString(), Notices::Warning);
        return;
    }
    emit pickFilesRequested();
}

void ChatScreenState::finishPickFiles(const QList<QUrl> &urls)
{
    bool queued = false;
    for (const QUrl &url : urls) {
        // A picked file may have an address that is not a local path; its full text is kept then.
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
        if (path.isEmpty())
            continue;
        // Pictures leave the loop here. Each one joins the queue through addEditedPicture when its
        // editor is finished, and signals that itself.
        if (opensInEditor(path)) {
            // Each editor opens above the previous one: the last picked on top.
            _editAndSendImage(path);
            continue;
        }
        m_pendingAttachments.append(path);
        // The earliest files keep their places and whatever goes beyond the limit is dropped.
        if (m_pendingAttachments.size() > kMaxFiles)
            m_pendingAttachments.resize(kMaxFiles);
        queued = true;
    }
    if (queued) {
        emit attachmentsChanged();
        emit changed();
    }
}

void ChatScreenState::removeAttachment(int index)
{
    // The index comes from the view and may be outdated by the time it arrives.
    if (index < 0 || index >= m_pendingAttachments.size())
        return;
    const QString path = m_pendingAttachments.takeAt(index);
    // Edited copies are ours; the user's own files are never touched.
    if (m_editedFiles.remove(path))
        QFile::remove(path);
    emit attachmentsChanged();
    emit changed();
}

// Despite the name, an ordinary picture is only queued after editing and goes out with the next
// _sendMessage. With isSticker set, the result goes to the sticker upload and never enters the
// queue.
QCoro::Task<> ChatScreenState::_editAndSendImage(QString file, bool isSticker)
{
    QPointer self(this);
    const std::optional<QByteArray> edited
        = co_await ImageEditorState::edit(file, ImageEditorState::Png);
    // Closed without "Готово": nothing is queued.
    if (!self || !edited)
        co_return;
    if (isSticker) {
        co_await _uploadEditedSticker(*edited);
        co_return;
    }
    addEditedPicture(*edited);
}

// Writes the edited picture to a temporary file of its own and queues it. False means nothing was
// queued and no partial file is kept. The file limit is not checked here; _sendMessage refuses a
// queue that is too long.
bool ChatScreenState::addEditedPicture(const QByteArray &png)
{
    // A fresh name: the millisecond clock moves on when two edits finish in one.
    qint64 ms = QDateTime::currentMSecsSinceEpoch();
    QFile out;
    for (;; ++ms) {
        out.setFileName(QDir(QDir::tempPath())
                            .filePath(QStringLiteral("edited_%1.png").arg(QString::number(ms))));
        // NewOnly makes open() fail on an existing file, so if edited_1000.png is taken, 1001 is
        // tried next. A failure without such a file means the folder cannot be written to; the
        // loop ends then, as no other number would help.
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !out.exists())
            break;
    }
    if (!out.isOpen() || out.write(png) != png.size()) {
        // The error text is read before close(), which resets it.
        Notices::instance().show(QStringLiteral("Ошибка: ") + out.errorString(), Notices::Failure);
        if (out.isOpen()) {
            out.close();
            out.remove();
        }
        return false;
    }
    out.close();
    // Marks the file as the screen's own, which allows removeAttachment and the destructor to
    // delete it.
    m_editedFiles.insert(out.fileName());
    m_pendingAttachments.append(out.fileName());
    emit attachmentsChanged();
    emit changed();
    return true;
}

// Puts the markers around the selection. Example: "abcdef" with 1 to 3 selected and "**" on both
// sides gives "a**bc**def" with the cursor at 3 + 2 + 2 = 7, right behind the closing marker.
QVariantMap ChatScreenState::_applyFormatting(const QString &text, int selectionStart,
                                              int selectionEnd, bool hasCaret,
                                              const QString &prefix, const QString &suffix)
{
    // A selection dragged backwards has its start behind its end, and the positions may not fit
    // the text. Sorting and clamping make every cut below valid.
    const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, int(text.size()));
    const int end = std::clamp(std::max(selectionStart, selectionEnd), 0, int(text.size()));
    QString result;
    int cursor = 0;
    // A field without a caret gets the markers at the end: "abc" becomes "abc****" with the cursor
    // at 5, between the pairs, ready for typing.
    if (!hasCaret) {
        result = text + prefix + suffix;
        cursor = int(text.size() + prefix.size());
    } else if (end > start) {
        result = text.left(start) + prefix + text.mid(start, end - start) + suffix + text.mid(end);
        cursor = int(end + prefix.size() + suffix.size());
    } else {
        // Nothing selected: in "abc" with the caret at 2 the result is "ab****c" and the cursor
        // lands at 4, between the markers.
        result = text.left(start) + prefix + suffix + text.mid(start);
        cursor = int(start + prefix.size());
    }
    return {{QStringLiteral("text"), result}, {QStringLiteral("cursor"), cursor}};
}

QString ChatScreenState::defaultLinkText(const QString &text, int selectionStart, int selectionEnd)
{
    const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, int(text.size()));
    const int end = std::clamp(std::max(selectionStart, selectionEnd), 0, int(text.size()));
    // The selected text becomes the link's label; without a selection a stock word is offered.
    return end > start ? text.mid(start, end - start) : QStringLiteral("Ссылка");
}

QVariantList ChatScreenState::formattingEntries()
{
    const auto entry = [](const QString &text, const QString &icon, const QString &action) {
        // An entry without an action is shown disabled.
        return QVariantMap{{QStringLiteral("text"), text},
                           {QStringLiteral("icon"), icon},
                           {QStringLiteral("action"), action},
                           {QStringLiteral("enabled"), !action.isEmpty()}};
    };
    // The action is the key that comes back when an entry is chosen. Three of them, "bold",
    // "italic" and "quote", are known to applyFormattingEntry.
    return {
        entry(QStringLiteral("Сохраненные стикеры"), QStringLiteral("bookmark"),
              QStringLiteral("savedStickers")),
        entry(QStringLiteral("Эмодзи"), QStringLiteral("emoji_emotions"),
              QStringLiteral("emoji")),
        entry(QStringLiteral("Создать стикер"), QStringLiteral("add_photo_alternate"),
              QStringLiteral("createSticker")),
        entry(QStringLiteral("Создать стикерпак"), QStringLiteral("library_add"),
              QStringLiteral("createStickerPack")),
        entry(QStringLiteral("Мои стикерпаки"), QStringLiteral("collections"),
              QStringLiteral("stickerPacks")),
        entry(QStringLiteral("Жирный"), QStringLiteral("format_bold"), QStringLiteral("bold")),
        entry(QStringLiteral("Курсив"), QStringLiteral("format_italic"), QStringLiteral("italic")),
        entry(QStringLiteral("Ссылка"), QStringLiteral("link"), QStringLiteral("link")),
        entry(QStringLiteral("Цитата"), QStringLiteral("format_quote"), QStringLiteral("quote")),
    };
}

// Returns the new text and cursor for an action that only sets markers, and an empty map for any
// other, which tells the caller that the text does not change.
QVariantMap ChatScreenState::applyFormattingEntry(const QString &action, const QString &text,
                                                  int selectionStart, int selectionEnd,
                                                  bool hasCaret)
{
    struct Markers
    {
        const char *action;
        const char *prefix;
        const char *suffix;
    };
    // The quote marker has no closing part, so selecting all of "abc" gives "> abc" with the
    // cursor at 5.
    static constexpr Markers markers[] = {
        {"bold", "**", "**"},
        {"italic", "_", "_"},
        {"quote", "> ", ""},
    };
    for (const Markers &m : markers) {
        if (action == QLatin1String(m.action)) {
            return _applyFormatting(text, selectionStart, selectionEnd, hasCaret,
                                    QLatin1String(m.prefix), QLatin1String(m.suffix));
        }
    }
    return {};
}

QString ChatScreenState::composerHint(int pendingFiles)
{
    return pendingFiles > 0 ? QStringLiteral("Добавить описание...")
                            : QStringLiteral("Сообщение...");
}

QString ChatScreenState::idleActionIcon() const
{
    return m_isVoiceMode ? QStringLiteral("mic") : QStringLiteral("videocam");
}

QVariantMap ChatScreenState::linkResult(const QString &text, int selectionStart, int selectionEnd,
                                        const QString &linkText, const QString &address)
{
    // Without an address the text comes back unchanged. The cursor of -1 is no valid position and
    // so stands apart from a real one.
    if (address.isEmpty())
        return {{QStringLiteral("text"), text}, {QStringLiteral("cursor"), -1}};
    const QString link
        = QLatin1Char('[') + linkText + QStringLiteral("](") + address + QLatin1Char(')');
    const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, int(text.size()));
    const int end = std::clamp(std::max(selectionStart, selectionEnd), 0, int(text.size()));
    // Example: in "see docs now" with 4 to 8 selected, label "docs" and address "a", the link
    // "[docs](a)" is 9 long. The result is "see [docs](a) now" with the cursor at 4 + 9 = 13.
    if (end > start) {
        return {{QStringLiteral("text"), text.left(start) + link + text.mid(end)},
                {QStringLiteral("cursor"), int(start + link.size())}};
    }
    // Without a selection the link is appended to the end of the text, whatever the caret's
    // position.
    return {{QStringLiteral("text"), text + link},
            {QStringLiteral("cursor"), int(text.size() + link.size())}};
}

// Voice messages -----------------------------------------------------------

QString ChatScreenState::recordingBadgeText() const
{
    return QStringLiteral("Запись: %1с").arg(m_recordingDuration);
}

void ChatScreenState::_startRecording()
{
    // A recording under review blocks a new one, because m_recordedVoiceFile has room for a single
    // path and the earlier file would be orphaned.
    if (m_isRecording || m_isVoiceReview || !AudioRecorder::hasInput())
        return;
    const QString path
        = QDir(QDir::tempPath())
              .filePath(QStringLiteral("voice_%1.wav").arg(QDateTime::currentMSecsSinceEpoch()));
    // A recorder that does not start changes nothing.
    if (!m_recorder.start(path))
        return;
    m_isRecording = true;
    m_recordingDuration = 0;
    // Set before the clock starts, since its ticks measure from this moment.
    m_recordingStarted = now();
    m_recordingClock.start();
    emit voiceChanged();
}

void ChatScreenState::_stopRecording()
{
    if (!m_isRecording)
        return;
    const std::optional<QString> path = m_recorder.stop();
    // Whatever the recorder says, the badge and its clock go.
    m_recordingClock.stop();
    m_isRecording = false;
    // With a file the screen moves on to the review row, where it can be sent or discarded.
    // Without one it returns to the idle state.
    if (path) {
        m_recordedVoiceFile = *path;
        m_isVoiceReview = true;
    }
    emit voiceChanged();
}

void ChatScreenState::discardVoice()
{
    // While the recording is being sent its file is still read by the upload, so it cannot be
    // discarded.
    if (!m_isVoiceReview || m_isSendingVoice)
        return;
    // The player lets go of the file before it is deleted; on Windows an open file usually cannot
    // be removed.
    if (m_playingPath == m_recordedVoiceFile && m_player) {
        m_player->stop();
        m_player->setSource({});
    }
    QFile::remove(m_recordedVoiceFile);
    m_recordedVoiceFile.clear();
    m_isVoiceReview = false;
    emit voiceChanged();
}

QCoro::Task<> ChatScreenState::_sendRecordedVoice()
{
    if (m_recordedVoiceFile.isEmpty() || m_isSendingVoice)
        co_return;
    QPointer self(this);
    const QString file = m_recordedVoiceFile;
    const QString chatId = m_chatId;
    const QString senderId = m_currentUserId;
    // Guards the file during the wait: it stops a second send, makes discardVoice refuse, and
    // tells the destructor to leave the file to this coroutine.
    m_isSendingVoice = true;
    emit voiceChanged();
    const QString name = QStringLiteral("voice_%1.wav").arg(QDateTime::currentMSecsSinceEpoch());
    const std::optional<QString> key = co_await UploadService::uploadFile(file, name);
    if (!key) {
        // With the screen gone nobody could offer the recording again, so the file is removed
        // here.
        if (!self) {
            QFile::remove(file);
            co_return;
        }
        // The recording stays in the review row: the user may send it again.
        m_isSendingVoice = false;
        Notices::instance().show(kUploadFailedNotice.toString(), Notices::Failure);
        emit voiceChanged();
        co_return;
    }
    // Carries no temporary id, so there is no temporary row and no tracking; the message shows up
    // when its copy arrives from the server.
    const QJsonObject payload{{QStringLiteral("chatId"), chatId},
                              {QStringLiteral("senderId"), senderId},
                              {QStringLiteral("type"), QStringLiteral("VOICE")},
                              {QStringLiteral("content"), *key}};
    if (!self) {
        encryptAndEmit(payload);
        QFile::remove(file);
        co_return;
    }
    _sendEncryptedMessage(payload);
    if (m_playingPath == file && m_player) {
        m_player->stop();
        m_player->setSource({});
    }
    QFile::remove(file);
    // The review state is cleared only now, after the message has gone out and the file is
    // deleted.
    m_isSendingVoice = false;
    m_isVoiceReview = false;
    m_recordedVoiceFile.clear();
    emit voiceChanged();
}

void ChatScreenState::_playVoice(const QString &address)
{
    if (address.isEmpty())
        return;
    // Created on first use; one player serves all voice messages, so at most one is heard at a
    // time.
    if (!m_player) {
        m_player = std::make_unique<QMediaPlayer>();
        m_audioOutput = std::make_unique<QAudioOutput>();
        m_player->setAudioOutput(m_audioOutput.get());
        connect(m_player.get(), &QMediaPlayer::playbackStateChanged, this,
                &ChatScreenState::onPlayerState);
        connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this,
                &ChatScreenState::onPlayerState);
        connect(m_player.get(), &QMediaPlayer::errorOccurred, this,
                [](QMediaPlayer::Error, const QString &message) {
                    qCDebug(lcChat).noquote() << QStringLiteral("Play Error: ") + message;
                });
    }
    // The loaded message toggles between pause and play and keeps its position. After playing to
    // the end m_playingPath is empty, so the next tap falls through and loads it again.
    if (address == m_playingPath) {
        if (m_isPlayingVoice)
            m_player->pause();
        else
            m_player->play();
        return;
    }
    m_player->stop();
    m_playingPath = address;
    // Cleared so that the new message does not show the old one's position and length until the
    // first poll.
    m_voicePosition = 0;
    m_voiceDuration = 0;
    emit playerChanged();
    // Sent messages are played from their web address, while a recording under review is a plain
    // local path.
    const QUrl source
        = address.startsWith(QLatin1String("http")) ? QUrl(address) : QUrl::fromLocalFile(address);
    m_player->setSource(source);
    m_player->play();
}

void ChatScreenState::_seekVoice(qint64 milliseconds)
{
    if (m_playingPath.isEmpty() || !m_player)
        return;
    m_player->setPosition(std::max<qint64>(0, milliseconds));
    // Stored at once, because the poll updates the position only during playback and a paused
    // message would otherwise keep showing the old place. Negative values become 0.
    m_voicePosition = std::max<qint64>(0, milliseconds);
    emit playerChanged();
}

void ChatScreenState::onPlayerState()
{
    if (!m_player)
        return;
    // Handles both the state and the status signal, so it reads both from the player. The end of
    // the media counts as not playing even if the playback state has not changed yet.
    const bool completed = m_player->mediaStatus() == QMediaPlayer::EndOfMedia;
    m_isPlayingVoice = m_player->playbackState() == QMediaPlayer::PlayingState && !completed;
    if (completed) {
        // Forgetting the address makes the next tap on the same message start it from the
        // beginning.
        m_playingPath.clear();
        m_isPlayingVoice = false;
        m_voicePosition = 0;
        m_playerPoll.stop();
    }
    if (m_isPlayingVoice)
        m_playerPoll.start(); // restarts a running poll
    else
        m_playerPoll.stop();
    emit playerChanged();
}

void ChatScreenState::pollPlayer()
{
    if (!m_player || !m_isPlayingVoice)
        return;
    const qint64 duration = m_player->duration();
    const qint64 position = m_player->position();
    // The duration is 0 until the media is loaded, so only a real value replaces the one shown.
    if (duration > 0)
        m_voiceDuration = duration;
    if (position >= 0)
        m_voicePosition = position;
    emit playerChanged();
}

// Video notes ---------------------------------------------------------------

QCoro::Task<> ChatScreenState::_initCamera()
{
    // A device without a camera is no error: m_cameraReady stays false and _startVideoRecording
    // does nothing. The same holds after a failed initialization.
    const std::optional<CameraController::Source> source = CameraController::chooseSource();
    if (!source)
        co_return;
    m_cameraController = std::make_unique<CameraController>(*source);
    m_cameraController->setPreviewSink(m_previewSink);
    if (!m_cameraController->initialize()) {
        qCDebug(lcChat).noquote() << QStringLiteral("Camera Error: ") + m_cameraController->error();
        co_return;
    }
    m_cameraReady = true;
    emit cameraChanged();
}

void ChatScreenState::setPreviewSink(QVideoSink *sink)
{
    // Remembered as well as passed on, since the view may hand over its sink before the camera
    // exists; _initCamera then picks it up from here.
    m_previewSink = sink;
    if (m_cameraController)
        m_cameraController->setPreviewSink(sink);
}

void ChatScreenState::_startVideoRecording()
{
    // One at a time: a recording that is still being finished counts too.
    if (!m_cameraController || !m_cameraReady || m_isVideoRecording
        || m_cameraController->isRecording())
        return;
    const QString path
        = QDir(QDir::tempPath())
              .filePath(QStringLiteral("circle_%1.mp4").arg(QDateTime::currentMSecsSinceEpoch()));
    if (!m_cameraController->startRecording(path)) {
        qCDebug(lcChat).noquote() << QStringLiteral("Camera Start Error: ")
                + m_cameraController->error();
        return;
    }
    // Set only after the recorder has really started, so a failed start shows no preview.
    m_isVideoRecording = true;
    m_showCirclePreview = true;
    emit cameraChanged();
}

QCoro::Task<> ChatScreenState::_stopVideoRecording()
{
    if (!m_cameraController || !m_isVideoRecording)
        co_return;
    QPointer self(this);
    const QString chatId = m_chatId;
    const QString senderId = m_currentUserId;
    // Cleared before the wait, so a second call returns at once. Until the file is finished, the
    // controller's own isRecording() keeps a new recording from starting.
    m_isVideoRecording = false;
    m_showCirclePreview = false;
    emit cameraChanged();
    const std::optional<QString> file = co_await m_cameraController->stopRecording();
    // The controller belongs to the screen, so closing it at this point ends the note unsent. Once
    // the upload has begun, the message goes out even without the screen, which is what the copied
    // ids are for.
    if (!self)
        co_return;
    if (!file) {
        // Nothing usable was recorded (too short a press, a failed muxer):
        // nothing is sent rather than a broken file.
        qCDebug(lcChat).noquote() << QStringLiteral("Camera Stop Error: ")
                + m_cameraController->error();
        co_return;
    }
    const QString name = QStringLiteral("circle_%1.mp4").arg(QDateTime::currentMSecsSinceEpoch());
    const std::optional<QString> key = co_await UploadService::uploadFile(*file, name);
    // The note is on the server now, or lost with its upload: either way
    // the local copy has served.
    QFile::remove(*file);
    if (!key)
        co_return;
    // Like a voice message, it has no temporary id and appears with the server's copy.
    const QJsonObject payload{{QStringLiteral("chatId"), chatId},
                              {QStringLiteral("senderId"), senderId},
                              {QStringLiteral("type"), QStringLiteral("VIDEO_NOTE")},
                              {QStringLiteral("content"), *key}};
    if (self)
        _sendEncryptedMessage(payload);
    else
        encryptAndEmit(payload);
}
