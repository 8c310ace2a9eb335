/*
 * Plays whole calls between the client's call window and a real browser through one reference
 * server, and measures sound and picture at either end. initTestCase brings up the server first,
 * since the profile and the browser process both need its address, then logs the client in and
 * waits for the browser's "ready" line. init gives every call a new chat, and the tests drive a
 * CallOverlayState while sending the browser JSON commands. The browser's replies gather in one
 * growing list, so the helpers note its size before a command and search from there. An
 * environment variable picks one of two modes, and init skips the tests of the other.
 */
#include "call_screen.h"
#include "core/api_client.h"
#include "core/call_manager.h"
#include "core/config.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "json_line_peer.h"
#include "media_checks.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QtTest>

using namespace WebRtc;

namespace {

// The browser's fake microphone beeps now and then: any sound within a few
// seconds will do.
bool heardSomething(MediaStreamTrack *track)
{
    // Starts from the level the track has now, so sound that is already there counts without
    // waiting for another signal.
    double loudest = track->level();
    // Receiver of the connection below. It dies on return and takes the connection with it, so a
    // later signal cannot write to the dead local the lambda refers to.
    QObject context;
    QObject::connect(track, &MediaStreamTrack::levelChanged, &context,
                     [&](double level) { loudest = std::max(loudest, level); });
    // The bar is kSilent, not the higher kHeard: a peak of -50 dB passes here. The loudest level
    // is kept, so a beep that is over before the next poll still counts.
    return QTest::qWaitFor([&] { return loudest > MediaChecks::kSilent; }, 10000);
}

} // namespace

// The call window with the real adapter against a foreign WebRTC peer:
// Chromium, driven by tests/e2e/browser_call_peer.mjs, through the reference
// server. Run a second time with NIMBO_CALL_NO_DEVICES=1 (no sound server, no
// test media): then only noDevicesStillAnswers runs.
class TestCallBrowser : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init and cleanup around each data row as well, so the four calls of
    // callBothWays each get a chat of their own.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void callBothWays_data();
    void callBothWays();
    void noDevicesStillAnswers();

private:
    // Sets up the window for a call the browser placed, as the manager would.
    bool takeBrowsersCall(CallOverlayState &state, bool isVideo);
    // A chat of its own for every call: a repeated invitation in the same
    // chat within ten seconds is dropped by the socket service.
    QString newChat();
    // Asks the browser for fresh figures and waits for the reply; gives an empty object when none
    // comes in time.
    QJsonObject browserStats();
    // The browser's lines from index `from` on that contain the key, in the order they were
    // printed.
    QList<QJsonObject> browserLinesSince(qsizetype from, const QString &key) const;

    bool m_noDevices = false;
    // Declared before the profile and the browser, so it is destroyed after both of them.
    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    // Taken from the browser's "ready" line; the other party's id in every chat and event here.
    QString m_browserId;
    QString m_chatId;
    std::unique_ptr<TestProfile> m_profile;
    JsonLinePeer m_browser;
};

void TestCallBrowser::initTestCase()
{
    // Just the exact value "1" selects the run without devices; unset or "0" gives the ordinary
    // run.
    m_noDevices = qEnvironmentVariable("NIMBO_CALL_NO_DEVICES") == QLatin1String("1");
    if (m_noDevices) {
        // No sound server to find, and no test sources: the machine has nothing.
        qputenv("PULSE_SERVER", "unix:/nonexistent/nimbo-no-sound");
        qunsetenv("NIMBO_TEST_MEDIA");
    } else {
        qputenv("NIMBO_TEST_MEDIA", "1");
    }
    qputenv("NIMBO_ICE_LOOPBACK", "1");
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007780001"), QStringLiteral("alice"));
    m_profile = std::make_unique<TestProfile>(m_server.url());
    // Shows that Config sees the environment set above. A mismatch stops the suite here instead of
    // surfacing later as a puzzling media failure.
    QCOMPARE(Config::instance().testMedia(), !m_noDevices);
    QVERIFY(awaitTask(TokenService::saveToken(m_alice.token, m_alice.userId)));
    ApiClient::instance().setToken(m_alice.token);
    SocketService::instance().connect(m_alice.userId);
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 10000);

    QVERIFY(m_browser.start({QStringLiteral(NIMBO_SOURCE_DIR "/tests/e2e/browser_call_peer.mjs"),
                             m_server.url().toString(), QStringLiteral("+79007780002"),
                             QStringLiteral("Браузер")}));
    // Twice the usual 15 seconds, as a whole browser has to start. On failure the message is what
    // the process wrote to stderr.
    QVERIFY2(m_browser.waitFor([&] { return !m_browser.find(QStringLiteral("ready")).isEmpty(); },
                               30000),
             qPrintable(m_browser.errors));
    m_browserId = m_browser.find(QStringLiteral("ready")).value("userId").toString();
    // Listening from now on, as it does from the start of the application.
    GlobalCallManager::instance();
}

