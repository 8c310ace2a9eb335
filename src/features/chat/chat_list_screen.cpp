/*
 * Drives the chat list: it finds the signed-in user, connects the socket, loads the chats and
 * keeps them current by reloading whenever a message arrives. The loaded array sits in
 * ChatListModel, which turns records into display roles, and the view sees it through a proxy that
 * filters by chat name. Typing in the search narrows that proxy at once and, after a pause, asks
 * the server for users, whose results go into a separate model. Opening a chat either fills the
 * pane beside the list or opens a page, depending on the window's width. The user id has to be
 * known before anything is fetched, and each coroutine tests that the screen still exists before
 * it goes on after a wait.
 */
#include "chat_list_screen.h"

#include "core/config.h"
#include "core/encryption_service.h"
#include "core/frame_probe.h"
#include "core/navigator.h"
#include "core/repositories/auth_repository.h"
#include "core/records.h"
#include "core/repositories/chat_repository.h"
#include "core/socket_service.h"
#include "core/theme_service.h"
#include "core/token_service.h"
#include "core/upload_service.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

Q_LOGGING_CATEGORY(lcChatList, "nimbo.chat.list")

ChatListModel::ChatListModel(ChatListScreenState *state) : m_state(state) { }

int ChatListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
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
        // chatArguments() fills in an avatar only for a PRIVATE chat, so chats of other types give
        // an empty string here.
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
        // PRIVATE and any type not named above share this icon.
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

// Works from the top down: after step i, rows 0 to i equal the new list. For A, B, C becoming C,
// A, B, step 0 finds C at row 2 and moves it to the top, after which A and B already stand in
// their places and nothing more is sent to the view. Every change to m_chats must stay between its
// matching begin and end calls, or the proxy on top loses track of the rows.
void ChatListModel::reset(const QJsonArray &chats)
{
    // With one side empty there is no row or scroll position to keep, so a plain reset is enough.
    if (m_chats.isEmpty() || chats.isEmpty()) {
        beginResetModel();
        m_chats = chats;
        endResetModel();
        return;
    }
    // A reload is applied as moves, changes, insertions and removals, so the
    // view keeps its scroll position and its current row, and only the rows
    // that changed are drawn again (one new message moves one chat up).
    const auto idAt = [](const QJsonArray &list, qsizetype row) {
        return Records::idText(list.at(row).toObject().value(QStringLiteral("id")));
    };
    // The ids held before the pass. They spare a scan of the whole list for a chat that is new.
    QSet<QString> present;
    present.reserve(m_chats.size());
    for (qsizetype row = 0; row < m_chats.size(); ++row)
        present.insert(idAt(m_chats, row));
    for (qsizetype i = 0; i < chats.size(); ++i) {
        const QString id = idAt(chats, i);
        const QJsonValue &wanted = chats.at(i);
        if (i < m_chats.size() && idAt(m_chats, i) == id) {
            // Same chat in the same place: the view hears of it only if the record differs.
            if (m_chats.at(i) != wanted) {
                m_chats.replace(i, wanted);
                emit dataChanged(index(int(i)), index(int(i)));
            }
            continue;
        }
        qsizetype from = -1;
        if (present.contains(id)) {
            // The search starts below row i because the rows above are settled. An id that occurs
            // twice in the answer is therefore not found the second time and gets a row of its
            // own.
            for (qsizetype j = i + 1; j < m_chats.size() && from < 0; ++j) {
                if (idAt(m_chats, j) == id)
                    from = j;
            }
        }
        if (from >= 0) {
            // The source row lies below the target here, so i is the final position as well as the
            // destination Qt expects; a downward move would need one more.
            beginMoveRows({}, int(from), int(from), {}, int(i));
            const QJsonValue old = m_chats.takeAt(from);
            m_chats.insert(i, wanted);
            endMoveRows();
            // A move tells the view only about the position, so changed contents have to be
            // announced separately.
            if (old != wanted)
                emit dataChanged(index(int(i)), index(int(i)));
        } else {
            beginInsertRows({}, int(i), int(i));
            m_chats.insert(i, wanted);
            endInsertRows();
        }
    }
    // What the answer no longer holds has been pushed below its rows.
    if (m_chats.size() > chats.size()) {
        // The last row is inclusive. For A, B, C becoming X, A the pass leaves X, A, B, C, and
        // rows 2 to 3 go.
        beginRemoveRows({}, int(chats.size()), int(m_chats.size()) - 1);
        while (m_chats.size() > chats.size())
            m_chats.removeLast();
        endRemoveRows();
    }
}

