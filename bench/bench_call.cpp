// Calls between two client processes through the reference server, with the
// real adapter (webrtcbin, VP8 and Opus) over loopback and GStreamer's test
// sources (NIMBO_TEST_MEDIA=1, NIMBO_ICE_LOOPBACK=1):
//   - set-up: from the caller's createOffer to both sides' connection state
//     "connected", each side's moment on the monotonic clock the two
//     processes share; ten video calls, the first apart (each process makes
//     its DTLS certificate then). The same run with Chromium as the callee
//     (tests/e2e/browser_call_peer.mjs), for the ratio.
//   - CPU: the calling process (% of one core, /proc/PID/stat) over 20 s of
//     a connected 640x480@30 video call and of an audio call, and a bare
//     gst-launch-1.0 doing the same encoding and decoding as the adapter's
//     pipeline, for the ratio.
// The callee is this program again, started with --callee: it signs in with
// what it reads on stdin, answers every call and prints its moments as JSON
// lines.

#include "bench_media.h"
#include "core/api_client.h"
#include "core/call_manager.h"
#include "core/config.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/calls/call_screen.h"
#include "platform/webrtc/media_stream.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video_renderer.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QAudioDevice>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMediaDevices>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QVideoSink>
#include <functional>
#include <memory>

using namespace WebRtc;

namespace {

constexpr int kSetupCalls = 10;
constexpr int kCpuWindowMs = 20000;
// Both sides settle (bitrate, jitter buffers) before the CPU is counted.
constexpr int kSettleMs = 2000;
constexpr int kStepTimeoutMs = 20000;

const QString kCalleeName = QStringLiteral("Вызываемый");

// The moments of one side's set-up, in ms on the monotonic clock (-1: not yet).
struct Moments
{
    double offerStarted = -1; // caller: createOffer called
    double offerSet = -1; // caller: the offer is its local description (sent next)
    double remoteStarted = -1; // the other side's description given to webrtcbin
    double answerSet = -1; // callee: the answer is its local description (sent next)
    double connected = -1; // connection state "connected"
    std::function<void()> onConnected;

    QJsonObject toJson() const
    {
        return {{"offerStarted", offerStarted},
                {"offerSet", offerSet},
                {"remoteStarted", remoteStarted},
                {"answerSet", answerSet},
                {"connected", connected}};
    }
};

// The real peer connection with the moments of its set-up noted on the way;
// everything else is passed through untouched.
class TimedPeerConnection final : public PeerConnection
{
public:
    TimedPeerConnection(std::unique_ptr<PeerConnection> inner, std::shared_ptr<Moments> moments)
        : m_inner(std::move(inner)), m_moments(std::move(moments))
    {
        m_inner->onIceCandidate = [this](const IceCandidate &candidate) {
            if (onIceCandidate)
                onIceCandidate(candidate);
        };
        m_inner->onTrack = [this](const QList<MediaStream *> &streams) {
            if (onTrack)
                onTrack(streams);
        };
        connect(m_inner.get(), &PeerConnection::connectionStateChanged, this,
                [this](const QString &state) {
                    if (state == QLatin1String("connected") && m_moments->connected < 0) {
                        m_moments->connected = Bench::nowMs();
                        if (m_moments->onConnected)
                            m_moments->onConnected();
                    }
                    emit connectionStateChanged(state);
                });
    }

