/*
 * Exercises the post editor's state object directly, together with the feed and the navigator
 * around it. Some tests publish to a ReferenceServer and read the stored post and files back;
 * others use a ScriptedHttpServer with fixed answers and inspect the requests it recorded. A
 * publishing test opens a TestProfile at the server's address, signs in if the server needs a
 * user, adds JPEG bytes or text, submits, and then checks signals, requests or the top of the
 * feed. One server and one user are made in initTestCase and shared, so posts from earlier tests
 * are still there and checks look at the first item.
 */
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/token_service.h"
#include "core/widgets/image_editor.h"
#include "features/feed/create_post_screen.h"
#include "features/feed/feed_screen.h"
#include "log_capture.h"
#include "media_samples.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A JPEG that compresses badly: random noise.
QByteArray noiseJpeg(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    // The fixed seed gives the same pixels on each run, so the encoded size, from which an upload
    // limit is derived later, is repeatable.
    QRandomGenerator random(7);
    // The OR forces the top byte to FF, which Format_RGB32 expects: a generated 0x00123456 is
    // stored as 0xFF123456.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    return MediaSamples::encoded(image, "JPEG");
}

// The seed changes only the width (1 gives 65x48, 2 gives 66x48), so pictures with different seeds
// have different bytes and a swapped order shows up in a comparison.
QByteArray smallJpeg(int seed)
{
    return MediaSamples::encoded(MediaSamples::picture(64 + seed, 48), "JPEG");
}

// The bytes at a public address.
QByteArray fetch(const QString &address)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(address)));
    // The request makes progress only while the event loop runs, so a spy connected here, before
    // the wait, cannot miss the signal. A timeout is not reported; the caller's comparison of the
    // bytes fails instead.
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(10000);
    // The deletion is only queued for the event loop, so the reply can still be read on the next
    // line.
    reply->deleteLater();
    return reply->readAll();
}

// The names the pictures were uploaded under, in the order of the log.
QStringList uploadedNames(const LogCapture &log)
{
    // From "Отправка файла: post_17_0.jpg (" the group captures "post_17_0.jpg": it stops at the
    // space before the bracket. A change to the wording of that log line leaves the list empty.
    static const QRegularExpression sent(QStringLiteral("Отправка файла: (\\S+) \\("));
    QStringList names;
    for (const QString &line : log.lines()) {
        const auto match = sent.match(line);
        if (match.hasMatch())
            names.append(match.captured(1));
    }
    return names;
}

} // namespace

// The post editor: what publishing sends, the pictures' upload order and
// names, failures, the editor it opens, and the feed it closes into.
class TestCreatePost : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs initTestCase first and then the slots in the order declared here. A slot ending
    // in _data fills the rows for its namesake and is not run as a test itself.
    void initTestCase();
    void nameFilters();
    void spacesOnlySendNothing();
    void picturesOnlyHaveEmptyContent();
    void threePicturesUploadInOrder_data();
    void threePicturesUploadInOrder();
    void keysBecomeAddresses_data();
    void keysBecomeAddresses();
    void removingTheMiddleThumbnail();
    void refusedPublishKeepsTextAndPictures();
    void publishedPostClosesWithTrueAndTopsPosts();
    void pickerOpensTheEditor();
    void editedNamesNeverCollide();

private:
    // What a sign-in needs. A user is used only with the server that made it, which is why tests
    // with their own ReferenceServer call makeUser again.
    struct User
    {
        QString token;
        QString id;
    };
    User makeUser(ReferenceServer &server, const QString &name);
    void signIn(const User &user);
    QJsonObject topPost(ReferenceServer &server, const User &user);

    // Lives as long as the test object. A test that needs special options starts its own server
    // instead.
    ReferenceServer m_server;
    User m_alice;
    QTemporaryDir m_dir;
};

void TestCreatePost::initTestCase()
{
    // If this fails, Qt Test skips all the test functions, so they need not check the shared
    // server again.
    QVERIFY(m_server.start());
    m_alice = makeUser(m_server, QStringLiteral("Алиса"));
}

