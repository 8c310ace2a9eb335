#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The users a search found, minus the signed-in user's own account.
class UserResultsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shows the user records of users, leaving out the one whose id is ownId.
    void reset(const QJsonArray &users, const QString &ownId);
    QJsonObject user(int row) const;

    // The texts of a row.
    static QString title(const QJsonObject &user);
    static QString subtitle(const QJsonObject &user);

private:
    QList<QJsonObject> m_users;
};

// The state of the new-chat screen: a private chat with a user found by a
// debounced search, or a group or family chat with a name and the creator as
// its only member. The page closes (finished) after a creation, with true as
// its result.
class NewChatScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        QString currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserIdChanged)
    Q_PROPERTY(QString chatType READ chatType WRITE setChatType NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(UserResultsModel *results READ results CONSTANT)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY changed)
    Q_PROPERTY(int resultsView READ resultsView NOTIFY changed)
    Q_PROPERTY(bool isPrivate READ isPrivate NOTIFY changed)
    Q_PROPERTY(QString nameLabel READ nameLabel NOTIFY changed)
    Q_PROPERTY(QVariantList kinds READ kinds CONSTANT)
public:
    // What the results area shows.
    enum ResultsView { Spinner, List, Nothing };
    Q_ENUM(ResultsView)

    explicit NewChatScreenState(QObject *parent = nullptr);

    QString currentUserId() const { return m_currentUserId; }
    void setCurrentUserId(const QString &id);
    QString chatType() const { return m_chatType; }
    // The selector: a known kind empties the results and the search field.
    void setChatType(const QString &type);
    QString searchText() const { return m_searchText; }
    // Every edit of the search field.
    void setSearchText(const QString &text);
    QString name() const { return m_name; }
    void setName(const QString &name);
    bool loading() const { return m_loading; }
    UserResultsModel *results() { return &m_results; }
    int resultCount() const { return m_results.rowCount(); }
    int resultsView() const;
    bool isPrivate() const { return m_chatType == kPrivate; }
    QString nameLabel() const;
    static QVariantList kinds();

    // A tap on a result row.
    Q_INVOKABLE void startChat(int row);
    // "Создать": disabled while something runs.
    Q_INVOKABLE void createGroup()
    {
        if (!m_loading)
            _createGroup();
    }
    // Back: leaves without a result.
    Q_INVOKABLE void close() { finish(false); }

    void _onSearchChanged(const QString &text);
    QCoro::Task<> _searchUsers(QString query);
    QCoro::Task<> _startChat(QJsonObject user);
    QCoro::Task<> _createGroup();

    QTimer *debounceTimer() { return &m_debounce; }

    static constexpr int kDebounceMs = 500;
    static inline const QString kPrivate = QStringLiteral("PRIVATE");
    static inline const QString kGroup = QStringLiteral("GROUP");
    static inline const QString kFamily = QStringLiteral("FAMILY");
    static inline const QString kNoName = QStringLiteral("Пользователь");
    static inline const QString kNameMissing = QStringLiteral("Введите название");
    static inline const QString kStartFailed = QStringLiteral("Ошибка: ");
    static inline const QString kCreateFailed = QStringLiteral("Ошибка создания: ");

signals:
    void changed();
    void currentUserIdChanged();
    // The page closes; created is true when a chat was made.
    void finished(bool created);

private:
    void setLoading(bool loading);
    void finish(bool created);

    UserResultsModel m_results;
    // What the last search answered, before the own account is left out.
    QJsonArray m_found;
    QString m_currentUserId;
    QString m_chatType = kPrivate;
    QString m_searchText;
    QString m_pendingQuery;
    QString m_name;
    bool m_loading = false;
    bool m_finished = false;
    // Bumped by the selector: a search that started before it does not bring
    // its results into the emptied list.
    quint64 m_kindGeneration = 0;
    QTimer m_debounce;
};