QString GlobalResultsModel::title(const QJsonObject &user)
{
    // The first non-empty of name and username wins; a user with neither gets the general word
    // below.
    for (const QString &key : {QStringLiteral("name"), QStringLiteral("username")}) {
        const QString text = Records::text(user, key);
        if (!text.isEmpty())
            return text;
    }
    return QStringLiteral("Пользователь");
}

QString GlobalResultsModel::subtitle(const QJsonObject &user)
{
    const QString userName = Records::text(user, QStringLiteral("username"));
    // The user name is shown with "@" in front; without one the line says what choosing the row
    // leads to.
    return userName.isEmpty() ? QStringLiteral("Запрос контакта") : QLatin1Char('@') + userName;
}

QVariant GlobalResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const QJsonObject found = user(index.row());
    switch (role) {
    case TitleRole:
        return title(found);
    case SubtitleRole:
        return subtitle(found);
    case AvatarUrlRole: {
        const QString avatar = Records::text(found, QStringLiteral("avatarUrl"));
        return avatar.isEmpty() ? QString() : UploadService::getPublicUrl(avatar);
    }
    }
    // Roles not handled above are left to the base model, whose role names are also the base of
    // roleNames() below.
    return UserResultsModel::data(index, role);
}

QHash<int, QByteArray> GlobalResultsModel::roleNames() const
{
    QHash<int, QByteArray> names = UserResultsModel::roleNames();
    names.insert(AvatarUrlRole, "avatarUrl");
    return names;
}

// The proxy filters on the text of NameRole, so the search matches the name as displayed,
// including a partner's name or "@username" when the chat has no name of its own.
ChatListScreenState::ChatListScreenState(QObject *parent) : QObject(parent)
{
    m_visible.setSourceModel(&m_model);
    m_visible.setFilterRole(ChatListModel::NameRole);
    m_visible.setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kSearchDebounceMs);
    // The query is read when the timer fires, so the search uses the text as it stands then and
    // not the text that started the timer.
    connect(&m_debounce, &QTimer::timeout, this, [this] { _performGlobalSearch(m_query); });
}

ChatListScreenState::~ChatListScreenState()
{
    // Only this screen's own subscription ends; other listeners stay.
    disconnect(m_subscription);
}

// The steps build on each other: without a user id there is nothing to connect or fetch, and the
// screen just stops loading. The socket is subscribed before the chats are fetched, so a message
// that arrives during the loading still causes a reload. It may run again, as openProfile() does.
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
    // A failed header load does not stop the chats: the function only logs it and returns.
    co_await _loadDrawerHeader();
    if (!self)
        co_return;
    co_await _fetchChats(false);
}

QCoro::Task<> ChatListScreenState::_loadDrawerHeader()
{
    QPointer self(this);
    const AuthRepository repository;
    const QString userId = currentUserIdText();
    const ApiResult result = co_await repository.getUser(userId);
    if (!self)
        co_return;
    // On failure the earlier name and avatar stay as they are, and no signal is sent.
    if (!result.ok() || !result.response.data.isObject()) {
        qCDebug(lcChatList).noquote() << kDrawerFailed.toString();
        co_return;
    }
    const QJsonObject profile = result.response.object();
    // An empty name counts as none, as the server sends "" for it.
    QString name = Records::text(profile, QStringLiteral("name"));
    if (name.isEmpty())
        name = Records::text(profile, QStringLiteral("username"));
    m_drawerName = name.isEmpty() ? kUnnamed.toString() : name;
    m_drawerAvatar = Records::optionalText(profile, QStringLiteral("avatarUrl"));
    emit drawerChanged();
}

QString ChatListScreenState::drawerName() const
{
    // A successful load always stores some name, so this fallback is seen only until the first
    // success.
    return m_drawerName.value_or(kNoDrawerName.toString());
}

QString ChatListScreenState::drawerAvatar() const
{
    return m_drawerAvatar && !m_drawerAvatar->isEmpty()
        ? UploadService::getPublicUrl(*m_drawerAvatar)
        : QString();
}

void ChatListScreenState::_initSocket()
{
    // This is the service's own connect(), which takes the user id, not the signal connection of
    // QObject made below. The id is dereferenced unchecked, so the caller must have made sure that
    // it is set.
    SocketService::instance().connect(*m_currentUserId);
    if (m_subscription)
        return; // one subscription however often the load runs
    // The message itself is not used: the whole list is fetched again, quietly, and
    // ChatListModel::reset() reduces the answer to the rows that differ.
    m_subscription = connect(&SocketService::instance(), &SocketService::messageStream, this,
                             [this] { _fetchChats(true); });
}

// A silent load differs only in not raising m_loading at the start, so a list already on screen is
// not covered by the loading state each time a message comes in. The end is the same for both and
// always clears m_loading.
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
    // Only a load that brings rows marks the frame; an empty list has nothing to draw for it.
    if (!chats.isEmpty())
        FrameProbe::markNextFrame("chat_list");
    // Every reload shows all chats again, even while the query stays typed.
    m_visible.setFilterFixedString(QString());
    m_loading = false;
    emit changed();
    emit searchChanged();
}