TestCreatePost::User TestCreatePost::makeUser(ReferenceServer &server, const QString &name)
{
    // Keys missing from the answer become empty strings here, so a refused request shows up only
    // later, when the user is used.
    const QJsonObject answer
        = server.request("POST", QStringLiteral("/test/users"), {{"name", name}});
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

void TestCreatePost::signIn(const User &user)
{
    // The token goes both into the stored session and into the live client. Callers create their
    // TestProfile first. A failed check leaves only this helper: the test goes on, already marked
    // as failed.
    QVERIFY(awaitTask(TokenService::saveToken(user.token, user.id)));
    ApiClient::instance().setToken(user.token);
}

QJsonObject TestCreatePost::topPost(ReferenceServer &server, const User &user)
{
    // Relies on the server listing the newest post first. An empty feed gives an empty object
    // rather than a crash, and the caller's comparisons then fail.
    return server.request("GET", QStringLiteral("/social/feed?userId=") + user.id, {}, user.token)
        .value(QStringLiteral("items"))
        .toArray()
        .first()
        .toObject();
}

void TestCreatePost::nameFilters()
{
    QCOMPARE(CreatePostScreenState::nameFilters(),
             QStringList{QStringLiteral(
                 "Images (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.tif *.tiff *.apng)")});
}

void TestCreatePost::spacesOnlySendNothing()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    // Any request would be answered with success, so a submit that slipped through would be seen
    // in the counts below and not be hidden by an error.
    scripted.setFallback({201, "{}"});
    TestProfile profile(QUrl(scripted.url()));
    CreatePostScreenState state;
    // Counting the signal also catches a posting flag that went on and off again, which reading
    // posting() at the end would miss.
    QSignalSpy posting(&state, &CreatePostScreenState::postingChanged);
    for (const QString &text : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t ")}) {
        state.setText(text);
        awaitTask(state._submitPost());
    }
    // Runs the event loop for a moment so that a late request could still arrive before the counts
    // are taken.
    QTest::qWait(50);
    QCOMPARE(posting.count(), 0);
    QCOMPARE(scripted.requests.size(), 0);
}

void TestCreatePost::picturesOnlyHaveEmptyContent()
{
    TestProfile profile(m_server.url());
    signIn(m_alice);
    CreatePostScreenState state;
    QSignalSpy finished(&state, &CreatePostScreenState::finished);
    const QByteArray picture = smallJpeg(1);
    QVERIFY(state.addEditedPicture(picture));
    state.setText(QStringLiteral("   "));
    // This call returns while the upload is still under way, so posting() can be seen as true on
    // the next line. Awaiting _submitPost() would come back only after the flag had dropped.
    state.submitPost();
    QVERIFY(state.posting());
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(!state.posting());

    const QJsonObject post = topPost(m_server, m_alice);
    QCOMPARE(post.value("content").toString(), QString());
    // The feed returns mediaUrls as a string that itself holds a JSON array, so it has to be
    // parsed a second time.
    const QJsonArray media
        = QJsonDocument::fromJson(post.value("mediaUrls").toString().toUtf8()).array();
    QCOMPARE(media.size(), 1);
    QVERIFY(
        media.first().toString().startsWith(m_server.url().toString() + QStringLiteral("/files/")));
    // Equal bytes show that the picture was not encoded again between adding and publishing.
    QCOMPARE(fetch(media.first().toString()), picture);
}

void TestCreatePost::threePicturesUploadInOrder_data()
{
    QTest::addColumn<bool>("secondTooLarge");
    QTest::newRow("all three") << false;
    QTest::newRow("the second over the upload limit") << true;
}