    bool addTrack(MediaStreamTrack *track, MediaStream *stream) override
    {
        return m_inner->addTrack(track, stream);
    }
    QCoro::Task<std::optional<SessionDescription>> createOffer() override
    {
        m_moments->offerStarted = Bench::nowMs();
        return m_inner->createOffer();
    }
    QCoro::Task<std::optional<SessionDescription>> createAnswer() override
    {
        return m_inner->createAnswer();
    }
    QCoro::Task<bool> setLocalDescription(SessionDescription description) override
    {
        const std::shared_ptr<Moments> moments = m_moments;
        const bool isOffer = description.type == QLatin1String("offer");
        const bool applied = co_await m_inner->setLocalDescription(description);
        (isOffer ? moments->offerSet : moments->answerSet) = Bench::nowMs();
        co_return applied;
    }
    QCoro::Task<bool> setRemoteDescription(SessionDescription description) override
    {
        m_moments->remoteStarted = Bench::nowMs();
        return m_inner->setRemoteDescription(std::move(description));
    }
    bool addIceCandidate(const IceCandidate &candidate) override
    {
        return m_inner->addIceCandidate(candidate);
    }
    QString signalingState() const override { return m_inner->signalingState(); }
    QString connectionState() const override { return m_inner->connectionState(); }
    void close() override { m_inner->close(); }
    QList<AppliedCandidate> appliedCandidates() const override
    {
        return m_inner->appliedCandidates();
    }

private:
    std::unique_ptr<PeerConnection> m_inner;
    std::shared_ptr<Moments> m_moments;
};

// A call window's state with the timed adapter and video sinks as a view
// would attach (the frames are handed over as on screen).
struct TimedCall
{
    explicit TimedCall(const QJsonObject &descriptor)
    {
        state.setAdapterForTesting(
            [moments
             = moments](const QVariantMap &configuration) -> std::unique_ptr<PeerConnection> {
                std::unique_ptr<PeerConnection> real = PeerConnection::create(configuration);
                if (!real)
                    return {};
                return std::make_unique<TimedPeerConnection>(std::move(real), moments);
            },
            &MediaStream::getUserMedia);
        state.localRenderer()->setVideoSink(&ownSink);
        state.remoteRenderer()->setVideoSink(&otherSink);
        state.setData(descriptor);
    }

    std::shared_ptr<Moments> moments = std::make_shared<Moments>();
    QVideoSink ownSink;
    QVideoSink otherSink;
    CallOverlayState state;
};

// Lets the event loop run for a while with nothing of the bench's own on it
// (no polling timer), so the CPU counted in that time is the call's.
void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A fresh profile signed in as the account, its socket connected; null on failure.
std::unique_ptr<TestProfile> signIn(const QUrl &server, const QString &token, const QString &userId)
{
    auto profile = std::make_unique<TestProfile>(server);
    if (!awaitTask(TokenService::saveToken(token, userId)))
        return {};
    ApiClient::instance().setToken(token);
    SocketService::instance().connect(userId);
    if (!Bench::Waiter([] { return SocketService::instance().isConnected(); }).wait(10000))
        return {};
    return profile;
}

void printLine(const QJsonObject &line)
{
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// ---------------------------------------------------------------- callee --

// One line of stdin, read as it comes (no buffering beyond the line).
QByteArray readInputLine()
{
    QByteArray line;
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) == 1 && byte != '\n')
        line += byte;
    return line;
}

// The answering process: signs in with the session of its first stdin line,
// answers every invitation the call manager takes, and prints
// {"connected": moments}, {"closed": true} and, for the command
// {"frames": true}, {"frames": video frames received in this call}; ends
// when its stdin closes.
int runCallee()
{
    // The session arrives on stdin, so the token never shows in a process list.
    const QJsonObject session = QJsonDocument::fromJson(readInputLine()).object();
    const std::unique_ptr<TestProfile> profile
        = signIn(QUrl(session.value("server").toString()), session.value("token").toString(),
                 session.value("userId").toString());
    if (!profile)
        return 1;

    GlobalCallManager &manager = GlobalCallManager::instance();
    std::unique_ptr<TimedCall> call;
    QObject::connect(&manager, &GlobalCallManager::activeCallChanged, &manager, [&] {
        if (!manager.isActive() || call)
            return;
        call = std::make_unique<TimedCall>(*manager.activeCall());
        CallOverlayState &state = call->state;
        state.onClose = [](bool flag) { GlobalCallManager::instance().callEnded(flag); };
        QObject::connect(&state, &CallOverlayState::closed, &manager, [&] {
            // Let go once the closing signal has been delivered everywhere.
            QTimer::singleShot(0, &manager, [&] {
                call.reset();
                printLine({{"closed", true}, {"pipelines", PeerConnection::livePipelines()}});
            });
        });
        const Moments *moments = call->moments.get();
        call->moments->onConnected = [moments] { printLine({{"connected", moments->toJson()}}); };
        state.open();
        state._acceptCall();
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buffer[256];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (size <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, size);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QJsonObject command = QJsonDocument::fromJson(pending.left(newline)).object();
            pending.remove(0, newline + 1);
            if (command.value("frames").toBool())
                printLine({{"frames", call ? call->state.remoteRenderer()->framesRendered() : 0}});
        }
    });
    printLine({{"ready", true}});
    const int status = QCoreApplication::exec();
    call.reset();
    return status;
}

