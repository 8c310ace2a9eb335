/*
 * Feeds hand-written server answers to the feed's state object and checks what its two models,
 * posts and news, give back for each role. A ScriptedHttpServer supplies both lists, _loadAll()
 * reads them, and the tests then query the models, the log, the recorded requests or the notices.
 * The shapes table covers the reading of single records; the other tests cover likes, a failed
 * reload, sharing and opening links. Sharing and links go through an opener in DesktopShare that
 * belongs to the whole program, so a test that replaces it restores it with a scope guard.
 */
#include "core/desktop_share.h"
#include "core/navigator.h"
#include "features/feed/feed_screen.h"
#include "log_capture.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

namespace {

using Model = FeedItemModel;

// A well-formed record of each kind, put after the record under test: it must
// be drawn whatever the first one holds.
const QByteArray kGoodPost
    = R"({"id":"p-good","userId":"u2","userName":"Борис","content":"Всё хорошо","mediaUrls":"[]","createdAt":"2026-01-05T10:00:00.000Z","likesCount":0,"commentsCount":0,"isLiked":0})";
const QByteArray kGoodNews
    = R"({"id":"n-good","title":"Хорошая новость","source":{"name":"Вестник"},"date":"5 января"})";

QJsonObject json(const QByteArray &text)
{
    // Text that is not a JSON object gives an empty object without an error, so this suits only
    // literals known to be well formed.
    return QJsonDocument::fromJson(text).object();
}

QString nowHhMm()
{
    // Formats with the default locale, which initTestCase fixes.
    return QLocale().toString(QDateTime::currentDateTime(), QStringLiteral("HH:mm"));
}

} // namespace

// How the feed reads the records the server sends: one table of shapes, the
// error box of a record that cannot be drawn, likes at zero, the text a share
// hands over and the links the feed opens.
class TestFeedRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void shapes_data();
    void shapes();
    void unlikingAtZeroStaysZero();
    void nonArrayAnswerKeepsItems();
    void shareText_data();
    void shareText();
    void shareMenu();
    void launchUrl_data();
    void launchUrl();
};

