/*
 * Runs the feed's state object without a window and checks its models, flags and outgoing
 * requests. Tests that need believable data use a reference server, while those that count or
 * inspect requests use a scripted one that records them. In the reference server tests the order
 * matters: the profile with the server's address comes first, then the sign-in, then the state and
 * its load, and rows are read once the loading flag drops. One reference server, Alice and Bob are
 * shared by the whole class, so posts written by one test are still listed in later ones. Tests
 * that stop a server start their own.
 */
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/token_service.h"
#include "features/feed/feed_screen.h"
#include "log_capture.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

namespace {

using Model = FeedItemModel;

// Reads a role as text, so counts are compared as strings: a post with one like gives "1", while
// one without likes gives an empty string.
QString role(FeedItemModel *model, int row, int which)
{
    return model->data(model->index(row), which).toString();
}

// Collects the ids in row order, so comparing two lists checks the order of the posts as well as
// their presence.
QStringList postIds(FeedItemModel *model)
{
    QStringList ids;
    for (int row = 0; row < model->rowCount(); ++row)
        ids.append(role(model, row, Model::PostIdRole));
    return ids;
}

} // namespace

// The feed against the reference server: the news query, posts then news,
// loads that fail, likes, comments, the author's profile and the post editor.
class TestFeedScreen : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the other slots. If a check in it fails, Qt Test does not run the tests
    // that depend on the server and the two users.
    void initTestCase();
    void queryAsReceived_data();
    void queryAsReceived();
    void postsThenNews();
    void sportGivesOnlySport();
    void loadWithServerStoppedKeepsItems();
    void likeTurnsRedAndBack();
    void commentsEmptyAndSent();
    void spacesSendNothing();
    void commentsWithServerStopped();
    void authorOpensTheirProfile();
    void publishedPostReloadsTheFeed();

private:
    // Both parts are needed to act as a user: the token authorises the request, while the id goes
    // into the body or the query.
    struct User
    {
        QString token;
        QString id;
    };
    User makeUser(ReferenceServer &server, const QString &name);
    QString writePost(ReferenceServer &server, const User &user, const QString &content);
    // A signed-in profile on the server with a feed state for the user.
    void signIn(const User &user);

    // Lives as long as the test object, so its posts pile up from test to test. Look posts up by
    // id or rely on the newest being first; do not expect a fixed number of rows.
    ReferenceServer m_server;
    User m_alice;
    User m_bob;
};

void TestFeedScreen::initTestCase()
{
    QVERIFY(m_server.start());
    m_alice = makeUser(m_server, QStringLiteral("Алиса"));
    m_bob = makeUser(m_server, QStringLiteral("Боб"));
    QVERIFY(!m_alice.token.isEmpty() && !m_bob.token.isEmpty());
}

