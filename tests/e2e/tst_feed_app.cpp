/*
 * Walks through the feed section of the running client, first in a wide window, then in a narrow
 * one. Two users with their posts, pictures and comments are put on a reference server before the
 * client starts, so the later checks know which post comes first and how many comments it has. The
 * client is then signed in by a token saved beforehand. From there, clicks on named items
 * alternate with waits on the state objects behind the views, because loading and transitions run
 * asynchronously. The post published near the end changes the order of the list, so the checks on
 * the seeded post have to come before it.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "core/navigator.h"
#include "core/token_service.h"
#include "core/widgets/image_editor.h"
#include "e2e_app.h"
#include "features/feed/create_post_screen.h"
#include "features/feed/feed_screen.h"
#include "media_samples.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QJsonArray>
#include <QPainter>
#include <QtTest>

// The feed as it is reached in the whole client: the section of the main
// screen in the wide and the narrow layout, the poll over it, a post's
// comments, the author's profile, the post editor and the picture editor.
// The screenshots land in the folder named in the output ("feed-app-*").
class TestFeedApp : public QObject
{
    Q_OBJECT
private slots:
    void theFeedInTheClient();

private:
    // The token authorises a user's requests, while the id names the user in their bodies.
    struct User
    {
        QString token;
        QString id;
    };
    User makeUser(ReferenceServer &server, const QString &name);
    static bool picturesSettled(const E2eApp &app, const QString &name);
    // The item of this name that is on screen (the other layout keeps its own).
    static QQuickItem *shown(const E2eApp &app, const QString &name)
    {
        for (QQuickItem *item : E2eApp::findAllIn(app.window()->contentItem(), name)) {
            if (item->isVisible())
                return item;
        }
        return nullptr;
    }
    // Takes the item find() gives for the name, visible or not. Once the window is narrow, both
    // layouts may hold the same name, so that part of the test clicks what shown() returns.
    static void click(const E2eApp &app, const QString &name)
    {
        QuickUi::click(app.window(), app.find(name));
    }

    // Keeps the generated pictures on disk for as long as the test object lives, then removes
    // them.
    QTemporaryDir m_dir;
};

// Creates an account in a single request, without phone or code. Fields absent from the answer
// come back as empty strings.
TestFeedApp::User TestFeedApp::makeUser(ReferenceServer &server, const QString &name)
{
    const QJsonObject answer
        = server.request("POST", QStringLiteral("/test/users"), {{"name", name}});
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

// Every visible picture of this name has loaded (or failed).
bool TestFeedApp::picturesSettled(const E2eApp &app, const QString &name)
{
    const QList<QQuickItem *> pictures = E2eApp::findAllIn(app.window()->contentItem(), name);
    // With no visible picture the result is false. Otherwise a wait would pass before the view has
    // created its first picture.
    bool anyVisible = false;
    for (QQuickItem *picture : pictures) {
        if (!picture->isVisible())
            continue;
        anyVisible = true;
        const int status = picture->property("status").toInt();
        // Ready (1) and Error (3) both count as settled: visible pictures with 1 and 3 give true,
        // with 1 and 2 false.
        if (status == 0 || status == 2) // Null, Loading
            return false;
    }
    return anyVisible;
}

void TestFeedApp::theFeedInTheClient()
{
    ReferenceServer server;
    QVERIFY(server.start());
    User alice;
    User bob;
    QString bobsPost;
    {
        // The seeding has a profile of its own that ends with this block; the client gets a new
        // one below.
        TestProfile seeding(server.url());
        alice = makeUser(server, QStringLiteral("Алиса Смирнова"));
        bob = makeUser(server, QStringLiteral("Борис Петров"));
        // The upload helper is given no token, so the pictures' owner is set here on the shared
        // ApiClient. The direct server requests get theirs as an argument.
        ApiClient::instance().setToken(bob.token);
        QJsonArray media;
        for (int i = 1; i <= 2; ++i) {
            QImage image = MediaSamples::picture(1600, 1200);
            QPainter p(&image);
            // Hue and slope differ so the two pictures can be told apart: the first has hue 120
            // and a line from height 900 to 200, the second hue 240 and 600 to 400.
            p.setPen(QPen(QColor::fromHsv((i * 120) % 360, 200, 240), 40));
            p.drawLine(0, 1200 - i * 300, 1600, i * 200);
            // Painting has to be finished before the image is encoded.
            p.end();
            const QString path = m_dir.filePath(QStringLiteral("hills_%1.jpg").arg(i));
            QVERIFY(MediaSamples::writeFile(path, MediaSamples::encoded(image, "JPEG")));
            const QString key = MediaSamples::upload(path, QFileInfo(path).fileName());
            QVERIFY(!key.isEmpty());
            media.append(key);
        }
        // Posted before the one with pictures, which is thereby the newer and is expected at index
        // 0 below.
        server.request(
            "POST", "/social/post",
            {{"userId", alice.id},
             {"content", "Кто со мной на выходных в поход? 🏕️"},
             {"mediaUrls", QJsonArray()}},
            alice.token);
        bobsPost = server
                       .request("POST", "/social/post",
                                {{"userId", bob.id},
                                 {"content", "Закат над холмами сегодня. Две фотографии!"},
                                 {"mediaUrls", media}},
                                bob.token)
                       .value("id")
                       .toString();
        QVERIFY(!bobsPost.isEmpty());
        // One comment by the author and one by the other user make the two that the comments view
        // is checked for.
        server.request("POST", "/social/comment",
                       {{"postId", bobsPost}, {"userId", bob.id}, {"content", "Снято на телефон"}},
                       bob.token);
        server.request(
            "POST", "/social/comment",
            {{"postId", bobsPost}, {"userId", alice.id}, {"content", "Очень красиво! Где это?"}},
            alice.token);
    }

    TestProfile profile(server.url());
    // Saved before the client starts, so that it opens on the main screen and not on the login.
    QVERIFY(awaitTask(TokenService::saveToken(alice.token, alice.id)));
    E2eApp app;
    QVERIFY(app.start());
    qInfo().noquote() << "screenshots:" << E2eApp::screenshotDir();
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("railItem_1")), 8000);
    // The splash screen's transition is over: the rail takes the click.
    QTRY_VERIFY(app.settled());
    click(app, QStringLiteral("railItem_1"));
    QTRY_VERIFY_WITH_TIMEOUT(app.find<FeedScreenState>(QStringLiteral("feedState")), 5000);
    auto *feed = app.find<FeedScreenState>(QStringLiteral("feedState"));
    QTRY_VERIFY_WITH_TIMEOUT(!feed->isLoading(), 10000);

    // The poll covers the feed a few seconds after the first visit.
    QTRY_VERIFY_WITH_TIMEOUT(feed->showPoll(), 10000);
    QTRY_VERIFY(app.find(QStringLiteral("pollSkip")));
    QTest::qWait(400);
    app.screenshot(QStringLiteral("feed-app-01-poll-wide"));
    click(app, QStringLiteral("pollSkip"));
    QTRY_VERIFY(!feed->showPoll());

    // News, then the posts with pictures, in the wide layout.
    QTRY_VERIFY_WITH_TIMEOUT(picturesSettled(app, QStringLiteral("newsPicture")), 10000);
    QTest::qWait(400);
    app.screenshot(QStringLiteral("feed-app-02-news-wide"));
    click(app, QStringLiteral("feedTab_1"));
    QTRY_COMPARE(feed->currentTab(), int(FeedScreenState::PostsTab));
    QTRY_VERIFY_WITH_TIMEOUT(picturesSettled(app, QStringLiteral("postPicture")), 10000);
    // Makes sure that likeButton_0 and commentsButton_0 below belong to the seeded post with
    // pictures.
    QCOMPARE(feed->posts()->data(feed->posts()->index(0), FeedItemModel::PostIdRole).toString(),
             bobsPost);
    click(app, QStringLiteral("likeButton_0"));
    // Read from the model, so the click has to change the feed's data and not just the button's
    // look.
    QTRY_VERIFY(feed->posts()->data(feed->posts()->index(0), FeedItemModel::LikedRole).toBool());
    QTest::qWait(400);
    app.screenshot(QStringLiteral("feed-app-03-posts-wide"));

    // A post with its comments.
    click(app, QStringLiteral("commentsButton_0"));
    QTRY_COMPARE(feed->commentsStatus(), int(FeedScreenState::CommentsLoaded));
    QCOMPARE(feed->comments()->rowCount(), 2);
    QTest::qWait(400);
    app.screenshot(QStringLiteral("feed-app-04-comments"));
    click(app, QStringLiteral("commentsClose"));
    QTRY_VERIFY(!feed->commentsOpen());

    // The author's profile, opened from the post.
    click(app, QStringLiteral("postAuthor"));
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("userProfileScreen")), 5000);
    QTest::qWait(800);
    app.screenshot(QStringLiteral("feed-app-05-author"));
    Navigator::instance().pop();
    // The profile must be gone before the next click, which is meant for the feed beneath it.
    QTRY_VERIFY(!app.find(QStringLiteral("userProfileScreen")));

    // The post editor with a picture passed through the picture editor.
    click(app, QStringLiteral("createPostButton"));
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("createPostScreen")), 5000);
    // Belongs to the open editor screen, so it is used only until the post is published and that
    // screen closes.
    auto *post = app.find<CreatePostScreenState>(QStringLiteral("createPostState"));
    QVERIFY(post);
    QTRY_VERIFY(app.settled());
    click(app, QStringLiteral("postText"));
    // Typed keys are Latin only; the Russian rest arrives as a paste would.
    QuickUi::type(app.window(), QStringLiteral("Nimbo: "));
    post->setText(post->text() + QStringLiteral("первый пост из редактора"));
    const QString photo = m_dir.filePath(QStringLiteral("photo.jpg"));
    QVERIFY(MediaSamples::writeFile(
        photo, MediaSamples::encoded(MediaSamples::picture(1200, 900), "JPEG")));
    // Hands over a file as if it had just been picked, with no file dialog to operate.
    post->finishPickMedia(QUrl::fromLocalFile(photo));
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("imageEditorPage")), 5000);
    auto *editor = app.find<ImageEditorState>(QStringLiteral("imageEditorState"));
    QTRY_VERIFY(editor && editor->ready());
    QTRY_VERIFY(app.settled());
    click(app, QStringLiteral("toolRotate"));
    // An available undo step shows that the rotation was applied as an edit.
    QTRY_VERIFY(editor->canUndo());
    QTest::qWait(600);
    app.screenshot(QStringLiteral("feed-app-06-picture-editor"));
    click(app, QStringLiteral("editorDone"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("imageEditorPage")), 10000);
    // The edited picture is added once the editor closes, and exactly one is expected.
    QTRY_COMPARE(post->pictures().size(), 1);
    QTest::qWait(600);
    app.screenshot(QStringLiteral("feed-app-07-post-editor"));
    click(app, QStringLiteral("publishButton"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.find(QStringLiteral("createPostScreen")), 10000);
    QTRY_VERIFY(!feed->isLoading());
    // The new post now holds index 0, which the seeded one had before. Its text must be the typed
    // beginning joined with the part set directly.
    QCOMPARE(feed->posts()->data(feed->posts()->index(0), FeedItemModel::ContentRole).toString(),
             QStringLiteral("Nimbo: первый пост из редактора"));

    // Narrow: the bottom bar over the sections; the narrow layout makes its
    // own feed, which opens on the news.
    app.window()->resize(420, 820);
    // While the layouts change over, find() may return null, so the item is tested before its
    // visibility.
    QTRY_VERIFY(app.find(QStringLiteral("bottomBar"))
                && app.find(QStringLiteral("bottomBar"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(shown(app, QStringLiteral("feedScreen")), 5000);
    // Searched under the visible screen, because the wide layout's state has the same object name
    // and could be found instead.
    auto *narrow = shown(app, QStringLiteral("feedScreen"))
                       ->findChild<FeedScreenState *>(QStringLiteral("feedState"));
    QVERIFY(narrow);
    QTRY_VERIFY_WITH_TIMEOUT(!narrow->isLoading(), 10000);
    // The poll was skipped in the wide layout, and the narrow layout's new state must not show it
    // again.
    QVERIFY(!narrow->showPoll());
    QTRY_VERIFY_WITH_TIMEOUT(picturesSettled(app, QStringLiteral("newsPicture")), 10000);
    QTest::qWait(800);
    app.screenshot(QStringLiteral("feed-app-08-news-narrow"));
    QuickUi::click(app.window(), shown(app, QStringLiteral("feedTab_1")));
    QTRY_COMPARE(narrow->currentTab(), int(FeedScreenState::PostsTab));
    QTRY_VERIFY_WITH_TIMEOUT(picturesSettled(app, QStringLiteral("postPicture")), 10000);
    // A longer pause than the 400 ms used for the wide pictures, to let the narrow layout come to
    // rest before the screenshot.
    QTest::qWait(800);
    app.screenshot(QStringLiteral("feed-app-09-posts-narrow"));
}

int main(int argc, char **argv)
{
    // Created ahead of the test, since the client's window needs a running GUI application.
    QGuiApplication app(argc, argv);
    TestFeedApp test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_feed_app.moc"
