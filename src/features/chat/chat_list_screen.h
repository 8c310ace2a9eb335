#pragma once

#include "core/socket_service.h"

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
    Q_INVOKABLE void select(int row);

    QCoro::Task<> _loadData();
    void _initSocket();
    QCoro::Task<> _fetchChats(bool silent = false);

    QString _getChatName(const QJsonObject &chat) const;
    QString _getLastMessage(const QJsonObject &chat) const;
    static QString _getLastTime(const QJsonObject &chat);
    // The other member of the chat: its user record, or empty.
    QJsonObject otherMember(const QJsonObject &chat) const;
    static bool _isDesktop(qreal width) { return width >= 800; }

    void setCurrentUserIdForTesting(const QString &id) { m_currentUserId = id; }

signals:
    void changed();
    void selectionChanged();

private:
    ChatListModel m_model{this};
    std::optional<QString> m_currentUserId;
    bool m_loading = true;
    std::optional<SocketService::HandlerId> m_subscription;
    QVariantMap m_selected;
};