// Creates the account through the server's test route. Missing fields in the answer turn into
// empty strings rather than an error, which is why initTestCase checks the tokens before anything
// uses them.
TestFeedScreen::User TestFeedScreen::makeUser(ReferenceServer &server, const QString &name)
{
    const QJsonObject answer
        = server.request("POST", QStringLiteral("/test/users"), {{"name", name}});
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

// Writes straight to the server, past the state under test, so a feed that is already loaded does
// not know about the post until it loads again. Returns the new post's id, or an empty string if
// the answer has none.
QString TestFeedScreen::writePost(ReferenceServer &server, const User &user, const QString &content)
{
    return server
        .request("POST", QStringLiteral("/social/post"),
                 {{"userId", user.id}, {"content", content}, {"mediaUrls", QJsonArray()}},
                 user.token)
        .value(QStringLiteral("id"))
        .toString();
}

// Call it after the TestProfile is made and before the state starts. The token goes both to the
// stored session and to the running client, and the stored id is what the state later reports as
// its user. A failed QVERIFY here leaves only this helper; the calling test carries on.
void TestFeedScreen::signIn(const User &user)
{
    QVERIFY(awaitTask(TokenService::saveToken(user.token, user.id)));
    ApiClient::instance().setToken(user.token);
}

// Each row gives a chip, the typed text and the query expected on the wire. Typed text comes
// before the category, and "Все" adds no word of its own.
void TestFeedScreen::queryAsReceived_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("query");
    // With neither a category nor typed text there would be nothing to ask for, so the query falls
    // back to "новости".
    QTest::newRow("Все, nothing typed") << "Все"
                                        << ""
                                        << "новости";
    QTest::newRow("Спорт, nothing typed") << "Спорт"
                                          << ""
                                          << "Спорт";
    QTest::newRow("Спорт and мяч") << "Спорт"
                                   << "мяч"
                                   << "мяч Спорт";
    QTest::newRow("Все and мяч") << "Все"
                                 << "мяч"
                                 << "мяч";
    // Trimming happens after joining. "  космос " plus a space plus "Наука" gives "  космос
    // Наука"; cutting the ends leaves two spaces in the middle, one typed and one from the join.
    QTest::newRow("Наука, spaces around") << "Наука"
                                          << "  космос "
                                          << "космос  Наука";
}

void TestFeedScreen::queryAsReceived()
{
    QFETCH(QString, category);
    QFETCH(QString, search);
    QFETCH(QString, query);
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    // An empty list answers both the news and the feed request, so the load ends normally with no
    // rows and only the requests matter.
    scripted.setFallback({200, "[]"});
    TestProfile profile(QUrl(scripted.url()));
    FeedScreenState state;
    // There is no sign-in here, so the id is set by hand; it must come back as userId in the feed
    // request below.
    state.setUserIdForTesting(QStringLiteral("u-1"));
    // Submitting a search starts a load of its own under "Все". Waiting for it to finish keeps its
    // requests apart from those of the load being checked.
    if (!search.isEmpty()) {
        state.submitSearch(search);
        QTRY_VERIFY(!state.isLoading());
    }
    // Choosing a chip loads; "Все" is already chosen.
    if (category == state.category())
        state.reload();
    else
        state.setCategory(category);
    // The flag must be up as soon as the call returns. Otherwise the wait on the next line could
    // pass before the load had begun.
    QVERIFY(state.isLoading());
    QTRY_VERIFY(!state.isLoading());
    // Guards the index below. A load sends the news request and then the feed request, so the last
    // two entries belong to the latest load even when a search came first.
    QVERIFY(scripted.requests.size() >= 2);
    const auto &news = scripted.requests.at(scripted.requests.size() - 2);
    const QUrl url(QString::fromLatin1(news.path));
    QCOMPARE(url.path(), QStringLiteral("/news"));
    // The Cyrillic text travels percent-encoded, so it is fully decoded before the comparison.
    QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), query);
    // The helper that builds the query must agree with what was really sent, for the same raw,
    // untrimmed search text.
    QCOMPARE(FeedScreenState::_newsQuery(search, category), query);
    // Then the posts, for the user.
    const QUrl feed(QString::fromLatin1(scripted.requests.last().path));
    QCOMPARE(feed.path(), QStringLiteral("/social/feed"));
    QCOMPARE(QUrlQuery(feed).queryItemValue(QStringLiteral("userId")), QStringLiteral("u-1"));
    // The chosen chip again does nothing.
    const qsizetype before = scripted.requests.size();
    state.setCategory(category);
    // Gives an unwanted request time to arrive; without the pause the count would match even if
    // one were on its way.
    QTest::qWait(50);
    QCOMPARE(scripted.requests.size(), before);
}

