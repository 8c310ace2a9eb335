#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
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

// The state of the chat list: loads the user's chats, reloads silently on
// every new message, and remembers the chat chosen for the wide layout's pane.
class ChatListScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString currentUserId READ currentUserIdText NOTIFY changed)
    Q_PROPERTY(ChatListModel *chats READ chats CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QVariantMap selectedChat READ selectedChat NOTIFY selectionChanged)
public:
    explicit ChatListScreenState(QObject *parent = nullptr);
    ~ChatListScreenState() override;

    bool loading() const { return m_loading; }
    QString currentUserIdText() const { return m_currentUserId.value_or(QString()); }
    ChatListModel *chats() { return &m_model; }
    int count() const { return m_model.rowCount(); }
    QVariantMap selectedChat() const { return m_selected; }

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

private:
    ChatListModel m_model{this};
    std::optional<QString> m_currentUserId;
    bool m_loading = true;
    QMetaObject::Connection m_subscription;
    QVariantMap m_selected;
};
