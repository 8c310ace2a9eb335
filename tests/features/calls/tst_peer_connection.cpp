/*
 * Negotiates calls between two peer connections, a and b, and measures what comes out at the far
 * end: sound level, frame count and picture brightness. init() makes a fresh pair for every test
 * and data row and wires each side's candidates straight into the other. A test then adds its
 * tracks, calls negotiate() and waits for media, in that order, because only tracks added before
 * the offer or answer are described in it. The remote streams reach the tests through the onTrack
 * callbacks, and cleanup() closes whatever a test has left open.
 */
#include "core/config.h"
#include "log_capture.h"
#include "media_checks.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video_renderer.h"
#include "test_profile.h"

#include <QVideoSink>
#include <QtTest>

using namespace WebRtc;

namespace {

// The STUN entry points at the local machine, so no outside host takes part in the test.
QVariantMap configuration()
{
    return {{QStringLiteral("iceServers"),
             QVariantList{
                 QVariantMap{{QStringLiteral("urls"), QStringLiteral("stun:127.0.0.1:3478")}}}},
            {QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")}};
}

// The newest frame a sink has been given.
struct FrameWatch
{
    QVideoSink sink;
    QVideoFrame last;
    int count = 0;
    FrameWatch()
    {
        // The sink is also the context object, so a frame signalled from another thread is queued
        // to the sink's thread. The members are then written and read on one thread and need no
        // lock.
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink,
                         [this](const QVideoFrame &frame) {
                             last = frame;
                             ++count;
                         });
    }
    // The mean luma of a frame that arrived after this call.
    double freshLuma()
    {
        const int seen = count;
        // Waits for the third new frame: with count at 10 it returns at 13. The frames passed over
        // leave room for pictures made before a track was switched.
        if (!QTest::qWaitFor([&] { return count > seen + 2; }, 5000))
            return -1;
        return MediaChecks::meanLuma(last);
    }
};

} // namespace

// The adapter with two real peer connections in one process, the signalling
// passed over by hand, media from the test sources over loopback.
class TestPeerConnection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mediaArrivesAndTogglesActOnTheOtherSide();
    void closeLeavesNoPipeline();
    void garbageFailsCleanly_data();
    void garbageFailsCleanly();
    void receiveOnlyAnswerGetsTheCallersMedia();

private:
    // Connects the two sides: offer from a, answer from b, candidates both ways.
    bool negotiate();

    std::unique_ptr<TestProfile> m_profile;
    std::unique_ptr<PeerConnection> m_a;
    std::unique_ptr<PeerConnection> m_b;
    std::unique_ptr<MediaStream> m_streamA;
    std::unique_ptr<MediaStream> m_streamB;
    // Null until a remote track arrives, which the tests use as the sign that nothing has come
    // yet. This class does not delete the streams behind these two pointers.
    MediaStream *m_remoteAtB = nullptr;
    MediaStream *m_remoteAtA = nullptr;
};

void TestPeerConnection::initTestCase()
{
    qputenv("NIMBO_TEST_MEDIA", "1");
    qputenv("NIMBO_ICE_LOOPBACK", "1");
    m_profile = std::make_unique<TestProfile>();
    // Checked at the start, so that a run without the test sources or the loopback candidates
    // stops here and not in some later wait for media.
    QVERIFY(Config::instance().testMedia());
    QVERIFY(Config::instance().iceLoopback());
}

void TestPeerConnection::init()
{
    m_a = PeerConnection::create(configuration());
    m_b = PeerConnection::create(configuration());
    QVERIFY(m_a && m_b);
    m_remoteAtA = m_remoteAtB = nullptr;
    // A's candidates may come before b has its remote description, as negotiate() sets a's local
    // description first. They have to be accepted then too, or this check fails the test.
    m_a->onIceCandidate = [this](const IceCandidate &c) { QVERIFY(m_b->addIceCandidate(c)); };
    m_b->onIceCandidate = [this](const IceCandidate &c) { QVERIFY(m_a->addIceCandidate(c)); };
    // Called again for a further track, it keeps the latest stream. Sound and picture are expected
    // in one stream, so the tests wait for two tracks in it.
    m_a->onTrack = [this](const QList<MediaStream *> &streams) { m_remoteAtA = streams.first(); };
    m_b->onTrack = [this](const QList<MediaStream *> &streams) { m_remoteAtB = streams.first(); };
}

void TestPeerConnection::cleanup()
{
    // The pointers can be null here, since closeLeavesNoPipeline() releases both itself. Both
    // sides are closed before either is destroyed, because each one's candidate callback uses the
    // other.
    if (m_a)
        m_a->close();
    if (m_b)
        m_b->close();
    m_a.reset();
    m_b.reset();
    m_streamA.reset();
    m_streamB.reset();
}

