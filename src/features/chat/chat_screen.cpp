#include "chat_screen.h"

#include "core/repositories/auth_repository.h"
#include "core/encryption_service.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/upload_service.h"
#include "core/repositories/chat_repository.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcChat, "nimbo.chat")

ChatScreenState::ChatScreenState(QObject *parent) : QObject(parent)
{
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &ChatScreenState::poll);
    m_copyWatch.setSingleShot(true);
    connect(&m_copyWatch, &QTimer::timeout, this, &ChatScreenState::checkPendingCopies);
}

ChatScreenState::~ChatScreenState()
{
    // Timers and subscriptions end with the screen; nothing is sent on leaving.
    m_pollTimer.stop();
    m_copyWatch.stop();
    for (const auto &subscription : std::as_const(m_subscriptions))
        disconnect(subscription);
}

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
    if (m_started)
        return;
    m_started = true;
    m_messages.setContext(m_currentUserId, m_chatType);
    _loadMessages(false);
    fetchDetails();
    _initSocket();
    m_pollTimer.start();
    fetchPartnerStatus();
    fetchRole();
}

QString ChatScreenState::wallpaperUrl() const
{
    return m_wallpaperUrl.isEmpty() ? QString() : UploadService::getPublicUrl(m_wallpaperUrl);
}

QString ChatScreenState::avatarSource() const
{
    return m_avatarUrl.isEmpty() ? QString() : UploadService::getPublicUrl(m_avatarUrl);
}

QCoro::Task<> ChatScreenState::_loadMessages(bool silent)
{
    QPointer self(this);
    ChatRepository repository;
    const QJsonArray list = co_await repository.getMessages(m_chatId, m_currentUserId);
    if (!self)
        co_return;
    // Content is decrypted once, straight into the rows.
    QList<MessageRow> rows;
    rows.reserve(list.size());
    for (const QJsonValue &value : list)
        rows.append(m_messages.decode(Records::withPlainContent(value.toObject(), m_chatId)));
    m_messages.setRows(std::move(rows));
    if (!silent)
        m_isLoading = false;
    if (m_messages.rowCount() > 0 && !m_firstUnreadId) {
        m_firstUnreadId = m_messages.row(0).id;
        m_messages.setFirstUnreadId(*m_firstUnreadId);
    }
    emit changed();
}

void ChatScreenState::_initSocket()
{
    SocketService &socket = SocketService::instance();
    socket.connect(m_currentUserId);
    m_subscriptions << connect(&socket, &SocketService::messageStream, this,
                               &ChatScreenState::handleNewMessage);
    m_subscriptions << connect(&socket, &SocketService::presenceStream, this,
                               &ChatScreenState::handlePresence);
    m_subscriptions << connect(&socket, &SocketService::connectedChanged, this,
                               &ChatScreenState::handleConnectionChanged);
    if (socket.isConnected()) {
        m_socketConnected = true;
        socket.emitEvent(QStringLiteral("joinChat"), m_chatId);
        emit changed();
    }
}

void ChatScreenState::poll()
{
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
    m_wallpaperUrl = Records::text(*body, QStringLiteral("wallpaperUrl"));
    emit changed();
}

void ChatScreenState::handleNewMessage(QJsonObject event)
{
    if (Records::idText(event.value(QStringLiteral("chatId"))) != m_chatId)
        return;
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
        const int row = m_messages.indexOfId(tempId);
        if (row >= 0 && m_messages.row(row).isTemporary()) {
            qCDebug(lcChat) << "♻️ [SOCKET] Замена временного сообщения на "
                               "оригинал";
            settlePending(tempId);
            m_messages.replace(row, event);
            m_messages.settle(row);
            return;
        }
        settlePending(tempId);
    }
    if (m_messages.indexOfId(id) < 0) {
        m_messages.prepend(event);
        emit messageArrived();
        emit changed();
    }
}

void ChatScreenState::handleConnectionChanged()
{
    SocketService &socket = SocketService::instance();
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
    QList<QJsonObject> page;
    page.reserve(list.size());
    for (const QJsonValue &value : list)
        page.append(Records::withPlainContent(value.toObject(), m_chatId));
    // A failed read (an empty list) takes nothing away: the merge only adds.
    const int added = m_messages.mergePage(page);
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
    const QString tempId = Records::idText(payload.value(QStringLiteral("tempId")));
    if (tempId.isEmpty() || m_messages.indexOfId(tempId) < 0)
        return;
    if (!m_pending.contains(tempId))
        m_pendingOrder.append(tempId);
    m_pending.insert(tempId, {payload, QDateTime::currentMSecsSinceEpoch()});
    if (!m_copyWatch.isActive())
        m_copyWatch.start(m_copyWaitMs);
}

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
    it->sentAtMs = QDateTime::currentMSecsSinceEpoch();
    SocketService::instance().emitEvent(QStringLiteral("sendMessage"), it->payload);
    if (!m_copyWatch.isActive())
        m_copyWatch.start(m_copyWaitMs);
}

void ChatScreenState::checkPendingCopies()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 nextDue = -1;
    for (const QString &tempId : std::as_const(m_pendingOrder)) {
        const qint64 due = m_pending.value(tempId).sentAtMs + m_copyWaitMs;
        if (due <= now)
            m_messages.setSendFailed(m_messages.indexOfId(tempId), true);
        else if (nextDue < 0 || due < nextDue)
            nextDue = due;
    }
    if (nextDue >= 0)
        m_copyWatch.start(int(nextDue - now));
}

void ChatScreenState::retrySend(const QString &tempId)
{
    if (!m_pending.contains(tempId))
        return;
    m_messages.setSendFailed(m_messages.indexOfId(tempId), false);
    emitPending(tempId);
}

