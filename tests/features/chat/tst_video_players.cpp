/*
 * Checks that inline videos start by themselves without sound, react to taps, loop, and stop when
 * released or destroyed. play() builds a Player, a state object wired to its own sink, and counts
 * the valid frames that reach the sink. Since loading goes on in the event loop, a test of
 * playback waits for isInitialized() before it judges what the player does. The main clips are
 * made once in initTestCase() and shared; one of them is also uploaded so that it can be played by
 * address.
 */
#include "features/chat/widgets/video_player_state.h"
#include "log_capture.h"
#include "media_samples.h"

#include <QElapsedTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>
#include <memory>

// The inline players' state over a real media player: real clips, served by
// the reference server or read from disk, decoded under the offscreen
// platform into a video sink.
class TestVideoPlayers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void clampedAspect_data();
    void clampedAspect();
    void playsClipFromServerSilentlyIntoSink();
    void tapStateMachine_data();
    void tapStateMachine();
    void stickerModeIgnoresTaps();
    void fileWinsOverAddress_data();
    void fileWinsOverAddress();
    void realVideoAspectIsClamped_data();
    void realVideoAspectIsClamped();
    void loops();
    void nothingPlaysAfterRelease();
    void destroyedBeforeReadyIsSafe();
    void brokenAddressKeepsLoadingAndIgnoresTaps();

private:
    // The sink is declared first and so destroyed last: the state, which was given a raw pointer
    // to it, goes before it. The frame callback keeps the address of this object, so a Player must
    // stay where it was allocated.
    struct Player
    {
        std::unique_ptr<QVideoSink> sink = std::make_unique<QVideoSink>();
        std::unique_ptr<VideoPlayerState> state = std::make_unique<VideoPlayerState>();
        int frames = 0;
    };
    std::unique_ptr<Player> play(const QString &url, const QString &file = {},
                                 bool stickerMode = false, bool flashesIcon = false);

    ReferenceServer m_server;
    std::unique_ptr<TestProfile> m_profile;
    QTemporaryDir m_dir;
    QString m_clip; // 320x240, 2 s
    QString m_shortClip; // 320x240, 1 s
    QString m_clipUrl;
};

void TestVideoPlayers::initTestCase()
{
    QVERIFY(m_server.start());
    m_profile = std::make_unique<TestProfile>(m_server.url());
    QVERIFY(MediaSamples::signIn(m_server, QStringLiteral("+79990007001")));
    // The last argument sets the length: 30 gives the 2 s clip and 15 the 1 s clip, so it counts
    // frames at 15 a second.
    m_clip = MediaSamples::makeVideo(m_dir.path(), QStringLiteral("clip.mp4"), 320, 240, 30);
    QVERIFY(!m_clip.isEmpty());
    m_shortClip = MediaSamples::makeVideo(m_dir.path(), QStringLiteral("short.mp4"), 320, 240, 15);
    QVERIFY(!m_shortClip.isEmpty());
    const QString key = MediaSamples::upload(m_clip, QStringLiteral("clip.mp4"));
    QVERIFY(!key.isEmpty());
    m_clipUrl = UploadService::getPublicUrl(key);
}

// Builds a player in the order the QML engine would: properties first, componentComplete() last.
// It returns at once, while the clip is still loading.
std::unique_ptr<TestVideoPlayers::Player>
TestVideoPlayers::play(const QString &url, const QString &file, bool stickerMode, bool flashesIcon)
{
    auto player = std::make_unique<Player>();
    Player *p = player.get();
    connect(p->sink.get(), &QVideoSink::videoFrameChanged, p->sink.get(),
            [p](const QVideoFrame &frame) {
                if (frame.isValid())
                    ++p->frames;
            });
    p->state->setVideoUrl(url);
    p->state->setVideoFile(file);
    p->state->setStickerMode(stickerMode);
    // Set by name through Qt's property system: a misspelt name would compile and only add a
    // dynamic property.
    p->state->setProperty("flashesIcon", flashesIcon);
    p->state->setVideoSink(p->sink.get());
    p->state->componentComplete();
    return player;
}

void TestVideoPlayers::clampedAspect_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("aspect");
    // 4000 / 1000 is 4 and comes down to 2.0; 500 / 2000 is 0.25 and goes up to 0.5.
    QTest::newRow("4000x1000 is limited to 2.0") << QSize(4000, 1000) << 2.0;
    QTest::newRow("500x2000 is limited to 0.5") << QSize(500, 2000) << 0.5;
    QTest::newRow("1920x1080 as it is") << QSize(1920, 1080) << 1920.0 / 1080.0;
    QTest::newRow("square") << QSize(640, 640) << 1.0;
    QTest::newRow("exactly 2.0") << QSize(800, 400) << 2.0;
    // An empty QSize is -1 by -1, whose plain quotient is also 1.0, so it is the zero height below
    // that shows division being avoided.
    QTest::newRow("unknown size") << QSize() << 1.0;
    QTest::newRow("zero height") << QSize(100, 0) << 1.0;
}