QString TestCallBrowser::newChat()
{
    const QJsonObject chat
        = m_server.request("POST", QStringLiteral("/chats"),
                           {{"type", "GROUP"},
                            {"name", "call"},
                            {"memberIds", QJsonArray{m_alice.userId, m_browserId}}},
                           m_alice.token);
    // Going through QVariant gives text for a numeric id as well as for a string one;
    // QJsonValue::toString would give an empty string for a number.
    return chat.value("id").toVariant().toString();
}

void TestCallBrowser::cleanupTestCase()
{
    // The processes are ended here in a fixed order, the browser before the profile, rather than
    // left to the members' destructors.
    m_browser.stop();
    m_profile.reset();
}

void TestCallBrowser::init()
{
    // currentTestFunction returns a C string, so it is wrapped in a QByteArray to compare the text
    // and not the pointers.
    const bool noDevicesRun = QByteArray(QTest::currentTestFunction()) == "noDevicesStillAnswers";
    if (noDevicesRun != m_noDevices)
        QSKIP("belongs to the other run of this suite");
    // A pipeline left over from the previous call fails here, before the new call could blur where
    // it came from.
    QCOMPARE(PeerConnection::livePipelines(), 0);
    m_chatId = newChat();
    QVERIFY(!m_chatId.isEmpty());
}

void TestCallBrowser::cleanup()
{
    // What the browser saw, for the failure's story (it prints no SDP).
    if (QTest::currentTestFailed()) {
        // With fewer than 40 lines the position is negative, and mid then returns the whole list.
        for (const QJsonObject &line : m_browser.lines.mid(m_browser.lines.size() - 40))
            qDebug().noquote() << QJsonDocument(line).toJson(QJsonDocument::Compact);
        qDebug().noquote() << m_browser.errors.right(2000);
    }
}

QJsonObject TestCallBrowser::browserStats()
{
    // Noted before the command goes out, so that the reply to an earlier request is not taken for
    // this one. With 12 lines so far, the search starts at index 12.
    const qsizetype from = m_browser.lines.size();
    m_browser.send({{"stats", true}});
    if (!m_browser.waitFor(
            [&] { return !browserLinesSince(from, QStringLiteral("stats")).isEmpty(); }))
        return {};
    return browserLinesSince(from, QStringLiteral("stats")).first().value("stats").toObject();
}

QList<QJsonObject> TestCallBrowser::browserLinesSince(qsizetype from, const QString &key) const
{
    QList<QJsonObject> found;
    for (qsizetype i = from; i < m_browser.lines.size(); ++i) {
        if (m_browser.lines.at(i).contains(key))
            found << m_browser.lines.at(i);
    }
    return found;
}

bool TestCallBrowser::takeBrowsersCall(CallOverlayState &state, bool isVideo)
{
    m_browser.send(
        {{"call",
          QJsonObject{{"to", m_alice.userId}, {"chatId", m_chatId}, {"isVideo", isVideo}}}});
    // The invitation has to reach the manager first: activeCall is dereferenced below and needs an
    // active call.
    if (!QTest::qWaitFor([&] { return GlobalCallManager::instance().isActive(); }, 10000))
        return false;
    state.setData(*GlobalCallManager::instance().activeCall());
    // Hands the end of the call back to the manager, which callBothWays later expects to be
    // inactive.
    state.onClose = [](bool flag) { GlobalCallManager::instance().callEnded(flag); };
    state.open();
    return state.showAnswerButtons();
}

