// A voice message starting to play: ChatScreenState::_playVoice of a 60 s
// WAV served by the reference server, to the first moment the screen shows a
// position above zero (what the bubble's slider and clock read). In the same
// run, interleaved, the same address in a QMediaPlayer alone (position read
// every 5 ms) and in a bare GStreamer playbin (gst_element_query_position
// every 5 ms), both to the first position above zero.

#include "bench_media.h"
#include "bench_media_chat.h"
#include "core/upload_service.h"
#include "features/chat/chat_screen.h"
#include "media_chat.h"
#include "platform/audio_recorder.h"
#include "reference_server.h"

#include <QAudioOutput>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gst/gst.h>
#include <memory>

namespace {

// Warm rounds, counted after one cold round that is reported on its own.
constexpr int kRuns = 7;
constexpr int kSeconds = 60;
// The limit for a single start. A wait that ends without success leaves Start::position at -1,
// which main takes as a failed start.
constexpr int kTimeoutMs = 30000;

// Sixty seconds of a slowly rising two-note chord, as the recorder writes
// WAV files (44,100 Hz, 2 channels, 16 bits).
bool writeVoice(const QString &path)
{
    // 44,100 frames a second for 60 s make 2,646,000 frames; at 4 bytes a frame that is 10,584,000
    // bytes of samples, about 10.1 MiB.
    const int frames = AudioRecorder::kSampleRate * kSeconds;
    QByteArray bytes = AudioRecorder::wavHeader(quint32(frames * AudioRecorder::kBytesPerFrame));
    bytes.reserve(bytes.size() + frames * AudioRecorder::kBytesPerFrame);
    double phaseA = 0, phaseB = 0;
    for (int i = 0; i < frames; ++i) {
        // Grows from 1.0 to just under 1.5. Halfway through it is 1.25, so the 220 Hz note has
        // reached 275 Hz and the 330 Hz note 412.5 Hz.
        const double rise = 1.0 + 0.5 * i / frames;
        // The phase is summed step by step, so a change of pitch alters only the size of the next
        // step and the wave never jumps.
        phaseA += 2 * M_PI * 220 * rise / AudioRecorder::kSampleRate;
        phaseB += 2 * M_PI * 330 * rise / AudioRecorder::kSampleRate;
        // Two sines of 5000 add up to at most 10,000, well inside the 32,767 a qint16 holds. WAV
        // samples are little-endian whatever the machine's own order.
        const auto sample = qToLittleEndian(qint16(5000 * (std::sin(phaseA) + std::sin(phaseB))));
        for (int c = 0; c < AudioRecorder::kChannels; ++c)
            bytes.append(reinterpret_cast<const char *>(&sample), sizeof sample);
    }
    QFile file(path);
    // A short write counts as failure. The file is closed when it leaves scope here, so the bytes
    // are on disk before main uploads them.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Milliseconds since the clock reading taken just before the player is told to start. A value of
// -1 means the moment was not seen, so callers test for less than zero.
struct Start
{
    double position = -1; // to the first position above zero
    double playing = -1; // to the playing state
};

// The conversation's player, as the bubble's play button calls it.
Start screenStart(const QString &url)
{
    Start start;
    // Built before the clock is read, so the cost of making the screen state is not measured. It
    // is declared before the waiter and so outlives it, which keeps the condition's reference
    // valid.
    auto screen = std::make_unique<ChatScreenState>();
    const double begin = Bench::nowMs();
    Bench::Waiter waiter([&] {
        // The test for a negative value keeps the first sighting; later checks must not overwrite
        // it.
        if (start.playing < 0 && screen->isPlayingVoice())
            start.playing = Bench::nowMs() - begin;
        return screen->voicePosition() > 0;
    });
    // Watched before _playVoice is called, so a change signalled during the call itself is not
    // missed.
    waiter.watch(screen.get(), &ChatScreenState::playerChanged);
    screen->_playVoice(url);
    if (waiter.wait(kTimeoutMs))
        start.position = Bench::nowMs() - begin;
    return start;
}

Start mediaPlayerStart(const QString &url)
{
    Start start;
    QMediaPlayer player;
    QAudioOutput output;
    player.setAudioOutput(&output);
    // Read before setSource, so opening the address counts towards the result.
    const double begin = Bench::nowMs();
    Bench::Waiter waiter([&] {
        if (start.playing < 0 && player.playbackState() == QMediaPlayer::PlayingState)
            start.playing = Bench::nowMs() - begin;
        return player.position() > 0;
    });
    waiter.watch(&player, &QMediaPlayer::positionChanged);
    player.setSource(QUrl(url));
    player.play();
    if (waiter.wait(kTimeoutMs))
        start.position = Bench::nowMs() - begin;
    // The time is already taken; stopping here keeps this sound from running on into the next
    // player's measurement.
    player.stop();
    return start;
}

Start playbinStart(const QString &url)
{
    Start start;
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    // Without the element both times stay at -1, and main ends with its note.
    if (!playbin)
        return start;
    g_object_set(playbin, "uri", url.toUtf8().constData(), nullptr);
    const double begin = Bench::nowMs();
    bool failed = false;
    Bench::Waiter waiter([&] {
        // Each call returns a new reference to the bus, so every check has to give it back.
        GstBus *bus = gst_element_get_bus(playbin);
        GstMessage *error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (error) {
            // Returning true ends the wait at once instead of after 30 s; the flag then keeps the
            // error from being timed as a start.
            failed = true;
            gst_message_unref(error);
            return true;
        }
        GstState state = GST_STATE_NULL;
        // A timeout of 0 returns the current state straight away, even while the pipeline is still
        // changing state.
        gst_element_get_state(playbin, &state, nullptr, 0);
        if (start.playing < 0 && state == GST_STATE_PLAYING)
            start.playing = Bench::nowMs() - begin;
        gint64 position = 0;
        // The query can fail while the pipeline is still being prepared; its return value is
        // tested first, so position counts only after an answer.
        return gst_element_query_position(playbin, GST_FORMAT_TIME, &position) && position > 0;
    });
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    if (waiter.wait(kTimeoutMs) && !failed)
        start.position = Bench::nowMs() - begin;
    // GStreamer requires an element to be back in the NULL state before its last reference goes.
    // This runs after a timeout or an error too.
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return start;
}

QString runsText(const std::vector<double> &values)
{
    QStringList list;
    for (double value : values)
        list << Bench::fixed(value, 0);
    return list.join(QStringLiteral(", "));
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // Has to come before playbinStart makes its element.
    gst_init(nullptr, nullptr);
    ReferenceServer server;
    MediaChat chat;
    if (!Bench::startMediaChat(server, chat, 502))
        return 1;
    // Removes the folder when main returns. The report still reads the file's size, so the folder
    // has to live until then.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("voice_60s.wav"));
    if (!writeVoice(path))
        return 1;
    // Runs an event loop until the upload task is done, so main can stay an ordinary function.
    const std::optional<QString> key
        = QCoro::waitFor(UploadService::uploadFile(path, QStringLiteral("voice_60s.wav")));
    if (!key) {
        Bench::note(QStringLiteral("the voice message could not be uploaded"));
        return 1;
    }
    const QString url = UploadService::getPublicUrl(*key);

    // The first start of each pays for loading GStreamer's plugins and the
    // sound server's connection: shown apart, not in the medians.
    const Start coldScreen = screenStart(url);
    const Start coldPlayer = mediaPlayerStart(url);
    const Start coldPlaybin = playbinStart(url);
    if (coldScreen.position < 0 || coldPlayer.position < 0 || coldPlaybin.position < 0) {
        Bench::note(QStringLiteral("a player did not start: screen %1, QMediaPlayer %2, playbin %3")
                        .arg(coldScreen.position)
                        .arg(coldPlayer.position)
                        .arg(coldPlaybin.position));
        return 1;
    }
    std::vector<double> screen, screenPlaying, player, playbin;
    // Each round starts all three players in turn, so a slow spell of the machine falls on all of
    // them rather than on one.
    for (int i = 0; i < kRuns; ++i) {
        const Start a = screenStart(url);
        const Start b = mediaPlayerStart(url);
        const Start c = playbinStart(url);
        // One failed start ends the benchmark, so every median covers the same seven rounds.
        if (a.position < 0 || b.position < 0 || c.position < 0) {
            Bench::note(QStringLiteral("run %1: a player did not start").arg(i + 1));
            return 1;
        }
        screen.push_back(a.position);
        screenPlaying.push_back(a.playing);
        player.push_back(b.position);
        playbin.push_back(c.position);
    }

    // Divided below by the other two medians: 60 ms on the screen against 40 ms in playbin would
    // give a ratio of 1.50, and a value above 1 means the screen is slower.
    const double median = Bench::median(screen);
    // Each arg call fills the lowest numbered places still open, so the calls must keep the order
    // of the numbers in the text.
    Bench::report(
        QStringLiteral("voice_first_audio"), Bench::fixed(median, 1), QStringLiteral("ms"),
        QStringLiteral("[median of %1; min %2 ms; _playVoice of a %3 s WAV (%4 MiB, served by "
                       "the reference server) to voicePosition > 0, of which to the playing state "
                       "%5 ms; bare playbin %6 ms (min %7), ratio %8; QMediaPlayer alone %9 ms "
                       "(min %10), ratio %11; first (cold) starts: screen %12, QMediaPlayer %13, "
                       "playbin %14 ms; runs: %15]")
            .arg(kRuns)
            .arg(Bench::fixed(Bench::minimum(screen), 1))
            .arg(kSeconds)
            .arg(Bench::fixed(Bench::mib(QFileInfo(path).size()), 1))
            .arg(Bench::fixed(Bench::median(screenPlaying), 1))
            .arg(Bench::fixed(Bench::median(playbin), 1), Bench::fixed(Bench::minimum(playbin), 1))
            .arg(Bench::fixed(median / Bench::median(playbin), 2))
            .arg(Bench::fixed(Bench::median(player), 1), Bench::fixed(Bench::minimum(player), 1))
            .arg(Bench::fixed(median / Bench::median(player), 2))
            .arg(Bench::fixed(coldScreen.position, 0), Bench::fixed(coldPlayer.position, 0),
                 Bench::fixed(coldPlaybin.position, 0))
            .arg(runsText(screen)));
    chat.end();
    return 0;
}