// ---------------------------------------------------------------- caller --

// A program beside the bench that speaks JSON lines, each kept with the
// moment it arrived; commands go to its stdin.
class LinePeer
{
public:
    struct Line
    {
        QJsonObject object;
        double arrivedMs = 0;
    };

    LinePeer() = default;
    LinePeer(const LinePeer &) = delete;
    ~LinePeer() { stop(); }

    bool start(const QString &program, const QStringList &arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            const double now = Bench::nowMs();
            m_buffer += m_process.readAllStandardOutput();
            qsizetype newline;
            while ((newline = m_buffer.indexOf('\n')) >= 0) {
                const QJsonDocument document = QJsonDocument::fromJson(m_buffer.left(newline));
                m_buffer.remove(0, newline + 1);
                if (document.isObject())
                    lines.append({document.object(), now});
            }
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
            // Kept short, for the log of a failure; never left to block the program.
            errors = (errors + QString::fromUtf8(m_process.readAllStandardError())).right(4000);
        });
        m_process.start(program, arguments);
        return m_process.waitForStarted(10000);
    }

    void send(const QJsonObject &command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    // The first line from index from on that holds key (with value, if given).
    const Line *find(qsizetype from, const QString &key,
                     const QJsonValue &value = QJsonValue::Undefined) const
    {
        for (qsizetype i = std::max<qsizetype>(from, 0); i < lines.size(); ++i) {
            const QJsonObject &object = lines.at(i).object;
            if (object.contains(key) && (value.isUndefined() || object.value(key) == value))
                return &lines.at(i);
        }
        return nullptr;
    }

    bool waitFor(qsizetype from, const QString &key, int timeoutMs,
                 const QJsonValue &value = QJsonValue::Undefined)
    {
        Bench::Waiter waiter([&] { return find(from, key, value) != nullptr; });
        waiter.watch(&m_process, &QProcess::readyReadStandardOutput);
        return waiter.wait(timeoutMs);
    }

    qint64 pid() const { return m_process.processId(); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    QList<Line> lines;
    QString errors;

private:
    QProcess m_process;
    QByteArray m_buffer;
};

// Who answers: another client process, or Chromium.
struct Callee
{
    LinePeer *peer = nullptr;
    QString userId;
    bool isBrowser = false;
};

// One set-up: moments in ms from the caller's createOffer.
struct Setup
{
    bool ok = false;
    double both = -1; // to both "connected", each side's own moment
    double offerSet = -1; // the offer made and applied, sent next
    double calleeRemote = -1; // the offer handed to the callee's webrtcbin
    double calleeAnswerSet = -1; // the callee's answer made and applied, sent next
    double callerRemote = -1; // the answer handed to the caller's webrtcbin
    double callerConnected = -1;
    double calleeConnected = -1; // the callee's own moment (a client callee only)
    double calleeLineRead = -1; // the callee's "connected" as read here
    double bothByLine = -1; // to both "connected", the callee's as read here
};

class CallBench
{
public:
    bool begin()
    {
        if (!m_server.start()) {
            Bench::note(QStringLiteral("the reference server did not start"));
            return false;
        }
        m_caller = m_server.signUp(QStringLiteral("+79005560101"), QStringLiteral("bench_call_a"));
        m_callee = m_server.signUp(QStringLiteral("+79005560102"), QStringLiteral("bench_call_b"));
        m_profile = signIn(m_server.url(), m_caller.token, m_caller.userId);
        if (!m_profile) {
            Bench::note(QStringLiteral("the caller could not sign in"));
            return false;
        }
        if (!m_client.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--callee")})) {
            Bench::note(QStringLiteral("the callee process did not start"));
            return false;
        }
        m_client.send({{"server", m_server.url().toString()},
                       {"token", m_callee.token},
                       {"userId", m_callee.userId}});
        if (!m_client.waitFor(0, QStringLiteral("ready"), 30000)) {
            Bench::note(QStringLiteral("the callee did not sign in: ") + m_client.errors);
            return false;
        }
        return true;
    }

    bool startBrowser()
    {
        if (!m_browser.start(QStringLiteral("node"),
                             {QStringLiteral(NIMBO_SOURCE_DIR "/tests/e2e/browser_call_peer.mjs"),
                              m_server.url().toString(), QStringLiteral("+79005560103"),
                              QStringLiteral("Браузер")})
            || !m_browser.waitFor(0, QStringLiteral("ready"), 60000)) {
            Bench::note(QStringLiteral("the browser peer did not start: ") + m_browser.errors);
            return false;
        }
        m_browserId = m_browser.find(0, QStringLiteral("ready"))->object.value("userId").toString();
        return true;
    }
    void stopBrowser() { m_browser.stop(); }

    // The video frames the client callee has received in its call; -1 unknown.
    qint64 calleeFrames()
    {
        const qsizetype from = m_client.lines.size();
        m_client.send({{"frames", true}});
        if (!m_client.waitFor(from, QStringLiteral("frames"), 5000))
            return -1;
        return m_client.find(from, QStringLiteral("frames"))->object.value("frames").toInteger(-1);
    }

    Callee client() { return {&m_client, m_callee.userId, false}; }
    Callee browser() { return {&m_browser, m_browserId, true}; }
    qint64 clientPid() const { return m_client.pid(); }

    // A chat of its own for every call: the callee drops a repeated
    // invitation in one chat within ten seconds.
    QString newChat(const QString &otherId)
    {
        const QJsonObject chat
            = m_server.request("POST", QStringLiteral("/chats"),
                               {{"type", "GROUP"},
                                {"name", "call"},
                                {"memberIds", QJsonArray{m_caller.userId, otherId}}},
                               m_caller.token);
        return Records::idText(chat.value("id"));
    }

    // Places a call and waits for both sides to be connected; the call stays
    // up until hangUp().
    std::unique_ptr<TimedCall> placeCall(const Callee &callee, bool isVideo, Setup &setup)
    {
        const QString chatId = newChat(callee.userId);
        if (chatId.isEmpty())
            return {};
        auto call = std::make_unique<TimedCall>(QJsonObject{{"chatId", chatId},
                                                            {"otherUserId", callee.userId},
                                                            {"otherUserName", kCalleeName},
                                                            {"isVideo", isVideo},
                                                            {"isIncoming", false}});
        m_from = callee.peer->lines.size();
        call->state.open();
        if (callee.isBrowser) {
            if (!callee.peer->waitFor(m_from, QStringLiteral("incoming"), kStepTimeoutMs)) {
                Bench::note(QStringLiteral("the browser got no invitation"));
                return {};
            }
            callee.peer->send({{"answer", true}});
        }
        const QString key
            = callee.isBrowser ? QStringLiteral("state") : QStringLiteral("connected");
        const QJsonValue value = callee.isBrowser ? QJsonValue(QStringLiteral("connected"))
                                                  : QJsonValue(QJsonValue::Undefined);
        const Moments &own = *call->moments;
        Bench::Waiter waiter(
            [&] { return own.connected >= 0 && callee.peer->find(m_from, key, value); });
        if (!waiter.wait(kStepTimeoutMs)) {
            Bench::note(QStringLiteral("the call did not connect (caller: %1)")
                            .arg(call->state.peerConnection()
                                     ? call->state.peerConnection()->connectionState()
                                     : QStringLiteral("no connection")));
            return {};
        }
        const LinePeer::Line *line = callee.peer->find(m_from, key, value);
        const double start = own.offerStarted;
        const auto since = [start](double moment) { return moment < 0 ? -1 : moment - start; };
        setup.offerSet = since(own.offerSet);
        setup.callerRemote = since(own.remoteStarted);
        setup.callerConnected = since(own.connected);
        setup.calleeLineRead = since(line->arrivedMs);
        setup.bothByLine = std::max(setup.callerConnected, setup.calleeLineRead);
        if (callee.isBrowser) {
            setup.both = setup.bothByLine;
        } else {
            const QJsonObject theirs = line->object.value("connected").toObject();
            setup.calleeRemote = since(theirs.value("remoteStarted").toDouble(-1));
            setup.calleeAnswerSet = since(theirs.value("answerSet").toDouble(-1));
            setup.calleeConnected = since(theirs.value("connected").toDouble(-1));
            setup.both = std::max(setup.callerConnected, setup.calleeConnected);
        }
        setup.ok = start >= 0 && setup.both >= 0;
        return call;
    }

    // The caller hangs up; both sides let go of everything.
    bool hangUp(const Callee &callee, std::unique_ptr<TimedCall> call)
    {
        bool closed = false;
        QObject::connect(&call->state, &CallOverlayState::closed, &call->state,
                         [&] { closed = true; });
        call->state._declineCall();
        Bench::Waiter waiter([&] {
            return closed && PeerConnection::livePipelines() == 0
                && callee.peer->find(m_from, QStringLiteral("closed"));
        });
        const bool ok = waiter.wait(kStepTimeoutMs);
        if (!ok)
            Bench::note(QStringLiteral("the call did not close on both sides"));
        return ok;
    }

    void end()
    {
        m_browser.stop();
        m_client.stop();
        m_profile.reset();
    }

private:
    ReferenceServer m_server;
    ReferenceServer::Account m_caller;
    ReferenceServer::Account m_callee;
    std::unique_ptr<TestProfile> m_profile;
    LinePeer m_client;
    LinePeer m_browser;
    QString m_browserId;
    qsizetype m_from = 0;
};

// Ten video calls to the callee; false when one failed.
bool setupSeries(CallBench &bench, const Callee &callee, std::vector<Setup> &series)
{
    for (int i = 0; i < kSetupCalls; ++i) {
        Setup setup;
        std::unique_ptr<TimedCall> call = bench.placeCall(callee, true, setup);
        if (!call || !setup.ok) {
            Bench::note(
                QStringLiteral("call %1 to the %2 failed")
                    .arg(i + 1)
                    .arg(callee.isBrowser ? QStringLiteral("browser") : QStringLiteral("client")));
            return false;
        }
        series.push_back(setup);
        if (!bench.hangUp(callee, std::move(call)))
            return false;
    }
    return true;
}

// The median of each moment over the calls after the first.
Setup laterMedians(const std::vector<Setup> &series)
{
    const auto median = [&](double Setup::*moment) {
        std::vector<double> values;
        for (size_t i = 1; i < series.size(); ++i)
            values.push_back(series[i].*moment);
        return Bench::median(values);
    };
    Setup medians;
    medians.ok = true;
    for (double Setup::*moment :
         {&Setup::both, &Setup::offerSet, &Setup::calleeRemote, &Setup::calleeAnswerSet,
          &Setup::callerRemote, &Setup::callerConnected, &Setup::calleeConnected,
          &Setup::calleeLineRead, &Setup::bothByLine})
        medians.*moment = median(moment);
    return medians;
}

// The steps of a set-up that are known, in ms from createOffer.
QString stepsOf(const Setup &setup)
{
    const std::pair<double, const char *> steps[] = {
        {setup.offerSet, "offer made and applied"},
        {setup.calleeRemote, "at the callee's webrtcbin"},
        {setup.calleeAnswerSet, "answer made and applied"},
        {setup.callerRemote, "answer at the caller's webrtcbin"},
        {setup.callerConnected, "caller connected"},
        {setup.calleeConnected, "callee connected"},
        {setup.calleeLineRead, "the callee's \"connected\" read here"},
    };
    QStringList parts;
    for (const auto &[moment, name] : steps) {
        if (moment >= 0)
            parts << QStringLiteral("%1 %2").arg(QLatin1String(name), Bench::fixed(moment, 0));
    }
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" ms");
}

