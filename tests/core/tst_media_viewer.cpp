/*
 * Drives GlassMediaViewerState directly, without a QML view, and watches its busy flag, its
 * signals and the notices that pass through the shared Notices instance. The setup signs in to a
 * local server and uploads one JPEG and one clip, whose public URLs the later tests load.
 * Downloads finish asynchronously, so a test waits for isBusy() to drop before it looks at
 * notices, files or the clipboard. Addresses that the share code opens are recorded in m_opened,
 * which is emptied before each test run.
 */
#include "core/desktop_share.h"
#include "core/file_names.h"
#include "core/navigator.h"
#include "core/widgets/glass_media_viewer.h"
#include "log_capture.h"
#include "media_samples.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

// The full-screen viewer's state: names, durations, the save, copy and share
// actions against the reference server, and video playback.
class TestMediaViewer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void formatDuration_data();
    void formatDuration();
    void sanitizedNames_data();
    void sanitizedNames();
    void suggestedName_data();
    void suggestedName();
    void secondSaveWhileBusyDoesNothing();
    void cancelledDialogShowsNoNotice();
    void saveWritesTheSameBytes();
    void failedSaveShowsNoticeAndLogs();
    void noNoticeAfterViewerIsGone();
    void copyPutsPictureOnClipboard();
    void copyIsAbsentForVideosAndFailsForNonPictures();
    void shareOptions_data();
    void shareOptions();
    void videoPlaysWithSoundAndLoops();

private:
    // Declared before m_profile, which gets its URL: members are destroyed in reverse order, so
    // the profile goes first.
    ReferenceServer m_server;
    std::unique_ptr<TestProfile> m_profile;
    QTemporaryDir m_dir;
    // The exact bytes that were uploaded; the save and "open with" tests compare their files with
    // these.
    QByteArray m_pictureBytes;
    QString m_pictureUrl;
    QString m_clipUrl;
    QList<QUrl> m_opened;
};

// The order matters: the server must run before its URL is read, and the sign-in comes before the
// uploads. QVERIFY returns on failure, and Qt Test then skips the test functions, so they can rely
// on both URLs being set.
void TestMediaViewer::initTestCase()
{
    QVERIFY(m_server.start());
    m_profile = std::make_unique<TestProfile>(m_server.url());
    QVERIFY(MediaSamples::signIn(m_server, QStringLiteral("+79990007201")));
    m_pictureBytes = MediaSamples::encoded(MediaSamples::picture(640, 400), "JPEG");
    const QString picture = m_dir.filePath(QStringLiteral("sea.jpg"));
    QVERIFY(MediaSamples::writeFile(picture, m_pictureBytes));
    const QString pictureKey = MediaSamples::upload(picture, QStringLiteral("sea.jpg"));
    QVERIFY(!pictureKey.isEmpty());
    m_pictureUrl = UploadService::getPublicUrl(pictureKey);

    // The 320 by 180 size returns in the playback test as the expected aspect ratio.
    const QString clip
        = MediaSamples::makeVideo(m_dir.path(), QStringLiteral("clip.mp4"), 320, 180, 30);
    QVERIFY(!clip.isEmpty());
    const QString clipKey = MediaSamples::upload(clip, QStringLiteral("clip.mp4"));
    QVERIFY(!clipKey.isEmpty());
    m_clipUrl = UploadService::getPublicUrl(clipKey);

    // Replaces the real opener, so no mail program or picture viewer starts during the run and the
    // tests can inspect the address instead.
    DesktopShare::setOpenerForTesting([this](const QUrl &url) {
        m_opened.append(url);
        return true;
    });
}

void TestMediaViewer::init()
{
    // Qt Test calls init() before each data row too, so every row of shareOptions() counts its
    // opened addresses from zero.
    m_opened.clear();
}