void TestCallBrowser::callBothWays_data()
{
    // Four of the eight combinations, chosen so that any two columns still meet in all four of
    // their value pairs: video, for instance, occurs with each caller and with each side hanging
    // up.
    QTest::addColumn<bool>("isVideo");
    QTest::addColumn<bool>("clientCalls");
    QTest::addColumn<bool>("clientHangsUp");
    QTest::newRow("video, client calls, browser hangs up") << true << true << false;
    QTest::newRow("video, browser calls, client hangs up") << true << false << true;
    QTest::newRow("audio, client calls, client hangs up") << false << true << true;
    QTest::newRow("audio, browser calls, browser hangs up") << false << false << false;
}

void TestCallBrowser::callBothWays()
{
    QFETCH(bool, isVideo);
    QFETCH(bool, clientCalls);
    QFETCH(bool, clientHangsUp);

    // Marks where this call's output begins; the waits for "incoming" and "closed" must not match
    // lines of an earlier row.
    const qsizetype from = m_browser.lines.size();
    CallOverlayState state;
    QSignalSpy closed(&state, &CallOverlayState::closed);
    if (clientCalls) {
        state.setData(QJsonObject{{"chatId", m_chatId},
                                  {"otherUserId", m_browserId},
                                  {"otherUserName", "Браузер"},
                                  {"isVideo", isVideo},
                                  {"isIncoming", false}});
        state.open();
        // The browser is told to answer only after it has reported the call.
        QVERIFY(m_browser.waitFor(
            [&] { return !browserLinesSince(from, QStringLiteral("incoming")).isEmpty(); }));
        QCOMPARE(state.statusText(), QStringLiteral("Звонок..."));
        m_browser.send({{"answer", true}});
    } else {
        QVERIFY(takeBrowsersCall(state, isVideo));
        QCOMPARE(state.nameText(), QStringLiteral("Браузер"));
        state._acceptCall();
        QCOMPARE(state.statusText(), QStringLiteral("Подключение..."));
    }

    // Connected on both sides, media both ways.
    QTRY_VERIFY_WITH_TIMEOUT(state.connected(), 10000);
    QCOMPARE(state.statusText(), QStringLiteral("В эфире..."));
    QTRY_COMPARE_WITH_TIMEOUT(state.peerConnection()->connectionState(),
                              QStringLiteral("connected"), 10000);
    QVERIFY(m_browser.waitFor([&] {
        return !m_browser
                    .matching([&](const QJsonObject &line) {
                        return line.value("state") == QLatin1String("connected");
                    })
                    .isEmpty();
    }));
    QVERIFY(state.localStream());
    QCOMPARE(state.localStream()->getVideoTracks().size(), isVideo ? 1 : 0);

    // The browser hears the client's tone and sees its pattern.
    const auto browserGets = [&](double minLevel, double maxLevel, double minLuma, double maxLuma) {
        // Every poll requests new stats, so a change shows up as soon as the browser measures it.
        // At -13 dB with luma 100 the limits (-35, 0, 60, 255) hold; in an audio call the luma is
        // not looked at.
        return QTest::qWaitFor(
            [&] {
                const QJsonObject stats = browserStats();
                const double level = stats.value("level").toDouble(-200);
                const double luma = stats.value("luma").toDouble(-1);
                const bool sound = level >= minLevel && level <= maxLevel;
                const bool picture = !isVideo || (luma >= minLuma && luma <= maxLuma);
                return sound && picture;
            },
            10000);
    };
    QVERIFY2(browserGets(MediaChecks::kHeard, 0, 60, 255), "tone and pattern at the browser");

    // The client gets the browser's sound and, in a video call, its picture.
    QTRY_VERIFY_WITH_TIMEOUT(state.remoteRenderer()->srcObject(), 10000);
    MediaStream *remote = state.remoteRenderer()->srcObject();
    QTRY_VERIFY_WITH_TIMEOUT(!remote->getAudioTracks().isEmpty(), 10000);
    QVERIFY(heardSomething(remote->getAudioTracks().first()));
    if (isVideo) {
        QTRY_VERIFY_WITH_TIMEOUT(state.remoteRenderer()->framesRendered() > 5, 10000);
        QVERIFY(state.showRemoteVideo());
        QCOMPARE(state.remoteRenderer()->frameSize(), QSize(640, 480));
    } else {
        QVERIFY(!state.showRemoteVideo());
        QVERIFY(!state.showOwnPreview());
    }

    // "Микро" silences the client at the browser; "Видео" blackens it.
    state.toggleMuted();
    if (isVideo)
        state.toggleVideoOff();
    // The picture must turn dark, not stop: the upper limit of 30 leaves room above the 16 or so
    // of black video, and a missing luma of -1 fails the lower limit.
    QVERIFY2(browserGets(-200, MediaChecks::kSilent, 0, 30), "silence and black at the browser");
    state.toggleMuted();
    if (isVideo)
        state.toggleVideoOff();
    QVERIFY2(browserGets(MediaChecks::kHeard, 0, 60, 255), "tone and pattern back");

    // Either side hangs up; the other closes.
    if (clientHangsUp) {
        state._declineCall();
        QVERIFY(m_browser.waitFor(
            [&] { return !browserLinesSince(from, QStringLiteral("closed")).isEmpty(); }));
    } else {
        m_browser.send({{"hangup", true}});
    }
    // Exactly one closing is expected, whichever side hung up. The count is compared again at the
    // end, after the late message.
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    QVERIFY(!GlobalCallManager::instance().isActive());
    QVERIFY(!state.peerConnection());
    QVERIFY(!state.localStream());
    // Polled, unlike the checks above, because a pipeline may wind down a little after the window
    // has let go of its connection.
    QTRY_COMPARE(PeerConnection::livePipelines(), 0);

    // A late message of the ended call changes nothing.
    SocketService::instance().handleCallEvent(
        QStringLiteral("call_msg"),
        QJsonObject{
            {"chatId", m_chatId}, {"from", m_browserId}, {"msgType", "offer"}, {"sdp", "v=0"}});
    // Gives work that the message might have set off one wait step to run before the state is
    // compared again.
    QTest::qWait(CallOverlayState::kWaitStepMs);
    QVERIFY(!state.peerConnection());
    QCOMPARE(PeerConnection::livePipelines(), 0);
    QCOMPARE(closed.count(), 1);
}