void ChatScreenState::handlePresence(const QJsonObject &event)
{
    if (Records::idText(event.value(QStringLiteral("userId"))) != m_otherUserId
        || m_otherUserId.isEmpty())
        return;
    m_otherUserStatus = Records::text(event, QStringLiteral("status"));
    if (m_otherUserStatus == QLatin1String("offline"))
        m_otherUserLastSeen = Records::parseTime(event.value(QStringLiteral("lastSeen")));
    else
        m_otherUserLastSeen.reset();
    emit changed();
}

QString ChatScreenState::_formatLastSeen(const QDateTime &lastSeen, const QDateTime &now)
{
    const qint64 seconds = lastSeen.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("только что");
    if (seconds < 3600)
        return QString::number(seconds / 60) + QStringLiteral(" мин. назад");
    if (seconds < 86400)
        return QString::number(seconds / 3600) + QStringLiteral(" ч. назад");
    const qint64 days = seconds / 86400;
    if (days < 7)
        return days == 1 ? QStringLiteral("вчера")
                         : QString::number(days) + QStringLiteral(" дн. назад");
    return lastSeen.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString ChatScreenState::statusText() const
{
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

bool ChatScreenState::_sendMessage(const QString &text, int pendingFiles)
{
    if (m_isSending || m_lastSendTime.msecsTo(now()) < kSendIntervalMs)
        return false;
    if (pendingFiles > kMaxFiles) {
        Notices::instance().show(QStringLiteral("Максимум 5 файлов за раз"), Notices::Warning);
        return false;
    }
    if (pendingFiles > 0)
        return false;
    m_isSending = true;
    m_lastSendTime = now();
    emit changed();
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) {
        const qint64 micros = Records::nowMicros();
        const QString tempId = Records::tempId(micros);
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

void ChatScreenState::_sendEncryptedMessage(QJsonObject payload)
{
    const QJsonValue content = payload.value(QStringLiteral("content"));
    if (!content.isUndefined() && !content.isNull()) {
        payload.insert(
            QStringLiteral("content"),
            EncryptionService::encryptMessage(
                content.toString(), Records::idText(payload.value(QStringLiteral("chatId")))));
    }
    trackPending(payload);
    SocketService::instance().emitEvent(QStringLiteral("sendMessage"), payload);
}

QVariantMap ChatScreenState::_applyFormatting(const QString &text, int selectionStart,
                                              int selectionEnd, bool hasCaret,
                                              const QString &prefix, const QString &suffix)
{
    const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, int(text.size()));
    const int end = std::clamp(std::max(selectionStart, selectionEnd), 0, int(text.size()));
    QString result;
    int cursor = 0;
    if (!hasCaret) {
        result = text + prefix + suffix;
        cursor = int(text.size() + prefix.size());
    } else if (end > start) {
        result = text.left(start) + prefix + text.mid(start, end - start) + suffix + text.mid(end);
        cursor = int(end + prefix.size() + suffix.size());
    } else {
        result = text.left(start) + prefix + suffix + text.mid(start);
        cursor = int(start + prefix.size());
    }
    return {{QStringLiteral("text"), result}, {QStringLiteral("cursor"), cursor}};
}

QString ChatScreenState::defaultLinkText(const QString &text, int selectionStart, int selectionEnd)
{
    const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, int(text.size()));
    const int end = std::clamp(std::max(selectionStart, selectionEnd), 0, int(text.size()));
    return end > start ? text.mid(start, end - start) : QStringLiteral("Ссылка");
}

QVariantList ChatScreenState::formattingEntries()
{
    const auto entry = [](const QString &text, const QString &icon, const QString &action) {
        // The sticker entries have no action yet.
        return QVariantMap{{QStringLiteral("text"), text},
                           {QStringLiteral("icon"), icon},
                           {QStringLiteral("action"), action},
                           {QStringLiteral("enabled"), !action.isEmpty()}};
    };
    return {
        entry(QStringLiteral("Сохраненные стикеры"), QStringLiteral("bookmark"), {}),
        entry(QStringLiteral("Эмодзи"), QStringLiteral("emoji_emotions"), {}),
        entry(QStringLiteral("Создать стикер"), QStringLiteral("add_photo_alternate"), {}),
        entry(QStringLiteral("Создать стикерпак"), QStringLiteral("library_add"), {}),
        entry(QStringLiteral("Мои стикерпаки"), QStringLiteral("collections"), {}),
        entry(QStringLiteral("Жирный"), QStringLiteral("format_bold"), QStringLiteral("bold")),
        entry(QStringLiteral("Курсив"), QStringLiteral("format_italic"), QStringLiteral("italic")),
        entry(QStringLiteral("Ссылка"), QStringLiteral("link"), QStringLiteral("link")),
        entry(QStringLiteral("Цитата"), QStringLiteral("format_quote"), QStringLiteral("quote")),
    };
}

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
    if (address.isEmpty())
        return {{QStringLiteral("text"), text}, {QStringLiteral("cursor"), -1}};
    const QString link
        = QLatin1Char('[') + linkText + QStringLiteral("](") + address + QLatin1Char(')');
    const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, int(text.size()));
    const int end = std::clamp(std::max(selectionStart, selectionEnd), 0, int(text.size()));
    if (end > start) {
        return {{QStringLiteral("text"), text.left(start) + link + text.mid(end)},
                {QStringLiteral("cursor"), int(start + link.size())}};
    }
    return {{QStringLiteral("text"), text + link},
            {QStringLiteral("cursor"), int(text.size() + link.size())}};
}
