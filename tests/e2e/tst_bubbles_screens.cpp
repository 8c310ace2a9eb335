/*
 * Draws one prepared conversation in a real window and drives it with mouse and keyboard events,
 * saving screenshots on the way. initTestCase() uploads sample media, wraps the resulting keys in
 * messages, fills the model and loads a QML harness over it. The tests then share that window,
 * model and scroll position, and they run in the order of declaration. They find items by object
 * name in the visual tree, click them and check the QML properties or the C++ state objects behind
 * them. The viewer must be closed again at the end of a test, and the theme change comes last
 * because it stays in force.
 */
#include "media_samples.h"
#include "app/startup.h"
#include "core/config.h"
#include "core/theme_service.h"
#include "core/widgets/glass_media_viewer.h"
#include "e2e_app.h"
#include "features/chat/message_list_model.h"
#include "features/chat/widgets/video_player_state.h"

#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

// What a conversation shows for every kind of message, and the full-screen
// viewer over it, drawn for real under Xvfb; the screenshots land in the
// folder named in the output.
class TestBubblesScreens : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void conversationShowsEveryKind();
    void secondaryClickAsksForTheMenu();
    void pictureOpensFullScreenAndSaves();
    void videoOpensFullScreenAndPlays();
    void videoNoteTapTurnsSoundOnAndPauses();
    void lightThemeWithPinkAccent();

private:
    QJsonObject message(const QString &id, bool mine, const QString &type, const QString &content,
                        const QString &time, const QJsonObject &extra = {}) const;
    QString shot(const QString &name) const;
    QQuickItem *findItem(const QString &objectName) const;
    // An item of that name that is shown whole inside the window.
    QQuickItem *findOnScreen(const QString &objectName,
                             const std::function<bool(QQuickItem *)> &also = {}) const;
    QList<VideoPlayerState *> players() const;
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);

    ReferenceServer m_server;
    std::unique_ptr<TestProfile> m_profile;
    QTemporaryDir m_dir;
    // The QML scene refers to this model by plain pointer, so the model has to outlive the engine.
    // It is declared before it, and cleanupTestCase() drops the engine early as well.
    MessageListModel m_model;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Not owned: the window is the engine's root object and is gone once the engine is reset.
    QQuickWindow *m_window = nullptr;
    // The exact bytes that were uploaded, kept to compare with the file that the viewer saves.
    QByteArray m_pictureBytes;
    QString m_pictureUrl;
    QString m_videoUrl;
};

// Builds a message as a JSON object for the model. The date is today's and the time comes as hours
// and minutes, so "09:14" ends up as today's date followed by T09:14:00.
QJsonObject TestBubblesScreens::message(const QString &id, bool mine, const QString &type,
                                        const QString &content, const QString &time,
                                        const QJsonObject &extra) const
{
    QJsonObject m{{"id", id},
                  {"chatId", "c1"},
                  {"senderId", mine ? "me" : "anna"},
                  {"type", type},
                  {"content", content},
                  {"createdAt", QDate::currentDate().toString(Qt::ISODate) + "T" + time + ":00"}};
    // The extra fields go in last, so one with the same name as a standard field replaces it.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

// Writes the current window content to the screenshot folder under the given name; a file left
// there by an earlier run is overwritten.
QString TestBubblesScreens::shot(const QString &name) const
{
    const QString dir = E2eApp::screenshotDir();
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    m_window->grabWindow().save(path);
    return path;
}

// Returns the first match in the visual tree even if it is hidden or scrolled out of view, so it
// proves existence, not visibility. An object of that name that is not a visual item gives null;
// such objects are fetched with E2eApp::findIn() and cast to their own type.
QQuickItem *TestBubblesScreens::findItem(const QString &objectName) const
{
    return qobject_cast<QQuickItem *>(E2eApp::findIn(m_window->contentItem(), objectName));
}

// Walks the tree depth first and returns the first item that has the name, lies fully inside the
// window and passes the optional test. Clicks aim at an item's centre, so one that is partly
// scrolled out could receive them outside the window.
QQuickItem *TestBubblesScreens::findOnScreen(const QString &objectName,
                                             const std::function<bool(QQuickItem *)> &also) const
{
    const QRectF window(0, 0, m_window->width(), m_window->height());
    QQuickItem *found = nullptr;
    // A std::function and not a plain lambda, because the walk calls itself by name.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        // Visibility is inherited in Qt Quick, so a hidden item rules out its whole branch.
        if (found || !item->isVisible())
            return;
        // Both rectangles are in scene coordinates. An item that matches by name but is cut off
        // does not end the search: its children and the later siblings are still visited.
        if (item->objectName() == objectName
            && window.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())))
            && (!also || also(item))) {
            found = item;
            return;
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(m_window->contentItem());
    return found;
}