void TestFeedRecords::initTestCase()
{
    // Makes the formatting of times independent of the machine's own settings.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void TestFeedRecords::shapes_data()
{
    // One row is one record, the role to read from it and the value that role must give. The
    // expected value is a QVariant because it may be a bool, a string or a list of strings.
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("feedType");
    QTest::addColumn<int>("role");
    // "<error>": the record is drawn as the error box; "<now>": the current
    // time as HH:mm; "<base>" stands for the server's address.
    QTest::addColumn<QVariant>("expected");

    // These two helpers differ only in the feed type, which decides in shapes() which request
    // returns the record and which model is read.
    const auto post = [](const char *name, const QByteArray &record, int role, QVariant expected) {
        QTest::newRow(name) << record << "POST" << role << expected;
    };
    const auto news = [](const char *name, const QByteArray &record, int role, QVariant expected) {
        QTest::newRow(name) << record << "NEWS" << role << expected;
    };

    // 0, "0", null, false and a missing field all mean not liked; 1, "1" and true mean liked.
    post("isLiked 0", R"({"id":"p1","isLiked":0,"likesCount":3})", Model::LikedRole, false);
    post("isLiked \"0\"", R"({"id":"p1","isLiked":"0"})", Model::LikedRole, false);
    post("isLiked absent", R"({"id":"p1"})", Model::LikedRole, false);
    post("isLiked null", R"({"id":"p1","isLiked":null})", Model::LikedRole, false);
    post("isLiked false", R"({"id":"p1","isLiked":false})", Model::LikedRole, false);
    post("isLiked 1", R"({"id":"p1","isLiked":1})", Model::LikedRole, true);
    post("isLiked \"1\"", R"({"id":"p1","isLiked":"1"})", Model::LikedRole, true);
    post("isLiked true", R"({"id":"p1","isLiked":true})", Model::LikedRole, true);
    // The role gives text for the button, so a zero or missing count becomes an empty string,
    // while 7 becomes "7".
    post("likes 0 shows no number", R"({"id":"p1","likesCount":0})", Model::LikesRole, QString());
    post("likes \"0\" shows no number", R"({"id":"p1","likesCount":"0"})", Model::LikesRole,
         QString());
    post("likes absent", R"({"id":"p1"})", Model::LikesRole, QString());
    post("likes 7", R"({"id":"p1","likesCount":7})", Model::LikesRole, QStringLiteral("7"));
    post("comments \"12\"", R"({"id":"p1","commentsCount":"12"})", Model::CommentsRole,
         QStringLiteral("12"));
    // mediaUrls must be a string holding a JSON array. A real array, broken JSON, an object or a
    // number inside the array each turn the whole record into the error box.
    post("mediaUrls as an array", R"({"id":"p1","mediaUrls":["a.jpg"]})", Model::RenderErrorRole,
         QStringLiteral("<error>"));
    // Once unescaped, the string is ["a.jpg" with no closing bracket.
    post("mediaUrls bad JSON", R"({"id":"p1","mediaUrls":"[\"a.jpg\""})", Model::RenderErrorRole,
         QStringLiteral("<error>"));
    post("mediaUrls JSON object", R"({"id":"p1","mediaUrls":"{\"a\":1}"})", Model::RenderErrorRole,
         QStringLiteral("<error>"));
    post("mediaUrls element a number", R"({"id":"p1","mediaUrls":"[5]"})", Model::RenderErrorRole,
         QStringLiteral("<error>"));
    // The 400 letters make the record longer than the 200 characters that the box quotes, so this
    // row tests the cut. The real array in mediaUrls is what triggers the error.
    post("long record, 200 characters of it",
         "{\"id\":\"p1\",\"content\":\"" + QByteArray(400, 'x') + "\",\"mediaUrls\":[1]}",
         Model::RenderErrorRole, QStringLiteral("<error>"));
    // A number is not turned into text here, unlike a post's id, where 42 is read as "42".
    post("content a number", R"({"id":"p1","content":42})", Model::RenderErrorRole,
         QStringLiteral("<error>"));
    // A missing or null field is a post without pictures, not an error.
    post("mediaUrls absent: no pager", R"({"id":"p1"})", Model::MediaRole, QStringList());
    post("mediaUrls null: no pager", R"({"id":"p1","mediaUrls":null})", Model::MediaRole,
         QStringList());
    // A bare key gets the server's /files/ path in front, and a full address is left alone.
    post("mediaUrls keys and addresses",
         R"({"id":"p1","mediaUrls":"[\"k1.jpg\",\"https://cdn.example.org/a.png\"]"})",
         Model::MediaRole,
         QStringList{QStringLiteral("<base>/files/k1.jpg"),
                     QStringLiteral("https://cdn.example.org/a.png")});
    post("{s3Key} gives its address", R"({"id":"p1","mediaUrls":"[{\"s3Key\":\"k2.jpg\"}]"})",
         Model::MediaRole, QStringList{QStringLiteral("<base>/files/k2.jpg")});
    // "url" wins although "s3Key" comes first, both in the text and in the sorted order in which
    // QJsonObject keeps its keys.
    post("{url} before {s3Key}",
         R"({"id":"p1","mediaUrls":"[{\"s3Key\":\"k2.jpg\",\"url\":\"http://x.org/u.jpg\"}]"})",
         Model::MediaRole, QStringList{QStringLiteral("http://x.org/u.jpg")});
    // With neither "url" nor "s3Key" present, the first value is taken and treated like any other
    // key.
    post("object: its first value", R"({"id":"p1","mediaUrls":"[{\"path\":\"k3.jpg\"}]"})",
         Model::MediaRole, QStringList{QStringLiteral("<base>/files/k3.jpg")});
    post("avatar key", R"({"id":"p1","userAvatar":"face.png"})", Model::AvatarUrlRole,
         QStringLiteral("<base>/files/face.png"));
    post("no avatar", R"({"id":"p1","userAvatar":null})", Model::AvatarUrlRole, QString());
    post("no name", R"({"id":"p1"})", Model::UserNameRole, QStringLiteral("Пользователь"));
    // A date that cannot be parsed is treated like a missing one: the current time is shown and
    // the record is still drawn.
    post("bad createdAt gives now", R"({"id":"p1","createdAt":"вчера"})", Model::TimeRole,
         QStringLiteral("<now>"));
    post("no createdAt gives now", R"({"id":"p1"})", Model::TimeRole, QStringLiteral("<now>"));
    // The expected time goes through the same conversion, so the row holds in any time zone: at
    // UTC+3 it is 12:05.
    post("createdAt in local time", R"({"id":"p1","createdAt":"2026-03-01T09:05:00.000Z"})",
         Model::TimeRole,
         QDateTime(QDate(2026, 3, 1), QTime(9, 5), Qt::UTC).toLocalTime().toString("HH:mm"));
    post("post id a number", R"({"id":42})", Model::PostIdRole, QStringLiteral("42"));

    // The highlight is consulted field by field: it has no title here, so the record's own title
    // is used.
    news("highlight without title", R"({"title":"Своя","highlight":{"snippet":"x"}})",
         Model::TitleRole, QStringLiteral("Своя"));
    news("highlight's title first", R"({"title":"Своя","highlight":{"title":"Выделенная"}})",
         Model::TitleRole, QStringLiteral("Выделенная"));
    news("no title", R"({"id":"n1"})", Model::TitleRole, QStringLiteral("Без заголовка"));
    news("no source", R"({"id":"n1"})", Model::SourceRole, QStringLiteral("Источник"));
    news("source name", R"({"source":{"name":"ТАСС"}})", Model::SourceRole, QStringLiteral("ТАСС"));
    // The highlight's source takes precedence in the same way as its title.
    news("source in highlight",
         R"({"source":{"name":"ТАСС"},"highlight":{"source":{"name":"РИА"}}})", Model::SourceRole,
         QStringLiteral("РИА"));
    news("no link", R"({"title":"t"})", Model::LinkRole, QString());
    news("thumbnail key", R"({"thumbnail":"abc.png"})", Model::ThumbnailRole,
         QStringLiteral("<base>/files/abc.png"));
    news("no thumbnail", R"({"title":"t"})", Model::ThumbnailRole, QString());
    news("date as it is", R"({"date":"12 марта, 10:15"})", Model::DateRole,
         QStringLiteral("12 марта, 10:15"));
    // A highlight of the wrong type is an error, while a missing one is fine, as the rows above
    // show.
    news("highlight not an object", R"({"title":"t","highlight":"x"})", Model::RenderErrorRole,
         QStringLiteral("<error>"));
}

