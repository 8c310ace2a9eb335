/*
 * Follows a voice message from the held microphone button to the listener: recording, review,
 * sending or discarding, and playback one at a time. The helpers at the top work on raw WAV data,
 * reading back a recording, measuring its tone and making tones to play. The tests act through
 * ChatScreenState and judge by its signals, the recording on disk and what the peer received for
 * m_chatId. Server, accounts and peer live for the whole run, while the chat is begun and ended
 * around each test. Recording depends on the sound server's sine source, which one test unloads
 * and must load again.
 */
#include "chat_peer.h"
#include "media_chat.h"
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "core/upload_service.h"
#include "features/chat/chat_screen.h"
#include "features/chat/message_bubble.h"
#include "media_samples.h"
#include "platform/audio_recorder.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QCryptographicHash>
#include <QMediaDevices>
#include <QtEndian>
#include <QtTest>
#include <cmath>

namespace {
constexpr auto kSalt = "VoiceSuiteSalt_0001";

struct Wav
{
    quint16 format = 0;
    quint16 channels = 0;
    quint32 rate = 0;
    quint16 bits = 0;
    QByteArray data;
    // Two bytes per sample: at 44100 Hz stereo a second takes 176400 bytes, so 529200 bytes are 3
    // seconds. A default Wav, with rate and channels at zero, gives 0 instead of dividing by zero.
    double seconds() const
    {
        return rate && channels ? data.size() / double(rate * channels * 2) : 0;
    }
};

// Accepts just the plain 44-byte header, with the format chunk at byte 12 and the data chunk at
// 36; a file with further chunks before the data is refused. A refused or unreadable file gives a
// Wav whose fields are zero.
Wav readWav(const QString &path)
{
    QFile file(path);
    Wav wav;
    if (!file.open(QIODevice::ReadOnly))
        return wav;
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt "
        || bytes.mid(36, 4) != "data")
        return wav;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    wav.format = qFromLittleEndian<quint16>(p + 20);
    wav.channels = qFromLittleEndian<quint16>(p + 22);
    wav.rate = qFromLittleEndian<quint32>(p + 24);
    wav.bits = qFromLittleEndian<quint16>(p + 34);
    const quint32 size = qFromLittleEndian<quint32>(p + 40);
    wav.data = bytes.mid(44, size);
    // The RIFF size must agree with the data.
    if (qFromLittleEndian<quint32>(p + 4) != 36 + size || qsizetype(size) != bytes.size() - 44)
        wav.data.clear();
    return wav;
}

// The frequency of the left channel, from its upward zero crossings.
double frequencyOf(const Wav &wav)
{
    const auto *samples = reinterpret_cast<const qint16 *>(wav.data.constData());
    const qsizetype frames = wav.data.size() / (2 * wav.channels);
    int crossings = 0;
    for (qsizetype i = 1; i < frames; ++i) {
        // A sine rises through zero once per cycle, so 1320 crossings in 3 seconds give 440 Hz.
        // Stepping by the channel count keeps to the left samples.
        if (samples[(i - 1) * wav.channels] < 0 && samples[i * wav.channels] >= 0)
            ++crossings;
    }
    return crossings / (double(frames) / wav.rate);
}

// A WAV of a tone, as the recorder writes them.
QByteArray toneWav(int milliseconds)
{
    // At 44100 Hz, 3000 ms are 132300 frames. The product is an int, which is enough for clips of
    // a few seconds.
    const int frames = AudioRecorder::kSampleRate * milliseconds / 1000;
    QByteArray bytes = AudioRecorder::wavHeader(quint32(frames * AudioRecorder::kBytesPerFrame));
    for (int i = 0; i < frames; ++i) {
        const auto sample
            = qint16(8000 * std::sin(2 * M_PI * 440 * i / AudioRecorder::kSampleRate));
        for (int c = 0; c < AudioRecorder::kChannels; ++c)
            bytes.append(reinterpret_cast<const char *>(&sample), 2);
    }
    return bytes;
}

// False covers a tool that cannot start, takes over 10 seconds or exits with an error; output is
// then left untouched.
bool pactl(const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}

} // namespace

