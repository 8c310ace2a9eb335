// Recording a round video note from GStreamer's test sources (the test-media
// setting: videotestsrc and audiotestsrc instead of a camera and microphone):
// the CPU the whole client process uses (getrusage, every thread) during
// 10 s of recording, in % of one core, with the preview frames going into a
// QVideoSink as the view's would; and the time from the release
// (_stopVideoRecording) to the note's "sendMessage" (the muxer finishing the
// file, the upload, the emit).

#include "bench_media.h"
#include "bench_media_chat.h"
#include "core/config.h"
#include "features/chat/chat_screen.h"
#include "media_chat.h"
#include "platform/camera_controller.h"
#include "reference_server.h"

#include <QGuiApplication>
#include <QVideoSink>
#include <algorithm>

namespace {

constexpr int kRuns = 3;
constexpr int kRecordMs = 10000;

// The condition is never true, so the wait can end only when its ms run out. The timed stretches
// use this so that signals and timers keep being handled meanwhile.
void runEventLoopFor(int ms)
{
    Bench::Waiter([] { return false; }).wait(ms);
}

// If the recording does not start, record() returns this with its defaults. After a timeout toSent
// is still filled in, with roughly the 60 s limit, so the times mean something only when ok is
// true. toFinished stays -1 if the controller's finished signal does not arrive before the wait
// ends.
struct Recording
{
    bool ok = false;
    double cpuPercent = 0;
    qint64 encoded = 0;
    qint64 previewed = 0;
    double toFinished = -1; // release to the muxer's end
    double toSent = -1; // release to "sendMessage"
    QString threads;
};

// Works in two phases split by the stop call: first CPU, threads and frame counts over ms of
// recording, then the delay until the note is sent. The sink must already be set as the state's
// preview sink, or previewed stays 0.
Recording record(ChatScreenState &state, const QVideoSink &sink, int ms)
{
    Recording run;
    CameraController *camera = state.cameraController();
    int shown = 0;
    QMetaObject::Connection counting
        = QObject::connect(&sink, &QVideoSink::videoFrameChanged, &state, [&] { ++shown; });
    // Read before the start call, so the cost of starting the recording counts towards the result.
    const double cpuBefore = Bench::processCpuMs();
    const auto threadsBefore = Bench::threadCpuNanoseconds(getpid());
    const double begin = Bench::nowMs();
    state._startVideoRecording();
    if (!state.isVideoRecording())
        return run;
    runEventLoopFor(ms);
    // The measured time is the divisor rather than ms, since it also covers the start call and any
    // overrun of the wait. The sum is over all threads: 2500 ms of CPU in 10000 ms gives 25 %, and
    // 15000 ms gives 150 %.
    const double wall = Bench::nowMs() - begin;
    run.cpuPercent = (Bench::processCpuMs() - cpuBefore) / wall * 100;
    run.threads
        = Bench::threadShares(getpid(), threadsBefore, Bench::threadCpuNanoseconds(getpid()), wall);
    // The controller counts each recording's frames from zero.
    run.encoded = camera->encodedFrames();
    // Taken before the stop, like the encoder's count, so both describe the same stretch and leave
    // out frames that arrive during finishing.
    run.previewed = shown;
    QObject::disconnect(counting);

    int sent = 0;
    QMetaObject::Connection sending
        = QObject::connect(&state, &ChatScreenState::messageSent, &state, [&] { ++sent; });
    // The clock is read and both handlers are connected before the stop call, so a signal emitted
    // from within that call is still counted and timed.
    const double release = Bench::nowMs();
    QMetaObject::Connection finishing
        = QObject::connect(camera, &CameraController::finished, &state,
                           [&] { run.toFinished = Bench::nowMs() - release; });
    Bench::Waiter waiter([&] { return sent > 0; });
    waiter.watch(&state, &ChatScreenState::messageSent);
    state.stopVideoRecording();
    run.ok = waiter.wait(60000);
    run.toSent = Bench::nowMs() - release;
    // Both handlers write to locals of this call, while the state and camera live on into the next
    // recording, so they must be gone before returning.
    QObject::disconnect(sending);
    QObject::disconnect(finishing);
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before the application, server and chat exist, so whatever reads the environment while
    // they start sees it. The testMedia() check below stops the run if the setting did not take.
    qputenv("NIMBO_TEST_MEDIA", "1");
    QGuiApplication app(argc, argv);
    ReferenceServer server;
    MediaChat chat;
    if (!Bench::startMediaChat(server, chat, 503))
        return 1;
    auto state = chat.open();
    if (!state || !Config::instance().testMedia() || !state->cameraReady()) {
        Bench::note(QStringLiteral("the test camera is not ready"));
        return 1;
    }
    QVideoSink sink;
    state->setPreviewSink(&sink);

    // The idle process, for comparison: connected, the conversation open.
    const double idleCpu = Bench::processCpuMs();
    // Sampled before the first recording, so no earlier note adds to it. It is reported beside the
    // recording figure, not subtracted from it.
    const double idleStart = Bench::nowMs();
    runEventLoopFor(2000);
    const double idlePercent
        = (Bench::processCpuMs() - idleCpu) / (Bench::nowMs() - idleStart) * 100;

    // Warm-up: the encoder, muxer and sound plugins are loaded once.
    if (!record(*state, sink, 1000).ok) {
        Bench::note(QStringLiteral("the warm-up note was not sent"));
        return 1;
    }
    std::vector<double> cpu, finished, sent;
    QString threads;
    qint64 encoded = 0, previewed = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Recording run = record(*state, sink, kRecordMs);
        if (!run.ok) {
            Bench::note(QStringLiteral("note %1 was not sent").arg(i + 1));
            return 1;
        }
        cpu.push_back(run.cpuPercent);
        finished.push_back(run.toFinished);
        sent.push_back(run.toSent);
        // The last three values go in through one arg() call, so a percent sign followed by a
        // digit in the thread list is not taken for a place marker.
        Bench::note(
            QStringLiteral("run %1: CPU %2 %, %3 frames encoded, %4 shown; release to "
                           "finished file %5 ms, to sendMessage %6 ms; threads: %7")
                .arg(i + 1)
                .arg(Bench::fixed(run.cpuPercent, 1))
                .arg(run.encoded)
                .arg(run.previewed)
                .arg(Bench::fixed(run.toFinished, 0), Bench::fixed(run.toSent, 0), run.threads));
        // Middle in order of time, not of CPU use: 3 / 2 is 1, the second run. Its frame counts
        // and thread shares may therefore belong to a different run than the median.
        if (i == kRuns / 2) {
            threads = run.threads;
            encoded = run.encoded;
            previewed = run.previewed;
        }
    }
    Bench::report(QStringLiteral("video_note_recording_cpu"), Bench::fixed(Bench::median(cpu), 1),
                  QStringLiteral("% of one core"),
                  QStringLiteral("[median of %1 recordings of %2 s from the test sources (640x480, "
                                 "30 fps, H.264 + AAC), whole process (getrusage); runs: %3; idle "
                                 "with the conversation open %4 %; middle run: %5 frames encoded, "
                                 "%6 preview frames into a QVideoSink, by thread: %7]")
                      .arg(kRuns)
                      .arg(kRecordMs / 1000)
                      .arg([&] {
                          QStringList list;
                          for (double value : cpu)
                              list << Bench::fixed(value, 1);
                          return list.join(QStringLiteral(", "));
                      }())
                      .arg(Bench::fixed(idlePercent, 1))
                      .arg(encoded)
                      .arg(previewed)
                      .arg(threads));
    // Each median is taken on its own, so the two times may come from different notes, and their
    // difference is only roughly the upload.
    Bench::report(QStringLiteral("video_note_release_to_send"),
                  Bench::fixed(Bench::median(sent), 0), QStringLiteral("ms"),
                  QStringLiteral("[median of %1 notes of %2 s; _stopVideoRecording to "
                                 "\"sendMessage\", of which to the finished file (EOS through the "
                                 "muxer) %3 ms; the rest is the upload; min %4 ms]")
                      .arg(kRuns)
                      .arg(kRecordMs / 1000)
                      .arg(Bench::fixed(Bench::median(finished), 0))
                      .arg(Bench::fixed(Bench::minimum(sent), 0)));
    // The state is let go while the sink it draws into still exists, and before the chat it was
    // opened from ends.
    state.reset();
    chat.end();
    return 0;
}