void TestFeedRecords::shapes()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, feedType);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    const bool isPost = feedType == QLatin1String("POST");
    // The record under test comes first in its own list, followed by a good one; the other list
    // holds a single good record. For a post, news is [good] and the feed is [record, good].
    scripted.setAnswer("GET /news",
                       {200, "[" + (isPost ? kGoodNews : record + "," + kGoodNews) + "]"});
    scripted.setAnswer("GET /social/feed",
                       {200, "[" + (isPost ? record + "," + kGoodPost : kGoodPost) + "]"});
    TestProfile profile(QUrl(scripted.url()));
    LogCapture log;
    log.clear();
    FeedScreenState state;
    // The testers are attached before loading, so they check the models' signals and indexes while
    // the rows arrive, and any breach fails the test.
    QAbstractItemModelTester postsTester(state.posts(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester newsTester(state.news(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Set before the load, because the user's id becomes part of the feed request.
    state.setUserIdForTesting(QStringLiteral("u1"));
    awaitTask(state._loadAll());
    QVERIFY(!state.isLoading());
    FeedItemModel *model = isPost ? state.posts() : state.news();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->data(model->index(0), Model::FeedTypeRole).toString(), feedType);
    const QVariant actual = model->data(model->index(0), role);

    if (expected == QVariant(QStringLiteral("<error>"))) {
        const QString box = actual.toString();
        QJsonObject shown = json(record);
        // The feed adds its type to the record before drawing it, so the quoted data contains that
        // key too. QJsonObject sorts its keys, which makes the two compact texts comparable.
        shown.insert(QStringLiteral("feedType"), feedType);
        const QString data = QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
        QVERIFY2(box.startsWith(QStringLiteral("Ошибка рендера элемента:\n")), qPrintable(box));
        // The dots follow even when nothing was cut:
        // {"feedType":"POST","id":"p1","mediaUrls":["a.jpg"]} is 51 characters long and is still
        // followed by "...".
        QVERIFY(
            box.endsWith(QStringLiteral("\n\nДанные: ") + data.left(200) + QStringLiteral("...")));
        const QString error = box.section(QLatin1Char('\n'), 1, 1);
        QVERIFY(!error.isEmpty());
        QVERIFY(log.contains(QStringLiteral("❌ [CRASH ITEM] index 0: ") + error));
        // The log gets the whole record, not just the first 200 characters.
        QVERIFY(log.contains(QStringLiteral("❌ [CRASH DATA]: ") + data));
    } else {
        QVariant wanted = expected;
        if (expected == QVariant(QStringLiteral("<now>"))) {
            wanted = nowHhMm();
        } else if (expected.typeId() == QMetaType::QStringList) {
            // The server's address is known only now, so the placeholder is filled in here, in
            // each entry of the list.
            wanted = expected.toStringList().replaceInStrings(QStringLiteral("<base>"),
                                                              scripted.url());
        } else if (expected.typeId() == QMetaType::QString) {
            wanted = expected.toString().replace(QStringLiteral("<base>"), scripted.url());
        }
        QCOMPARE(actual, wanted);
        // A record that can be read must leave no trace of an error, neither in the model nor in
        // the log.
        QCOMPARE(model->data(model->index(0), Model::RenderErrorRole).toString(), QString());
        QVERIFY(!log.contains(QStringLiteral("[CRASH ITEM]")));
    }
    // The other card is drawn whatever the first one holds.
    QCOMPARE(model->data(model->index(1), Model::RenderErrorRole).toString(), QString());
    QVERIFY(!model->data(model->index(1), isPost ? Model::ContentRole : Model::TitleRole)
                 .toString()
                 .isEmpty());
}

void TestFeedRecords::unlikingAtZeroStaysZero()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /news", {200, "[]"});
    // The first post claims to be liked with a count of 0, so a plain subtraction would give -1.
    // The second has a count that is not a number and no isLiked field.
    scripted.setAnswer("GET /social/feed",
                       {200, R"([{"id":7,"isLiked":1,"likesCount":0},{"id":8,"likesCount":"x"}])"});
    scripted.setAnswer("POST /social/like", {200, R"({"liked":false,"likesCount":0})"});
    TestProfile profile(QUrl(scripted.url()));
    FeedScreenState state;
    state.setUserIdForTesting(QStringLiteral("u1"));
    awaitTask(state._loadAll());
    FeedItemModel *posts = state.posts();
    QVERIFY(posts->data(posts->index(0), Model::LikedRole).toBool());

    // The post is looked up by its id as text, although the server sent the number 7.
    awaitTask(state._toggleLike(QStringLiteral("7")));
    QVERIFY(!posts->data(posts->index(0), Model::LikedRole).toBool());
    // The stored record is checked as well as the role, because the role gives an empty string for
    // zero.
    QCOMPARE(posts->record(0).value("likesCount").toInt(), 0);
    QCOMPARE(posts->data(posts->index(0), Model::LikesRole).toString(), QString());
    // The post's own id goes back as the server sent it (a number here).
    const QJsonObject body = QJsonDocument::fromJson(scripted.requests.last().body).object();
    // A string "7" would not equal this value, so the check covers the type as well as the number.
    QCOMPARE(body.value("postId"), QJsonValue(7));
    QCOMPARE(body.value("userId").toString(), QStringLiteral("u1"));

    // A count that is not a number counts as 0: liking makes it 1.
    scripted.setAnswer("POST /social/like", {200, R"({"liked":true,"likesCount":5})"});
    awaitTask(state._toggleLike(QStringLiteral("8")));
    // The server answered 5, yet 1 is shown: the count comes from the local step, 0 + 1, and not
    // from the answer.
    QCOMPARE(posts->data(posts->index(1), Model::LikesRole).toString(), QStringLiteral("1"));
    QVERIFY(posts->data(posts->index(1), Model::LikedRole).toBool());
}

void TestFeedRecords::nonArrayAnswerKeepsItems()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /news", {200, "[" + kGoodNews + "]"});
    scripted.setAnswer("GET /social/feed", {200, "[" + kGoodPost + "]"});
    TestProfile profile(QUrl(scripted.url()));
    LogCapture log;
    log.clear();
    FeedScreenState state;
    // A good first load fills both lists, so that the failed one below has something to lose.
    awaitTask(state._loadAll());
    QCOMPARE(state.posts()->rowCount(), 1);
    // Without a user the feed asks for "unknown".
    QVERIFY(scripted.requests.last().path.endsWith("userId=unknown"));

    // An object where an array is expected makes the load fail as a whole. Both lists keep their
    // earlier rows, the loading flag is cleared and the error is logged.
    scripted.setAnswer("GET /social/feed", {200, R"({"posts":[]})"});
    awaitTask(state._loadAll());
    QVERIFY(!state.isLoading());
    QCOMPARE(state.posts()->rowCount(), 1);
    QCOMPARE(state.news()->rowCount(), 1);
    QVERIFY(log.contains(QStringLiteral("❌ Error loading feed: ")));
}