void TestCallBrowser::noDevicesStillAnswers()
{
    CallOverlayState state;
    QSignalSpy closed(&state, &CallOverlayState::closed);
    // A video call, so that the browser's picture can be checked although the client sends none.
    QVERIFY(takeBrowsersCall(state, true));
    state._acceptCall();
    QTRY_VERIFY_WITH_TIMEOUT(state.connected(), 10000);
    // Nothing of its own to send, yet the usual window.
    QVERIFY(!state.localStream());
    QCOMPARE(state.statusText(), QStringLiteral("В эфире..."));
    QCOMPARE(state.nameText(), QStringLiteral("Браузер"));
    QTRY_COMPARE_WITH_TIMEOUT(state.peerConnection()->connectionState(),
                              QStringLiteral("connected"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(state.remoteRenderer()->framesRendered() > 5, 10000);
    QVERIFY(state.showRemoteVideo());
    MediaStream *remote = state.remoteRenderer()->srcObject();
    QTRY_VERIFY_WITH_TIMEOUT(remote && !remote->getAudioTracks().isEmpty(), 10000);
    QVERIFY(heardSomething(remote->getAudioTracks().first()));
    // The toggles only change their buttons.
    state.toggleMuted();
    state.toggleVideoOff();
    // The buttons take their new state with no local stream behind them, and the call stays
    // connected.
    QVERIFY(state.muted() && state.videoOff() && state.connected());

    state._declineCall();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    QTRY_COMPARE(PeerConnection::livePipelines(), 0);
}

// Supplies main with an application object and event loop. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestCallBrowser)
#include "tst_call_browser.moc"