void TestVideoPlayers::clampedAspect()
{
    QFETCH(QSize, size);
    QFETCH(qreal, aspect);
    QCOMPARE(VideoPlayerState::clampedAspect(size), aspect);
}

void TestVideoPlayers::playsClipFromServerSilentlyIntoSink()
{
    auto p = play(m_clipUrl);
    QCOMPARE(p->state->source(), QUrl(m_clipUrl));
    // Loading must not finish inside play(): the player becomes ready only later, in the event
    // loop.
    QVERIFY(!p->state->video()->isInitialized());
    QTRY_VERIFY_WITH_TIMEOUT(p->state->video()->isInitialized(), 15000);
    QVERIFY(p->state->video()->isPlaying());
    QVERIFY(p->state->isMuted());
    QCOMPARE(p->state->video()->volume(), 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(p->frames >= 5, 10000);
    QCOMPARE(p->state->video()->videoSize(), QSize(320, 240));
    QCOMPARE(p->state->aspectRatio(), 320.0 / 240.0);
    QTRY_VERIFY(p->state->video()->duration() > 1500);
}

void TestVideoPlayers::tapStateMachine_data()
{
    QTest::addColumn<bool>("flashesIcon");
    QTest::newRow("round note") << true;
    QTest::newRow("framed video") << false;
}

// A clip starts playing muted, so the first tap does two things: it turns the sound on and pauses.
// From then on taps only switch between playing and paused, and the sound stays on.
void TestVideoPlayers::tapStateMachine()
{
    QFETCH(bool, flashesIcon);
    auto p = play(QString(), m_clip, false, flashesIcon);

    // Before it is ready a tap changes nothing.
    p->state->_togglePlay();
    QVERIFY(p->state->isMuted());
    QVERIFY(!p->state->showIcon());

    QTRY_VERIFY_WITH_TIMEOUT(p->state->video()->isInitialized(), 15000);
    QTRY_VERIFY(p->state->video()->isPlaying());
    QVERIFY(p->state->isMuted());

    // First tap: sound on, and paused.
    QElapsedTimer clock;
    // Started before the tap, the clock covers the whole flash; the 20 ms allowed below
    // kIconFlashMs are for a timer that fires slightly early.
    clock.start();
    p->state->_togglePlay();
    QVERIFY(!p->state->isMuted());
    QCOMPARE(p->state->video()->volume(), 1.0);
    QTRY_VERIFY(!p->state->video()->isPlaying());
    QCOMPARE(p->state->showIcon(), flashesIcon);
    if (flashesIcon) {
        QTRY_VERIFY_WITH_TIMEOUT(!p->state->showIcon(), 2000);
        QVERIFY2(clock.elapsed() >= VideoPlayerState::kIconFlashMs - 20,
                 qPrintable(QString::number(clock.elapsed())));
    }

    // Second tap: plays with sound.
    p->state->_togglePlay();
    QTRY_VERIFY(p->state->video()->isPlaying());
    QVERIFY(!p->state->isMuted());
    QCOMPARE(p->state->video()->volume(), 1.0);
    QCOMPARE(p->state->showIcon(), flashesIcon);

    // Third tap pauses again; the sound stays on.
    p->state->_togglePlay();
    QTRY_VERIFY(!p->state->video()->isPlaying());
    QVERIFY(!p->state->isMuted());
}

// Three taps are an odd number: if they got through, the clip would end up paused with its sound
// on, which the checks would catch.
void TestVideoPlayers::stickerModeIgnoresTaps()
{
    auto p = play(QString(), m_clip, true);
    QTRY_VERIFY_WITH_TIMEOUT(p->state->video()->isInitialized(), 15000);
    QTRY_VERIFY(p->state->video()->isPlaying());
    for (int i = 0; i < 3; ++i)
        p->state->_togglePlay();
    QVERIFY(p->state->isMuted());
    QCOMPARE(p->state->video()->volume(), 0.0);
    QVERIFY(!p->state->showIcon());
    QTest::qWait(100);
    QVERIFY(p->state->video()->isPlaying());
}

void TestVideoPlayers::fileWinsOverAddress_data()
{
    QTest::addColumn<bool>("asFileUrl");
    QTest::newRow("path") << false;
    QTest::newRow("file: address") << true;
}

void TestVideoPlayers::fileWinsOverAddress()
{
    QFETCH(bool, asFileUrl);
    // The address leads nowhere: only the file can make the player ready.
    const QString nowhere = QStringLiteral("http://127.0.0.1:9/none.mp4");
    const QString file = asFileUrl ? QUrl::fromLocalFile(m_clip).toString() : m_clip;
    auto p = play(nowhere, file);
    QCOMPARE(p->state->source(), QUrl::fromLocalFile(m_clip));
    QTRY_VERIFY_WITH_TIMEOUT(p->state->video()->isInitialized(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(p->frames > 0, 10000);

    // Neither: no source, nothing starts, taps do nothing.
    auto none = play(QString(), QString());
    QVERIFY(none->state->source().isEmpty());
    none->state->_togglePlay();
    QVERIFY(!none->state->video()->isInitialized());
    QVERIFY(none->state->isMuted());
}

void TestVideoPlayers::realVideoAspectIsClamped_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("aspect");
    QTest::newRow("400x100") << QSize(400, 100) << 2.0;
    QTest::newRow("100x400") << QSize(100, 400) << 0.5;
}

void TestVideoPlayers::realVideoAspectIsClamped()
{
    QFETCH(QSize, size);
    QFETCH(qreal, aspect);
    const QString path = MediaSamples::makeVideo(
        m_dir.path(), QStringLiteral("%1x%2.mp4").arg(size.width()).arg(size.height()),
        size.width(), size.height(), 8);
    QVERIFY(!path.isEmpty());
    auto p = play(QString(), path);
    QTRY_VERIFY_WITH_TIMEOUT(p->state->video()->isInitialized(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(p->state->video()->videoSize(), size, 10000);
    QCOMPARE(p->state->aspectRatio(), aspect);
}

void TestVideoPlayers::loops()
{
    auto p = play(QString(), m_shortClip);
    QTRY_VERIFY_WITH_TIMEOUT(p->state->video()->isInitialized(), 15000);
    // Past the end of a one-second clip the position starts over.
    qint64 furthest = 0;
    bool wrapped = false;
    QElapsedTimer clock;
    clock.start();
    while (!wrapped && clock.elapsed() < 8000) {
        QTest::qWait(50);
        const qint64 position = p->state->video()->position();
        // A drop of more than 300 ms counts as a new round, a small step back does not: after 900,
        // a position of 40 gives 340 < 900, while 850 gives 1150.
        if (position + 300 < furthest)
            wrapped = true;
        furthest = qMax(furthest, position);
    }
    QVERIFY2(wrapped, qPrintable(QString::number(furthest)));
    QVERIFY(p->state->video()->isPlaying());
}

// Releases the player while the clip is still loading. The 600 ms wait gives a late load the time
// to show up, as a ready player or as a frame.
void TestVideoPlayers::nothingPlaysAfterRelease()
{
    auto p = play(m_clipUrl);
    p->state->release();
    QVERIFY(!p->state->video()->isInitialized());
    QTest::qWait(600);
    QVERIFY(!p->state->video()->isInitialized());
    QVERIFY(!p->state->video()->isPlaying());
    QCOMPARE(p->frames, 0);
    p->state->_togglePlay();
    QVERIFY(!p->state->video()->isPlaying());
}

// Apart from readiness no outcome is checked: the test passes when nothing crashes. The 50 ms
// waits let callbacks of the abandoned load arrive after the state is gone.
void TestVideoPlayers::destroyedBeforeReadyIsSafe()
{
    for (int i = 0; i < 3; ++i) {
        auto p = play(m_clipUrl);
        p->state.reset();
        QTest::qWait(50);
    }
    // The sink outliving or dying before the state is fine either way.
    auto p = play(QString(), m_clip);
    QTRY_VERIFY_WITH_TIMEOUT(p->state->video()->isInitialized(), 15000);
    // Here the sink goes first, while the state is playing into it; the tap then works on a player
    // without its sink.
    p->sink.reset();
    QTest::qWait(100);
    p->state->_togglePlay();
    p->state.reset();
}

void TestVideoPlayers::brokenAddressKeepsLoadingAndIgnoresTaps()
{
    // The capture has to exist before play(), since the logged error is the sign that loading has
    // failed; without it the test could not tell failed from slow.
    LogCapture log;
    auto p = play(m_server.url().toString() + QStringLiteral("/files/missing.mp4"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("🎬 [VIDEO] Ошибка")), 15000);
    QVERIFY(!p->state->video()->isInitialized());
    p->state->_togglePlay();
    QVERIFY(p->state->isMuted());
    QVERIFY(!p->state->video()->isPlaying());
}

QTEST_MAIN(TestVideoPlayers)
#include "tst_video_players.moc"
