/*
 * Drives the chat screen's press-to-record video notes from the press to delivery and inspects the
 * result with an outside tool. The server, one account and the receiving peer are set up once and
 * shared by the tests, while init() and cleanup() begin and end the chat around each test. A test
 * presses and releases through ChatScreenState, waits for messageSent, then looks at what the peer
 * got for m_chatId. From there the received key leads through download() to discover(), which
 * yields codec text and a length.
 */
#include "chat_peer.h"
#include "media_chat.h"
#include "core/api_client.h"
#include "core/config.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "core/upload_service.h"
#include "features/chat/chat_screen.h"
#include "log_capture.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

namespace {
constexpr auto kSalt = "VideoNoteSuiteSalt_0001";

// What gst-discoverer-1.0 reports of a file.
struct Discovered
{
    QString text;
    // -1 means that no duration was found, so a check such as seconds > 0 fails on its own.
    double seconds = -1;
};

// Runs the tool and reads its printed report. A tool that cannot start or needs more than 30
// seconds gives the default result, empty text and -1 seconds.
Discovered discover(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("gst-discoverer-1.0"), {path});
    Discovered result;
    if (!process.waitForFinished(30000))
        return result;
    result.text = QString::fromUtf8(process.readAllStandardOutput());
    // Hours, minutes and seconds are captured apart: "Duration: 0:01:02.500" becomes 0 * 3600 + 1
    // * 60 + 2.5 = 62.5 seconds.
    const auto match = QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):([\\d.]+)"))
                           .match(result.text);
    if (match.hasMatch()) {
        result.seconds = match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60
            + match.captured(3).toDouble();
    }
    return result;
}

} // namespace

// Round video notes from GStreamer's test sources (the test-media setting),
// sent to the real server and checked by a foreign peer.
class TestVideoNotes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void threeSecondPressSendsOneNote();
    void shortPressNeverSendsABrokenFile();
    void withoutCameraNothingHappens();

private:
    std::unique_ptr<ChatScreenState> openChat() const { return m_chat.open(); }
    QString download(const QString &key);

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    std::unique_ptr<ChatPeer> m_peer;
    MediaChat m_chat;
    QString m_chatId;
    QTemporaryDir m_files;
};

void TestVideoNotes::initTestCase()
{
    qputenv("NIMBO_ENCRYPTION_SALT", kSalt);
    qputenv("NIMBO_TEST_MEDIA", "1");
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007790001"), QStringLiteral("alice_note"));
    m_peer = std::make_unique<ChatPeer>();
    QVERIFY(m_peer->start(m_server.url(), QStringLiteral("+79007790002")));
}

void TestVideoNotes::init()
{
    // The running test's name goes into begin(), and the chat id it leaves is kept so that the
    // peer is asked about this test's chat only.
    QVERIFY(m_chat.begin(m_server, m_alice, {m_peer->userId},
                         QString::fromLatin1(QTest::currentTestFunction())));
    QVERIFY(Config::instance().testMedia());
    m_chatId = m_chat.chatId;
}

void TestVideoNotes::cleanup()
{
    m_chat.end();
}

// Fetches a stored file by its public address into the temporary folder and returns the path. A
// timeout after 15 seconds, a network error or a file that cannot be opened all give an empty
// string.
QString TestVideoNotes::download(const QString &key)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(UploadService::getPublicUrl(key))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 15000))
        return {};
    const QString path = m_files.filePath(Records::localFileName(key));
    QFile file(path);
    if (reply->error() != QNetworkReply::NoError || !file.open(QIODevice::WriteOnly))
        return {};
    file.write(reply->readAll());
    reply->deleteLater();
    return path;
}

