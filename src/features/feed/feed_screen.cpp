/*
 * Loads news and posts and turns each JSON record into a row of display texts; a malformed record
 * shows an error box in its own row and leaves the others alone. _loadAll() asks for the news,
 * then the posts, and replaces both models only when both answers are lists. Likes and comments
 * look their post up again by id after the server answers, since a reload may have moved or
 * removed it. Two request counters drop answers overtaken by a newer load or comment fetch, and a
 * QPointer guards the coroutines against the screen's destruction while they wait.
 */
#include "feed_screen.h"

#include "core/api_client.h"
#include "core/config.h"
#include "core/desktop_share.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/token_service.h"
#include "core/upload_service.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcFeed, "nimbo.feed")

namespace {

const QString kFeedType = QStringLiteral("feedType");
const QString kId = QStringLiteral("id");
const QString kUserId = QStringLiteral("userId");
const QString kUserName = QStringLiteral("userName");
const QString kUserAvatar = QStringLiteral("userAvatar");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kContent = QStringLiteral("content");
const QString kMediaUrls = QStringLiteral("mediaUrls");
const QString kIsLiked = QStringLiteral("isLiked");
const QString kLikesCount = QStringLiteral("likesCount");
const QString kCommentsCount = QStringLiteral("commentsCount");
const QString kHighlight = QStringLiteral("highlight");

constexpr int kErrorDataLength = 200;

// The JSON type of a value, as the error box names it.
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Array:
        return QStringLiteral("список");
    case QJsonValue::Object:
        return QStringLiteral("объект");
    case QJsonValue::Double:
        return QStringLiteral("число");
    case QJsonValue::Bool:
        return QStringLiteral("логическое значение");
    case QJsonValue::String:
        return QStringLiteral("текст");
    // An absent value (Undefined) ends up here too and is named like null.
    default:
        return QStringLiteral("null");
    }
}

// A value a card writes as text: absent and null give the fallback; any
// other type than text makes the record one that cannot be drawn.
QString textField(const QJsonObject &record, const QString &key, const QString &fallback,
                  QString *error)
{
    const QJsonValue value = record.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString()) {
        // Only the first problem is kept: with both "userName" and "content" of a wrong type, the
        // box names "userName". The fallback is still returned, so the rest of the row can be
        // built.
        if (error->isEmpty())
            *error
                = QStringLiteral("\"%1\": ожидался текст, получено: %2").arg(key, typeName(value));
        return fallback;
    }
    return value.toString();
}

// "HH:mm" in local time; the current time when the text is no time.
QString localTime(const QJsonValue &value)
{
    // A missing or unreadable time raises no error here; a caller that wants a wrong type reported
    // has to check it itself, as postRow() does.
    const std::optional<QDateTime> time = Records::parseTime(value);
    const QDateTime shown = time ? time->toLocalTime() : QDateTime::currentDateTime();
    return QLocale().toString(shown, QStringLiteral("HH:mm"));
}

QString publicUrl(const QString &reference)
{
    // An empty reference stays empty rather than being made into an address, so the view can tell
    // that there is no picture.
    return reference.isEmpty() ? QString() : UploadService::getPublicUrl(reference);
}

// A count next to an icon: left out when empty or "0".
QString shownCount(const QJsonValue &value)
{
    const QString text = Records::idText(value);
    return text == QLatin1String("0") ? QString() : text;
}

// A news item's value: its "highlight" object's first, else its own.
QJsonValue newsValue(const QJsonObject &item, const QString &key)
{
    // The choice is made key by key: with "title" null in the highlight and "A" in the item, the
    // result is "A", while other keys may still come from the highlight.
    const QJsonValue highlight = item.value(kHighlight);
    if (highlight.isObject()) {
        const QJsonValue value = highlight.toObject().value(key);
        if (!value.isUndefined() && !value.isNull())
            return value;
    }
    return item.value(key);
}

QString compactJson(const QJsonObject &record)
{
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

} // namespace

// FeedItemModel

FeedItemModel::FeedItemModel(const QString &feedType, QObject *parent)
    : QAbstractListModel(parent), m_feedType(feedType)
{ }

int FeedItemModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FeedItemModel::data(const QModelIndex &index, int role) const
{
    // toggleLike() and showCommentDialog() rely on this check: index() gives an invalid index for
    // a row outside the list, the result is an empty value, and they stop at the empty id.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case FeedTypeRole:
        return m_feedType;
    case PostIdRole:
        return row.postId;
    case UserIdRole:
        return row.userId;
    case UserNameRole:
        return row.userName;
    case AvatarUrlRole:
        return row.avatarUrl;
    case TimeRole:
        return row.time;
    case ContentRole:
        return row.content;
    case MediaRole:
        return row.media;
    // The like state and the two counts are worked out from the raw record at each read, the other
    // row texts were prepared by rowFor(). Both lists must therefore keep the same length and
    // order.
    case LikedRole:
        return FeedScreenState::isLiked(m_records.at(index.row()));
    case LikesRole:
        return shownCount(m_records.at(index.row()).value(kLikesCount));
    case CommentsRole:
        return shownCount(m_records.at(index.row()).value(kCommentsCount));
    case ShareTextRole:
        return row.shareText;
    case TitleRole:
        return row.title;
    case SourceRole:
        return row.source;
    case LinkRole:
        return row.link;
    case ThumbnailRole:
        return row.thumbnail;
    case DateRole:
        return row.date;
    case RenderErrorRole:
        return row.renderError;
    }
    return {};
}

QHash<int, QByteArray> FeedItemModel::roleNames() const
{
    // These names are what the QML delegates bind to, so renaming one breaks its bindings without
    // a compile error.
    return {{FeedTypeRole, "feedType"},   {PostIdRole, "postId"},
            {UserIdRole, "userId"},       {UserNameRole, "userName"},
            {AvatarUrlRole, "avatarUrl"}, {TimeRole, "time"},
            {ContentRole, "content"},     {MediaRole, "media"},
            {LikedRole, "liked"},         {LikesRole, "likes"},
            {CommentsRole, "comments"},   {ShareTextRole, "shareText"},
            {TitleRole, "title"},         {SourceRole, "source"},
            {LinkRole, "link"},           {ThumbnailRole, "thumbnail"},
            {DateRole, "date"},           {RenderErrorRole, "renderError"}};
}

// All or nothing: a single unusable element empties the whole result and sets the error, so a post
// never shows part of its media. Absent and null mean no media and are no error.
QStringList FeedItemModel::mediaAddresses(const QJsonObject &post, QString *error)
{
    const QJsonValue value = post.value(kMediaUrls);
    if (value.isUndefined() || value.isNull())
        return {};
    // The feed hands the list over as JSON text.
    if (!value.isString()) {
        *error = QStringLiteral("\"mediaUrls\": ожидался текст JSON, получено: %1")
                     .arg(typeName(value));
        return {};
    }
    QJsonParseError parse;
    // The text ["a.jpg",{"s3Key":"b.jpg"}] parses to two elements and gives the public addresses
    // of a.jpg and b.jpg in that order.
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError) {
        *error = QStringLiteral("\"mediaUrls\": не JSON: %1").arg(parse.errorString());
        return {};
    }
    if (!document.isArray()) {
        *error = QStringLiteral("\"mediaUrls\": ожидался список");
        return {};
    }
    QStringList addresses;
    const QJsonArray elements = document.array();
    for (qsizetype i = 0; i < elements.size(); ++i) {
        QJsonValue address = elements.at(i);
        // An object names its address by "url", else "s3Key", else its first value.
        if (address.isObject()) {
            // A null counts as missing: {"url":null,"s3Key":"k"} gives "k". QJsonObject keeps its
            // keys sorted, so the first value is that of the alphabetically first key, not of the
            // first one sent.
            const QJsonObject object = address.toObject();
            if (object.contains(QStringLiteral("url"))
                && !object.value(QStringLiteral("url")).isNull())
                address = object.value(QStringLiteral("url"));
            else if (object.contains(QStringLiteral("s3Key"))
                     && !object.value(QStringLiteral("s3Key")).isNull())
                address = object.value(QStringLiteral("s3Key"));
            else if (!object.isEmpty())
                address = *object.constBegin();
            else
                address = QJsonValue();
        }
        // An empty object has become null above and is refused here: [{}] reports element 0 with
        // the type null.
        if (!address.isString()) {
            *error = QStringLiteral("\"mediaUrls\"[%1]: адрес не является текстом (%2)")
                         .arg(i)
                         .arg(typeName(address));
            return {};
        }
        addresses.append(UploadService::getPublicUrl(address.toString()));
    }
    return addresses;
}