QString listOf(const std::vector<double> &values, int decimals = 0)
{
    QStringList list;
    for (double value : values)
        list << Bench::fixed(value, decimals);
    return list.join(QStringLiteral(", "));
}

// ------------------------------------------------------------------- CPU --

// CPU of one process over a window: % of one core from /proc/PID/stat, and
// the busiest threads.
class CpuWindow
{
public:
    explicit CpuWindow(qint64 pid)
        : m_pid(pid), m_ticks(Bench::cpuTicks(pid)), m_threads(Bench::threadCpuNanoseconds(pid)),
          m_start(Bench::nowMs())
    { }

    // Ends the window: % of one core, with threads filled in.
    double finish(QString *threads = nullptr) const
    {
        const double wall = Bench::nowMs() - m_start;
        const qint64 ticks = Bench::cpuTicks(m_pid) - m_ticks;
        if (threads)
            *threads = Bench::threadShares(m_pid, m_threads, Bench::threadCpuNanoseconds(m_pid),
                                           wall, 6);
        return ticks * 1000.0 / double(Bench::ticksPerSecond()) / wall * 100;
    }

private:
    qint64 m_pid;
    qint64 m_ticks;
    QHash<QString, qint64> m_threads;
    double m_start;
};

struct CallCpu
{
    bool ok = false;
    double caller = 0; // % of one core
    double callee = 0;
    double receivedFps = 0; // the other side's frames into the caller's view
    double sentFps = 0; // the caller's frames as the other side shows them
    double previewFps = 0; // own frames into the caller's preview
    QString threads; // the caller's busiest threads
};