void TestFeedScreen::postsThenNews()
{
    const QString first = writePost(m_server, m_alice, QStringLiteral("Первый пост"));
    const QString second = writePost(m_server, m_bob, QStringLiteral("Второй пост"));
    TestProfile profile(m_server.url());
    signIn(m_bob);
    FeedScreenState state;
    // Attached before the load, so the tester watches the row changes as the model fills and
    // reports a broken model rule as a test failure.
    QAbstractItemModelTester tester(state.posts(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(state.isLoading()); // the spinner comes first
    state.start();
    QTRY_VERIFY(!state.isLoading());
    QCOMPARE(state.userId(), m_bob.id);

    // The posts as the server lists them (newest first), then the news.
    const QJsonArray feed
        = m_server
              .request("GET", QStringLiteral("/social/feed?userId=") + m_bob.id, {}, m_bob.token)
              .value("items")
              .toArray();
    QStringList expected;
    for (const QJsonValue &post : feed)
        expected.append(post.toObject().value("id").toString());
    // Compares with the server's own list, which also covers posts that other tests may have left
    // there.
    QCOMPARE(postIds(state.posts()), expected);
    // The comparison above would pass for whatever order the server chose. This one pins it down:
    // Bob's later post stands before Alice's earlier one.
    QCOMPARE(postIds(state.posts()).mid(0, 2), (QStringList{second, first}));
    QCOMPARE(role(state.posts(), 0, Model::FeedTypeRole), QStringLiteral("POST"));
    QCOMPARE(role(state.posts(), 0, Model::UserNameRole), QStringLiteral("Боб"));
    QCOMPARE(role(state.posts(), 1, Model::ContentRole), QStringLiteral("Первый пост"));

    // The encoded value is "новости", the query the state sends for "Все" with nothing typed, so
    // both sides ask for the same news.
    const QJsonArray news
        = m_server
              .request("GET", QStringLiteral("/news?q=%D0%BD%D0%BE%D0%B2%D0%BE%D1%81%D1%82%D0%B8"),
                       {}, m_bob.token)
              .value("items")
              .toArray();
    // Keeps the comparison meaningful: two empty lists would match as well.
    QVERIFY(news.size() > 5);
    QCOMPARE(state.news()->rowCount(), news.size());
    for (int i = 0; i < news.size(); ++i)
        QCOMPARE(state.news()->record(i).value("id"), news.at(i).toObject().value("id"));
    QCOMPARE(role(state.news(), 0, Model::FeedTypeRole), QStringLiteral("NEWS"));
    // Seeded thumbnails are keys: shown from the server's files.
    bool thumbnail = false;
    // News without a thumbnail is skipped. The flag proves that at least one address was really
    // checked, since a list without pictures would otherwise pass.
    for (int i = 0; i < state.news()->rowCount(); ++i) {
        const QString address = role(state.news(), i, Model::ThumbnailRole);
        if (address.isEmpty())
            continue;
        thumbnail = true;
        QVERIFY2(address.startsWith(m_server.url().toString() + QStringLiteral("/files/")),
                 qPrintable(address));
    }
    QVERIFY(thumbnail);
}

void TestFeedScreen::sportGivesOnlySport()
{
    TestProfile profile(m_server.url());
    signIn(m_alice);
    FeedScreenState state;
    state.start();
    QTRY_VERIFY(!state.isLoading());
    // The count under "Все" is the yardstick: the sport list must be smaller, which shows that the
    // new load replaced the old rows instead of adding to them.
    const int all = state.news()->rowCount();
    state.setCategory(QStringLiteral("Спорт"));
    QVERIFY(state.isLoading());
    QTRY_VERIFY(!state.isLoading());
    // An empty list would pass the loop below without checking a single record.
    QVERIFY(state.news()->rowCount() > 0);
    QVERIFY(state.news()->rowCount() < all);
    for (int i = 0; i < state.news()->rowCount(); ++i)
        QCOMPARE(state.news()->record(i).value("category").toString(), QStringLiteral("Спорт"));
}

void TestFeedScreen::loadWithServerStoppedKeepsItems()
{
    // A server of its own, because it is stopped halfway and the shared one must stay up for the
    // other tests. It also starts without posts from elsewhere, so exactly one row is expected.
    ReferenceServer server;
    QVERIFY(server.start());
    const User carol = makeUser(server, QStringLiteral("Кэрол"));
    writePost(server, carol, QStringLiteral("Останется на экране"));
    TestProfile profile(server.url());
    signIn(carol);
    LogCapture log;
    log.clear();
    FeedScreenState state;
    state.start();
    QTRY_VERIFY(!state.isLoading());
    QCOMPARE(state.posts()->rowCount(), 1);
    const int news = state.news()->rowCount();
    QVERIFY(news > 0);

    server.stop();
    // Awaits the load itself instead of polling the flag, so the checks below run after the
    // failure has been handled. The flag must be down again and both lists must still hold the
    // rows of the first load.
    awaitTask(state._loadAll());
    QVERIFY(!state.isLoading());
    QCOMPARE(state.posts()->rowCount(), 1);
    QCOMPARE(role(state.posts(), 0, Model::ContentRole), QStringLiteral("Останется на экране"));
    QCOMPARE(state.news()->rowCount(), news);
    QVERIFY(log.contains(QStringLiteral("❌ Error loading feed: ")));
}

void TestFeedScreen::likeTurnsRedAndBack()
{
    const QString postId = writePost(m_server, m_alice, QStringLiteral("Лайкни меня"));
    TestProfile profile(m_server.url());
    signIn(m_bob);
    FeedScreenState state;
    state.start();
    QTRY_VERIFY(!state.isLoading());
    FeedItemModel *posts = state.posts();
    // Looked up by id because the shared server lists other tests' posts too.
    const int row = posts->rowOfPost(postId);
    QVERIFY(row >= 0);
    QVERIFY(!posts->data(posts->index(row), Model::LikedRole).toBool());
    QCOMPARE(role(posts, row, Model::LikesRole), QString());

    // The model's signal marks the moment the server's answer has been applied. It must come once
    // per toggle, so the count goes to 1 and then to 2.
    QSignalSpy redrawn(posts, &QAbstractItemModel::dataChanged);
    state.toggleLike(row);
    // Nothing changes before the answer.
    QVERIFY(!posts->data(posts->index(row), Model::LikedRole).toBool());
    QTRY_COMPARE(redrawn.count(), 1);
    QVERIFY(posts->data(posts->index(row), Model::LikedRole).toBool());
    QCOMPARE(role(posts, row, Model::LikesRole), QStringLiteral("1"));

    state.toggleLike(row);
    QTRY_COMPARE(redrawn.count(), 2);
    QVERIFY(!posts->data(posts->index(row), Model::LikedRole).toBool());
    // Back at zero the count is an empty string again, not "0".
    QCOMPARE(role(posts, row, Model::LikesRole), QString());
}

void TestFeedScreen::commentsEmptyAndSent()
{
    const QString postId = writePost(m_server, m_alice, QStringLiteral("Обсудим?"));
    TestProfile profile(m_server.url());
    signIn(m_bob);
    FeedScreenState state;
    state.start();
    QTRY_VERIFY(!state.isLoading());
    const int row = state.posts()->rowOfPost(postId);
    QVERIFY(row >= 0);

    state.showCommentDialog(row);
    QVERIFY(state.commentsOpen());
    // Read straight after the call, before the answer can replace the loading state with the empty
    // one.
    QCOMPARE(state.commentsStatus(), int(FeedScreenState::CommentsLoading));
    QTRY_COMPARE(state.commentsStatus(), int(FeedScreenState::CommentsEmpty));
    QCOMPARE(state.commentsMessage(), QStringLiteral("Пока нет комментариев.\nБудьте первым!"));

    // The spaces around the text are there to be cut: the stored comment must read "Отличный
    // пост!".
    state.setCommentDraft(QStringLiteral("  Отличный пост!  "));
    state.sendComment();
    QVERIFY(state.commentSending()); // the spinner in place of the button
    QTRY_COMPARE(state.commentsStatus(), int(FeedScreenState::CommentsLoaded));
    QVERIFY(!state.commentSending());
    // A successful send clears the draft, raises the post's own comment count and fills the list.
    // The failed send in commentsWithServerStopped leaves the draft as it was.
    QCOMPARE(state.commentDraft(), QString());
    QCOMPARE(role(state.posts(), row, Model::CommentsRole), QStringLiteral("1"));
    QCOMPARE(state.comments()->rowCount(), 1);
    const QModelIndex first = state.comments()->index(0);
    QCOMPARE(first.data(FeedCommentModel::ContentRole).toString(),
             QStringLiteral("Отличный пост!"));
    QCOMPARE(first.data(FeedCommentModel::UserNameRole).toString(), QStringLiteral("Боб"));
    QCOMPARE(state.commentsMessage(), QString());

    // A second comment lists after the first, oldest first.
    state.setCommentDraft(QStringLiteral("И ещё"));
    // Awaiting the task means the list and the count are already up to date when it returns, so no
    // polling is needed.
    awaitTask(state._sendComment());
    QCOMPARE(state.comments()->rowCount(), 2);
    QCOMPARE(state.comments()->index(1).data(FeedCommentModel::ContentRole).toString(),
             QStringLiteral("И ещё"));
    QCOMPARE(role(state.posts(), row, Model::CommentsRole), QStringLiteral("2"));

    state.closeComments();
    QVERIFY(!state.commentsOpen());
    // Closing empties the model, so the comments of one post cannot show up under the next.
    QCOMPARE(state.comments()->rowCount(), 0);
}

void TestFeedScreen::spacesSendNothing()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /news", {200, "[]"});
    scripted.setAnswer("GET /social/feed", {200, R"([{"id":"p1","content":"x"}])"});
    scripted.setAnswer("GET /social/comments/p1", {200, "[]"});
    TestProfile profile(QUrl(scripted.url()));
    FeedScreenState state;
    awaitTask(state._loadAll());
    awaitTask(state._showCommentDialog(QStringLiteral("p1")));
    // Taken after the feed and the comments have been fetched, so only requests caused by the
    // drafts below could change the count.
    const qsizetype before = scripted.requests.size();
    // An empty draft, plain spaces and other whitespace are treated alike: nothing is sent, no
    // spinner stays up, and the draft is left exactly as typed rather than trimmed.
    for (const QString &text : {QString(), QStringLiteral("   "), QStringLiteral("\n\t ")}) {
        state.setCommentDraft(text);
        awaitTask(state._sendComment());
        QVERIFY(!state.commentSending());
        QCOMPARE(state.commentDraft(), text);
    }
    QTest::qWait(50);
    QCOMPARE(scripted.requests.size(), before);
}

void TestFeedScreen::commentsWithServerStopped()
{
    ReferenceServer server;
    QVERIFY(server.start());
    const User dan = makeUser(server, QStringLiteral("Дэн"));
    const QString postId = writePost(server, dan, QStringLiteral("Без сервера"));
    TestProfile profile(server.url());
    signIn(dan);
    LogCapture log;
    log.clear();
    FeedScreenState state;
    state.start();
    QTRY_VERIFY(!state.isLoading());
    const int row = state.posts()->rowOfPost(postId);
    awaitTask(state._showCommentDialog(postId));
    // The comments are opened while the server still runs, so the failure below comes from the
    // send alone.
    QCOMPARE(state.commentsStatus(), int(FeedScreenState::CommentsEmpty));

    server.stop();
    // The send fails: the text and the button stay.
    state.setCommentDraft(QStringLiteral("Не дойдёт"));
    awaitTask(state._sendComment());
    QVERIFY(!state.commentSending());
    QCOMPARE(state.commentDraft(), QStringLiteral("Не дойдёт"));
    // An empty string stands for zero comments: the failed send must not have raised the count.
    QCOMPARE(role(state.posts(), row, Model::CommentsRole), QString());
    QVERIFY(log.contains(QStringLiteral("Ошибка отправки коммента: ")));

    // Opening the comments anew: "Ошибка загрузки".
    state.closeComments();
    awaitTask(state._showCommentDialog(postId));
    // A failed load has its own status and text, so it is not mistaken for a post without
    // comments.
    QCOMPARE(state.commentsStatus(), int(FeedScreenState::CommentsFailed));
    QCOMPARE(state.commentsMessage(), QStringLiteral("Ошибка загрузки"));
}

void TestFeedScreen::authorOpensTheirProfile()
{
    // Written just before the load, so it is the newest post and sits in row 0, the row opened
    // below.
    writePost(m_server, m_alice, QStringLiteral("Чей это пост?"));
    TestProfile profile(m_server.url());
    signIn(m_bob);
    FeedScreenState state;
    state.start();
    QTRY_VERIFY(!state.isLoading());
    Navigator::instance().setAttached(true);
    // The navigator is shared by the whole process, and a failed check returns early from the
    // test. The guard detaches it on that path too, so the next test does not inherit it.
    const auto detach = qScopeGuard([] { Navigator::instance().setAttached(false); });
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    state.showUserModal(0);
    QCOMPARE(pushed.count(), 1);
    // The signal carries the page first and the map of its properties second.
    QCOMPARE(pushed.first().at(0).value<Navigator::Page>(), Navigator::UserProfile);
    const QVariantMap properties = pushed.first().at(1).toMap();
    QCOMPARE(properties.value("userId").toString(), m_alice.id);
    QCOMPARE(properties.value("userName").toString(), QStringLiteral("Алиса"));
    // An author without a name: "Пользователь".
    state.posts()->setRecord(0, QJsonObject{{"id", "x"}, {"userId", "u-9"}});
    state.showUserModal(0);
    QCOMPARE(pushed.last().at(1).toMap().value("userName").toString(),
             QStringLiteral("Пользователь"));
}

void TestFeedScreen::publishedPostReloadsTheFeed()
{
    TestProfile profile(m_server.url());
    signIn(m_alice);
    FeedScreenState state;
    state.start();
    QTRY_VERIFY(!state.isLoading());
    Navigator::instance().setAttached(true);
    const auto detach = qScopeGuard([] { Navigator::instance().setAttached(false); });
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);

    // Closed without publishing: no reload.
    state.openCreatePost();
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.first().at(0).value<Navigator::Page>(), Navigator::CreatePost);
    // This post is bait: it is on the server but not in the model. If closing the editor without a
    // result caused a reload, its row would be found instead of -1.
    const QString unseen = writePost(m_server, m_alice, QStringLiteral("Пока не видно"));
    Navigator::instance().pop();
    QTest::qWait(200);
    QVERIFY(!state.isLoading());
    QCOMPARE(state.posts()->rowOfPost(unseen), -1);

    // Closed with true: the feed loads again and the post tops "Посты".
    state.openCreatePost();
    const QString published = writePost(m_server, m_alice, QStringLiteral("Только что"));
    // Remembers that loading was seen at least once. A quick reload could start and end between
    // two polls of the flag, so it is caught from the signal instead.
    bool reloaded = false;
    connect(&state, &FeedScreenState::changed, &state,
            [&] { reloaded = reloaded || state.isLoading(); });
    Navigator::instance().pop(true);
    QTRY_VERIFY(reloaded);
    QTRY_VERIFY(!state.isLoading());
    QCOMPARE(role(state.posts(), 0, Model::PostIdRole), published);
    // Greater than zero means both present and below the new post, since a missing post would give
    // -1.
    QVERIFY(state.posts()->rowOfPost(unseen) > 0);
}

// Supplies main() with an application object and event loop. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestFeedScreen)
#include "tst_feed_screen.moc"
