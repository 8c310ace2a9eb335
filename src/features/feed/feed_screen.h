#pragma once

#include <QAbstractListModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <optional>

class FeedScreenState;

// The cards of one tab of the feed: posts ("POST") or news ("NEWS"). Each
// record is read once when the list is loaded into a compact row of the
// texts and addresses its card draws; a record of an unexpected shape becomes
// a row that draws the red error box instead (renderError).
class FeedItemModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by FeedScreenState")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        FeedTypeRole = Qt::UserRole + 1,
        PostIdRole,
        UserIdRole,
        UserNameRole,
        AvatarUrlRole,
        TimeRole,
        ContentRole,
        MediaRole,
        LikedRole,
        LikesRole,
        CommentsRole,
        ShareTextRole,
        TitleRole,
        SourceRole,
        LinkRole,
        ThumbnailRole,
        DateRole,
        RenderErrorRole,
    };
    Q_ENUM(Role)

    // A post's card as drawn; empty texts are left out.
    struct Row
    {
        QString error;
        QString renderError;
        QString postId;
        QString userId;
        QString userName;
        QString avatarUrl;
        QString time;
        QString content;
        QStringList media;
        QString shareText;
        // News.
        QString title;
        QString source;
        QString link;
        QString thumbnail;
        QString date;
    };

    explicit FeedItemModel(const QString &feedType, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_records.size()); }

    QString feedType() const { return m_feedType; }
    // The records as loaded, each with "feedType" set.
    void reset(const QJsonArray &records);
    QJsonObject record(int row) const { return m_records.value(row); }
    // A record changed in place (a like, a comment): its row is redrawn.
    void setRecord(int row, const QJsonObject &record);
    int rowOfPost(const QString &postId) const;

    // How each kind of record becomes a row; the error is set when the record
    // cannot be drawn.
    static Row postRow(const QJsonObject &post);
    static Row newsRow(const QJsonObject &item);
    // The addresses of a post's pictures, or the reason they cannot be read.
    static QStringList mediaAddresses(const QJsonObject &post, QString *error);
    // The text the error box shows for a record.
    static QString errorBoxText(const QString &error, const QJsonObject &record);

signals:
    void countChanged();

private:
    Row rowFor(const QJsonObject &record) const;

    QString m_feedType;
    QList<QJsonObject> m_records;
    QList<Row> m_rows;
};

// The comments of the post the comments dialog is open on.
class FeedCommentModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by FeedScreenState")
public:
    enum Role { UserNameRole = Qt::UserRole + 1, AvatarUrlRole, TimeRole, ContentRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void reset(const QJsonArray &comments);

private:
    QJsonArray m_comments;
};

// The feed section: news found by a search on the server and the users'
// posts, likes, comments, sharing, the author's profile, the post editor and,
// a few seconds after the first visit, the onboarding poll.
class FeedScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool showPoll READ showPoll NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY changed)
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY changed)
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY changed)
    Q_PROPERTY(QString userId READ userId NOTIFY changed)
    // The id the poll sends: the user's, or "unknown" without one.
    Q_PROPERTY(QString pollUserId READ pollUserId NOTIFY changed)
    Q_PROPERTY(FeedItemModel *news READ news CONSTANT)
    Q_PROPERTY(FeedItemModel *posts READ posts CONSTANT)
    Q_PROPERTY(int pollDelayMs READ pollDelayMs WRITE setPollDelayMs NOTIFY changed)
    // The comments dialog.
    Q_PROPERTY(bool commentsOpen READ commentsOpen NOTIFY commentsChanged)
    Q_PROPERTY(int commentsStatus READ commentsStatus NOTIFY commentsChanged)
    Q_PROPERTY(QString commentsMessage READ commentsMessage NOTIFY commentsChanged)
    Q_PROPERTY(FeedCommentModel *comments READ comments CONSTANT)
    Q_PROPERTY(QString commentDraft READ commentDraft WRITE setCommentDraft NOTIFY commentsChanged)
    Q_PROPERTY(bool commentSending READ commentSending NOTIFY commentsChanged)
    Q_PROPERTY(QVariantList shareOptions READ shareOptions CONSTANT)
