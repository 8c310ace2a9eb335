#include "features/chat/chat_list_screen.h"

#include "core/encryption_service.h"
#include "core/records.h"
#include "core/token_service.h"
#include "core/upload_service.h"
#include "features/chat/chat_repository.h"
#include "features/chat/new_chat_screen.h"

#include <QPointer>

ChatListModel::ChatListModel(ChatListScreenState *state) : m_state(state) {}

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
        return chat.value(QStringLiteral("unreadCount")).toInt();
    case TypeRole:
        return Records::chatType(chat);
    case AvatarUrlRole: {
        if (Records::chatType(chat) != QLatin1String("PRIVATE"))
            return QString();
        const QString avatar =
            Records::text(m_state->otherMember(chat), QStringLiteral("avatarUrl"));
        return avatar.isEmpty() ? QString() : UploadService::getPublicUrl(avatar);
    }
    case OtherUserIdRole:
        return Records::memberId(m_state->otherMember(chat));
    }
    return {};
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {{ChatIdRole, "chatId"},         {NameRole, "name"},
            {PreviewRole, "preview"},       {TimeRole, "time"},
            {UnreadRole, "unreadCount"},    {TypeRole, "chatType"},
            {AvatarUrlRole, "avatarUrl"},   {OtherUserIdRole, "otherUserId"}};
}

void ChatListModel::reset(const QJsonArray &chats)
{
    beginResetModel();
    m_chats = chats;
    endResetModel();
}

ChatListScreenState::ChatListScreenState(QObject *parent) : QObject(parent)
{
    // The new-chat page closed with a created chat: reload, with the spinner.
    connect(&NewChatResults::instance(), &NewChatResults::chatCreated, this,
            [this] { _fetchChats(false); });
}

ChatListScreenState::~ChatListScreenState()
{
    if (m_subscription)
        SocketService::instance().off(*m_subscription);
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
    QPointer self(this);
    m_subscription = SocketService::instance().on([self](const QJsonValue &) {
        if (self)
            self->_fetchChats(true);
    });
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

QJsonObject ChatListScreenState::otherMember(const QJsonObject &chat) const
{
    // Entries without an id are nobody: they are skipped, not taken for the
    // other member.
    const QString myId = m_currentUserId.value_or(QString());
    for (const QJsonValue &entry : Records::members(chat)) {
        const QString id = Records::memberId(entry);
        if (!id.isEmpty() && id != myId)
            return Records::memberUser(entry);
    }
    return {};
}

QString ChatListScreenState::_getChatName(const QJsonObject &chat) const
{
    const QString name = Records::text(chat, QStringLiteral("name"));
    if (!name.isEmpty())
        return name;
    const QJsonObject other = otherMember(chat);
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
    const QJsonArray messages = chat.value(QStringLiteral("messages")).toArray();
    if (messages.isEmpty())
        return QStringLiteral("Нет сообщений");
    const QJsonObject last = messages.first().toObject();
    const QString type = Records::messageType(last).toUpper();
    const QJsonValue content = last.value(QStringLiteral("content"));
    const QString decrypted =
        content.isUndefined() || content.isNull() || content.isString()
            ? EncryptionService::decryptMessage(content.toString(),
                                                Records::idText(chat.value(QStringLiteral("id"))))
            : QStringLiteral("[Ошибка расшифровки]");
    const QString caption = Records::text(last, QStringLiteral("caption"));
    if (!caption.isEmpty())
        return caption;
    static const QHash<QString, QString> byType{
        {QStringLiteral("IMAGE"), QStringLiteral("🖼️ Картинка")},
        {QStringLiteral("VIDEO"), QStringLiteral("🎥 Видео")},
        {QStringLiteral("CIRCLE"), QStringLiteral("⭕ Видео-сообщение")},
        {QStringLiteral("VOICE"), QStringLiteral("🎤 Голосовое сообщение")},
        {QStringLiteral("FILE"), QStringLiteral("📁 Файл")},
        {QStringLiteral("STICKER"), QStringLiteral("🦄 Стикер")},
    };
    if (byType.contains(type))
        return byType.value(type);
    const int dot = decrypted.lastIndexOf(QLatin1Char('.'));
    const QString extension = (dot >= 0 ? decrypted.mid(dot + 1) : decrypted).toLower();
    static const QHash<QString, QString> byExtension{
        {QStringLiteral("jpg"), QStringLiteral("🖼️ Картинка")},
        {QStringLiteral("jpeg"), QStringLiteral("🖼️ Картинка")},
        {QStringLiteral("png"), QStringLiteral("🖼️ Картинка")},
        {QStringLiteral("gif"), QStringLiteral("🖼️ Картинка")},
        {QStringLiteral("mp4"), QStringLiteral("🎥 Видео")},
        {QStringLiteral("mov"), QStringLiteral("🎥 Видео")},
        {QStringLiteral("avi"), QStringLiteral("🎥 Видео")},
        {QStringLiteral("m4v"), QStringLiteral("🎥 Видео")},
        {QStringLiteral("wav"), QStringLiteral("🎤 Голосовое сообщение")},
        {QStringLiteral("mp3"), QStringLiteral("🎤 Голосовое сообщение")},
        {QStringLiteral("m4a"), QStringLiteral("🎤 Голосовое сообщение")},
    };
    return byExtension.value(extension, decrypted);
}

QString ChatListScreenState::_getLastTime(const QJsonObject &chat)
{
    const QJsonArray messages = chat.value(QStringLiteral("messages")).toArray();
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
    const QJsonObject other = otherMember(chat);
    const QString avatar = Records::chatType(chat) == QLatin1String("PRIVATE")
                               ? Records::text(other, QStringLiteral("avatarUrl"))
                               : QString();
    return {
        {QStringLiteral("chatId"), Records::idText(chat.value(QStringLiteral("id")))},
        {QStringLiteral("chatName"), _getChatName(chat)},
        {QStringLiteral("chatType"), Records::chatType(chat)},
        {QStringLiteral("currentUserId"), currentUserIdText()},
        {QStringLiteral("otherUserId"), Records::memberId(other)},
        {QStringLiteral("avatarUrl"), avatar},
    };
}

void ChatListScreenState::select(int row)
{
    m_selected = chatArguments(row);
    emit selectionChanged();
}