void TestFeedRecords::shareText_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("text");
    // The author's line appears only when there is a name. Missing and empty content both give the
    // stock sentence.
    QTest::newRow("content and author")
        << QByteArray(R"({"content":"Привет","userName":"Аня"})") << "Автор: Аня\nПривет";
    QTest::newRow("content only") << QByteArray(R"({"content":"Привет"})") << "Привет";
    QTest::newRow("no content, author")
        << QByteArray(R"({"userName":"Аня"})") << "Автор: Аня\nИнтересный пост в Nimbo Messenger!";
    QTest::newRow("pictures only")
        << QByteArray(R"({"content":""})") << "Интересный пост в Nimbo Messenger!";
    QTest::newRow("nothing") << QByteArray("{}") << "Интересный пост в Nimbo Messenger!";
}

void TestFeedRecords::shareText()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, text);
    QCOMPARE(FeedScreenState::_shareText(json(record)), text);
}

void TestFeedRecords::shareMenu()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /news", {200, "[]"});
    scripted.setAnswer("GET /social/feed", {200, "[" + kGoodPost + "]"});
    TestProfile profile(QUrl(scripted.url()));
    QList<QUrl> opened;
    // Catches the address instead of starting a real mail program, and returns true to report that
    // it was opened.
    DesktopShare::setOpenerForTesting([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    // The opener refers to a local list, so it must be taken out before that list goes, even when
    // a check fails and returns early.
    const auto restore = qScopeGuard([] { DesktopShare::setOpenerForTesting({}); });
    FeedScreenState state;
    awaitTask(state._loadAll());
    const QVariantList options = FeedScreenState::shareOptions();
    QCOMPARE(options.size(), 2);
    QCOMPARE(options.at(0).toMap().value("label").toString(), QStringLiteral("Копировать текст"));
    QCOMPARE(options.at(1).toMap().value("label").toString(), QStringLiteral("Письмо"));

    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state.share(0, FeedScreenState::CopyText);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Автор: Борис\nВсё хорошо"));
    // Copying shows one notice. It is counted before the mail draft is made, so nothing that
    // follows can affect the number.
    QCOMPARE(notices.count(), 1);

    state.share(0, FeedScreenState::EmailDraft);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().scheme(), QStringLiteral("mailto"));
    // The line break and the Cyrillic letters are percent-encoded in the address, so the body has
    // to be fully decoded before it is compared.
    QCOMPARE(QUrlQuery(opened.first()).queryItemValue("body", QUrl::FullyDecoded),
             QStringLiteral("Автор: Борис\nВсё хорошо"));

    // No mail program: logged without the post's text.
    DesktopShare::setOpenerForTesting([](const QUrl &) { return false; });
    LogCapture log;
    log.clear();
    state.share(0, FeedScreenState::EmailDraft);
    QVERIFY(log.contains(QStringLiteral("Could not launch mailto:")));
    QVERIFY(!log.contains(QStringLiteral("хорошо")));
    // The address carries the text in encoded form, so a log line quoting the whole address would
    // escape the plain search above.
    QVERIFY(!log.contains(QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("хорошо")))));
}