// Fills each field even after a problem, so the row keeps its id and whatever could be read. The
// first problem found goes to the log through row.error and to the card through row.renderError.
FeedItemModel::Row FeedItemModel::postRow(const QJsonObject &post)
{
    Row row;
    QString error;
    row.postId = Records::idText(post.value(kId));
    row.userId = Records::idText(post.value(kUserId));
    const QString name = textField(post, kUserName, QString(), &error);
    // textField() gives its fallback for absent, null and wrongly typed names but lets an empty
    // text through, so the default name is chosen here for all of them.
    row.userName = name.isEmpty() ? FeedScreenState::kDefaultUserName.toString() : name;
    row.avatarUrl = publicUrl(textField(post, kUserAvatar, QString(), &error));
    const QJsonValue createdAt = post.value(kCreatedAt);
    // Tested here because localTime() would show some time without reporting the wrong type.
    if (!createdAt.isUndefined() && !createdAt.isNull() && !createdAt.isString() && error.isEmpty())
        error = QStringLiteral("\"createdAt\": ожидался текст, получено: %1")
                    .arg(typeName(createdAt));
    row.time = localTime(createdAt);
    row.content = textField(post, kContent, QString(), &error);
    // mediaAddresses() overwrites its error argument without looking at it, so it gets its own; an
    // earlier problem of the post then keeps precedence.
    QString mediaError;
    row.media = mediaAddresses(post, &mediaError);
    if (error.isEmpty())
        error = mediaError;
    row.shareText = FeedScreenState::_shareText(post);
    if (!error.isEmpty()) {
        row.error = error;
        row.renderError = errorBoxText(error, post);
    }
    return row;
}

FeedItemModel::Row FeedItemModel::newsRow(const QJsonObject &item)
{
    Row row;
    QString error;
    const QJsonValue highlight = item.value(kHighlight);
    if (!highlight.isUndefined() && !highlight.isNull() && !highlight.isObject())
        error = QStringLiteral("\"highlight\": ожидался объект, получено: %1")
                    .arg(typeName(highlight));
    // The item seen through its highlight: each key from there when present.
    QJsonObject merged = item;
    // When a key is missing from both places, newsValue() returns an undefined value, and
    // inserting that into a QJsonObject removes the key. textField() then still sees it as absent
    // and uses the fallback.
    for (const QString &key :
         {QStringLiteral("title"), QStringLiteral("source"), QStringLiteral("link"),
          QStringLiteral("thumbnail"), QStringLiteral("date")})
        merged.insert(key, newsValue(item, key));
    row.title = textField(merged, QStringLiteral("title"), QStringLiteral("Без заголовка"), &error);
    // The source comes either as plain text or as an object with a "name"; both end as one text.
    const QJsonValue source = merged.value(QStringLiteral("source"));
    if (source.isObject())
        row.source = textField(source.toObject(), QStringLiteral("name"), QString(), &error);
    else
        row.source = textField(merged, QStringLiteral("source"), QString(), &error);
    // Covers an empty text as well as a missing one. The title differs: its default stands in for
    // an absent or null value, but an empty title stays empty.
    if (row.source.isEmpty())
        row.source = QStringLiteral("Источник");
    row.link = textField(merged, QStringLiteral("link"), QString(), &error);
    row.thumbnail = publicUrl(textField(merged, QStringLiteral("thumbnail"), QString(), &error));
    row.date = textField(merged, QStringLiteral("date"), QString(), &error);
    if (!error.isEmpty()) {
        row.error = error;
        row.renderError = errorBoxText(error, item);
    }
    return row;
}