// Gives up with false at the first step that fails. True means only that the descriptions are
// exchanged: the candidates and the connection itself may still be under way, so callers wait for
// the state or the media.
bool TestPeerConnection::negotiate()
{
    const auto offer = awaitTask(m_a->createOffer());
    if (!offer || offer->type != QLatin1String("offer"))
        return false;
    if (!awaitTask(m_a->setLocalDescription(*offer)))
        return false;
    // Setting the local offer has to move the state on before the offer is handed over; the answer
    // at the end brings it back to stable.
    if (m_a->signalingState() != QLatin1String("have-local-offer"))
        return false;
    if (!awaitTask(m_b->setRemoteDescription(*offer)))
        return false;
    const auto answer = awaitTask(m_b->createAnswer());
    if (!answer || !awaitTask(m_b->setLocalDescription(*answer)))
        return false;
    return awaitTask(m_a->setRemoteDescription(*answer));
}

void TestPeerConnection::mediaArrivesAndTogglesActOnTheOtherSide()
{
    // Set up before anything else, so the check at the end covers the log of the whole
    // negotiation.
    LogCapture log;
    m_streamA = awaitTask(MediaStream::getUserMedia({true, true}));
    m_streamB = awaitTask(MediaStream::getUserMedia({true, true}));
    QVERIFY(m_streamA && m_streamB);
    QCOMPARE(m_streamA->getAudioTracks().size(), 1);
    QCOMPARE(m_streamA->getVideoTracks().size(), 1);
    for (MediaStreamTrack *track : m_streamA->getTracks())
        QVERIFY(m_a->addTrack(track, m_streamA.get()));
    for (MediaStreamTrack *track : m_streamB->getTracks())
        QVERIFY(m_b->addTrack(track, m_streamB.get()));
    QVERIFY(negotiate());
    QCOMPARE(m_a->signalingState(), QStringLiteral("stable"));
    QTRY_COMPARE_WITH_TIMEOUT(m_a->connectionState(), QStringLiteral("connected"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_b->connectionState(), QStringLiteral("connected"), 10000);

    // Both directions carry sound and picture.
    QTRY_VERIFY_WITH_TIMEOUT(m_remoteAtA && m_remoteAtB, 10000);
    // The tracks can arrive one after the other, so the stream may exist with only one of them.
    // The calls to first() below need both.
    QTRY_COMPARE_WITH_TIMEOUT(m_remoteAtB->getTracks().size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_remoteAtA->getTracks().size(), 2, 10000);
    MediaStreamTrack *soundAtB = m_remoteAtB->getAudioTracks().first();
    MediaStreamTrack *soundAtA = m_remoteAtA->getAudioTracks().first();
    QTRY_VERIFY_WITH_TIMEOUT(soundAtB->level() > MediaChecks::kHeard, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(soundAtA->level() > MediaChecks::kHeard, 10000);
    FrameWatch pictureAtB;
    VideoRenderer renderer;
    awaitTask(renderer.initialize());
    renderer.setVideoSink(&pictureAtB.sink);
    renderer.setSrcObject(m_remoteAtB);
    QCOMPARE(renderer.srcObject(), m_remoteAtB);
    QTRY_VERIFY_WITH_TIMEOUT(pictureAtB.count > 3, 10000);
    QCOMPARE(renderer.frameSize(), QSize(640, 480));
    QVERIFY2(pictureAtB.freshLuma() > 60, "the test pattern arrives");
    // The way back is checked by the frame counter of the track alone, with no renderer attached.
    QTRY_VERIFY_WITH_TIMEOUT(m_remoteAtA->getVideoTracks().first()->frameCount() > 3, 10000);
    // The own preview runs too.
    QTRY_VERIFY_WITH_TIMEOUT(m_streamA->getVideoTracks().first()->frameCount() > 3, 5000);

    // A's microphone off: silence at B; on again: the tone is back.
    m_streamA->getAudioTracks().first()->setEnabled(false);
    QTRY_VERIFY_WITH_TIMEOUT(soundAtB->level() < MediaChecks::kSilent, 5000);
    m_streamA->getAudioTracks().first()->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(soundAtB->level() > MediaChecks::kHeard, 5000);
    // Only A's own sound was switched, so what B sends must still be heard at A.
    QVERIFY(soundAtA->level() > MediaChecks::kHeard);

    // A's camera off: black frames keep coming; on again: the pattern.
    m_streamA->getVideoTracks().first()->setEnabled(false);
    QTRY_VERIFY_WITH_TIMEOUT(pictureAtB.freshLuma() < 20, 5000);
    // Tells black from nothing: the check above would also accept the -1 of a picture that has
    // stopped.
    QVERIFY(pictureAtB.freshLuma() >= 0);
    m_streamA->getVideoTracks().first()->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(pictureAtB.freshLuma() > 60, 5000);

    // SDP and candidates stay out of the log.
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(QLatin1String("a=fingerprint"))
                     && !line.contains(QLatin1String("candidate:"))
                     && !line.contains(QLatin1String("ice-pwd")),
                 qPrintable(line));
    }
}

