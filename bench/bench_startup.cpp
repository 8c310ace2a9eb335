// Start-up and memory under Xvfb, for the client and, in the same run, for a
// bare Qt Quick window (the floor of this machine):
//  - process start to the first frame (the splash screen for the client);
//  - process start to the first frame that shows the loaded chat list;
//  - frames drawn and CPU time used in the first 5 s after the window exists;
//  - resident memory 5 s after the chat list of a user with 200 chats has
//    loaded (the bare window: 5 s after its first frame);
//  - CPU used over the next 10 s, from /proc/PID/stat (and, finer, from the
//    threads' schedstat).
// Then first frame and memory once more with Qt Quick's software renderer,
// which shows how much of the floor is Mesa's llvmpipe OpenGL.
//
// The user and the chats are made on a reference server by seed.mjs; the
// session is stored in a fresh profile (keychain and settings) that the client
// is started with. Run inside scripts/with-test-session.sh.
//
//   bench_startup --app PATH --bare PATH

#include "bench_common.h"
#include "bench_seed.h"
#include "core/config.h"
#include "core/token_service.h"
#include "reference_server.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace {

constexpr int kChats = 200;
constexpr int kFullRuns = 3;
constexpr int kQuickRuns = 8;
constexpr int kSoftwareRuns = 5;
constexpr int kSettleMs = 5000;
constexpr int kIdleMs = 10000;

QString argument(const QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

struct Run
{
    double firstFrameMs = -1;
    // Only for full runs.
    double listShownMs = -1;
    qint64 rssBytes = 0;
    qint64 anonBytes = 0; // RssAnon: heap, stacks, graphics buffers
    qint64 fileBytes = 0; // RssFile: libraries and fonts mapped from files
    double idleCpuPercent = -1; // from the clock ticks of /proc/PID/stat
    double idleCpuMs = -1; // from the threads' schedstat, in ms over the window
    double listPaintedMs = -1; // the first frame with the chat list's rows
    double frames5s = -1; // frames swapped in the first 5 s after the window exists
    double cpu5sMs = -1; // user + system CPU time of the process by then
    QHash<QString, qint64> mappings; // resident bytes by mapping, with the RSS
};

// One start of a program. The client's chat list counts as loaded once its
// GET /chats/{userId} has been answered and no other request is outstanding
// (the client logs one line per request and per answer).
class Launch
{
public:
    Launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
           const QString &chatListPath)
        : m_chatListPath(chatListPath)
    {
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { read(); });
        m_started = Bench::nowMs();
        m_process.start(program, arguments);
    }
    ~Launch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }
    Launch(const Launch &) = delete;
    Launch &operator=(const Launch &) = delete;

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    std::optional<double> firstFrame() const { return m_firstFrame; }
    std::optional<double> listLoaded() const { return m_listLoaded; }
    std::optional<double> listPainted() const { return m_listPainted; }
    std::optional<double> frames5s() const { return m_frames5s; }
    std::optional<double> cpu5sMs() const { return m_cpu5sMs; }
    double started() const { return m_started; }
    QString log() const { return m_log; }

private:
    void read()
    {
        m_out += m_process.readAllStandardOutput();
        const QByteArray err = m_process.readAllStandardError();
        m_log += QString::fromUtf8(err);
        m_err += err;
        qsizetype end;
        while ((end = m_out.indexOf('\n')) >= 0) {
            const QByteArray line = m_out.left(end).trimmed();
            m_out.remove(0, end + 1);
            if (line.startsWith("NIMBO_FIRST_FRAME ") && !m_firstFrame)
                m_firstFrame = line.mid(18).toDouble() - m_started;
            else if (line.startsWith("NIMBO_PAINTED chat_list ") && !m_listPainted)
                m_listPainted = line.mid(24).toDouble() - m_started;
            else if (line.startsWith("NIMBO_FRAMES_5S "))
                m_frames5s = line.mid(16).toDouble();
            else if (line.startsWith("NIMBO_CPU_5S "))
                m_cpu5sMs = line.mid(13).toDouble();
        }
        while ((end = m_err.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_err.left(end));
            m_err.remove(0, end + 1);
            if (line.contains(QLatin1String("[REMOTE REQ] ->"))) {
                ++m_requests;
                if (line.contains(m_chatListPath))
                    m_sawChatList = true;
            } else if (line.contains(QLatin1String("[REMOTE OK]"))
                       || line.contains(QLatin1String("[REMOTE FAIL]"))) {
                ++m_answers;
            }
            if (m_sawChatList && !m_listLoaded && m_answers >= m_requests)
                m_listLoaded = Bench::nowMs() - m_started;
        }
    }

    QProcess m_process;
    QString m_chatListPath;
    double m_started = 0;
    QByteArray m_out;
    QByteArray m_err;
    QString m_log;
    std::optional<double> m_firstFrame;
    std::optional<double> m_listLoaded;
    std::optional<double> m_listPainted;
    std::optional<double> m_frames5s;
    std::optional<double> m_cpu5sMs;
    bool m_sawChatList = false;
    int m_requests = 0;
    int m_answers = 0;
};