QString FeedItemModel::errorBoxText(const QString &error, const QJsonObject &record)
{
    const QString data = compactJson(record);
    // The cut at kErrorDataLength keeps a large record from filling the card; the log line written
    // by reset() carries the record in full.
    return QStringLiteral("Ошибка рендера элемента:\n") + error + QStringLiteral("\n\nДанные: ")
        + data.left(kErrorDataLength) + QStringLiteral("...");
}

FeedItemModel::Row FeedItemModel::rowFor(const QJsonObject &record) const
{
    // Any feed type other than "NEWS" is read as a post.
    return m_feedType == QLatin1String("NEWS") ? newsRow(record) : postRow(record);
}

// Builds both lists in full before the model reset begins, so views never see records without
// their rows.
void FeedItemModel::reset(const QJsonArray &records)
{
    QList<QJsonObject> objects;
    QList<Row> rows;
    objects.reserve(records.size());
    rows.reserve(records.size());
    for (const QJsonValue &value : records) {
        // An element that is no object gives an empty one here, which then holds just the feed
        // type. It still gets a row with an error box, so positions match those of the server's
        // list.
        QJsonObject record = value.toObject();
        record.insert(kFeedType, m_feedType);
        Row row;
        if (value.isObject()) {
            row = rowFor(record);
        } else {
            row.error = QStringLiteral("запись не является объектом");
            row.renderError = errorBoxText(row.error, record);
        }
        if (!row.error.isEmpty()) {
            // The row is appended further down, so rows.size() is still the index of the current
            // element.
            qCWarning(lcFeed).noquote()
                << QStringLiteral("❌ [CRASH ITEM] index %1: %2").arg(rows.size()).arg(row.error);
            qCWarning(lcFeed).noquote() << QStringLiteral("❌ [CRASH DATA]: ") + compactJson(record);
        }
        objects.append(std::move(record));
        rows.append(std::move(row));
    }
    // Compared before the new list is moved into m_records; afterwards both lengths could no
    // longer be told apart.
    const bool countChanges = objects.size() != m_records.size();
    beginResetModel();
    m_records = std::move(objects);
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        emit countChanged();
}

// Replaces the raw record and rebuilds its row together, since data() reads from both. A row
// outside the list is ignored.
void FeedItemModel::setRecord(int row, const QJsonObject &record)
{
    if (row < 0 || row >= m_records.size())
        return;
    m_records[row] = record;
    m_rows[row] = rowFor(record);
    // No roles are listed, which tells the views that any of them may have changed.
    emit dataChanged(index(row), index(row));
}

// Returns the first row with this id, or -1. Callers search again after each wait instead of
// keeping a row number, because reset() may have replaced the list.
int FeedItemModel::rowOfPost(const QString &postId) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).postId == postId)
            return i;
    }
    return -1;
}

// FeedCommentModel

int FeedCommentModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_comments.size());
}

QVariant FeedCommentModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_comments.size())
        return {};
    // Comments are read from the JSON on each call, with no prepared rows. An element that is no
    // object reads as an empty one, so its fields count as absent.
    const QJsonObject comment = m_comments.at(index.row()).toObject();
    switch (role) {
    case UserNameRole:
        return Records::text(comment, kUserName, FeedScreenState::kDefaultUserName.toString());
    case AvatarUrlRole:
        return publicUrl(Records::text(comment, kUserAvatar));
    case TimeRole:
        return localTime(comment.value(kCreatedAt));
    case ContentRole:
        return Records::text(comment, kContent);
    }
    return {};
}

QHash<int, QByteArray> FeedCommentModel::roleNames() const
{
    return {{UserNameRole, "userName"},
            {AvatarUrlRole, "avatarUrl"},
            {TimeRole, "time"},
            {ContentRole, "content"}};
}

// Also called with an empty array, to clear the list while loading and on closing.
void FeedCommentModel::reset(const QJsonArray &comments)
{
    beginResetModel();
    m_comments = comments;
    endResetModel();
}

// FeedScreenState