void TestFeedRecords::launchUrl_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opened");
    // Only http, https and mailto are opened. Other schemes, and text that is no address at all,
    // are refused.
    QTest::newRow("https") << "https://example.org/news/1" << true;
    QTest::newRow("http") << "http://example.org/a?b=c" << true;
    QTest::newRow("mailto") << "mailto:news@example.org" << true;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("custom scheme") << "nimbo://chat/1" << false;
    QTest::newRow("not an address") << "не ссылка" << false;
}

void TestFeedRecords::launchUrl()
{
    QFETCH(QString, link);
    QFETCH(bool, opened);
    QList<QUrl> handed;
    DesktopShare::setOpenerForTesting([&](const QUrl &url) {
        handed.append(url);
        return true;
    });
    const auto restore = qScopeGuard([] { DesktopShare::setOpenerForTesting({}); });
    LogCapture log;
    log.clear();
    FeedScreenState state;
    // The opener would accept anything, so a false result has to come from the check of the link
    // itself.
    QCOMPARE(state._launchUrl(link), opened);
    // A refused link must not reach the opener at all.
    QCOMPARE(handed.size(), opened ? 1 : 0);
    // A refusal is logged with the link, and a link that was opened leaves no such line.
    QCOMPARE(log.contains(QStringLiteral("Could not launch ") + link), !opened);
}

// The share test uses the clipboard, which needs a GUI application object; the macro creates one
// when the program is built with Qt Gui. The include below brings in the moc code for the class
// defined here.
QTEST_MAIN(TestFeedRecords)
#include "tst_feed_records.moc"