// Recording from the test session's 440 Hz microphone, the review row, and
// the conversation's one voice player, against the real server.
class TestVoiceMessages : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void recordingReviewedAndSent();
    void badgeCountsSecondsAndBinSendsNothing();
    void failedUploadKeepsTheReviewRow();
    void noMicrophoneNothingHappens();
    void formatDuration_data();
    void formatDuration();
    void slider_data();
    void slider();
    void oneVoicePlaysAtATime();

private:
    std::unique_ptr<ChatScreenState> openChat() const { return m_chat.open(); }
    void record(ChatScreenState &state, qint64 ms);

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    ReferenceServer::Account m_bob;
    std::unique_ptr<ChatPeer> m_peer;
    MediaChat m_chat;
    QString m_chatId;
    QTemporaryDir m_files;
};

void TestVoiceMessages::initTestCase()
{
    qputenv("NIMBO_ENCRYPTION_SALT", kSalt);
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007780001"), QStringLiteral("alice_voice"));
    m_bob = m_server.signUp(QStringLiteral("+79007780003"), QStringLiteral("bob_voice"));
    m_peer = std::make_unique<ChatPeer>();
    QVERIFY(m_peer->start(m_server.url(), QStringLiteral("+79007780002")));
    // Checked here because a failure in initTestCase() skips the tests, which is clearer than a
    // recording that does not start.
    QVERIFY2(AudioRecorder::hasInput(), "the test session's sound server has no microphone");
}

void TestVoiceMessages::init()
{
    QVERIFY(m_chat.begin(m_server, m_alice, {m_peer->userId, m_bob.userId},
                         QString::fromLatin1(QTest::currentTestFunction())));
    m_chatId = m_chat.chatId;
}

void TestVoiceMessages::cleanup()
{
    m_chat.end();
}

// The timer starts before _startRecording(), so the time it takes to start counts as part of the
// press, and the wait keeps the event loop running. A failed check here leaves only this helper;
// the calling test goes on.
void TestVoiceMessages::record(ChatScreenState &state, qint64 ms)
{
    // Held for that long, as a finger would.
    QElapsedTimer held;
    held.start();
    state._startRecording();
    QVERIFY(state.isRecording());
    QTRY_VERIFY_WITH_TIMEOUT(held.elapsed() >= ms, ms + 1000);
    state._stopRecording();
    QVERIFY(!state.isRecording());
}

void TestVoiceMessages::recordingReviewedAndSent()
{
    auto state = openChat();
    QVERIFY(state);
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    record(*state, 3000);
    QVERIFY(state->isVoiceReview());
    const QString file = state->recordedVoiceFile();
    QVERIFY2(QRegularExpression(QStringLiteral("^voice_\\d+\\.wav$"))
                 .match(QFileInfo(file).fileName())
                 .hasMatch(),
             qPrintable(file));

    const Wav wav = readWav(file);
    // Format 1 is uncompressed PCM, which the sample arithmetic in the helpers relies on.
    QCOMPARE(wav.format, quint16(1));
    QCOMPARE(wav.channels, quint16(2));
    QCOMPARE(wav.rate, quint32(44100));
    QCOMPARE(wav.bits, quint16(16));
    // The session's sine microphone makes its sound a whole second at a
    // time (pactl's own recorder sees the same), so a 3-second press gives
    // 3 seconds give or take that second.
    QVERIFY2(std::abs(wav.seconds() - 3.0) <= 1.05, qPrintable(QString::number(wav.seconds())));
    const double hz = frequencyOf(wav);
    QVERIFY2(std::abs(hz - 440) <= 440 * 0.03, qPrintable(QString::number(hz)));

    // Sent: the peer fetches the very bytes; the recording is gone here.
    const QString recorded = MediaChat::sha256Of(file);
    awaitTask(state->_sendRecordedVoice());
    QVERIFY(!state->isVoiceReview());
    QVERIFY(state->recordedVoiceFile().isEmpty());
    QVERIFY(!QFile::exists(file));
    QCOMPARE(sent.count(), 1);
    QStringList keys = sent.first().first().toJsonObject().keys();
    keys.sort();
    QCOMPARE(keys, QStringList({"chatId", "content", "senderId", "type"}));
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(m_chatId).size(), 1, 10000);
    const QJsonObject arrived = m_peer->received(m_chatId).first();
    QCOMPARE(arrived.value("type").toString(), QStringLiteral("VOICE"));
    const QString key = arrived.value("received").toString();
    QVERIFY(Records::localFileName(key).endsWith(QLatin1String(".wav")));
    QCOMPARE(m_peer->fetchedSha256(key), recorded);
}