FeedScreenState::FeedScreenState(QObject *parent) : QObject(parent)
{
    m_pollTimer.setSingleShot(true);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        // The flag limits the poll to one appearance for this object, and _completePoll() sets it
        // too, so a completed poll cannot come up later.
        if (m_pollShownOnce)
            return;
        m_pollShownOnce = true;
        m_showPoll = true;
        emit changed();
    });
}

FeedScreenState::~FeedScreenState() = default;

QStringList FeedScreenState::categories()
{
    // The first entry is the one _newsQuery() treats as no filter. setCategory() accepts only
    // texts from this list, so a new category has to be added here.
    return {kAllCategories.toString(), QStringLiteral("Технологии"), QStringLiteral("Бизнес"),
            QStringLiteral("Спорт"),   QStringLiteral("Игры"),       QStringLiteral("Наука")};
}

void FeedScreenState::setCategory(const QString &category)
{
    if (category == m_category || !categories().contains(category))
        return;
    m_category = category;
    emit changed();
    // The category is used in the news query only, but the posts are fetched again along with the
    // news.
    _loadAll();
}

void FeedScreenState::setCurrentTab(int tab)
{
    // Switching tabs loads nothing: both lists are filled by the same _loadAll().
    if (tab == m_currentTab || (tab != NewsTab && tab != PostsTab))
        return;
    m_currentTab = tab;
    emit changed();
}

void FeedScreenState::setPollDelayMs(int ms)
{
    if (ms == m_pollDelayMs || ms < 0)
        return;
    // The delay is read when the timer is started, so a change while it runs has no effect on that
    // wait; set it before start().
    m_pollDelayMs = ms;
    emit changed();
}

QString FeedScreenState::commentsMessage() const
{
    // Empty while the comments are loading and when there are some to show.
    if (m_commentsStatus == CommentsFailed)
        return kCommentsFailed.toString();
    if (m_commentsStatus == CommentsEmpty)
        return kNoComments.toString();
    return {};
}

void FeedScreenState::setCommentDraft(const QString &text)
{
    if (text == m_commentDraft)
        return;
    m_commentDraft = text;
    emit commentsChanged();
}

QVariantList FeedScreenState::shareOptions()
{
    // The "method" number is what the view passes back to share().
    return {QVariantMap{{QStringLiteral("method"), int(CopyText)},
                        {QStringLiteral("label"), QStringLiteral("Копировать текст")},
                        {QStringLiteral("icon"), QStringLiteral("content_copy")}},
            QVariantMap{{QStringLiteral("method"), int(EmailDraft)},
                        {QStringLiteral("label"), QStringLiteral("Письмо")},
                        {QStringLiteral("icon"), QStringLiteral("mail_outline")}}};
}

void FeedScreenState::start()
{
    // A repeated call does nothing, so the first load and the poll timer are set going once.
    if (m_started)
        return;
    m_started = true;
    _initUserId();
    _checkPollStatus();
}

void FeedScreenState::setLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    emit changed();
}

QCoro::Task<> FeedScreenState::_initUserId()
{
    QPointer self(this);
    const auto userId = co_await TokenService::getUserId();
    if (!self)
        co_return;
    // Stored before the load begins; a missing id does not hold the load back.
    m_userId = userId;
    emit changed();
    co_await _loadAll();
}

QString FeedScreenState::_newsQuery(const QString &searchQuery, const QString &category)
{
    QString query = searchQuery;
    // "ai" with "Спорт" gives "ai Спорт"; an empty search gives just "Спорт", trimmed of the
    // leading space. With neither a search nor a category, kEverything is sent, so the query is
    // never empty.
    if (category != kAllCategories)
        query = (searchQuery + QLatin1Char(' ') + category).trimmed();
    if (query.isEmpty())
        query = kEverything.toString();
    return query;
}

