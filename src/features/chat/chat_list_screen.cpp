#include "chat_list_screen.h"

#include "core/encryption_service.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/repositories/chat_repository.h"
#include "core/socket_service.h"
#include "core/theme_service.h"
#include "core/token_service.h"
#include "core/upload_service.h"

#include <QPointer>

ChatListModel::ChatListModel(ChatListScreenState *state) : m_state(state) { }

int ChatListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_chats.size());
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_chats.size())
        return {};
    const QJsonObject chat = m_chats.at(index.row()).toObject();
    switch (role) {
    case ChatIdRole:
        return Records::idText(chat.value(QStringLiteral("id")));
    case NameRole:
        return m_state->_getChatName(chat);
    case PreviewRole:
        return m_state->_getLastMessage(chat);
    case TimeRole:
        return ChatListScreenState::_getLastTime(chat);
    case UnreadRole:
        return Records::unreadCount(chat);
    case TypeRole:
        return Records::chatType(chat);
    case AvatarUrlRole: {
        const QString avatar
            = m_state->chatArguments(index.row()).value(QStringLiteral("avatarUrl")).toString();
        return avatar.isEmpty() ? QString() : UploadService::getPublicUrl(avatar);
    }
    case OtherUserIdRole:
        return Records::partnerId(chat, m_state->currentUserIdText());
    case TypeIconRole: {
        const QString type = Records::chatType(chat);
        if (type == QLatin1String("FAMILY"))
            return QStringLiteral("family_restroom");
        if (type == QLatin1String("GROUP"))
            return QStringLiteral("group");
        if (type == QLatin1String("CHANNEL"))
            return QStringLiteral("campaign");
        return QStringLiteral("person");
    }
    }
    return {};
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {{ChatIdRole, "chatId"},       {NameRole, "name"},
            {PreviewRole, "preview"},     {TimeRole, "time"},
            {UnreadRole, "unreadCount"},  {TypeRole, "chatType"},
            {AvatarUrlRole, "avatarUrl"}, {OtherUserIdRole, "otherUserId"},
            {TypeIconRole, "typeIcon"}};
}

void ChatListModel::reset(const QJsonArray &chats)
{
    beginResetModel();
    m_chats = chats;
    endResetModel();
}

ChatListScreenState::ChatListScreenState(QObject *parent) : QObject(parent) { }

ChatListScreenState::~ChatListScreenState()
{
    // Only this screen's own subscription ends; other listeners stay.
    disconnect(m_subscription);
}

QCoro::Task<> ChatListScreenState::_loadData()
{
    QPointer self(this);
    const auto userId = co_await TokenService::getUserId();
    if (!self)
        co_return;
    m_currentUserId = userId;
    if (!userId) {
        m_loading = false;
        emit changed();
        co_return;
    }
    _initSocket();
    co_await _fetchChats(false);
}

void ChatListScreenState::_initSocket()
{
    SocketService::instance().connect(*m_currentUserId);
    if (m_subscription)
        return; // one subscription however often the load runs
    m_subscription = connect(&SocketService::instance(), &SocketService::messageStream, this,
                             [this] { _fetchChats(true); });
}

QCoro::Task<> ChatListScreenState::_fetchChats(bool silent)
{
    if (!m_currentUserId) {
        m_loading = false;
        emit changed();
        co_return;
    }
    if (!silent) {
        m_loading = true;
        emit changed();
    }
    QPointer self(this);
    ChatRepository repository;
    const QJsonArray chats = co_await repository.getChats(*m_currentUserId);
    if (!self)
        co_return;
    m_model.reset(chats);
    m_loading = false;
    emit changed();
}

QString ChatListScreenState::_getChatName(const QJsonObject &chat) const
{
    const QString name = Records::text(chat, QStringLiteral("name"));
    if (!name.isEmpty())
        return name;
    const QJsonObject other = Records::otherMember(chat, currentUserIdText());
    if (other.isEmpty())
        return QStringLiteral("Чат");
    const QString otherName = Records::text(other, QStringLiteral("name"));
    if (!otherName.isEmpty())
        return otherName;
    const QString username = Records::text(other, QStringLiteral("username"));
    if (!username.isEmpty())
        return QLatin1Char('@') + username;
    const QString phone = Records::text(other, QStringLiteral("phone"));
    if (!phone.isEmpty())
        return phone;
    return QStringLiteral("Пользователь Нимбо");
}

QString ChatListScreenState::_getLastMessage(const QJsonObject &chat) const
{
    const QJsonArray messages = Records::messages(chat);
    if (messages.isEmpty())
        return QStringLiteral("Нет сообщений");
    const QJsonObject last = messages.first().toObject();
    const QJsonValue content = last.value(QStringLiteral("content"));
    const QString decrypted = content.isUndefined() || content.isNull() || content.isString()
        ? EncryptionService::decryptMessage(content.toString(),
                                            Records::idText(chat.value(QStringLiteral("id"))))
        : QStringLiteral("[Ошибка расшифровки]");
    return Records::previewText(last, decrypted);
}

QString ChatListScreenState::_getLastTime(const QJsonObject &chat)
{
    const QJsonArray messages = Records::messages(chat);
    if (messages.isEmpty())
        return {};
    const QString text = messages.first().toObject().value(QStringLiteral("createdAt")).toString();
    // Shown in the timestamp's own zone: a time written in UTC stays UTC.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return {};
    return time.toString(QStringLiteral("HH:mm"));
}

QVariantMap ChatListScreenState::chatArguments(int row) const
{
    if (row < 0 || row >= m_model.chats().size())
        return {};
    const QJsonObject chat = m_model.chats().at(row).toObject();
    const bool isPrivate = Records::chatType(chat) == QLatin1String("PRIVATE");
    const QString avatar = isPrivate
        ? Records::text(Records::otherMember(chat, currentUserIdText()),
                        QStringLiteral("avatarUrl"))
        : QString();
    return {
        {QStringLiteral("chatId"), Records::idText(chat.value(QStringLiteral("id")))},
        {QStringLiteral("chatName"), _getChatName(chat)},
        {QStringLiteral("chatType"), Records::chatType(chat)},
        {QStringLiteral("currentUserId"), currentUserIdText()},
        {QStringLiteral("otherUserId"), Records::partnerId(chat, currentUserIdText())},
        {QStringLiteral("avatarUrl"), avatar},
    };
}

void ChatListScreenState::openChat(int row, qreal windowWidth)
{
    if (ThemeService::isDesktopWidth(windowWidth))
        select(row);
    else
        Navigator::instance().open(Navigator::Chat, chatArguments(row));
}

void ChatListScreenState::select(int row)
{
    const QVariantMap chosen = chatArguments(row);
    if (chosen.isEmpty())
        return;
    if (chosen.value(QStringLiteral("chatId")) == m_selected.value(QStringLiteral("chatId")))
        return;
    m_selected = chosen;
    emit selectionChanged();
}

QCoro::Task<> ChatListScreenState::_openNewChat()
{
    QPointer self(this);
    const QVariantMap arguments{{QStringLiteral("currentUserId"), currentUserIdText()}};
    const QVariant created = co_await Navigator::instance().push(Navigator::NewChat, arguments);
    if (!self || !created.toBool())
        co_return;
    co_await _fetchChats(false);
}