void TestVoiceMessages::badgeCountsSecondsAndBinSendsNothing()
{
    auto state = openChat();
    QVERIFY(state);
    // The state reads the time through a reference to now, so moving this variable moves its
    // clock: seven seconds pass for the badge without the test having to wait them out.
    QDateTime now = QDateTime::currentDateTime();
    state->setClockForTesting([&] { return now; });
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    state->_startRecording();
    QVERIFY(state->isRecording());
    QCOMPARE(state->recordingBadgeText(), QStringLiteral("Запись: 0с"));
    now = now.addSecs(7);
    // The one-second clock reads the (injected) time.
    QTRY_COMPARE(state->recordingBadgeText(), QStringLiteral("Запись: 7с"));
    QCOMPARE(state->recordingDuration(), 7);
    state->_stopRecording();
    QVERIFY(state->isVoiceReview());
    const QString file = state->recordedVoiceFile();
    // Without this check the later one, that the file is gone, could pass for a file that never
    // was.
    QVERIFY(QFile::exists(file));

    state->discardVoice();
    QVERIFY(!state->isVoiceReview());
    QVERIFY(state->recordedVoiceFile().isEmpty());
    QVERIFY(!QFile::exists(file));
    QCOMPARE(sent.count(), 0);
}

void TestVoiceMessages::failedUploadKeepsTheReviewRow()
{
    auto state = openChat();
    QVERIFY(state);
    record(*state, 300);
    const QString file = state->recordedVoiceFile();
    // With the file moved away the upload has nothing to read and fails, while the state still
    // holds the old path.
    QVERIFY(QFile::rename(file, file + QStringLiteral(".away")));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QSignalSpy sent(state.get(), &ChatScreenState::messageSent);
    awaitTask(state->_sendRecordedVoice());
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().at(0).toString(), QStringLiteral("Ошибка загрузки файла"));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));
    QVERIFY(state->isVoiceReview());
    QCOMPARE(state->recordedVoiceFile(), file);
    QCOMPARE(sent.count(), 0);

    // Back again, it goes.
    QVERIFY(QFile::rename(file + QStringLiteral(".away"), file));
    awaitTask(state->_sendRecordedVoice());
    QVERIFY(!state->isVoiceReview());
    QCOMPARE(sent.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_peer->received(m_chatId).size(), 1, 10000);
}

void TestVoiceMessages::noMicrophoneNothingHappens()
{
    QString modules;
    QVERIFY(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")},
                  &modules));
    QString sine;
    // Each line of pactl's short list is tab-separated and begins with the module's number, which
    // unload-module takes: a line of 23, a tab and module-sine-source gives 23.
    for (const QString &line : modules.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("module-sine-source")))
            sine = line.section(QLatin1Char('\t'), 0, 0);
    }
    QVERIFY(!sine.isEmpty());
    QVERIFY(pactl({QStringLiteral("unload-module"), sine}));
    // The microphone comes back for the tests after this one.
    const auto restore = qScopeGuard([] {
        pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
               QStringLiteral("source_name=sine"), QStringLiteral("frequency=440")});
        pactl({QStringLiteral("set-default-source"), QStringLiteral("sine")});
        (void)QTest::qWaitFor([] { return AudioRecorder::hasInput(); }, 10000);
    });
    // Losing the source reaches the application with a delay, so opening the chat earlier could
    // still find a microphone.
    QTRY_VERIFY_WITH_TIMEOUT(!AudioRecorder::hasInput(), 10000);

    auto state = openChat();
    QVERIFY(state);
    QSignalSpy changes(state.get(), &ChatScreenState::voiceChanged);
    state->_startRecording();
    QVERIFY(!state->isRecording());
    QVERIFY(!state->isVoiceReview());
    QCOMPARE(changes.count(), 0);
    state->_stopRecording();
    QCOMPARE(changes.count(), 0);
}