// Takes the first non-empty of the chat's own name, the other member's name, "@" with the user
// name, and the phone. A record with an empty name and a partner known only as anna is shown as
// "@anna".
QString ChatListScreenState::_getChatName(const QJsonObject &chat) const
{
    const QString name = Records::text(chat, QStringLiteral("name"));
    if (!name.isEmpty())
        return name;
    const QJsonObject other = Records::otherMember(chat, currentUserIdText());
    // No other member to name the chat after, as opposed to the last line, where there is one but
    // without any usable field.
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
    // The first entry is taken as the latest message; _getLastTime() relies on the same order, so
    // preview and time belong together.
    const QJsonObject last = messages.first().toObject();
    const QJsonValue content = last.value(QStringLiteral("content"));
    // A missing or null content becomes an empty string and takes the normal path. Only a value of
    // another type, such as a number or an object, is shown as a decryption error.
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
    // A createdAt ending in T09:05:30.120Z is shown as 09:05, whatever the local zone is.
    return time.toString(QStringLiteral("HH:mm"));
}

// The single source of what a chat page or the pane needs to know. The row counts in the
// unfiltered model, not in the filtered list on screen; for a row out of range the map is empty,
// which select() takes as no choice.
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
    // Choosing the open chat again changes nothing, so no signal disturbs the pane. Only the id is
    // compared: a new name or avatar does not make it another selection.
    if (chosen.value(QStringLiteral("chatId")) == m_selected.value(QStringLiteral("chatId")))
        return;
    m_selected = chosen;
    emit selectionChanged();
}

QCoro::Task<> ChatListScreenState::_openNewChat()
{
    QPointer self(this);
    const QVariantMap arguments{{QStringLiteral("currentUserId"), currentUserIdText()}};
    // The coroutine sleeps until the page returns its value. Anything that does not convert to
    // true means that no chat was created, and the list is not reloaded.
    const QVariant created = co_await Navigator::instance().push(Navigator::NewChat, arguments);
    if (!self || !created.toBool())
        co_return;
    co_await _fetchChats(false);
}

void ChatListScreenState::setGlobalLoading(bool loading)
{
    m_globalLoading = loading;
    emit searchChanged();
}

void ChatListScreenState::clearGlobalResults()
{
    m_global.reset({}, currentUserIdText());
    emit searchChanged();
}

void ChatListScreenState::enterSearch()
{
    if (m_searchMode)
        return;
    m_searchMode = true;
    emit searchChanged();
}

// Clears everything a search leaves behind. The timer is stopped first, so no request goes out for
// the abandoned text, and the signal sent by clearGlobalResults() at the end covers the mode and
// the query as well.
void ChatListScreenState::leaveSearch()
{
    m_debounce.stop();
    m_searchMode = false;
    m_query.clear();
    m_visible.setFilterFixedString(QString());
    clearGlobalResults();
}

void ChatListScreenState::setQuery(const QString &query)
{
    // A field that writes the same text back must not restart the search.
    if (m_query == query)
        return;
    m_query = query;
    emit searchChanged();
    _filterChats(query);
}

// Two searches of different reach: the local filter works from the first character, the server is
// asked from the second. Typing "a" only narrows the list; "an" narrows it further and starts the
// timer.
void ChatListScreenState::_filterChats(const QString &query)
{
    m_visible.setFilterFixedString(query);
    if (query.isEmpty())
        clearGlobalResults();
    emit searchChanged();
    if (query.size() < 2) {
        // A search still pending for a longer query would bring results for
        // a text no longer typed.
        m_debounce.stop();
        clearGlobalResults();
        return;
    }
    // Starting a running timer begins its interval again, so a request goes out only after a pause
    // in the typing.
    m_debounce.start();
}

// Reduces what was typed or pasted to the bare name the server searches for. With a server HOST on
// port 8443, both "HOST:8443/@anna" and "@anna" give "anna", and plain "anna" stays as it is.
QString ChatListScreenState::searchTextOf(const QString &query, const QUrl &serverUrl)
{
    const QString text = query.trimmed();
    // The server's address as it stands in a profile link, its port included
    // when it has one.
    QString host = serverUrl.host();
    // QUrl reports -1 when the address names no port; the host then stands alone.
    if (serverUrl.port() != -1)
        host += QLatin1Char(':') + QString::number(serverUrl.port());
    // With no host configured the test would come down to looking for a slash and would cut
    // ordinary text, so an empty host is ruled out first.
    if (!serverUrl.host().isEmpty() && text.contains(host + QLatin1Char('/'), Qt::CaseInsensitive))
        return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1).remove(QLatin1Char('@'));
    if (text.startsWith(QLatin1Char('@')))
        return text.mid(1);
    return text;
}