void TestCreatePost::threePicturesUploadInOrder()
{
    QFETCH(bool, secondTooLarge);
    // Needed in both rows, because the upload limit is worked out from its size even when it is
    // not among the pictures.
    const QByteArray large = noiseJpeg(400);
    const QList<QByteArray> pictures{smallJpeg(1), secondTooLarge ? large : smallJpeg(2),
                                     smallJpeg(3)};
    ReferenceServer server;
    ReferenceServer::Options options;
    // Half the size of the noise picture: if that took 100000 bytes, the limit would be 50000. The
    // noise picture is then always over it, and a check below makes sure that a small one fits. It
    // must be set before the server starts.
    options.environment.insert(QStringLiteral("NIMBO_UPLOAD_LIMIT"),
                               QString::number(large.size() / 2));
    QVERIFY(server.start(options));
    QVERIFY(pictures.at(0).size() < large.size() / 2);
    const User user = makeUser(server, QStringLiteral("Три картинки"));
    TestProfile profile(server.url());
    signIn(user);
    LogCapture log;
    // Starts from an empty log, so that the names counted below come from this publish alone.
    log.clear();
    CreatePostScreenState state;
    QSignalSpy finished(&state, &CreatePostScreenState::finished);
    for (const QByteArray &bytes : pictures)
        QVERIFY(state.addEditedPicture(bytes));
    state.setText(QStringLiteral("Три картинки"));
    awaitTask(state._submitPost());
    // Holds in both rows: a picture refused by the server does not stop the post from being
    // published.
    QCOMPARE(finished.count(), 1);

    // Uploaded one after another, named by their place in the list.
    const QStringList names = uploadedNames(log);
    // Three names even when the second upload is refused, since the name is logged for that
    // picture too.
    QCOMPARE(names.size(), 3);
    // The last group is the place in the list, counted from 0: "post_17_2.jpg" captures 2. The
    // first number may have any value.
    static const QRegularExpression form(QStringLiteral("^post_(\\d+)_(\\d)\\.jpg$"));
    for (int i = 0; i < 3; ++i) {
        const auto match = form.match(names.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(names.at(i)));
        QCOMPARE(match.captured(2).toInt(), i);
    }

    const QJsonObject post = topPost(server, user);
    QCOMPARE(post.value("content").toString(), QStringLiteral("Три картинки"));
    const QJsonArray media
        = QJsonDocument::fromJson(post.value("mediaUrls").toString().toUtf8()).array();
    // The refused picture is simply left out, and the places 0 and 2 become 0 and 1 in the
    // published list.
    const QList<QByteArray> published
        = secondTooLarge ? QList<QByteArray>{pictures.at(0), pictures.at(2)} : pictures;
    // Comparing the sizes first keeps the loop below from reading past the end of the expected
    // list.
    QCOMPARE(media.size(), published.size());
    for (int i = 0; i < media.size(); ++i)
        QCOMPARE(fetch(media.at(i).toString()), published.at(i));
}

void TestCreatePost::keysBecomeAddresses_data()
{
    // Raw bytes, because the key is pasted into a JSON text unescaped; a row must not contain
    // quotes or backslashes.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("address");
    QTest::newRow("an http address as it is")
        << QByteArray("https://cdn.example.org/p/1.jpg") << "https://cdn.example.org/p/1.jpg";
    // The server's address is not known when the rows are built, so the test puts it in place of
    // "<base>".
    QTest::newRow("a key under the server's files")
        << QByteArray("abc123.jpg") << "<base>/files/abc123.jpg";
}

void TestCreatePost::keysBecomeAddresses()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, address);
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("POST /files/upload", {201, "{\"key\":\"" + key + "\"}"});
    scripted.setAnswer("POST /social/post", {201, "{}"});
    TestProfile profile(QUrl(scripted.url()));
    CreatePostScreenState state;
    QVERIFY(state.addEditedPicture(smallJpeg(4)));
    awaitTask(state._submitPost());
    // The upload has to finish before the post can carry its address, so the publish request is
    // the last one recorded.
    const QJsonObject body = QJsonDocument::fromJson(scripted.requests.last().body).object();
    QCOMPARE(scripted.requests.last().path, QByteArray("/social/post"));
    // The request sends mediaUrls as a real array, unlike the feed, which gives it back as a
    // string.
    QCOMPARE(body.value("mediaUrls").toArray(),
             QJsonArray{QString(address).replace(QStringLiteral("<base>"), scripted.url())});
    QCOMPARE(body.value("content").toString(), QString());
    // No stored user: the server decides (it refuses).
    QVERIFY(body.contains("userId"));
}