// Collects the player states of the delegates that exist at this moment, so the result changes as
// the list scrolls. Old pointers must not be kept across scrolling.
QList<VideoPlayerState *> TestBubblesScreens::players() const
{
    QList<VideoPlayerState *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        // Direct children only: the walk visits the nested items itself, and a recursive search
        // would report the same state several times.
        found += item->findChildren<VideoPlayerState *>(Qt::FindDirectChildrenOnly);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(m_window->contentItem());
    return found;
}

// Sends the click to the window at the item's centre, as a user would, so whatever lies on top
// there receives it. The item has to be inside the window.
void TestBubblesScreens::click(QQuickItem *item, Qt::MouseButton button)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_window, button, {}, centre.toPoint());
}

void TestBubblesScreens::initTestCase()
{
    QVERIFY(m_server.start());
    m_profile = std::make_unique<TestProfile>(m_server.url());
    // Signing in comes before the uploads, which go through the client's own upload path.
    QVERIFY(MediaSamples::signIn(m_server, QStringLiteral("+79990007301")));
    applyTypeface(*qGuiApp);

    // The media, uploaded as the client uploads them.
    m_pictureBytes = MediaSamples::encoded(MediaSamples::picture(900, 600), "JPEG");
    const QString picture = m_dir.filePath(QStringLiteral("sunset.jpg"));
    QVERIFY(MediaSamples::writeFile(picture, m_pictureBytes));
    const QString pictureKey = MediaSamples::upload(picture, QStringLiteral("sunset.jpg"));
    const QString video = MediaSamples::makeVideo(m_dir.path(), QStringLiteral("trip.mp4"), 480,
                                                  270, 45, QStringLiteral("smpte"));
    const QString note = MediaSamples::makeVideo(m_dir.path(), QStringLiteral("note.mp4"), 240, 240,
                                                 45, QStringLiteral("pinwheel"));
    // Four times as high as wide, beyond the ratio that the bubble allows; the conversation test
    // checks the letterboxing with it.
    const QString tall = MediaSamples::makeVideo(m_dir.path(), QStringLiteral("tall.mp4"), 100, 400,
                                                 15, QStringLiteral("smpte"));
    QVERIFY(!tall.isEmpty());
    const QString tallKey = MediaSamples::upload(tall, QStringLiteral("tall.mp4"));
    QVERIFY(!video.isEmpty() && !note.isEmpty());
    const QString videoKey = MediaSamples::upload(video, QStringLiteral("trip.mp4"));
    const QString noteKey = MediaSamples::upload(note, QStringLiteral("note.mp4"));
    // Two dots and upper-case letters on purpose of the check further down: the bubble must show
    // XLSX, the part after the last dot, and not 2024.
    const QString sheet = m_dir.filePath(QStringLiteral("budget.2024.XLSX"));
    QVERIFY(MediaSamples::writeFile(sheet, QByteArray("PK\x03\x04 sheet").repeated(50)));
    const QString sheetKey = MediaSamples::upload(sheet, QStringLiteral("budget.2024.XLSX"));
    const QString face = m_dir.filePath(QStringLiteral("face.png"));
    QVERIFY(MediaSamples::writeFile(face, MediaSamples::encoded(MediaSamples::sticker(300))));
    const QString stickerKey = MediaSamples::upload(face, QStringLiteral("face.png"));
    const QString voice = m_dir.filePath(QStringLiteral("voice.m4a"));
    // 2048 zero bytes stand in for a recording; the tests draw the voice bubble but do not play
    // it.
    QVERIFY(MediaSamples::writeFile(voice, QByteArray(2048, '\0')));
    const QString voiceKey = MediaSamples::upload(voice, QStringLiteral("voice.m4a"));
    // One check for the uploads whose keys go into the messages below; an empty key would
    // otherwise surface much later as a bubble that fails to load.
    for (const QString &key : {pictureKey, videoKey, noteKey, sheetKey, stickerKey, voiceKey})
        QVERIFY(!key.isEmpty());
    // The messages carry bare keys, while the viewer is expected to report the full public
    // address.
    m_pictureUrl = UploadService::getPublicUrl(pictureKey);
    m_videoUrl = UploadService::getPublicUrl(videoKey);

    // The picture of the message that is still uploading is a local file, mirrored so that it can
    // be told apart from the uploaded one on the screenshots.
    const QString uploadingPath = m_dir.filePath(QStringLiteral("local.jpg"));
    QVERIFY(MediaSamples::writeFile(
        uploadingPath,
        MediaSamples::encoded(MediaSamples::picture(600, 400).mirrored(true, false), "JPEG")));

    // Oldest first here; the list holds the newest first.
    QList<QJsonObject> chronological{
        message("m1", false, "TEXT",
                "Привет! Это **жирный** текст, это *курсив*, а вот "
                "[ссылка на сайт](https://example.com).\n\n"
                "> Цитата из прошлого письма,\n> на две строки\n\n"
                "И эмодзи 😀🎉",
                "09:12"),
        message("m2", true, "TEXT", "Отлично, держи фото с прогулки 👇", "09:14"),
        message("m3", true, "IMAGE", pictureKey, "09:14",
                {{"caption", "**Закат** у моря — [карта](https://maps.example.com)"}}),
        message("m4", false, "VIDEO", videoKey, "09:20"),
        message("m4b", true, "VIDEO", tallKey, "09:20"),
        message("m5", true, "VIDEO_NOTE", noteKey, "09:21"),
        message("m6", false, "FILE", sheetKey, "09:25"),
        message("m7", true, "STICKER", stickerKey, "09:26"),
        message("m8", false, "VOICE", voiceKey, "09:30"),
        message("m9", false, "TEXT", "Сообщение удалено", "09:31"),
        message("m10", false, "IMAGE", "missing-picture.png", "09:32"),
        message("m11", false, "TEXT", "See you *tomorrow*!", "09:33"),
        message("temp_1_0", true, "IMAGE", uploadingPath, "09:35",
                {{"isUploading", true}, {"localFile", uploadingPath}}),
    };
    // Reversed, so m1 becomes the last row. That is why positionViewAtEnd shows the oldest
    // messages in the tests and positionViewAtBeginning the newest.
    QList<QJsonObject> newestFirst(chronological.rbegin(), chronological.rend());
    // "me" is the sender that message() writes for own messages; the two have to agree, or the
    // conversation would have no own side.
    m_model.setContext(QStringLiteral("me"), QStringLiteral("PRIVATE"));
    m_model.setMessages(newestFirst);

    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    // Initial properties are applied while the root object is being created, so they must be set
    // before load(). The translation is keyed by message id and belongs to m11.
    m_engine->setInitialProperties({{"messages", QVariant::fromValue<QObject *>(&m_model)},
                                    {"translations", QVariantMap{{"m11", "До завтра!"}}}});
    m_engine->load(
        QUrl::fromLocalFile(QStringLiteral(NIMBO_SOURCE_DIR "/tests/e2e/bubbles_harness.qml")));
    // load() reports no result itself; an error in the QML shows as an empty list of root objects.
    QVERIFY(!m_engine->rootObjects().isEmpty());
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    // Rendering and input need an exposed window, so no test may start before this.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    qInfo().noquote() << "screenshots:" << E2eApp::screenshotDir();
}