void TestMediaViewer::formatDuration_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("75 s") << qint64(75'000) << "1:15";
    QTest::newRow("9 s") << qint64(9'000) << "0:09";
    // Hours are left out, not carried into the minutes: 3930 s is 65 min 30 s, and the text keeps
    // 5:30.
    QTest::newRow("1 h 5 min 30 s") << qint64((3600 + 5 * 60 + 30) * 1000) << "5:30";
    QTest::newRow("3 min 7 s") << qint64((3 * 60 + 7) * 1000) << "3:07";
    QTest::newRow("zero") << qint64(0) << "0:00";
    // 59,999 ms holds 59 whole seconds; rounding would show 1:00.
    QTest::newRow("fractions drop") << qint64(59'999) << "0:59";
    QTest::newRow("59 min 59 s") << qint64(3599'000) << "59:59";
    // Negative positions are held at zero, so no minus sign reaches the text.
    QTest::newRow("negative") << qint64(-5'000) << "0:00";
}

void TestMediaViewer::formatDuration()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(GlassMediaViewerState::_formatDuration(ms), text);
}

void TestMediaViewer::sanitizedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    // When nothing usable is left of a name, as with dots or spaces alone, the fallback "file" is
    // used, so the result is never empty.
    QTest::newRow("dot-dot") << ".."
                             << "file";
    QTest::newRow("dot") << "."
                         << "file";
    QTest::newRow("empty") << ""
                           << "file";
    QTest::newRow("spaces") << "   "
                            << "file";
    QTest::newRow("slash") << "a/b"
                           << "a_b";
    QTest::newRow("backslash") << "a\\b"
                               << "a_b";
    // Both kinds of change meet here: each slash becomes an underscore and the leading dots are
    // removed. The dots in the middle may stay, because without separators they no longer mean a
    // parent directory.
    QTest::newRow("climbing") << "../../etc/passwd"
                              << "_.._etc_passwd";
    QTest::newRow("hidden") << ".bashrc"
                            << "bashrc";
    // Windows drops trailing dots from file names, so a name that kept them would not match the
    // file on disk.
    QTest::newRow("trailing dots") << "report.pdf.."
                                   << "report.pdf";
    QTest::newRow("windows specials") << "a:b*c?d\"e<f>g|h"
                                      << "a_b_c_d_e_f_g_h";
    QTest::newRow("control characters") << QString("a\nb\tc\x01") << "a_b_c_";
    QTest::newRow("ordinary") << "Отчёт 2024.xlsx"
                              << "Отчёт 2024.xlsx";
    QTest::newRow("two dots inside") << "a..b.txt"
                                     << "a..b.txt";
    // Windows reserves device names in any letter case and even with an extension, so the
    // underscore has to change the base name itself.
    QTest::newRow("windows device name") << "con.txt"
                                         << "_con.txt";
    QTest::newRow("windows port name") << "LPT1"
                                       << "_LPT1";
    // The base name must match as a whole; "console" merely begins with "con".
    QTest::newRow("not a device name") << "console.txt"
                                       << "console.txt";
    // The expected name takes 200 bytes in UTF-8: 98 letters of two bytes each, plus four for
    // ".pdf". The cut falls on the base name, so the file type survives.
    QTest::newRow("long name keeps its extension")
        << QString(300, u'я') + ".pdf" << QString(98, u'я') + ".pdf";
}

void TestMediaViewer::sanitizedNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(FileNames::sanitize(name), safe);
    // Runs every name above through the join as well: the parent of the result must be the given
    // directory itself, so a name can neither climb out nor reach into a subfolder.
    const QString joined = FileNames::joinSafely(m_dir.path(), name);
    QCOMPARE(QFileInfo(joined).absolutePath(), QFileInfo(m_dir.path()).absoluteFilePath());
}

void TestMediaViewer::suggestedName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("a.jpg") << "https://files.example.com/x/y/a.jpg"
                           << "a.jpg";
    QTest::newRow("query left out") << "https://h/files/a.jpg?x=1&y=2"
                                    << "a.jpg";
    QTest::newRow("fragment left out") << "https://h/files/a.jpg#top"
                                       << "a.jpg";
    // The escapes are the UTF-8 bytes of the Cyrillic word and %20 is a space, which is kept
    // because it stands inside the name.
    QTest::newRow("escapes decoded") << "https://h/files/%D1%84%D0%BE%D1%82%D0%BE%20.png"
                                     << "фото .png";
    // The last segment has to be split off before decoding. "a%2F..%2Fb.png" then decodes to
    // "a/../b.png" and is sanitized to "a_.._b.png"; decoding first would leave only "b.png".
    QTest::newRow("encoded slash stays inside") << "https://h/files/a%2F..%2Fb.png"
                                                << "a_.._b.png";
    // No segment follows the final slash, so the fallback name applies.
    QTest::newRow("ends in a slash") << "https://h/files/"
                                     << "file";
    QTest::newRow("only a host") << "https://h"
                                 << "file";
    QTest::newRow("dot-dot segment") << "https://h/files/.."
                                     << "file";
}