void TestVoiceMessages::formatDuration_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    // Part seconds are cut off, not rounded: 59999 ms is 59 s. Minutes wrap at the hour: 3661 s
    // are 61 min 1 s, and 61 leaves 1, giving 1:01.
    QTest::newRow("75 s") << qint64(75'000) << "1:15";
    QTest::newRow("zero") << qint64(0) << "0:00";
    QTest::newRow("just under a minute") << qint64(59'999) << "0:59";
    QTest::newRow("hours are not shown") << qint64(3'661'000) << "1:01";
    QTest::newRow("negative") << qint64(-5) << "0:00";
}

void TestVoiceMessages::formatDuration()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(MessageBubbleState::_formatDuration(ms), text);
}

void TestVoiceMessages::slider_data()
{
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qreal>("value");
    QTest::addColumn<qreal>("maximum");
    // The value stays within the maximum: 2040 of 2000 becomes 2000. With duration 0 the maximum
    // is 100, so 150 is held at 100.
    QTest::newRow("inside") << qint64(500) << qint64(2000) << 500.0 << 2000.0;
    QTest::newRow("past the end stays at the end")
        << qint64(2040) << qint64(2000) << 2000.0 << 2000.0;
    QTest::newRow("no duration: 0..100") << qint64(0) << qint64(0) << 0.0 << 100.0;
    QTest::newRow("no duration, position held") << qint64(150) << qint64(0) << 100.0 << 100.0;
}

void TestVoiceMessages::slider()
{
    QFETCH(qint64, position);
    QFETCH(qint64, duration);
    QFETCH(qreal, value);
    QFETCH(qreal, maximum);
    QCOMPARE(MessageBubbleState::voiceSliderMaximum(duration), maximum);
    QCOMPARE(MessageBubbleState::voiceSliderValue(position, duration), value);
}

void TestVoiceMessages::oneVoicePlaysAtATime()
{
    // Two voice messages of another member: 3 s and 1 s of a tone.
    QStringList urls;
    // Both messages are on the server before the chat is opened, so the list can be expected to
    // hold them from the start.
    for (int ms : {3000, 1000}) {
        const QString path = m_files.filePath(QStringLiteral("tone%1.wav").arg(ms));
        QVERIFY(MediaSamples::writeFile(path, toneWav(ms)));
        const QString key = MediaSamples::upload(path, QFileInfo(path).fileName());
        QVERIFY(!key.isEmpty());
        QVERIFY(!m_server.sendMessage(m_bob, m_chatId, key, QStringLiteral("VOICE")).isEmpty());
        urls << UploadService::getPublicUrl(key);
    }
    auto state = openChat();
    QVERIFY(state);
    QCOMPARE(state->messages()->rowCount(), 2);

    // A seek with nothing loaded does nothing.
    state->_seekVoice(500);
    QVERIFY(state->playingPath().isEmpty());
    QCOMPARE(state->voicePosition(), 0);

    state->_playVoice(urls[0]);
    QCOMPARE(state->playingPath(), urls[0]);
    QTRY_VERIFY_WITH_TIMEOUT(state->isPlayingVoice() && state->voicePosition() > 0, 10000);
    QTRY_VERIFY(state->voiceDuration() > 2500);
    // The same address pauses and resumes.
    state->_playVoice(urls[0]);
    QTRY_VERIFY(!state->isPlayingVoice());
    // Seeking while paused keeps the position still, so it can be compared exactly.
    state->_seekVoice(1000);
    QCOMPARE(state->voicePosition(), 1000);

    // The second stops the first: only the second is loaded now.
    state->_playVoice(urls[1]);
    QCOMPARE(state->playingPath(), urls[1]);
    QTRY_VERIFY_WITH_TIMEOUT(state->isPlayingVoice(), 10000);
    // It plays to its end: nothing is loaded any more, back to zero.
    QTRY_VERIFY_WITH_TIMEOUT(state->playingPath().isEmpty(), 10000);
    QVERIFY(!state->isPlayingVoice());
    QCOMPARE(state->voicePosition(), 0);
}

// The class is declared in a source file, so its moc output must be included after it, or its Qt
// meta-object would be undefined when linking.
QTEST_MAIN(TestVoiceMessages)
#include "tst_voice_messages.moc"