// Takes the scene down while the model and the server that it uses still exist. m_window is
// invalid afterwards.
void TestBubblesScreens::cleanupTestCase()
{
    m_engine.reset();
}

// Visits both ends of the conversation. At the oldest end it waits for the players and measures
// the tall video; at the newest end it looks for the special bubbles.
void TestBubblesScreens::conversationShowsEveryKind()
{
    auto *list = findItem(QStringLiteral("messageList"));
    QVERIFY(list);
    // The oldest messages, with the video and the video note: both players
    // get ready.
    QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
    // At least two players must exist before asking whether they are ready, since the check below
    // is also true for an empty list.
    QTRY_VERIFY_WITH_TIMEOUT(players().size() >= 2, 30000);
    auto allReady = [this] {
        const QList<VideoPlayerState *> all = players();
        return std::all_of(all.cbegin(), all.cend(),
                           [](auto *p) { return p->video()->isInitialized(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allReady(), 30000);
    QTest::qWait(1000);
    // Ready players have grown: scroll to the very top again.
    QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
    QTest::qWait(300); // pictures decode, videos show frames
    shot(QStringLiteral("bubbles-01-oldest"));

    // A tall video (1:4) stands whole in its 250 by 350 frame at the limited
    // ratio 1:2, letterboxed: 175 by 350, centred.
    const auto outputs = E2eApp::findAllIn(list, QStringLiteral("videoOutput"));
    // Being higher than wide identifies the tall sample: the other video is 480 by 270 and the
    // note is square.
    const auto tallOutput = std::find_if(outputs.cbegin(), outputs.cend(),
                                         [](QQuickItem *o) { return o->height() > o->width(); });
    QVERIFY(tallOutput != outputs.cend());
    QCOMPARE((*tallOutput)->width(), 175.0);
    QCOMPARE((*tallOutput)->height(), 350.0);
    QCOMPARE((*tallOutput)->parentItem()->width(), 250.0);
    // Centred means (250 - 175) / 2 = 37.5 from the left, so the middle lies at 37.5 + 87.5 = 125.
    // One pixel of tolerance allows for rounding to whole pixels.
    QVERIFY(qAbs((*tallOutput)->x() + 175.0 / 2 - 125.0) <= 1.0);
    // The list holds the newest message first, so its beginning is the newest end.
    QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtBeginning"));
    QTest::qWait(800);
    shot(QStringLiteral("bubbles-02-newest"));

    // What the user sees, item by item.
    QVERIFY(findItem(QStringLiteral("deletedBox")));
    // The key of m10 was not uploaded, so its picture cannot load and the failure view has to
    // appear.
    QVERIFY(findItem(QStringLiteral("imageFailure")));
    QVERIFY(findItem(QStringLiteral("translatedMarker")));
    auto *extension = findItem(QStringLiteral("fileExtension"));
    QVERIFY(extension);
    QCOMPARE(extension->property("text").toString(), QStringLiteral("XLSX"));
    auto *fileIcon = findItem(QStringLiteral("fileIcon"));
    QCOMPARE(fileIcon->property("name").toString(), QStringLiteral("table_chart"));
}

// Checks the two ways to the message menu, a right click and a long press, with one spy, so the
// expected count goes from 1 to 2. Neither may open the viewer.
void TestBubblesScreens::secondaryClickAsksForTheMenu()
{
    auto *list = findItem(QStringLiteral("messageList"));
    QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
    QTest::qWait(300);
    // The signal is looked up by its text signature because the window is known here just as a
    // QQuickWindow, which has no such member.
    QSignalSpy menu(m_window, SIGNAL(menuAsked(QString)));
    auto *text = findOnScreen(QStringLiteral("richTextBlock"));
    QVERIFY(text);
    click(text, Qt::RightButton);
    QTRY_COMPARE(menu.count(), 1);
    // A primary click on the bubble does nothing.
    click(text, Qt::LeftButton);
    QTest::qWait(100);
    QCOMPARE(menu.count(), 1);

    // A long press on a picture asks for the menu and does not open the viewer.
    auto *picture = findOnScreen(QStringLiteral("imageContent"),
                                 [](QQuickItem *item) { return item->property("ready").toBool(); });
    QVERIFY(picture);
    const QPoint centre
        = picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 2)).toPoint();
    // The button goes down and stays down: the menu has to be asked for during the hold, before
    // the release.
    QTest::mousePress(m_window, Qt::LeftButton, {}, centre);
    QTRY_COMPARE(menu.count(), 2);
    // Released after a long hold (the events' own clock counts the delay).
    QTest::mouseRelease(m_window, Qt::LeftButton, {}, centre, 1000);
    QTest::qWait(100);
    QVERIFY(!m_window->property("viewer").value<QObject *>());
}

// Follows one picture from the bubble through the viewer, the share menu and the save dialog to a
// file on disk, and then closes the viewer for the next test.
void TestBubblesScreens::pictureOpensFullScreenAndSaves()
{
    auto *list = findItem(QStringLiteral("messageList"));
    QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
    QTest::qWait(300);
    auto *picture = findOnScreen(QStringLiteral("imageContent"),
                                 [](QQuickItem *item) { return item->property("ready").toBool(); });
    QVERIFY(picture);
    click(picture);
    QTRY_VERIFY(findItem(QStringLiteral("glassMediaViewer")));
    auto *viewerPicture = findItem(QStringLiteral("viewerPicture"));
    QVERIFY(viewerPicture);
    QTRY_COMPARE_WITH_TIMEOUT(viewerPicture->property("status").toInt(), 1, 10000); // Ready
    // Waits until the viewer has faded in, so that the screenshot does not catch it half
    // transparent.
    QTRY_COMPARE(findItem(QStringLiteral("glassMediaViewer"))->opacity(), 1.0);
    QTest::qWait(300);
    shot(QStringLiteral("bubbles-03-viewer-picture"));

    auto *state = qobject_cast<GlassMediaViewerState *>(
        E2eApp::findIn(m_window->contentItem(), QStringLiteral("glassMediaViewerState")));
    QVERIFY(state);
    // The message held a bare key, so the viewer has to receive the resolved address.
    QCOMPARE(state->mediaUrl(), m_pictureUrl);

    // The share menu of this client's share layer.
    click(findItem(QStringLiteral("shareButton")));
    auto *menu = E2eApp::findIn(m_window->contentItem(), QStringLiteral("shareMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QTest::qWait(300);
    shot(QStringLiteral("bubbles-03b-share-menu"));
    // Escape must be taken by the open menu alone: the menu closes and the viewer behind it stays.
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!menu->property("opened").toBool());
    QVERIFY(findItem(QStringLiteral("glassMediaViewer")));
    // The spy has to exist before the click, or the request could be missed.
    QSignalSpy dialog(state, &GlassMediaViewerState::saveDialogRequested);
    click(findItem(QStringLiteral("saveButton")));
    QTRY_COMPARE(dialog.count(), 1);
    // The state is busy from the request for a path until the file is written, and the wait below
    // uses that as the sign of completion.
    QVERIFY(state->isBusy());
    QTest::qWait(500);
    shot(QStringLiteral("bubbles-04-save-dialog"));
    // The user picks a path; the download writes the picture there.
    const QString target = m_dir.filePath(QStringLiteral("saved.jpg"));
    // Hands over the path in place of the dialog, so the test does not depend on how the dialog
    // looks.
    state->finishSaveDialog(QUrl::fromLocalFile(target));
    QTRY_VERIFY_WITH_TIMEOUT(!state->isBusy(), 10000);
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Equal byte for byte: the viewer saves the original file, not a newly encoded copy of what it
    // shows.
    QCOMPARE(saved.readAll(), m_pictureBytes);
    // Closing the dialog (now without effect) and then the viewer.
    for (int i = 0; i < 3 && findItem(QStringLiteral("glassMediaViewer")); ++i) {
        QTest::keyClick(m_window, Qt::Key_Escape);
        QTest::qWait(200);
    }
    QTRY_VERIFY(!findItem(QStringLiteral("glassMediaViewer")));
}

void TestBubblesScreens::videoOpensFullScreenAndPlays()
{
    auto *list = findItem(QStringLiteral("messageList"));
    QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
    QTest::qWait(300);
    // The button must be on screen, which excludes those of videos that are partly scrolled out.
    auto *button = findOnScreen(QStringLiteral("openVideoViewerButton"));
    QVERIFY(button);
    click(button);
    QTRY_VERIFY(findItem(QStringLiteral("glassMediaViewer")));
    auto *state = qobject_cast<GlassMediaViewerState *>(
        E2eApp::findIn(m_window->contentItem(), QStringLiteral("glassMediaViewerState")));
    QVERIFY(state);
    QVERIFY(state->isVideo());
    // Playing and the duration are checked after the video is initialized; until then neither can
    // be relied on.
    QTRY_VERIFY_WITH_TIMEOUT(state->video()->isInitialized(), 15000);
    QTRY_VERIFY(state->video()->isPlaying());
    QTRY_COMPARE(state->durationText(), QStringLiteral("0:03"));
    QTest::qWait(700);
    shot(QStringLiteral("bubbles-05-viewer-video"));
    // The same button pauses a playing video; the viewer is then closed in the paused state.
    click(findItem(QStringLiteral("playButton")));
    QTRY_VERIFY(!state->video()->isPlaying());
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTRY_VERIFY(!findItem(QStringLiteral("glassMediaViewer")));
}

// The first tap does two things, it turns the sound on and pauses, and the second resumes without
// muting again. The test expects a note that is still muted, so no earlier test may tap it. It
// does not scroll before searching either, and relies on the view being left at the oldest end.
void TestBubblesScreens::videoNoteTapTurnsSoundOnAndPauses()
{
    VideoPlayerState *note = nullptr;
    for (VideoPlayerState *p : players()) {
        // Marks the player of the video note. On states without this property the lookup gives an
        // invalid value, which reads as false.
        if (p->property("flashesIcon").toBool())
            note = p;
    }
    QVERIFY(note);
    QTRY_VERIFY_WITH_TIMEOUT(note->video()->isInitialized(), 15000);
    QVERIFY(note->isMuted());
    // players() finds states as direct children of visual items, so the parent is the item to
    // click.
    auto *player = qobject_cast<QQuickItem *>(note->parent());
    QVERIFY(player);
    // Brings the whole note into view, since click() aims at its centre in the window.
    E2eApp::scrollIntoView(player);
    QTest::qWait(300);
    click(player);
    QTRY_VERIFY(!note->video()->isPlaying());
    QVERIFY(!note->isMuted());
    QVERIFY(note->showIcon());
    shot(QStringLiteral("bubbles-06-note-tapped"));
    click(player);
    QTRY_VERIFY(note->video()->isPlaying());
    QVERIFY(!note->isMuted());
}

void TestBubblesScreens::lightThemeWithPinkAccent()
{
    // The values go into the settings first and load() then reads them, the way a stored choice
    // comes back at start-up. The running scene is not reloaded: its colours have to follow the
    // service. Nothing sets the old theme back, so a test added after this one would run in the
    // light theme.
    Config::instance().settings().setValue(QLatin1String(ThemeService::kThemeModeKey), 1);
    Config::instance().settings().setValue(QLatin1String(ThemeService::kAccentKey), 4);
    awaitTask(ThemeService::instance().load());
    // Confirms that the stored mode took effect, before pictures are taken that would otherwise
    // show the wrong theme.
    QVERIFY(!ThemeService::instance().isDark());
    auto *list = findItem(QStringLiteral("messageList"));
    QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
    QTest::qWait(800);
    shot(QStringLiteral("bubbles-07-light-pink-oldest"));
    QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtBeginning"));
    QTest::qWait(800);
    shot(QStringLiteral("bubbles-08-light-pink-newest"));
}

// The application object is created before the test object and so destroyed after it, because the
// windows and the engine inside the test need it. The result of qExec() becomes the exit code,
// which is zero when no test fails.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestBubblesScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_bubbles_screens.moc"