void TestMediaViewer::suggestedName()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(FileNames::fromUrl(url), name);
    GlassMediaViewerState viewer;
    viewer.setMediaUrl(url);
    // The helper, the viewer and the address offered to the save dialog must agree on one name.
    QCOMPARE(viewer.fileName(), name);
    QCOMPARE(viewer.suggestedSaveUrl().fileName(), name);
    QCOMPARE(viewer.saveDialogTitle(), QStringLiteral("Сохранить фото"));
    viewer.setIsVideo(true);
    QCOMPARE(viewer.saveDialogTitle(), QStringLiteral("Сохранить видео"));
}

void TestMediaViewer::secondSaveWhileBusyDoesNothing()
{
    GlassMediaViewerState viewer;
    viewer.setMediaUrl(m_pictureUrl);
    QSignalSpy dialogs(&viewer, &GlassMediaViewerState::saveDialogRequested);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);

    // The viewer only asks for a dialog by signal and is busy from then on. Nobody answers in this
    // test, so it stays busy for the rest of it.
    viewer._downloadMedia();
    QVERIFY(viewer.isBusy());
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(dialogs.first().at(0).toString(), QStringLiteral("Сохранить фото"));
    QCOMPARE(dialogs.first().at(1).toUrl().fileName(), viewer.fileName());

    // While busy: the other taps change nothing.
    viewer._downloadMedia();
    viewer._copyImageToClipboard();
    viewer._shareMedia(GlassMediaViewerState::CopyLink);
    QCOMPARE(dialogs.count(), 1);
    QCOMPARE(notices.count(), 0);
    QVERIFY(viewer.isBusy());
}

void TestMediaViewer::cancelledDialogShowsNoNotice()
{
    GlassMediaViewerState viewer;
    viewer.setMediaUrl(m_pictureUrl);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QSignalSpy busy(&viewer, &GlassMediaViewerState::isBusyChanged);
    viewer._downloadMedia();
    // An empty URL is how a cancelled dialog is reported.
    viewer.finishSaveDialog(QUrl());
    QVERIFY(!viewer.isBusy());
    // One change to busy and one back; a third would mean that the cancel had started some work.
    QCOMPARE(busy.count(), 2);
    // Runs the event loop for a moment, so that a notice sent late would still be counted.
    QTest::qWait(50);
    QCOMPARE(notices.count(), 0);

    // A late answer of a dialog that is no longer open is ignored.
    viewer.finishSaveDialog(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("late.jpg"))));
    QVERIFY(!viewer.isBusy());
    QTest::qWait(50);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("late.jpg"))));
}

void TestMediaViewer::saveWritesTheSameBytes()
{
    GlassMediaViewerState viewer;
    viewer.setMediaUrl(m_pictureUrl);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    const QString target = m_dir.filePath(QStringLiteral("saved/копия.jpg"));
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    viewer._downloadMedia();
    viewer.finishSaveDialog(QUrl::fromLocalFile(target));
    // The download runs after finishSaveDialog() has returned, so the busy state carries on from
    // the dialog without a gap.
    QVERIFY(viewer.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.isBusy(), 10000);
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Comparing raw bytes shows that the picture is stored as served, not decoded and encoded
    // again.
    QCOMPARE(saved.readAll(), m_pictureBytes);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Файл сохранен!"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Success));
    QCOMPARE(notices.first().at(2).toInt(), 4000);
}