// Starts the program; with full set, waits until it has shown what it shows
// (the client: its chat list; the bare window: its first frame), then 5 s,
// reads its memory, and its CPU time over the next 10 s.
std::optional<Run> measure(const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &env, const QString &chatListPath, bool full)
{
    Launch launch(program, arguments, env, chatListPath);
    if (!waitUntil([&] { return launch.firstFrame().has_value() || !launch.running(); }, 30000)
        || !launch.firstFrame()) {
        Bench::note(QStringLiteral("%1 showed no frame; its log:\n%2").arg(program, launch.log()));
        return std::nullopt;
    }
    Run run;
    run.firstFrameMs = *launch.firstFrame();
    if (!full)
        return run;
    if (!chatListPath.isEmpty()) {
        if (!waitUntil([&] { return launch.listLoaded().has_value() || !launch.running(); }, 30000)
            || !launch.listLoaded()) {
            Bench::note(QStringLiteral("the chat list did not load; the client's log:\n%1")
                            .arg(launch.log()));
            return std::nullopt;
        }
        run.listShownMs = *launch.listLoaded();
    }
    pause(kSettleMs);
    // Both print their first five seconds' figures; the client its painted list.
    waitUntil([&] { return launch.cpu5sMs().has_value() || !launch.running(); }, kSettleMs);
    run.listPaintedMs = launch.listPainted().value_or(-1);
    run.frames5s = launch.frames5s().value_or(-1);
    run.cpu5sMs = launch.cpu5sMs().value_or(-1);
    run.rssBytes = Bench::residentBytes(launch.pid());
    run.anonBytes = Bench::statusBytes(launch.pid(), "RssAnon");
    run.fileBytes = Bench::statusBytes(launch.pid(), "RssFile");
    run.mappings = Bench::residentByMapping(launch.pid());
    const qint64 before = Bench::cpuTicks(launch.pid());
    const auto beforeNs = Bench::threadCpuNanoseconds(launch.pid());
    const double from = Bench::nowMs();
    pause(kIdleMs);
    const qint64 after = Bench::cpuTicks(launch.pid());
    const auto afterNs = Bench::threadCpuNanoseconds(launch.pid());
    const double seconds = (Bench::nowMs() - from) / 1000.0;
    if (before < 0 || after < 0 || !launch.running())
        return std::nullopt;
    run.idleCpuPercent
        = 100.0 * static_cast<double>(after - before) / Bench::ticksPerSecond() / seconds;
    run.idleCpuMs = static_cast<double>(Bench::cpuNanosecondsBetween(beforeNs, afterNs)) / 1e6;
    return run;
}

std::vector<double> field(const std::vector<Run> &runs, double Run::*member)
{
    std::vector<double> values;
    for (const Run &run : runs) {
        if (run.*member >= 0)
            values.push_back(run.*member);
    }
    return values;
}