QCoro::Task<> ChatListScreenState::_performGlobalSearch(QString query)
{
    // Results are of use only while the search is open, so no request is made outside it.
    if (!m_searchMode)
        co_return;
    QPointer self(this);
    const QString searchText = searchTextOf(query, Config::instance().serverUrl());
    setGlobalLoading(true);
    const ChatRepository repository;
    const ApiResult result = co_await repository.searchUsers(searchText);
    if (!self)
        co_return;
    // A failure keeps the earlier results.
    if (result.ok() && result.response.data.isArray())
        m_global.reset(result.response.array(), currentUserIdText());
    // Reached after success and failure alike, so the indicator does not keep running when the
    // request fails.
    setGlobalLoading(false);
}

// The view counts filtered rows and openChat() counts model rows. If the filter leaves only the
// chats at 2 and 5, visible row 1 is model row 5. A row that no longer exists maps to an invalid
// index and is ignored.
void ChatListScreenState::openVisibleChat(int row, qreal windowWidth)
{
    const QModelIndex source = m_visible.mapToSource(m_visible.index(row, 0));
    if (source.isValid())
        openChat(source.row(), windowWidth);
}

void ChatListScreenState::startPrivateChat(int row)
{
    if (row < 0 || row >= m_global.rowCount())
        return;
    _startPrivateChat(m_global.user(row));
}

// The user record is taken by value, because m_global may be filled anew while the requests below
// are running.
QCoro::Task<> ChatListScreenState::_startPrivateChat(QJsonObject user)
{
    QPointer self(this);
    m_loading = true;
    emit changed();
    const ChatRepository repository;
    const QString ownId = currentUserIdText();
    // The id is sent as the JSON value it arrived as, number or text; only the page further down
    // gets it as text.
    const QJsonValue otherId = user.value(QStringLiteral("id"));
    const ApiResult result = co_await repository.createPrivateChat(ownId, otherId);
    if (!self)
        co_return;
    // The search stays open with its results after a failure, so another attempt can be made from
    // the same row.
    if (!result.ok()) {
        m_loading = false;
        emit changed();
        Notices::instance().show(kStartFailed.toString() + result.error->reason(),
                                 Notices::Failure);
        co_return;
    }
    // The search is left only once the chat exists. The name filter is not touched here because
    // the reload below clears it.
    m_debounce.stop();
    m_searchMode = false;
    m_query.clear();
    emit searchChanged();
    // Waiting for the reload puts the new chat into the list before its page opens, and it also
    // ends the loading state set at the top.
    co_await _fetchChats(false);
    if (!self)
        co_return;
    QString chatName = Records::text(user, QStringLiteral("name"));
    if (chatName.isEmpty())
        chatName = Records::text(user, QStringLiteral("phone"));
    if (chatName.isEmpty())
        chatName = QStringLiteral("Пользователь");
    // A page even on a wide window: the pane belongs to the list's own rows.
    Navigator::instance().open(
        Navigator::Chat,
        {{QStringLiteral("chatId"),
          Records::idText(result.response.object().value(QStringLiteral("id")))},
         {QStringLiteral("chatName"), chatName},
         {QStringLiteral("chatType"), QStringLiteral("PRIVATE")},
         {QStringLiteral("currentUserId"), ownId},
         {QStringLiteral("otherUserId"), Records::idText(otherId)},
         {QStringLiteral("avatarUrl"), Records::text(user, QStringLiteral("avatarUrl"))}});
}

void ChatListScreenState::openProfile()
{
    Navigator::instance().open(Navigator::Profile);
    // The header follows what may change there; the dialog is not waited for.
    _loadData();
}

void ChatListScreenState::openSettings()
{
    Navigator::instance().open(Navigator::Settings);
}

// Follows the same pattern as _openNewChat(): the list is loaded again only when the page reports
// that something was created.
QCoro::Task<> ChatListScreenState::_openCreateChannel()
{
    QPointer self(this);
    const QVariantMap arguments{{QStringLiteral("currentUserId"), currentUserIdText()}};
    const QVariant created
        = co_await Navigator::instance().push(Navigator::CreateChannel, arguments);
    if (!self || !created.toBool())
        co_return;
    co_await _fetchChats(false);
}

QCoro::Task<> ChatListScreenState::_logout()
{
    QPointer self(this);
    const AuthRepository repository;
    // The login page comes only after logout() has finished, so it does not open while the old
    // session is still being ended.
    co_await repository.logout();
    if (!self)
        co_return;
    Navigator::instance().replaceAll(Navigator::Login);
}