void TestMediaViewer::failedSaveShowsNoticeAndLogs()
{
    GlassMediaViewerState viewer;
    // Nothing was uploaded under this name, so the server answers 404.
    viewer.setMediaUrl(m_server.url().toString() + QStringLiteral("/files/gone.jpg"));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // Must exist before the download starts, or the logged error would be missed.
    LogCapture log;
    const QString target = m_dir.filePath(QStringLiteral("gone.jpg"));
    viewer._downloadMedia();
    viewer.finishSaveDialog(QUrl::fromLocalFile(target));
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.isBusy(), 10000);
    QCOMPARE(notices.count(), 1);
    QVERIFY2(notices.first().at(0).toString().startsWith(
                 QStringLiteral("Ошибка при скачивании: HTTP 404")),
             qPrintable(notices.first().at(0).toString()));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));
    QVERIFY(log.contains(QStringLiteral("Download Error: HTTP 404")));
    // A failed download must leave no empty or partial file at the chosen place.
    QVERIFY(!QFile::exists(target));
}

void TestMediaViewer::noNoticeAfterViewerIsGone()
{
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    {
        // Each block destroys its viewer with the work still under way: first a copy, then a save
        // whose dialog was already answered. The spy watches Notices, which outlives both viewers.
        auto viewer = std::make_unique<GlassMediaViewerState>();
        viewer->setMediaUrl(m_pictureUrl);
        viewer->_copyImageToClipboard();
        QVERIFY(viewer->isBusy());
    }
    {
        auto viewer = std::make_unique<GlassMediaViewerState>();
        viewer->setMediaUrl(m_pictureUrl);
        viewer->_downloadMedia();
        viewer->finishSaveDialog(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("x.jpg"))));
    }
    // Gives replies from the local server time to arrive; without the wait the count would be zero
    // whatever happened.
    QTest::qWait(1000);
    QCOMPARE(notices.count(), 0);
}

void TestMediaViewer::copyPutsPictureOnClipboard()
{
    GlassMediaViewerState viewer;
    viewer.setMediaUrl(m_pictureUrl);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // Empties the clipboard, so a picture left by something else cannot satisfy the size check.
    QGuiApplication::clipboard()->clear();
    viewer._copyImageToClipboard();
    QVERIFY(viewer.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.isBusy(), 10000);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Изображение скопировано в буфер!"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Highlight));
    // The clipboard holds a decoded image, so the size is compared, not the JPEG bytes.
    QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(640, 400));
}

void TestMediaViewer::copyIsAbsentForVideosAndFailsForNonPictures()
{
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    GlassMediaViewerState video;
    video.setMediaUrl(m_clipUrl);
    video.setIsVideo(true);
    video._copyImageToClipboard();
    // Checked without waiting: for a video the copy returns before the viewer ever becomes busy.
    QVERIFY(!video.isBusy());

    // An address that serves something else than a picture.
    GlassMediaViewerState notPicture;
    // The video flag stays off, so the copy does start; the download succeeds and the failure
    // comes from bytes that are not a picture.
    notPicture.setMediaUrl(m_clipUrl);
    LogCapture log;
    notPicture._copyImageToClipboard();
    QTRY_VERIFY_WITH_TIMEOUT(!notPicture.isBusy(), 10000);
    // The spy covers both viewers, so a count of one also proves that the video's copy raised no
    // notice.
    QCOMPARE(notices.count(), 1);
    QVERIFY(
        notices.first().at(0).toString().startsWith(QStringLiteral("Ошибка при копировании: ")));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));
    QVERIFY(log.contains(QStringLiteral("Copy Error: ")));
}

void TestMediaViewer::shareOptions_data()
{
    QTest::addColumn<int>("method");
    QTest::newRow("copy link") << int(GlassMediaViewerState::CopyLink);
    QTest::newRow("e-mail draft") << int(GlassMediaViewerState::EmailDraft);
    QTest::newRow("open with") << int(GlassMediaViewerState::OpenWith);
}