QCoro::Task<> FeedScreenState::_loadAll()
{
    QPointer self(this);
    // A later load wins: the answers of an earlier one are dropped.
    const quint64 request = ++m_loadRequest;
    m_isLoading = true;
    emit changed();

    QUrlQuery newsQuery;
    newsQuery.addQueryItem(QStringLiteral("q"), _newsQuery(m_searchQuery, m_category));
    const QString newsPath = QStringLiteral("/news");
    const ApiResult news = co_await ApiClient::instance().get(newsPath, newsQuery);
    // If load 3 waits here while a search starts load 4, load 3 ends without touching anything. It
    // leaves m_isLoading set, as that now belongs to load 4.
    if (!self || request != m_loadRequest)
        co_return;
    QString error;
    if (!news.ok())
        error = news.error->toString();
    else if (!news.response.data.isArray())
        error = QStringLiteral("/news: ответ не является списком");
    // The posts are requested only after usable news, so a failed news request also leaves the
    // posts as they were.
    if (error.isEmpty()) {
        QUrlQuery feedQuery;
        feedQuery.addQueryItem(kUserId, pollUserId());
        const QString feedPath = QStringLiteral("/social/feed");
        const ApiResult feed = co_await ApiClient::instance().get(feedPath, feedQuery);
        if (!self || request != m_loadRequest)
            co_return;
        if (!feed.ok())
            error = feed.error->toString();
        else if (!feed.response.data.isArray())
            error = QStringLiteral("/social/feed: ответ не является списком");
        if (error.isEmpty()) {
            // Both models change together, after both answers have passed their checks.
            m_posts.reset(feed.response.array());
            m_news.reset(news.response.array());
            m_isLoading = false;
            emit changed();
            co_return;
        }
    }
    qCWarning(lcFeed).noquote() << QStringLiteral("❌ Error loading feed: ") + error;
    // The rows of the last good load stay on screen; the failure itself goes to the log only.
    setLoading(false);
}

void FeedScreenState::_checkPollStatus()
{
    QSettings &settings = Config::instance().settings();
    // sync() also picks up changes another process has made to the settings, so a poll completed
    // there is noticed.
    settings.sync();
    if (settings.value(kPollCompletedKey.toString(), false).toBool())
        return;
    if (m_pollShownOnce)
        return;
    m_pollTimer.start(m_pollDelayMs);
}

// Works whether or not the poll is on screen: the completion is written out at once, and stopping
// the timer together with the flag prevents a later appearance.
void FeedScreenState::_completePoll()
{
    QSettings &settings = Config::instance().settings();
    settings.setValue(kPollCompletedKey.toString(), true);
    settings.sync();
    m_pollTimer.stop();
    m_pollShownOnce = true;
    // Without an open poll nothing visible has changed, so no signal is sent.
    if (!m_showPoll)
        return;
    m_showPoll = false;
    emit changed();
}

void FeedScreenState::submitSearch(const QString &text)
{
    // There is no test for an unchanged text, so submitting the same search again reloads both
    // lists.
    m_searchQuery = text;
    emit changed();
    _loadAll();
}

QCoro::Task<> FeedScreenState::_openCreatePost()
{
    QPointer self(this);
    const Navigator::Page page = Navigator::CreatePost;
    const QVariant published = co_await Navigator::instance().push(page);
    if (!self)
        co_return;
    // The type is tested first because toBool() would also accept other values, such as a
    // non-empty text. Only a real true, sent after publishing, leads to a reload.
    if (published.typeId() == QMetaType::Bool && published.toBool())
        co_await _loadAll();
}

bool FeedScreenState::_launchUrl(const QString &link)
{
    if (DesktopShare::openLink(link))
        return true;
    qCWarning(lcFeed).noquote() << QStringLiteral("Could not launch ") + link;
    return false;
}

bool FeedScreenState::isLiked(const QJsonObject &post)
{
    const QJsonValue value = post.value(kIsLiked);
    if (value.isUndefined() || value.isNull())
        return false;
    if (value.isBool())
        return value.toBool();
    // Whatever is no bool counts as liked unless its text is "0". This fits the 1 or 0 that
    // _toggleLike() writes into the record.
    return Records::text(post, kIsLiked) != QLatin1String("0");
}

int FeedScreenState::countOf(const QJsonValue &value)
{
    // The number 3 and the text " 3 " both give 3; a text that is no whole number gives 0, like
    // any other type.
    if (value.isDouble())
        return int(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const int count = value.toString().trimmed().toInt(&ok);
        return ok ? count : 0;
    }
    return 0;
}