CallCpu callCpu(CallBench &bench, bool isVideo)
{
    CallCpu cpu;
    Setup setup;
    const Callee callee = bench.client();
    std::unique_ptr<TimedCall> call = bench.placeCall(callee, isVideo, setup);
    if (!call)
        return cpu;
    runEventLoopFor(kSettleMs);
    VideoRenderer *remote = call->state.remoteRenderer();
    VideoRenderer *own = call->state.localRenderer();
    const qint64 received = remote->framesRendered();
    const qint64 previewed = own->framesRendered();
    const qint64 sent = isVideo ? bench.calleeFrames() : 0;
    const CpuWindow caller(getpid());
    const CpuWindow answering(bench.clientPid());
    const double begin = Bench::nowMs();
    runEventLoopFor(kCpuWindowMs);
    const double seconds = (Bench::nowMs() - begin) / 1000;
    cpu.caller = caller.finish(&cpu.threads);
    cpu.callee = answering.finish();
    cpu.receivedFps = double(remote->framesRendered() - received) / seconds;
    cpu.previewFps = double(own->framesRendered() - previewed) / seconds;
    cpu.sentFps = isVideo ? double(bench.calleeFrames() - sent) / seconds : 0;
    cpu.ok = bench.hangUp(callee, std::move(call));
    return cpu;
}