void TestVideoNotes::threeSecondPressSendsOneNote()
{
    auto state = openChat();
    QVERIFY(state);
    QVERIFY(state->cameraReady());
    CameraController *camera = state->cameraController();
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    QCOMPARE(camera->previewFrames(), 0);

    state->_startVideoRecording();
    QVERIFY(state->isVideoRecording());
    QVERIFY(state->showCirclePreview());
    // Three seconds of frames at 30 per second.
    QTRY_VERIFY_WITH_TIMEOUT(camera->encodedFrames() >= 90, 20000);
    QVERIFY(camera->previewFrames() > 0);
    state->stopVideoRecording();
    QVERIFY(!state->isVideoRecording());
    QVERIFY(!state->showCirclePreview());
    QTRY_COMPARE_WITH_TIMEOUT(sent.count(), 1, 20000);
    // The preview stopped with the recording.
    QVERIFY(!camera->isRecording());
    // At 30 frames a second, 200 ms would bring about six more frames, so a preview still running
    // would change the count.
    const qint64 shown = camera->previewFrames();
    QTest::qWait(200);
    QCOMPARE(camera->previewFrames(), shown);

    const QJsonObject payload = sent.first().first().toJsonObject();
    QStringList keys = payload.keys();
    keys.sort();
    // The whole key list is compared, so an extra field fails the test just as a missing one does.
    QCOMPARE(keys, QStringList({"chatId", "content", "senderId", "type"}));
    QCOMPARE(payload.value("type").toString(), QStringLiteral("VIDEO_NOTE"));

    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(m_chatId).size(), 1, 10000);
    const QJsonObject arrived = m_peer->received(m_chatId).first();
    QCOMPARE(arrived.value("type").toString(), QStringLiteral("VIDEO_NOTE"));
    const QString key = arrived.value("received").toString();
    QVERIFY2(key.endsWith(QLatin1String(".mp4")), qPrintable(key));
    QVERIFY(!m_peer->fetchedSha256(key).isEmpty());
    const QString file = download(key);
    QVERIFY(!file.isEmpty());
    const Discovered found = discover(file);
    QVERIFY2(found.text.contains(QLatin1String("H.264")), qPrintable(found.text));
    QVERIFY2(found.text.contains(QLatin1String("Width: 640"))
                 && found.text.contains(QLatin1String("Height: 480")),
             qPrintable(found.text));
    QVERIFY2(found.text.contains(QLatin1String("AAC")), qPrintable(found.text));
    // Passes from 2.5 to 3.5 seconds. A missing duration fails as well, since -1 is 4 away from 3.
    QVERIFY2(std::abs(found.seconds - 3.0) <= 0.5, qPrintable(found.text));
}

void TestVideoNotes::shortPressNeverSendsABrokenFile()
{
    auto state = openChat();
    QVERIFY(state);
    LogCapture log;
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    state->_startVideoRecording();
    QVERIFY(state->isVideoRecording());
    QTest::qWait(100); // the press itself
    state->stopVideoRecording();
    QTRY_VERIFY_WITH_TIMEOUT(
        sent.count() == 1 || log.contains(QStringLiteral("Camera Stop Error: ")), 20000);
    // Either ending is accepted: after a stop error nothing may have reached the peer, and a note
    // that was sent must hold H.264 video of some length.
    if (sent.isEmpty()) {
        QVERIFY(m_peer->received(m_chatId).isEmpty());
        return;
    }
    // What went out is a whole video.
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(m_chatId).size(), 1, 10000);
    const Discovered found
        = discover(download(m_peer->received(m_chatId).first().value("received").toString()));
    QVERIFY2(found.text.contains(QLatin1String("H.264")) && found.seconds > 0,
             qPrintable(found.text));
}

void TestVideoNotes::withoutCameraNothingHappens()
{
    if (!QMediaDevices::videoInputs().isEmpty())
        QSKIP("this machine has a camera");
    qunsetenv("NIMBO_TEST_MEDIA");
    // The guard runs however the test ends, also when a failed check returns early, so later tests
    // get their test media back.
    const auto restore = qScopeGuard([] { qputenv("NIMBO_TEST_MEDIA", "1"); });
    TestProfile profile(m_server.url());
    QVERIFY(!Config::instance().testMedia());
    ApiClient::instance().setToken(m_alice.token);

    auto state = openChat();
    QVERIFY(state);
    // The spies are made once the chat is open, so what they count comes from the press and
    // release below.
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    QSignalSpy changes(state.get(), &ChatScreenState::cameraChanged);
    QVERIFY(!state->cameraReady());
    QVERIFY(!state->cameraController());
    state->_startVideoRecording();
    state->stopVideoRecording();
    QVERIFY(!state->isVideoRecording());
    QVERIFY(!state->showCirclePreview());
    QCOMPARE(changes.count(), 0);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(notices.count(), 0);
}

QTEST_MAIN(TestVideoNotes)
#include "tst_video_notes.moc"