void FeedScreenState::toggleLike(int row)
{
    const QString postId = m_posts.data(m_posts.index(row), FeedItemModel::PostIdRole).toString();
    if (!postId.isEmpty())
        _toggleLike(postId);
}

// Nothing is changed ahead of the answer: the heart and the count move only after the server has
// confirmed, so a failure needs no undoing.
QCoro::Task<> FeedScreenState::_toggleLike(QString postId)
{
    QPointer self(this);
    const int before = m_posts.rowOfPost(postId);
    if (before < 0)
        co_return;
    // The id is sent as it stands in the record, so a numeric id stays a number; the postId
    // argument is its text form, used for searching.
    const QJsonObject body{{QStringLiteral("postId"), m_posts.record(before).value(kId)},
                           {kUserId, m_userId ? QJsonValue(*m_userId) : QJsonValue()}};
    const QString path = QStringLiteral("/social/like");
    const ApiResult result = co_await ApiClient::instance().post(path, body);
    if (!self)
        co_return;
    if (!result.ok()) {
        qCWarning(lcFeed).noquote()
            << QStringLiteral("Error toggling like: ") + result.error->toString();
        co_return;
    }
    // The list may have been reloaded meanwhile: the post is found again.
    const int row = m_posts.rowOfPost(postId);
    if (row < 0)
        co_return;
    // The server decides whether the post is now liked, not the state shown before. An answer
    // without "liked" reads as false.
    const bool liked = result.response.object().value(QStringLiteral("liked")).toBool();
    QJsonObject post = m_posts.record(row);
    const int count = countOf(post.value(kLikesCount));
    post.insert(kIsLiked, liked ? 1 : 0);
    // A count of 5 becomes 6 or 4, and 0 stays 0 when a like is withdrawn. The result is stored as
    // a number even if the count came as text.
    post.insert(kLikesCount, liked ? count + 1 : std::max(0, count - 1));
    m_posts.setRecord(row, post);
}

void FeedScreenState::showCommentDialog(int row)
{
    const QString postId = m_posts.data(m_posts.index(row), FeedItemModel::PostIdRole).toString();
    if (!postId.isEmpty())
        _showCommentDialog(postId);
}

QCoro::Task<> FeedScreenState::_showCommentDialog(QString postId)
{
    // The post has to be set before the fetch, which drops any answer that is not for the open
    // post. Clearing the sending flag lets a comment be written here while one for another post is
    // still on its way.
    m_commentsPostId = postId;
    m_commentDraft.clear();
    m_commentSending = false;
    co_await fetchComments(postId);
}

QCoro::Task<> FeedScreenState::fetchComments(QString postId)
{
    QPointer self(this);
    const quint64 request = ++m_commentsRequest;
    m_commentsStatus = CommentsLoading;
    // Emptied before the request, so the comments of the post opened before are not shown under
    // this one.
    m_comments.reset({});
    emit commentsChanged();
    const QString path = QStringLiteral("/social/comments/") + ApiClient::segment(postId);
    const ApiResult result = co_await ApiClient::instance().get(path);
    // The counter catches what the id cannot: the same post closed and reopened, or fetched again
    // after sending, while an older answer is still due.
    if (!self || request != m_commentsRequest || postId != m_commentsPostId)
        co_return;
    // An answer that is no list counts as a failure, which keeps it apart from a post without
    // comments.
    if (!result.ok() || !result.response.data.isArray()) {
        m_commentsStatus = CommentsFailed;
    } else {
        const QJsonArray comments = result.response.array();
        m_comments.reset(comments);
        m_commentsStatus = comments.isEmpty() ? CommentsEmpty : CommentsLoaded;
    }
    emit commentsChanged();
}

void FeedScreenState::closeComments()
{
    if (m_commentsPostId.isEmpty())
        return;
    m_commentsPostId.clear();
    // Raising the counter drops the answer of a fetch still under way, even if the same post is
    // opened again before it arrives.
    ++m_commentsRequest;
    m_commentSending = false;
    m_comments.reset({});
    emit commentsChanged();
}