// The adapter's encoding and decoding as one bare pipeline: the same test
// sources, conversions, encoder settings, payloaders and decoders, the RTP
// handed straight from the payloader to the depayloader (no ICE, DTLS, SRTP,
// RTP session or jitter buffer). The decoded frames pass an fpsdisplaysink
// around the same appsink, so that they can be counted.
QStringList referencePipeline(bool isVideo, bool playAudio)
{
    const QString video = QStringLiteral(
        "videotestsrc is-live=true ! videoconvert ! videoscale ! videorate "
        "! video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! videobalance "
        "! tee name=camera "
        "camera. ! queue leaky=downstream max-size-buffers=1 "
        "! appsink sync=false max-buffers=1 drop=true "
        "camera. ! queue leaky=downstream max-size-buffers=5 max-size-bytes=0 max-size-time=0 "
        "! vp8enc deadline=1 cpu-used=4 threads=2 keyframe-max-dist=60 end-usage=cbr "
        "target-bitrate=1000000 ! rtpvp8pay pt=96 ! queue ! rtpvp8depay ! vp8dec "
        "! videoconvert ! video/x-raw,format=I420 "
        "! fpsdisplaysink text-overlay=false signal-fps-measurements=true sync=false "
        "video-sink=\"appsink sync=false max-buffers=1 drop=true\" ");
    const QString audio
        = QStringLiteral(
              "audiotestsrc is-live=true freq=440 volume=0.3 ! audioconvert ! audioresample ! "
              "volume "
              "! tee allow-not-linked=true "
              "! queue leaky=downstream max-size-buffers=5 max-size-bytes=0 max-size-time=0 "
              "! opusenc ! rtpopuspay pt=111 ! queue ! rtpopusdepay ! opusdec ! audioconvert "
              "! audioresample ! level interval=100000000 post-messages=true ! %1")
              .arg(playAudio ? QStringLiteral("pulsesink") : QStringLiteral("fakesink"));
    return QProcess::splitCommand(QStringLiteral("-v ") + (isVideo ? video : QString()) + audio);
}