std::vector<double> memory(const std::vector<Run> &runs, qint64 Run::*member)
{
    std::vector<double> values;
    for (const Run &run : runs) {
        if (run.rssBytes > 0)
            values.push_back(Bench::mib(run.*member));
    }
    return values;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString client = argument(app.arguments(), QStringLiteral("--app"));
    const QString bare = argument(app.arguments(), QStringLiteral("--bare"));
    if (client.isEmpty() || bare.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        Bench::note(QStringLiteral("usage: bench_startup --app PATH --bare PATH (with a DISPLAY)"));
        return 2;
    }

    ReferenceServer server;
    if (!server.start())
        return 1;
    const QJsonObject seeded = Bench::seedServer(server.url(), kChats);
    const QString userId = seeded.value(QStringLiteral("userId")).toString();
    if (userId.isEmpty())
        return 1;

    // The client's profile with the stored session, as after a sign-in.
    QTemporaryDir profile;
    Config::instance().load({QStringLiteral("--profile"), profile.path()});
    const bool saved = QCoro::waitFor(
        TokenService::saveToken(seeded.value(QStringLiteral("token")).toString(), userId,
                                seeded.value(QStringLiteral("phone")).toString()));
    if (!saved) {
        Bench::note(QStringLiteral("no keychain: run inside scripts/with-test-session.sh"));
        return 1;
    }
    Config::instance().settings().sync();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NIMBO_BENCH_FIRST_FRAME"), QStringLiteral("1"));
    env.insert(QStringLiteral("NIMBO_SERVER_URL"), server.url().toString());
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("nimbo.api.debug=true"));
    const QStringList clientArguments{QStringLiteral("--profile"), profile.path()};
    const QString chatListPath = QStringLiteral("/chats/") + userId;

    // The first start of each fills the QML and font caches of the fresh session.
    const auto coldClient = measure(client, clientArguments, env, chatListPath, false);
    const auto coldBare = measure(bare, {}, env, {}, false);
    if (!coldClient || !coldBare)
        return 1;

    std::vector<Run> clientRuns, bareRuns;
    for (int i = 0; i < kFullRuns + kQuickRuns; ++i) {
        const bool full = i < kFullRuns;
        const auto c = measure(client, clientArguments, env, chatListPath, full);
        const auto b = measure(bare, {}, env, {}, full);
        if (!c || !b)
            return 1;
        clientRuns.push_back(*c);
        bareRuns.push_back(*b);
    }

    // The same with Qt Quick's software renderer: without a GPU, Qt's OpenGL
    // path runs on Mesa's llvmpipe, whose set-up and memory weigh on the floor.
    // One full run each (memory), the others first frame only.
    QProcessEnvironment softwareEnv = env;
    softwareEnv.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    std::vector<Run> clientSoftware, bareSoftware;
    for (int i = 0; i < kSoftwareRuns; ++i) {
        const auto c = measure(client, clientArguments, softwareEnv, chatListPath, i == 0);
        const auto b = measure(bare, {}, softwareEnv, {}, i == 0);
        if (!c || !b)
            return 1;
        clientSoftware.push_back(*c);
        bareSoftware.push_back(*b);
    }

    const double clientFrame = Bench::median(field(clientRuns, &Run::firstFrameMs));
    const double bareFrame = Bench::median(field(bareRuns, &Run::firstFrameMs));
    Bench::report(QStringLiteral("startup_first_frame"), Bench::fixed(clientFrame, 1),
                  QStringLiteral("ms"),
                  QStringLiteral("[splash screen; median of %1 warm starts, min %2 ms, first (cold "
                                 "cache) start %3 ms; bare window %4 ms; ratio %5]")
                      .arg(clientRuns.size())
                      .arg(Bench::fixed(Bench::minimum(field(clientRuns, &Run::firstFrameMs)), 1),
                           Bench::fixed(coldClient->firstFrameMs, 1), Bench::fixed(bareFrame, 1),
                           Bench::fixed(clientFrame / bareFrame)));
    Bench::report(
        QStringLiteral("startup_first_frame_bare_window"), Bench::fixed(bareFrame, 1),
        QStringLiteral("ms"),
        QStringLiteral("[median of %1 warm starts, min %2 ms, first (cold cache) start %3 ms]")
            .arg(bareRuns.size())
            .arg(Bench::fixed(Bench::minimum(field(bareRuns, &Run::firstFrameMs)), 1),
                 Bench::fixed(coldBare->firstFrameMs, 1)));
    const double clientSoftwareFrame = Bench::median(field(clientSoftware, &Run::firstFrameMs));
    const double bareSoftwareFrame = Bench::median(field(bareSoftware, &Run::firstFrameMs));
    Bench::report(QStringLiteral("startup_first_frame_software_renderer"),
                  Bench::fixed(clientSoftwareFrame, 1), QStringLiteral("ms"),
                  QStringLiteral("[QT_QUICK_BACKEND=software instead of OpenGL on llvmpipe; median "
                                 "of %1; bare window %2 ms; ratio %3]")
                      .arg(clientSoftware.size())
                      .arg(Bench::fixed(bareSoftwareFrame, 1),
                           Bench::fixed(clientSoftwareFrame / bareSoftwareFrame)));
    const Run &clientSoftwareFull = clientSoftware.front();
    const Run &bareSoftwareFull = bareSoftware.front();
    Bench::report(
        QStringLiteral("rss_at_chat_list_200_software_renderer"),
        Bench::fixed(Bench::mib(clientSoftwareFull.rssBytes), 1), QStringLiteral("MiB"),
        QStringLiteral("[QT_QUICK_BACKEND=software, one run; bare window %1 MiB; difference %2 "
                       "MiB (anonymous %3, file-backed %4 MiB)]")
            .arg(Bench::fixed(Bench::mib(bareSoftwareFull.rssBytes), 1),
                 Bench::fixed(Bench::mib(clientSoftwareFull.rssBytes - bareSoftwareFull.rssBytes),
                              1),
                 Bench::fixed(Bench::mib(clientSoftwareFull.anonBytes - bareSoftwareFull.anonBytes),
                              1),
                 Bench::fixed(Bench::mib(clientSoftwareFull.fileBytes - bareSoftwareFull.fileBytes),
                              1)));
    const double clientRss = Bench::median(memory(clientRuns, &Run::rssBytes));
    const double bareRss = Bench::median(memory(bareRuns, &Run::rssBytes));
    const double clientAnon = Bench::median(memory(clientRuns, &Run::anonBytes));
    const double bareAnon = Bench::median(memory(bareRuns, &Run::anonBytes));
    const double clientFile = Bench::median(memory(clientRuns, &Run::fileBytes));
    const double bareFile = Bench::median(memory(bareRuns, &Run::fileBytes));
    Bench::report(
        QStringLiteral("rss_at_chat_list_200"), Bench::fixed(clientRss, 1), QStringLiteral("MiB"),
        QStringLiteral("[5 s after the list of %1 chats loaded (%2 ms after start); "
                       "median of %3; bare window %4 MiB; difference %5 MiB = %6 MB "
                       "(anonymous %7, file-backed %8 MiB)]")
            .arg(kChats)
            .arg(Bench::fixed(Bench::median(field(clientRuns, &Run::listShownMs)), 0))
            .arg(kFullRuns)
            .arg(Bench::fixed(bareRss, 1), Bench::fixed(clientRss - bareRss, 1),
                 Bench::fixed((clientRss - bareRss) * 1.048576, 1),
                 Bench::fixed(clientAnon - bareAnon, 1), Bench::fixed(clientFile - bareFile, 1)));
    Bench::report(QStringLiteral("rss_bare_window"), Bench::fixed(bareRss, 1),
                  QStringLiteral("MiB"),
                  QStringLiteral("[5 s after its first frame; median of %1; anonymous %2, "
                                 "file-backed %3 MiB]")
                      .arg(kFullRuns)
                      .arg(Bench::fixed(bareAnon, 1), Bench::fixed(bareFile, 1)));
    const double painted = Bench::median(field(clientRuns, &Run::listPaintedMs));
    Bench::report(QStringLiteral("startup_chat_list_painted"), Bench::fixed(painted, 1),
                  QStringLiteral("ms"),
                  QStringLiteral("[process start to the first frame showing the %1 chats; median "
                                 "of %2, min %3 ms; first frame %4 ms]")
                      .arg(kChats)
                      .arg(field(clientRuns, &Run::listPaintedMs).size())
                      .arg(Bench::fixed(Bench::minimum(field(clientRuns, &Run::listPaintedMs)), 1),
                           Bench::fixed(Bench::median(field(clientRuns, &Run::firstFrameMs)), 1)));
    const double clientFrames = Bench::median(field(clientRuns, &Run::frames5s));
    const double bareFrames = Bench::median(field(bareRuns, &Run::frames5s));
    Bench::report(QStringLiteral("startup_frames_5s"), Bench::fixed(clientFrames, 0),
                  QStringLiteral("frames"),
                  QStringLiteral("[swapped in the first 5 s after the window exists; median of "
                                 "%1; bare window %2]")
                      .arg(kFullRuns)
                      .arg(Bench::fixed(bareFrames, 0)));
    const double clientCpu5s = Bench::median(field(clientRuns, &Run::cpu5sMs));
    const double bareCpu5s = Bench::median(field(bareRuns, &Run::cpu5sMs));
    Bench::report(QStringLiteral("startup_cpu_5s"), Bench::fixed(clientCpu5s, 0),
                  QStringLiteral("ms"),
                  QStringLiteral("[user + system CPU of the process from start to 5 s after its "
                                 "window exists; median of %1; bare window %2 ms; ratio %3]")
                      .arg(kFullRuns)
                      .arg(Bench::fixed(bareCpu5s, 0), Bench::fixed(clientCpu5s / bareCpu5s)));
    // Where the difference lies: the mappings that grew most, client against
    // bare window, in the first full run of each.
    {
        const Run &c = clientRuns.front();
        const Run &b = bareRuns.front();
        QList<QPair<qint64, QString>> grown;
        for (auto it = c.mappings.cbegin(); it != c.mappings.cend(); ++it)
            grown.append({it.value() - b.mappings.value(it.key()), it.key()});
        std::sort(grown.begin(), grown.end(), std::greater<>());
        QStringList parts;
        qint64 listed = 0;
        for (const auto &[bytes, name] : grown.mid(0, 16)) {
            parts << QStringLiteral("%1 %2").arg(name, Bench::fixed(Bench::mib(bytes), 1));
            listed += bytes;
        }
        qint64 total = 0;
        for (const auto &entry : std::as_const(grown))
            total += entry.first;
        Bench::report(QStringLiteral("rss_breakdown_above_bare"), Bench::fixed(Bench::mib(total), 1),
                      QStringLiteral("MiB"),
                      QStringLiteral("[by mapping, MiB: %1; the rest %2]")
                          .arg(parts.join(QLatin1String(", ")),
                               Bench::fixed(Bench::mib(total - listed), 1)));
    }
    const std::vector<double> clientCpu = field(clientRuns, &Run::idleCpuPercent);
    const std::vector<double> bareCpu = field(bareRuns, &Run::idleCpuPercent);
    const auto list = [](const std::vector<double> &values) {
        QStringList texts;
        for (double v : values)
            texts << Bench::fixed(v, 2);
        return texts.join(QLatin1String(", "));
    };
    const std::vector<double> clientCpuMs = field(clientRuns, &Run::idleCpuMs);
    const std::vector<double> bareCpuMs = field(bareRuns, &Run::idleCpuMs);
    Bench::report(QStringLiteral("idle_cpu_at_chat_list"),
                  Bench::fixed(Bench::median(clientCpu), 2), QStringLiteral("%"),
                  QStringLiteral("[of one core over the 10 s after the memory reading, from "
                                 "/proc/PID/stat (1 tick = 0.10 %); runs: %1; by schedstat %2 ms "
                                 "of CPU in 10 s (runs: %3); bare window %4 %]")
                      .arg(list(clientCpu), Bench::fixed(Bench::median(clientCpuMs), 2),
                           list(clientCpuMs), Bench::fixed(Bench::median(bareCpu), 2)));
    Bench::report(
        QStringLiteral("idle_cpu_bare_window"), Bench::fixed(Bench::median(bareCpu), 2),
        QStringLiteral("%"),
        QStringLiteral("[runs: %1; by schedstat %2 ms of CPU in 10 s (runs: %3)]")
            .arg(list(bareCpu), Bench::fixed(Bench::median(bareCpuMs), 2), list(bareCpuMs)));
    return 0;
}
