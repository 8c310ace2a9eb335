#pragma once

#include "new_chat_screen.h"

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <optional>

class ChatListScreenState;

// The rows of the chat list; texts are derived when a row is drawn.
class ChatListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        ChatIdRole = Qt::UserRole + 1,
        NameRole,
        PreviewRole,
        TimeRole,
        UnreadRole,
        TypeRole,
        AvatarUrlRole,
        OtherUserIdRole,
        TypeIconRole,
    };

    explicit ChatListModel(ChatListScreenState *state);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void reset(const QJsonArray &chats);
    const QJsonArray &chats() const { return m_chats; }

private:
    ChatListScreenState *m_state;
    QJsonArray m_chats;
};

// The users the chat list's global search found, minus the own account: the
// name (else the nickname, else "Пользователь"), "@nickname" (else
// "Запрос контакта") and the avatar.
class GlobalResultsModel : public UserResultsModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { AvatarUrlRole = SubtitleRole + 1 };

    using UserResultsModel::UserResultsModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString title(const QJsonObject &user);
    static QString subtitle(const QJsonObject &user);
};

// The state of the chat list: loads the user's chats, reloads silently on
// every new message, and remembers the chat chosen for the wide layout's pane.
// Its search mode filters the chats locally and searches every user of the
// server; its drawer shows the own name and avatar and leads to the profile,
// the channel dialog, the settings and the logout.
class ChatListScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString currentUserId READ currentUserIdText NOTIFY changed)
    Q_PROPERTY(ChatListModel *chats READ chats CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedChat READ selectedChat NOTIFY selectionChanged)
    Q_PROPERTY(bool searchMode READ searchMode NOTIFY searchChanged)
    // The text of the search field; every change filters.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY searchChanged)
    // The chats that match the query (all of them without one).
    Q_PROPERTY(QSortFilterProxyModel *visibleChats READ visibleChats CONSTANT)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY searchChanged)
    Q_PROPERTY(GlobalResultsModel *globalResults READ globalResults CONSTANT)
    Q_PROPERTY(int globalCount READ globalCount NOTIFY searchChanged)
    Q_PROPERTY(bool globalSearchLoading READ globalSearchLoading NOTIFY searchChanged)
    // The drawer's header: the own name ("Пользователь" until known) and
    // the avatar's address (empty without one).
    Q_PROPERTY(QString drawerName READ drawerName NOTIFY drawerChanged)
    Q_PROPERTY(QString drawerAvatar READ drawerAvatar NOTIFY drawerChanged)
public:
    explicit ChatListScreenState(QObject *parent = nullptr);
    ~ChatListScreenState() override;

    bool loading() const { return m_loading; }
    QString currentUserIdText() const { return m_currentUserId.value_or(QString()); }
    ChatListModel *chats() { return &m_model; }
    int count() const { return m_model.rowCount(); }
    QVariantMap selectedChat() const { return m_selected; }
    bool searchMode() const { return m_searchMode; }
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    QSortFilterProxyModel *visibleChats() { return &m_visible; }
    int visibleCount() const { return m_visible.rowCount(); }
    GlobalResultsModel *globalResults() { return &m_global; }
    int globalCount() const { return m_global.rowCount(); }
    bool globalSearchLoading() const { return m_globalLoading; }
    QString drawerName() const;
    QString drawerAvatar() const;

    static constexpr int kSearchDebounceMs = 600;
    static constexpr QStringView kNoDrawerName = u"Пользователь";
    static constexpr QStringView kUnnamed = u"Пользователь Нимбо";
    static constexpr QStringView kDrawerFailed = u"Не удалось загрузить инфо профиля для сайдбара";
    static constexpr QStringView kStartFailed = u"Ошибка: ";

    Q_INVOKABLE void start() { _loadData(); }
    Q_INVOKABLE void refresh() { _fetchChats(false); }
    // The values a conversation of that row opens with.
    Q_INVOKABLE QVariantMap chatArguments(int row) const;
    // A tap on a row: beside the list on a wide window, as a page otherwise.
    Q_INVOKABLE void openChat(int row, qreal windowWidth);
    // The chat shown in the wide layout's pane. Choosing the chat that is
    // already shown changes nothing, so its conversation keeps its state.
    Q_INVOKABLE void select(int row);
    // The floating button: the new-chat page; a chat made there reloads the list.
    Q_INVOKABLE void openNewChat() { _openNewChat(); }

    // The search button: search mode, with every chat listed at first.
    Q_INVOKABLE void enterSearch();
    // The search bar's back arrow: query, filter and global results reset.
    Q_INVOKABLE void leaveSearch();
    // A chat row of the search results (a row of visibleChats).
    Q_INVOKABLE void openVisibleChat(int row, qreal windowWidth);
    // A user row of the global results.
    Q_INVOKABLE void startPrivateChat(int row);
    // The drawer's entries.
    Q_INVOKABLE void openProfile();
    Q_INVOKABLE void openCreateChannel() { _openCreateChannel(); }
    Q_INVOKABLE void openSettings();
    // "Выйти": asks the view to confirm (logoutConfirmationRequested); the
    // view's "Выйти" runs logout().
    Q_INVOKABLE void _showLogoutConfirmation() { emit logoutConfirmationRequested(); }
    Q_INVOKABLE void logout() { _logout(); }

    void _filterChats(const QString &query);
    QCoro::Task<> _performGlobalSearch(QString query);
    QCoro::Task<> _startPrivateChat(QJsonObject user);
    QCoro::Task<> _loadDrawerHeader();
    QCoro::Task<> _openCreateChannel();
    QCoro::Task<> _logout();
    // What the global search asks for: a pasted profile link of the server
    // gives its last part without "@", a leading "@" is dropped.
    static QString searchTextOf(const QString &query, const QUrl &serverUrl);

    QTimer *debounceTimer() { return &m_debounce; }

    QCoro::Task<> _loadData();
    void _initSocket();
    QCoro::Task<> _fetchChats(bool silent = false);
    QCoro::Task<> _openNewChat();

    QString _getChatName(const QJsonObject &chat) const;
    QString _getLastMessage(const QJsonObject &chat) const;
    static QString _getLastTime(const QJsonObject &chat);

    void setCurrentUserIdForTesting(const QString &id) { m_currentUserId = id; }

signals:
    void changed();
    void selectionChanged();
    void searchChanged();
    void drawerChanged();
    void logoutConfirmationRequested();

private:
    void setGlobalLoading(bool loading);
    void clearGlobalResults();

    ChatListModel m_model{this};
    std::optional<QString> m_currentUserId;
    bool m_loading = true;
    QMetaObject::Connection m_subscription;
    QVariantMap m_selected;

    QSortFilterProxyModel m_visible;
    GlobalResultsModel m_global;
    bool m_searchMode = false;
    QString m_query;
    bool m_globalLoading = false;
    QTimer m_debounce;
    std::optional<QString> m_drawerName;
    std::optional<QString> m_drawerAvatar;
};