void TestCreatePost::removingTheMiddleThumbnail()
{
    TestProfile profile(m_server.url());
    CreatePostScreenState state;
    for (int i = 0; i < 3; ++i)
        QVERIFY(state.addEditedPicture(smallJpeg(i)));
    const QStringList before = state.pictures();
    QCOMPARE(before.size(), 3);
    // A set drops duplicates, so a size of 3 means that three pictures added in quick succession
    // got three different files.
    QCOMPARE(QSet<QString>(before.cbegin(), before.cend()).size(), 3);
    state.removePicture(1);
    QCOMPARE(state.pictures(), (QStringList{before.at(0), before.at(2)}));
    // Removing a picture deletes its file as well, while the files of its neighbours stay.
    QVERIFY(!QFile::exists(before.at(1)));
    QVERIFY(QFile::exists(before.at(0)) && QFile::exists(before.at(2)));
    // The same paths as file addresses, in the same order.
    QCOMPARE(state.pictureSources(),
             (QVariantList{QUrl::fromLocalFile(before.at(0)), QUrl::fromLocalFile(before.at(2))}));
    // An index past the end is ignored: with two pictures left, 5 changes nothing.
    state.removePicture(5);
    QCOMPARE(state.pictures().size(), 2);
}

void TestCreatePost::refusedPublishKeepsTextAndPictures()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("POST /files/upload", {201, R"({"key":"k.jpg"})"});
    scripted.setAnswer("POST /social/post", {400, R"({"message":"Пост отклонён"})"});
    TestProfile profile(QUrl(scripted.url()));
    CreatePostScreenState state;
    QSignalSpy finished(&state, &CreatePostScreenState::finished);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QVERIFY(state.addEditedPicture(smallJpeg(5)));
    QVERIFY(state.addEditedPicture(smallJpeg(6)));
    const QStringList pictures = state.pictures();
    state.setText(QStringLiteral("Мой текст"));
    awaitTask(state._submitPost());
    // Nothing told the view to close, so the user can correct the post and try again.
    QCOMPARE(finished.count(), 0);
    QVERIFY(!state.posting());
    QCOMPARE(state.text(), QStringLiteral("Мой текст"));
    // The same paths in the same order, and the loop below checks that the files still exist,
    // since a second attempt has to read them.
    QCOMPARE(state.pictures(), pictures);
    for (const QString &picture : pictures)
        QVERIFY(QFile::exists(picture));
    QCOMPARE(notices.count(), 1);
    // The server's own reason.
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Ошибка: Пост отклонён"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));

    // Pressed again: every picture is uploaded again.
    awaitTask(state._submitPost());
    // Two pictures and two presses make 4 uploads; each comparison adds 0 or 1. Keys from the
    // refused attempt are not reused.
    int uploads = 0;
    for (const auto &request : scripted.requests)
        uploads += request.path == "/files/upload";
    QCOMPARE(uploads, 4);
}

void TestCreatePost::publishedPostClosesWithTrueAndTopsPosts()
{
    TestProfile profile(m_server.url());
    signIn(m_alice);
    Navigator::instance().setAttached(true);
    // Runs even when a failed check returns early, so the shared navigator does not stay attached
    // for the next test.
    const auto detach = qScopeGuard([] { Navigator::instance().setAttached(false); });
    FeedScreenState feed;
    feed.start();
    QTRY_VERIFY(!feed.isLoading());
    feed.setCurrentTab(FeedScreenState::PostsTab);

    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    feed.openCreatePost();
    QCOMPARE(pushed.count(), 1);
    // The page as the navigator opened it; its view pops with the result.
    CreatePostScreenState page;
    // Plays the part of the view: the published flag becomes the result of the page, and the feed
    // acts on that result when the page closes.
    connect(&page, &CreatePostScreenState::finished, &page,
            [](bool published) { Navigator::instance().pop(published); });
    QSignalSpy closed(&Navigator::instance(), &Navigator::pageClosed);
    // Loading may start and end between two polls, so it is caught in the signal. The wait for the
    // end comes second; alone, it could pass before the reload had begun.
    bool reloaded = false;
    connect(&feed, &FeedScreenState::changed, &feed,
            [&] { reloaded = reloaded || feed.isLoading(); });
    page.setText(QStringLiteral("  Привет, лента!  "));
    page.submitPost();
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(closed.first().at(1), QVariant(true));
    QTRY_VERIFY(reloaded);
    QTRY_VERIFY(!feed.isLoading());
    // The text was typed with two spaces on each side, so this also shows that publishing trims
    // it.
    QCOMPARE(feed.posts()->data(feed.posts()->index(0), FeedItemModel::ContentRole).toString(),
             QStringLiteral("Привет, лента!"));
    QCOMPARE(feed.posts()->data(feed.posts()->index(0), FeedItemModel::UserIdRole).toString(),
             m_alice.id);
}

