/*
 * Plays through the feed's QML interface in a window, with clicks and key presses sent to items
 * found by name, and saves screenshots along the way. FeedWindow loads the harness page, finds
 * items and reaches the state objects behind them, so a step acts through the screen and is then
 * checked in the state. The long walk is one chain: each stage starts from the screen the previous
 * one left, so steps cannot be reordered freely. Screenshots are not compared with anything; the
 * checks rest on items and states. The error card test uses fixed answers instead of the reference
 * server.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "core/token_service.h"
#include "core/widgets/image_editor.h"
#include "features/feed/create_post_screen.h"
#include "features/feed/feed_screen.h"
#include "features/feed/social_poll_dialog.h"
#include "media_samples.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QtTest>

namespace {

// The real feed and the pages it opens, in a window drawn by Xvfb.
struct FeedWindow
{
    // Owns the loaded objects, including the window below, which is a plain pointer and must not
    // be used once the engine is gone.
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    // Call it after the profile and token are in place, since the feed starts loading with the
    // page. Returns false if the page failed to load, if its root is not a window, or if the
    // window did not appear in time.
    bool open()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.load(QUrl::fromLocalFile(
            QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/feed/feed_harness.qml")));
        window = engine.rootObjects().isEmpty()
            ? nullptr
            : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        return window && QTest::qWaitForWindowExposed(window);
    }
    // Gives null while no such item exists. Tests use that to wait for a page to appear or go, so
    // wait for an item before clicking it.
    QQuickItem *item(const QString &name) const { return QuickUi::find(window, name); }
    // The page stack's transition is over: input reaches the top page.
    bool settled() const { return !item(QStringLiteral("navigator"))->property("busy").toBool(); }
    QList<QQuickItem *> items(const QString &name) const
    {
        return QuickUi::findAll(window->contentItem(), name);
    }
    void click(const QString &name) const { QuickUi::click(window, item(name)); }
    // A state object of a view: a direct child of some item of the visual tree.
    template<typename T>
    T *state(const QString &name) const
    {
        // Starts at the window's content and gives null when there is no object with both this
        // type and this name.
        return find<T>(window->contentItem(), name);
    }
    template<typename T>
    static T *find(QQuickItem *from, const QString &name)
    {
        // QObject parents and visual parents can differ in Qt Quick. So the search walks the
        // visual tree depth first and at each item looks only at its direct QObject children; the
        // first match wins.
        if (T *found = from->findChild<T *>(name, Qt::FindDirectChildrenOnly))
            return found;
        for (QQuickItem *child : from->childItems()) {
            if (T *found = find<T>(child, name))
                return found;
        }
        return nullptr;
    }
    // Every picture of this name on screen has loaded (or failed).
    bool picturesSettled(const QString &name) const
    {
        const QList<QQuickItem *> pictures = items(name);
        // No pictures yet means not settled, so a waiting test keeps polling until the items have
        // been created.
        if (pictures.isEmpty())
            return false;
        for (QQuickItem *picture : pictures) {
            if (picture->isVisible() && picture->property("status").toInt() == 2) // Loading
                return false;
            // In the status values of a QML Image, 0 means no source yet, 1 ready and 3 an error.
            // Visible pictures with 1 and 3 therefore count as settled, while 1 and 2 do not.
            // Hidden ones are ignored, as they may never load.
            if (picture->isVisible() && picture->property("status").toInt() == 0)
                return false;
        }
        return true;
    }
    // The name "01-poll" becomes feed-01-poll.png. The folder is created when missing, and the
    // path is returned for the caller to use.
    QString screenshot(const QString &name) const
    {
        const QString dir = qEnvironmentVariable("NIMBO_SCREENSHOT_DIR",
                                                 QStringLiteral(NIMBO_BINARY_DIR "/screenshots"));
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/feed-") + name + QStringLiteral(".png");
        window->grabWindow().save(path);
        return path;
    }
};

} // namespace

// What a user of the feed sees: the poll, news, posts with pictures, a like,
// the comments, the post editor with the picture editor, and an error card.
// The screenshots land in build/screenshots (or $NIMBO_SCREENSHOT_DIR).
class TestFeedScreens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void aWalkThroughTheFeed();
    void errorCard();

private:
    struct User
    {
        QString token;
        QString id;
    };
    User makeUser(const QString &name);
    QString uploadPicture(const User &user, int seed);

    ReferenceServer m_server;
    QTemporaryDir m_dir;
};

void TestFeedScreens::initTestCase()
{
    QVERIFY(m_server.start());
}

TestFeedScreens::User TestFeedScreens::makeUser(const QString &name)
{
    const QJsonObject answer
        = m_server.request("POST", QStringLiteral("/test/users"), {{"name", name}});
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

// Makes a picture that can be told apart by its seed and uploads it as the given user. It leaves
// that user's token in the client, so the caller must set the one it needs next.
QString TestFeedScreens::uploadPicture(const User &user, int seed)
{
    QImage image = MediaSamples::picture(1600, 1200);
    QPainter p(&image);
    // The seed sets both hue and slope: seed 1 gives hue 70 and a line from height 1050 to 100,
    // seed 2 gives hue 140 and a line from 900 to 200. The remainder keeps the hue below 360.
    p.setPen(QPen(QColor::fromHsv((seed * 70) % 360, 200, 240), 40));
    p.drawLine(0, 1200 - seed * 150, 1600, seed * 100);
    // The painter has to let go of the image before it is encoded.
    p.end();
    const QString path = m_dir.filePath(QStringLiteral("seed_%1.jpg").arg(seed));
    MediaSamples::writeFile(path, MediaSamples::encoded(image, "JPEG"));
    ApiClient::instance().setToken(user.token);
    return MediaSamples::upload(path, QFileInfo(path).fileName());
}

void TestFeedScreens::aWalkThroughTheFeed()
{
    // The uploads go through the application's own client, so it needs a profile that points at
    // the server before the first picture is sent.
    TestProfile seeding(m_server.url());
    const User alice = makeUser(QStringLiteral("Алиса Смирнова"));
    const User bob = makeUser(QStringLiteral("Борис Петров"));
    const QString first = uploadPicture(bob, 1);
    const QString second = uploadPicture(bob, 2);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    m_server.request(
        "POST", "/social/post",
        {{"userId", alice.id},
         {"content", "Кто со мной на выходных в поход? 🏕️"},
         {"mediaUrls", QJsonArray()}},
        alice.token);
    // Written after Alice's post, so it is the newest and takes row 0; the like and comment
    // buttons numbered 0 below rely on that.
    const QString bobsPost
        = m_server
              .request("POST", "/social/post",
                       {{"userId", bob.id},
                        {"content", "Закат над холмами сегодня был невероятный. Две фотографии!"},
                        {"mediaUrls", QJsonArray{first, second}}},
                       bob.token)
              .value("id")
              .toString();
    // With one comment already there, opening the comments ends in the loaded state with one row,
    // and the sent comment makes it two.
    m_server.request("POST", "/social/comment",
                     {{"postId", bobsPost}, {"userId", bob.id}, {"content", "Снято на телефон"}},
                     bob.token);

    TestProfile profile(m_server.url());
    QVERIFY(awaitTask(TokenService::saveToken(alice.token, alice.id)));
    // Replaces Bob's token, which the picture uploads left in the client.
    ApiClient::instance().setToken(alice.token);
    FeedWindow ui;
    QElapsedTimer sinceOpening;
    // Started before the window opens, so the measured time includes the opening. The poll's own
    // delay begins later, so a slow start cannot make the check below fail wrongly.
    sinceOpening.start();
    QVERIFY(ui.open());
    auto *feed = ui.state<FeedScreenState>(QStringLiteral("feedState"));
    QVERIFY(feed);
    QTRY_VERIFY_WITH_TIMEOUT(!feed->isLoading(), 10000);

    // The poll covers the feed three seconds after the first visit (however
    // long the load took on a busy machine), not before.
    QTRY_VERIFY_WITH_TIMEOUT(feed->showPoll(), 10000);
    QVERIFY2(sinceOpening.elapsed() >= FeedScreenState::kDefaultPollDelayMs,
             qPrintable(QString::number(sinceOpening.elapsed())));
    QTRY_VERIFY(ui.item(QStringLiteral("pollOverlay"))->isVisible());
    QTRY_VERIFY(ui.item(QStringLiteral("socialPollDialog")));
    // The fixed waits before screenshots give the window time to draw; the checks do not depend on
    // them.
    QTest::qWait(300);
    ui.screenshot(QStringLiteral("01-poll"));
    // Answering moves the poll on to the second question. Skipping then closes it although not all
    // five have been answered.
    ui.click(QStringLiteral("pollAnswer_2"));
    QTRY_COMPARE(ui.item(QStringLiteral("pollCounter"))->property("text").toString(),
                 QStringLiteral("Вопрос 2 из 5"));
    ui.click(QStringLiteral("pollSkip"));
    QTRY_VERIFY(!feed->showPoll());
    // The overlay must really be gone, because it covers the items clicked next.
    QVERIFY(!ui.item(QStringLiteral("pollOverlay"))->isVisible());

    // News with their pictures.
    QTRY_VERIFY_WITH_TIMEOUT(ui.picturesSettled(QStringLiteral("newsPicture")), 10000);
    QTest::qWait(400);
    ui.screenshot(QStringLiteral("02-news"));
    ui.click(QStringLiteral("categoryChip_3"));
    QTRY_COMPARE(feed->category(), QStringLiteral("Спорт"));
    QTRY_VERIFY(!feed->isLoading());
    // The sport list brings new pictures, so their loading is awaited again.
    QTRY_VERIFY_WITH_TIMEOUT(ui.picturesSettled(QStringLiteral("newsPicture")), 10000);
    QTest::qWait(400);
    ui.screenshot(QStringLiteral("03-news-sport"));

    // Posts with pictures; a like turns the heart red with its count.
    ui.click(QStringLiteral("feedTab_1"));
    QTRY_COMPARE(feed->currentTab(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(ui.picturesSettled(QStringLiteral("postPicture")), 10000);
    // Makes sure that the buttons numbered 0 belong to Bob's post before one is clicked.
    QCOMPARE(feed->posts()->data(feed->posts()->index(0), FeedItemModel::PostIdRole).toString(),
             bobsPost);
    ui.click(QStringLiteral("likeButton_0"));
    QTRY_VERIFY(feed->posts()->data(feed->posts()->index(0), FeedItemModel::LikedRole).toBool());
    QTest::qWait(400);
    ui.screenshot(QStringLiteral("04-posts"));

    // The comments, one sent from the field.
    ui.click(QStringLiteral("commentsButton_0"));
    QTRY_COMPARE(feed->commentsStatus(), int(FeedScreenState::CommentsLoaded));
    QTRY_VERIFY(ui.item(QStringLiteral("commentField")));
    ui.click(QStringLiteral("commentField"));
    QuickUi::type(ui.window, QStringLiteral("Wow, beautiful!"));
    // Enter does not send.
    QTest::keyClick(ui.window, Qt::Key_Return);
    QTest::qWait(200);
    // Still only Bob's comment: had Enter sent the text, there would be two.
    QCOMPARE(feed->comments()->rowCount(), 1);
    ui.click(QStringLiteral("commentSend"));
    QTRY_COMPARE(feed->comments()->rowCount(), 2);
    QTest::qWait(400);
    ui.screenshot(QStringLiteral("05-comments"));
    ui.click(QStringLiteral("commentsClose"));
    QTRY_VERIFY(!feed->commentsOpen());

    // The post editor, and the picture editor on a picked file.
    ui.click(QStringLiteral("createPostButton"));
    QTRY_VERIFY(ui.item(QStringLiteral("createPostScreen")));
    // The new page exists before its transition ends, and clicks made during the transition would
    // not reach it.
    QTRY_VERIFY(ui.settled());
    auto *post = ui.state<CreatePostScreenState>(QStringLiteral("createPostState"));
    QVERIFY(post);
    // The click gives the text field the focus, so the typed keys land there.
    ui.click(QStringLiteral("postText"));
    QuickUi::type(ui.window, QStringLiteral("Hello from the editor"));
    const QString photo = m_dir.filePath(QStringLiteral("photo.jpg"));
    QVERIFY(MediaSamples::writeFile(
        photo, MediaSamples::encoded(MediaSamples::picture(1200, 900), "JPEG")));
    // The same photo goes through the editor twice: the first time it gets a brush stroke, the
    // second time it is rotated. The post must then hold one and then two pictures.
    for (int i = 0; i < 2; ++i) {
        // Hands over the file as if it had been picked, without opening a file dialog.
        post->finishPickMedia(QUrl::fromLocalFile(photo));
        QTRY_VERIFY(ui.item(QStringLiteral("imageEditorPage")));
        auto *editor = ui.state<ImageEditorState>(QStringLiteral("imageEditorState"));
        // The page can be there before the editor has its image, so both the state object and its
        // ready flag are checked.
        QTRY_VERIFY(editor && editor->ready());
        QTRY_VERIFY(ui.settled());
        if (i == 0) {
            ui.click(QStringLiteral("toolBrush"));
            QQuickItem *canvas = ui.item(QStringLiteral("editorCanvas"));
            // The drawn image may not fill the canvas, so the stroke is placed inside the image's
            // own rectangle and then converted to window coordinates.
            const QRectF area = canvas->property("imageRect").toRectF();
            const QPointF from = canvas->mapToScene(
                area.topLeft() + QPointF(area.width() * 0.2, area.height() * 0.3));
            QTest::mousePress(ui.window, Qt::LeftButton, {}, from.toPoint());
            // Ten small moves make a stroke from 20% to 80% of the image width (0.2 + 10 × 0.06),
            // dropping 80 units. The release point equals the last move.
            for (int step = 1; step <= 10; ++step)
                QTest::mouseMove(ui.window,
                                 (from + QPointF(step * area.width() * 0.06, step * 8)).toPoint());
            QTest::mouseRelease(ui.window, Qt::LeftButton, {},
                                (from + QPointF(area.width() * 0.6, 80)).toPoint());
            // Something to undo proves that the stroke reached the canvas.
            QTRY_VERIFY(editor->canUndo());
            QTest::qWait(300);
            ui.screenshot(QStringLiteral("06-editor"));
        } else {
            ui.click(QStringLiteral("toolRotate"));
        }
        ui.click(QStringLiteral("editorDone"));
        // The editor page has to be gone and the stack at rest before the next round opens a new
        // one or the publish button is clicked.
        QTRY_VERIFY_WITH_TIMEOUT(!ui.item(QStringLiteral("imageEditorPage")), 10000);
        QTRY_VERIFY(ui.settled());
        QTRY_COMPARE(post->pictures().size(), i + 1);
    }
    QTest::qWait(500);
    ui.screenshot(QStringLiteral("07-post-page"));

    ui.click(QStringLiteral("publishButton"));
    QTRY_VERIFY_WITH_TIMEOUT(!ui.item(QStringLiteral("createPostScreen")), 10000);
    QTRY_VERIFY(!feed->isLoading());
    // The new post takes row 0, above Bob's, which shows that the feed was loaded again after
    // publishing.
    QCOMPARE(feed->posts()->data(feed->posts()->index(0), FeedItemModel::ContentRole).toString(),
             QStringLiteral("Hello from the editor"));
    // Both edited pictures must have travelled with the post.
    QCOMPARE(feed->posts()
                 ->data(feed->posts()->index(0), FeedItemModel::MediaRole)
                 .toStringList()
                 .size(),
             2);
    QTRY_VERIFY_WITH_TIMEOUT(ui.picturesSettled(QStringLiteral("postPicture")), 10000);
    QTest::qWait(400);
    ui.screenshot(QStringLiteral("08-published"));
}

void TestFeedScreens::errorCard()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /news", {200, "[]"});
    // Only the middle post should fail: its mediaUrls is a JSON array, while the first post
    // carries text that holds a list. The first also has a number for isLiked, and the third has
    // no name, no mediaUrls and an unreadable time, yet both must still get a normal card.
    scripted.setAnswer(
        "GET /social/feed",
        {200,
         R"([{"id":"p1","userId":"u1","userName":"Вера","content":"Этот пост пришёл целым","mediaUrls":"[]","createdAt":"2026-01-05T10:00:00.000Z","likesCount":3,"commentsCount":1,"isLiked":1},
                  {"id":"p2","userId":"u2","userName":"Сломанный","content":"А этот нет","mediaUrls":["a.jpg","b.jpg"],"createdAt":"2026-01-05T09:00:00.000Z"},
                  {"id":"p3","userId":"u3","content":"Без имени и с плохим временем","createdAt":"вчера"}])"});
    TestProfile profile(QUrl(scripted.url()));
    // Set before the window opens, so the poll does not come up and cover the tab that is clicked
    // below.
    Config::instance().settings().setValue(QStringLiteral("poll_completed"), true);
    FeedWindow ui;
    QVERIFY(ui.open());
    auto *feed = ui.state<FeedScreenState>(QStringLiteral("feedState"));
    QTRY_VERIFY(!feed->isLoading());
    ui.click(QStringLiteral("feedTab_1"));
    // The card is created only after the tab changes, so its existence is tested before its
    // visibility; the order avoids using a null item.
    QTRY_VERIFY(ui.item(QStringLiteral("errorCard_1"))
                && ui.item(QStringLiteral("errorCard_1"))->isVisible());
    // One bad post must not take its neighbours down: the cards before and after it keep their own
    // row numbers, 0 and 2.
    QVERIFY(ui.item(QStringLiteral("postCard_0"))->isVisible());
    QVERIFY(ui.item(QStringLiteral("postCard_2"))->isVisible());
    QVERIFY(!feed->showPoll());
    QTest::qWait(400);
    ui.screenshot(QStringLiteral("09-error-card"));
}

// Supplies main() with the application object that a Qt Quick window needs.
QTEST_MAIN(TestFeedScreens)
#include "tst_feed_screens.moc"