void TestPeerConnection::closeLeavesNoPipeline()
{
    m_streamA = awaitTask(MediaStream::getUserMedia({true, true}));
    for (MediaStreamTrack *track : m_streamA->getTracks())
        QVERIFY(m_a->addTrack(track, m_streamA.get()));
    QVERIFY(negotiate());
    QTRY_COMPARE_WITH_TIMEOUT(m_b->connectionState(), QStringLiteral("connected"), 10000);
    // The counter covers the whole process, not one connection. Checking that it has risen gives
    // the zero at the end its meaning.
    QVERIFY(PeerConnection::livePipelines() >= 2);

    // The order the call window releases in: tracks, stream, connections.
    for (MediaStreamTrack *track : m_streamA->getTracks())
        track->stop();
    m_streamA->dispose();
    m_streamA.reset();
    m_a->close();
    // Both states have to read as closed as soon as close() returns, while the pipelines may take
    // a moment longer and are waited for below.
    QCOMPARE(m_a->connectionState(), QStringLiteral("closed"));
    QCOMPARE(m_a->signalingState(), QStringLiteral("closed"));
    m_b->close();
    m_a.reset();
    m_b.reset();
    QTRY_COMPARE(PeerConnection::livePipelines(), 0);
}

void TestPeerConnection::garbageFailsCleanly_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("sdp");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<int>("mline");
    QTest::newRow("words") << "offer"
                           << "hello"
                           << "hello" << 0;
    QTest::newRow("empty") << "offer"
                           << ""
                           << "" << 0;
    // Begins like a real description, but the media line has no usable port, and the candidate has
    // a word where its port belongs.
    QTest::newRow("sdp-shaped nonsense")
        << "offer"
        << "v=0\r\nm=audio x y z\r\n"
        << "candidate:1 1 udp 2122260223 127.0.0.1 notaport typ host" << 0;
    // The candidate text itself is well formed; its media line index of -1 is out of range. WebRTC
    // does know "pranswer" as a type, but the adapter is expected to refuse it here.
    QTest::newRow("unknown type") << "pranswer"
                                  << "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                                  << "candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host" << -1;
}

void TestPeerConnection::garbageFailsCleanly()
{
    QFETCH(QString, type);
    QFETCH(QString, sdp);
    QFETCH(QString, candidate);
    QFETCH(int, mline);
    QVERIFY(!awaitTask(m_b->setRemoteDescription({type, sdp})));
    QVERIFY(!m_b->addIceCandidate({candidate, QStringLiteral("0"), mline}));
    // A refused description must not move the state, and a refused candidate must not be kept for
    // later; either would get in the way of the real call below.
    QCOMPARE(m_b->signalingState(), QStringLiteral("stable"));
    QVERIFY(m_b->appliedCandidates().isEmpty());

    // The connection is still good for a real call afterwards.
    m_streamA = awaitTask(MediaStream::getUserMedia({true, false}));
    QVERIFY(m_a->addTrack(m_streamA->getTracks().first(), m_streamA.get()));
    QVERIFY(negotiate());
    QTRY_VERIFY_WITH_TIMEOUT(m_remoteAtB, 10000);
    // value(0) gives null for an empty list, so the condition can be polled before the track is
    // there; first() needs an entry.
    QTRY_VERIFY_WITH_TIMEOUT(m_remoteAtB->getAudioTracks().value(0)
                                 && m_remoteAtB->getAudioTracks().first()->level()
                                     > MediaChecks::kHeard,
                             10000);
    // A candidate for a media line the description does not have is refused.
    QVERIFY(!m_b->addIceCandidate(
        {QStringLiteral("candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host"),
         QStringLiteral("9"), 9}));
}

void TestPeerConnection::receiveOnlyAnswerGetsTheCallersMedia()
{
    // B has no devices at all: it answers with nothing of its own.
    m_streamA = awaitTask(MediaStream::getUserMedia({true, true}));
    for (MediaStreamTrack *track : m_streamA->getTracks())
        QVERIFY(m_a->addTrack(track, m_streamA.get()));
    QVERIFY(negotiate());
    QTRY_VERIFY_WITH_TIMEOUT(m_remoteAtB, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_remoteAtB->getTracks().size(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_remoteAtB->getAudioTracks().first()->level() > MediaChecks::kHeard,
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_remoteAtB->getVideoTracks().first()->frameCount() > 3, 10000);
    // Looked at last, once media has flowed to B, so a track coming back would have had time to
    // show up. The pointer is still null from init() because A's onTrack was not called.
    QVERIFY(!m_remoteAtA);
}

QTEST_MAIN(TestPeerConnection)
#include "tst_peer_connection.moc"