void TestCreatePost::pickerOpensTheEditor()
{
    TestProfile profile(m_server.url());
    Navigator::instance().setAttached(true);
    const auto detach = qScopeGuard([] { Navigator::instance().setAttached(false); });
    CreatePostScreenState state;
    QSignalSpy asked(&state, &CreatePostScreenState::pickMediaRequested);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    const QString source = m_dir.filePath(QStringLiteral("photo.png"));
    QVERIFY(MediaSamples::writeFile(source, MediaSamples::encoded(MediaSamples::picture(80, 60))));

    // Cancelled: nothing opens.
    state._pickMedia();
    QCOMPARE(asked.count(), 1);
    // An empty address is how the file dialog reports a cancel.
    state.finishPickMedia(QUrl());
    QCOMPARE(pushed.count(), 0);

    // Chosen: the editor opens on it, asked for JPEG.
    state._pickMedia();
    state.finishPickMedia(QUrl::fromLocalFile(source));
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.first().at(0).value<Navigator::Page>(), Navigator::ImageEditor);
    const QVariantMap properties = pushed.first().at(1).toMap();
    // The editor gets the plain local path, not the file address that the picker returned.
    QCOMPARE(properties.value("filePath").toString(), source);
    QCOMPARE(properties.value("outputFormat").toInt(), int(ImageEditorState::Jpeg));
    const QByteArray edited = smallJpeg(9);
    // Closing the editor with bytes hands them to the waiting pick. The picture is added when that
    // task resumes, hence the retrying check.
    Navigator::instance().pop(edited);
    QTRY_COMPARE(state.pictures().size(), 1);
    // Accepts both "edited_1234.jpg" and "edited_1234_1.jpg", the form used when the first name is
    // taken.
    static const QRegularExpression name(QStringLiteral("/edited_\\d+(_\\d+)?\\.jpg$"));
    QVERIFY2(name.match(state.pictures().first()).hasMatch(), qPrintable(state.pictures().first()));
    QFile file(state.pictures().first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), edited);

    // The editor left without "Готово": nothing added.
    state._pickMedia();
    state.finishPickMedia(QUrl::fromLocalFile(source));
    QCOMPARE(pushed.count(), 2);
    Navigator::instance().pop();
    // A retrying check would pass at once, as the list already holds one picture, so the test
    // waits to give a wrong second one time to appear.
    QTest::qWait(50);
    QCOMPARE(state.pictures().size(), 1);
}

void TestCreatePost::editedNamesNeverCollide()
{
    // The same number twice, as when two edits end at the same moment. The second call finds the
    // name taken and adds "_1" instead of overwriting the first file.
    const QString first = CreatePostScreenState::writeUnique(m_dir.path(), 1234, "first");
    const QString second = CreatePostScreenState::writeUnique(m_dir.path(), 1234, "second");
    QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("edited_1234.jpg"));
    QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("edited_1234_1.jpg"));
    QFile a(first), b(second);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), QByteArray("first"));
    QCOMPARE(b.readAll(), QByteArray("second"));
    // An unwritable folder gives no file.
    QCOMPARE(CreatePostScreenState::writeUnique(m_dir.filePath("missing/deeper"), 1, "x"),
             QString());
}

// The Q_OBJECT class is defined in this .cpp, so its moc code is included below; without it the
// program would not link. The macro supplies main(), so each test file has to be its own program.
QTEST_MAIN(TestCreatePost)
#include "tst_create_post.moc"