QCoro::Task<> FeedScreenState::_sendComment()
{
    const QString text = m_commentDraft.trimmed();
    if (text.isEmpty() || m_commentsPostId.isEmpty() || m_commentSending)
        co_return;
    QPointer self(this);
    const QString postId = m_commentsPostId;
    const int row = m_posts.rowOfPost(postId);
    // A reload may have taken the post out of the list while its dialog is open; the comment is
    // then sent with the text form of the id.
    const QJsonValue id = row >= 0 ? m_posts.record(row).value(kId) : QJsonValue(postId);
    m_commentSending = true;
    emit commentsChanged();
    const QJsonObject body{{QStringLiteral("postId"), id},
                           {kUserId, m_userId ? QJsonValue(*m_userId) : QJsonValue()},
                           {kContent, text}};
    const QString path = QStringLiteral("/social/comment");
    const ApiResult result = co_await ApiClient::instance().post(path, body);
    if (!self)
        co_return;
    if (!result.ok()) {
        qCWarning(lcFeed).noquote()
            << QStringLiteral("Ошибка отправки коммента: ") + result.error->toString();
        // If another dialog has been opened since, the flag belongs to that one and is left alone.
        // The draft is kept, so the comment can be sent again.
        if (postId == m_commentsPostId) {
            m_commentSending = false;
            emit commentsChanged();
        }
        co_return;
    }
    // The count goes up even when the dialog has been closed meanwhile, because the comment was
    // accepted: "7" becomes 8.
    const int current = m_posts.rowOfPost(postId);
    if (current >= 0) {
        QJsonObject post = m_posts.record(current);
        post.insert(kCommentsCount, countOf(post.value(kCommentsCount)) + 1);
        m_posts.setRecord(current, post);
    }
    // The dialog opens anew on the same post: an empty field, the comments
    // fetched again with the new one among them.
    if (postId != m_commentsPostId)
        co_return;
    // No signal is needed here: fetchComments() emits commentsChanged() before it first waits,
    // which also announces the cleared flag and field.
    m_commentSending = false;
    m_commentDraft.clear();
    co_await fetchComments(postId);
}

void FeedScreenState::showUserModal(int row)
{
    const QJsonObject post = m_posts.record(row);
    // reset() puts a feed type into each record, so an empty one cannot be a listed post.
    if (post.isEmpty())
        return;
    _showUserModal(Records::idText(post.value(kUserId)), Records::text(post, kUserName));
}

void FeedScreenState::_showUserModal(const QString &userId, const QString &userName)
{
    Navigator::instance().open(Navigator::UserProfile,
                               {{QStringLiteral("userId"), userId},
                                {QStringLiteral("userName"),
                                 userName.isEmpty() ? kDefaultUserName.toString() : userName}});
}

QString FeedScreenState::_shareText(const QJsonObject &post)
{
    // A post of pictures only has an empty text: the default says more.
    QString text = Records::text(post, kContent);
    // Trimming serves the test only; a text with something in it keeps its own spaces and line
    // breaks.
    if (text.trimmed().isEmpty())
        text = kDefaultShareText.toString();
    const QString author = Records::text(post, kUserName);
    // A post without an author's name gets no author line, rather than one with the default name
    // used on the card. Otherwise the author's line comes first and the text starts on the next.
    if (!author.isEmpty())
        text = kShareAuthor.toString() + author + QLatin1Char('\n') + text;
    return text;
}

// Takes a method number from shareOptions(); any other number does nothing. Copying is confirmed
// with a notice, while a draft that could not be opened is only logged.
void FeedScreenState::share(int row, int method)
{
    const QJsonObject post = m_posts.record(row);
    if (post.isEmpty())
        return;
    const QString text = _shareText(post);
    if (method == CopyText) {
        DesktopShare::copyText(text);
        Notices::instance().show(kTextCopied.toString(), Notices::Highlight);
    } else if (method == EmailDraft) {
        // The draft's address carries the post's text: the log names only
        // its scheme.
        if (!DesktopShare::openEmailDraft(kDefaultShareText.toString(), text))
            qCWarning(lcFeed).noquote() << QStringLiteral("Could not launch mailto:");
    }
}