public:
    enum Tab { NewsTab = 0, PostsTab = 1 };
    Q_ENUM(Tab)
    enum CommentsStatus { CommentsLoading, CommentsFailed, CommentsEmpty, CommentsLoaded };
    Q_ENUM(CommentsStatus)
    enum ShareMethod { CopyText, EmailDraft };
    Q_ENUM(ShareMethod)

    static constexpr QStringView kAllCategories = u"Все";
    static constexpr QStringView kEverything = u"новости";
    static constexpr QStringView kPollCompletedKey = u"poll_completed";
    static constexpr QStringView kUnknownUser = u"unknown";
    static constexpr QStringView kDefaultUserName = u"Пользователь";
    static constexpr QStringView kCommentsFailed = u"Ошибка загрузки";
    static constexpr QStringView kNoComments = u"Пока нет комментариев.\nБудьте первым!";
    static constexpr QStringView kDefaultShareText = u"Интересный пост в Nimbo Messenger!";
    static constexpr QStringView kShareAuthor = u"Автор: ";
    static constexpr QStringView kTextCopied = u"Текст скопирован в буфер!";
    static constexpr int kDefaultPollDelayMs = 3000;

    explicit FeedScreenState(QObject *parent = nullptr);
    ~FeedScreenState() override;

    bool isLoading() const { return m_isLoading; }
    bool showPoll() const { return m_showPoll; }
    QString searchQuery() const { return m_searchQuery; }
    QString category() const { return m_category; }
    // Choosing another category reloads; the chosen one again does nothing.
    void setCategory(const QString &category);
    static QStringList categories();
    int currentTab() const { return m_currentTab; }
    void setCurrentTab(int tab);
    QString userId() const { return m_userId.value_or(QString()); }
    QString pollUserId() const
    {
        return m_userId && !m_userId->isEmpty() ? *m_userId : kUnknownUser.toString();
    }
    FeedItemModel *news() { return &m_news; }
    FeedItemModel *posts() { return &m_posts; }
    int pollDelayMs() const { return m_pollDelayMs; }
    void setPollDelayMs(int ms);
    bool commentsOpen() const { return !m_commentsPostId.isEmpty(); }
    int commentsStatus() const { return m_commentsStatus; }
    QString commentsMessage() const;
    FeedCommentModel *comments() { return &m_comments; }
    QString commentDraft() const { return m_commentDraft; }
    void setCommentDraft(const QString &text);
    bool commentSending() const { return m_commentSending; }
    // The share menu: [{"method", "label", "icon"}].
    static QVariantList shareOptions();

    // The first visit: the user id and the first load, and the poll's clock.
    Q_INVOKABLE void start();
    Q_INVOKABLE void reload() { _loadAll(); }
    // Enter in the search field.
    Q_INVOKABLE void submitSearch(const QString &text);
    Q_INVOKABLE void openCreatePost() { _openCreatePost(); }
    Q_INVOKABLE bool launchUrl(const QString &link) { return _launchUrl(link); }
    Q_INVOKABLE void toggleLike(int row);
    Q_INVOKABLE void showCommentDialog(int row);
    Q_INVOKABLE void closeComments();
    Q_INVOKABLE void sendComment() { _sendComment(); }
    Q_INVOKABLE void showUserModal(int row);
    Q_INVOKABLE void share(int row, int method);
    Q_INVOKABLE void _completePoll();

    QCoro::Task<> _initUserId();
    QCoro::Task<> _loadAll();
    void _checkPollStatus();
    QCoro::Task<> _openCreatePost();
    bool _launchUrl(const QString &link);
    QCoro::Task<> _toggleLike(QString postId);
    QCoro::Task<> _showCommentDialog(QString postId);
    QCoro::Task<> _sendComment();
    void _showUserModal(const QString &userId, const QString &userName);

    // The news query for a search text and a category.
    static QString _newsQuery(const QString &searchQuery, const QString &category);
    // What sharing a post hands over.
    static QString _shareText(const QJsonObject &post);
    // "isLiked" as the card reads it.
    static bool isLiked(const QJsonObject &post);
    // A count as a whole number: 0 when absent or not a number.
    static int countOf(const QJsonValue &value);

    QTimer *pollTimer() { return &m_pollTimer; }
    void setUserIdForTesting(const QString &id) { m_userId = id; }

signals:
    void changed();
    void commentsChanged();

private:
    QCoro::Task<> fetchComments(QString postId);
    void setLoading(bool loading);

    FeedItemModel m_posts{QStringLiteral("POST")};
    FeedItemModel m_news{QStringLiteral("NEWS")};
    FeedCommentModel m_comments;
    std::optional<QString> m_userId;
    bool m_started = false;
    bool m_isLoading = true;
    bool m_showPoll = false;
    bool m_pollShownOnce = false;
    QString m_searchQuery;
    QString m_category = kAllCategories.toString();
    int m_currentTab = NewsTab;
    int m_pollDelayMs = kDefaultPollDelayMs;
    QTimer m_pollTimer;
    quint64 m_loadRequest = 0;

    QString m_commentsPostId;
    int m_commentsStatus = CommentsLoading;
    QString m_commentDraft;
    bool m_commentSending = false;
    quint64 m_commentsRequest = 0;
};