struct PipelineCpu
{
    bool ok = false;
    double percent = 0;
    double decodedFps = 0;
    QString threads;
};

PipelineCpu pipelineCpu(bool isVideo, bool playAudio)
{
    PipelineCpu cpu;
    QProcess launch;
    QByteArray output;
    // fpsdisplaysink's "rendered: N" in its last-message, printed with -v.
    const QRegularExpression rendered(QStringLiteral("rendered: (\\d+)"));
    qint64 frames = 0;
    QObject::connect(&launch, &QProcess::readyReadStandardOutput, &launch, [&] {
        output += launch.readAllStandardOutput();
        const qsizetype newline = output.lastIndexOf('\n');
        if (newline < 0)
            return;
        auto matches = rendered.globalMatch(QString::fromUtf8(output.left(newline)));
        while (matches.hasNext())
            frames = matches.next().captured(1).toLongLong();
        output.remove(0, newline + 1);
    });
    launch.setProcessChannelMode(QProcess::MergedChannels);
    launch.start(QStringLiteral("gst-launch-1.0"), referencePipeline(isVideo, playAudio));
    if (!launch.waitForStarted(10000))
        return cpu;
    runEventLoopFor(kSettleMs);
    if (launch.state() != QProcess::Running) {
        Bench::note(QStringLiteral("gst-launch-1.0 ended: ")
                    + QString::fromUtf8(output.right(2000)));
        return cpu;
    }
    const qint64 framesBefore = frames;
    const CpuWindow window(launch.processId());
    const double begin = Bench::nowMs();
    runEventLoopFor(kCpuWindowMs);
    const double seconds = (Bench::nowMs() - begin) / 1000;
    cpu.percent = window.finish(&cpu.threads);
    cpu.decodedFps = double(frames - framesBefore) / seconds;
    cpu.ok = launch.state() == QProcess::Running;
    launch.terminate();
    if (!launch.waitForFinished(5000)) {
        launch.kill();
        launch.waitForFinished(3000);
    }
    return cpu;
}

QString cpuDetails(const CallCpu &call, const PipelineCpu &bare, bool isVideo, bool playAudio)
{
    const QString media = isVideo ? QStringLiteral("VP8 640x480@30 and Opus both ways")
                                  : QStringLiteral("Opus both ways");
    QString text
        = QStringLiteral("[the calling process over %1 s of a connected call (%2, test sources, "
                         "remote sound to %3), /proc/PID/stat after %4 s of settling; the "
                         "answering process %5 %; bare gst-launch-1.0 with the same encoding and "
                         "decoding %6 %, ratio %7")
              .arg(kCpuWindowMs / 1000)
              .arg(media, playAudio ? QStringLiteral("pulsesink") : QStringLiteral("fakesink"))
              .arg(kSettleMs / 1000)
              .arg(Bench::fixed(call.callee, 1), Bench::fixed(bare.percent, 1),
                   Bench::fixed(call.caller / bare.percent, 2));
    if (isVideo) {
        // Where the encoder cannot keep 30 frames a second, each side sends
        // what it manages: CPU per frame compares the work, not the rate.
        const double frames = (call.sentFps + call.receivedFps) / 2;
        const double perFrame = call.caller * 10 / frames;
        const double barePerFrame = bare.percent * 10 / bare.decodedFps;
        text += QStringLiteral("; frames sent %1/s (as the other side shows them), received %2/s, "
                               "own preview %3/s; the pipeline encoded and decoded %4/s; CPU per "
                               "frame (sent and received) %5 ms against %6 ms, ratio %7")
                    .arg(Bench::fixed(call.sentFps, 1), Bench::fixed(call.receivedFps, 1),
                         Bench::fixed(call.previewFps, 1), Bench::fixed(bare.decodedFps, 1),
                         Bench::fixed(perFrame, 1), Bench::fixed(barePerFrame, 1),
                         Bench::fixed(perFrame / barePerFrame, 2));
    }
    text += QStringLiteral("; caller by thread: %1; pipeline by thread: %2]")
                .arg(call.threads, bare.threads);
    return text;
}

} // namespace