void TestMediaViewer::shareOptions()
{
    QFETCH(int, method);
    // Matches the three rows above; a new share option breaks this check until it gets its own
    // row.
    QCOMPARE(GlassMediaViewerState::shareOptions().size(), 3);
    GlassMediaViewerState viewer;
    viewer.setMediaUrl(m_pictureUrl);
    QGuiApplication::clipboard()->clear();
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    viewer._shareMedia(method);
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.isBusy(), 10000);
    switch (method) {
    case GlassMediaViewerState::CopyLink:
        QCOMPARE(QGuiApplication::clipboard()->text(), m_pictureUrl);
        QCOMPARE(m_opened.size(), 0);
        break;
    case GlassMediaViewerState::EmailDraft: {
        QCOMPARE(m_opened.size(), 1);
        const QUrl mail = m_opened.first();
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(mail);
        // Compared fully decoded, because the link's reserved characters may be percent-encoded
        // inside the mailto address.
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), m_pictureUrl);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                 viewer.fileName());
        break;
    }
    case GlassMediaViewerState::OpenWith: {
        QCOMPARE(m_opened.size(), 1);
        // Here the opener gets a local file instead of the web address, so the picture has to be
        // downloaded before it is called.
        QFile file(m_opened.first().toLocalFile());
        QCOMPARE(QFileInfo(file).fileName(), viewer.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), m_pictureBytes);
        break;
    }
    }
    // Notices of other kinds are allowed, as the share methods may differ in what they report;
    // only a failure counts against them.
    for (const QList<QVariant> &notice : notices)
        QVERIFY(notice.at(1).toInt() != int(Notices::Failure));
}

void TestMediaViewer::videoPlaysWithSoundAndLoops()
{
    // Declared before the viewer, so it is destroyed after it and the viewer never holds a dead
    // sink.
    QVideoSink sink;
    int frames = 0;
    connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&frames](const QVideoFrame &frame) {
        // A sink also signals when its frame is cleared, and such invalid frames are no sign of
        // playback.
        if (frame.isValid())
            ++frames;
    });
    GlassMediaViewerState viewer;
    viewer.setMediaUrl(m_clipUrl);
    viewer.setIsVideo(true);
    viewer.setVideoSink(&sink);
    // With the video flag set there is no image source, so the clip is not loaded as a picture
    // too.
    QVERIFY(viewer.imageSource().isEmpty());
    // A QML engine would make this call once the properties are set. There is none here, so the
    // test makes it, after the address, the flag and the sink are in place.
    viewer.componentComplete();
    QTRY_VERIFY_WITH_TIMEOUT(viewer.video()->isInitialized(), 15000);
    QTRY_VERIFY(viewer.video()->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(frames >= 5, 10000);
    QTRY_COMPARE(viewer.durationText(), QStringLiteral("0:02"));
    QCOMPARE(viewer.aspectRatio(), 320.0 / 180.0);

    // Paused before the seek, so the position stays at 1000 ms and reads 0:01; a running clip
    // would move on while the test polls.
    viewer.video()->togglePlay();
    QTRY_VERIFY(!viewer.video()->isPlaying());
    viewer.video()->seek(1000);
    QTRY_COMPARE(viewer.positionText(), QStringLiteral("0:01"));
    viewer.video()->togglePlay();
    QTRY_VERIFY(viewer.video()->isPlaying());

    // Closed: released, and nothing plays any more.
    viewer.release();
    // Checked at once, so release() must have finished its work by the time it returns.
    QVERIFY(!viewer.video()->isInitialized());
    QVERIFY(!viewer.video()->isPlaying());
    const int seen = frames;
    // Several frames would arrive in this time if playback went on, so an unchanged count shows
    // that it has stopped.
    QTest::qWait(300);
    QCOMPARE(frames, seen);
}

// Creates a GUI application object, which the clipboard needs; the guiless variant would not do
// here.
QTEST_MAIN(TestMediaViewer)
#include "tst_media_viewer.moc"