int main(int argc, char *argv[])
{
    // Test sources instead of camera and microphone, and calls over
    // 127.0.0.1, unless given otherwise.
    if (!qEnvironmentVariableIsSet("NIMBO_TEST_MEDIA"))
        qputenv("NIMBO_TEST_MEDIA", "1");
    if (!qEnvironmentVariableIsSet("NIMBO_ICE_LOOPBACK"))
        qputenv("NIMBO_ICE_LOOPBACK", "1");
    QGuiApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--callee")))
        return runCallee();

    CallBench bench;
    if (!bench.begin())
        return 1;
    if (!Config::instance().testMedia()) {
        Bench::note(QStringLiteral("the calls need test media (NIMBO_TEST_MEDIA=1)"));
        return 1;
    }

    // Set-up: the client as callee, then the browser.
    std::vector<Setup> clients;
    if (!setupSeries(bench, bench.client(), clients))
        return 1;
    std::vector<Setup> browsers;
    if (!bench.startBrowser() || !setupSeries(bench, bench.browser(), browsers))
        return 1;
    bench.stopBrowser();

    // CPU: a video call, an audio call, then the bare pipelines alone.
    const bool playAudio = !QMediaDevices::audioOutputs().isEmpty();
    const CallCpu videoCall = callCpu(bench, true);
    const CallCpu audioCall = callCpu(bench, false);
    if (!videoCall.ok || !audioCall.ok) {
        Bench::note(QStringLiteral("a call for the CPU figures failed"));
        return 1;
    }
    bench.end();
    const PipelineCpu videoPipeline = pipelineCpu(true, playAudio);
    const PipelineCpu audioPipeline = pipelineCpu(false, playAudio);
    if (!videoPipeline.ok || !audioPipeline.ok) {
        Bench::note(QStringLiteral("the bare pipeline did not run"));
        return 1;
    }

    std::vector<double> both, bothBrowser;
    for (size_t i = 1; i < clients.size(); ++i)
        both.push_back(clients[i].both);
    for (size_t i = 1; i < browsers.size(); ++i)
        bothBrowser.push_back(browsers[i].both);
    const Setup medians = laterMedians(clients);
    const Setup browserMedians = laterMedians(browsers);
    // Chromium's moment is known only as its line is read here: the ratio
    // takes the client callee's moment the same way.
    const double byLine = medians.bothByLine;
    const double browserByLine = browserMedians.bothByLine;
    Bench::report(
        QStringLiteral("call_setup_offer_to_connected"), Bench::fixed(medians.both, 0),
        QStringLiteral("ms"),
        QStringLiteral(
            "[median of calls 2-%1 between two client processes through the reference server "
            "(video calls, test sources, loopback): the caller's createOffer to both connection "
            "states \"connected\", each side's own moment; min %2 ms; runs: %3; medians of the "
            "steps: %4; first call %5 ms (DTLS certificates): %6; Chromium as the callee: median "
            "%7 ms, runs: %8; steps: %9; first call %10 ms; ratio client/Chromium %11 (%12 "
            "against %13 ms, both callees' \"connected\" as read here)]")
            .arg(kSetupCalls)
            .arg(Bench::fixed(Bench::minimum(both), 0), listOf(both), stepsOf(medians),
                 Bench::fixed(clients.front().both, 0), stepsOf(clients.front()),
                 Bench::fixed(browserMedians.both, 0), listOf(bothBrowser), stepsOf(browserMedians),
                 Bench::fixed(browsers.front().both, 0))
            .arg(Bench::fixed(byLine / browserByLine, 2), Bench::fixed(byLine, 0),
                 Bench::fixed(browserByLine, 0)));
    Bench::report(QStringLiteral("call_cpu_video"), Bench::fixed(videoCall.caller, 1),
                  QStringLiteral("% of one core"),
                  cpuDetails(videoCall, videoPipeline, true, playAudio));
    Bench::report(QStringLiteral("call_cpu_audio"), Bench::fixed(audioCall.caller, 1),
                  QStringLiteral("% of one core"),
                  cpuDetails(audioCall, audioPipeline, false, playAudio));
    return 0;
}
