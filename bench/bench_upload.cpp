// A batch of five files, 50 MB together, sent from the conversation:
// ChatScreenState queues them and _sendMessage uploads them all at once to
// the reference server, then emits one message per file; the time runs until
// the last temporary row has been replaced by the server's copy. The peak of
// resident memory above the start is taken from the kernel (VmHWM, reset
// before each batch). In the same run, alternating with the client, a Node
// peer (upload_peer.mjs, Node's fetch) uploads the same five files to the
// same route, all at once.
//
// The server's default upload limit (100 MiB per file) is above each file.

#include "bench_media.h"
#include "bench_media_chat.h"
#include "core/config.h"
#include "features/chat/chat_screen.h"
#include "media_chat.h"
#include "reference_server.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

constexpr int kRuns = 3;
constexpr qint64 kFileBytes = 10'000'000; // five of them: 50 MB
const QStringList kNames{QStringLiteral("Отчёт.pdf"), QStringLiteral("archive.zip"),
                         QStringLiteral("clip.mp4"), QStringLiteral("dump.bin"),
                         QStringLiteral("photos.tar.gz")};

// Random bytes: nothing on the way compresses them.
QStringList makeFiles(const QTemporaryDir &dir, const QString &prefix, qint64 bytes)
{
    QStringList paths;
    QRandomGenerator random(42);
    for (const QString &name : kNames) {
        QByteArray data(bytes, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
        const QString path = dir.filePath(prefix + name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != bytes)
            return {};
        paths << path;
    }
    return paths;
}

bool hasTemporaryRows(const MessageListModel &model)
{
    for (int i = 0; i < model.rowCount(); ++i) {
        if (model.row(i).id.startsWith(QLatin1String("temp_")))
            return true;
    }
    return false;
}

int failedRows(const MessageListModel &model)
{
    int failed = 0;
    for (int i = 0; i < model.rowCount(); ++i)
        failed += model.row(i).uploadError ? 1 : 0;
    return failed;
}

struct ClientRun
{
    bool ok = false;
    double total = 0; // send to the last replacement
    double uploaded = 0; // send to the fifth "sendMessage"
    qint64 peakGrowth = 0;
};

ClientRun sendBatch(ChatScreenState &state, const QStringList &files)
{
    ClientRun run;
    MessageListModel &model = *state.messages();
    QList<QUrl> urls;
    for (const QString &file : files)
        urls << QUrl::fromLocalFile(file);
    state.finishPickFiles(urls);
    if (state.pendingAttachments().size() != files.size())
        return run;
    int sent = 0;
    double start = 0;
    QMetaObject::Connection counting
        = QObject::connect(&state, &ChatScreenState::messageSent, &state, [&] {
              if (++sent == files.size())
                  run.uploaded = Bench::nowMs() - start;
          });
    Bench::Waiter replaced([&] {
        if (run.total == 0 && sent == files.size() && !hasTemporaryRows(model))
            run.total = Bench::nowMs() - start;
        return run.total > 0 || failedRows(model) > 0;
    });
    replaced.watch(&model, &QAbstractItemModel::dataChanged);
    replaced.watch(&model, &QAbstractItemModel::rowsInserted);
    replaced.watch(&model, &QAbstractItemModel::rowsRemoved);
    replaced.watch(&model, &QAbstractItemModel::modelReset);

    malloc_trim(0);
    const qint64 rssBefore = Bench::residentBytes();
    Bench::resetPeakRss();
    start = Bench::nowMs();
    state._sendMessage(QString());
    const bool done = replaced.wait(300000);
    run.peakGrowth = Bench::peakRss() - rssBefore;
    QObject::disconnect(counting);
    run.ok = done && run.total > 0 && failedRows(model) == 0;
    return run;
}

// The Node peer: the wall time of its uploads, measured inside it; -1 on failure.
double nodeUpload(const QUrl &server, const QString &token, const QStringList &files)
{
    QProcess node;
    node.setProcessChannelMode(QProcess::SeparateChannels);
    node.start(QStringLiteral("node"),
               {QStringLiteral(BENCH_SOURCE_DIR "/upload_peer.mjs"), QStringLiteral("--server"),
                server.toString(), QStringLiteral("--token"), token, QStringLiteral("--files"),
                files.join(QLatin1Char(','))});
    if (!node.waitForFinished(300000) || node.exitCode() != 0) {
        Bench::note(QStringLiteral("upload_peer.mjs failed: %1")
                        .arg(QString::fromUtf8(node.readAllStandardError())));
        return -1;
    }
    const QJsonObject answer
        = QJsonDocument::fromJson(node.readAllStandardOutput().trimmed()).object();
    return answer.value(QStringLiteral("keys")).toArray().size() == files.size()
        ? answer.value(QStringLiteral("ms")).toDouble(-1)
        : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    ReferenceServer server;
    MediaChat chat;
    ReferenceServer::Account alice;
    if (!Bench::startMediaChat(server, chat, 501, &alice))
        return 1;
    auto state = chat.open();
    if (!state)
        return 1;

    QTemporaryDir dir;
    const QStringList warm = makeFiles(dir, QStringLiteral("warm_"), 100'000);
    const QStringList files = makeFiles(dir, QString(), kFileBytes);
    if (warm.isEmpty() || files.isEmpty()) {
        Bench::note(QStringLiteral("the files could not be written"));
        return 1;
    }

    // Warm-up: the connections, the multipart code, Node's start.
    if (!sendBatch(*state, warm).ok || nodeUpload(server.url(), alice.token, warm) < 0) {
        Bench::note(QStringLiteral("the warm-up batch failed"));
        return 1;
    }

    std::vector<double> totals, uploads, peaks, nodes;
    for (int i = 0; i < kRuns; ++i) {
        const ClientRun run = sendBatch(*state, files);
        if (!run.ok) {
            Bench::note(QStringLiteral("batch %1 did not arrive whole").arg(i + 1));
            return 1;
        }
        totals.push_back(run.total);
        uploads.push_back(run.uploaded);
        peaks.push_back(Bench::mib(run.peakGrowth));
        const double node = nodeUpload(server.url(), alice.token, files);
        if (node < 0)
            return 1;
        nodes.push_back(node);
        Bench::note(QStringLiteral("run %1: client %2 ms (uploads %3 ms), peak +%4 MiB; node %5 ms")
                        .arg(i + 1)
                        .arg(Bench::fixed(run.total, 0), Bench::fixed(run.uploaded, 0),
                             Bench::fixed(Bench::mib(run.peakGrowth), 1), Bench::fixed(node, 0)));
    }

    const double total = Bench::median(totals);
    const double node = Bench::median(nodes);
    const double megabytes = kNames.size() * kFileBytes / 1e6;
    Bench::report(
        QStringLiteral("upload_batch_50MB"), Bench::fixed(total, 0), QStringLiteral("ms"),
        QStringLiteral("[median of %1; min %2 ms; %3 files of %4 MB, _sendMessage to the last "
                       "temporary row replaced by the server's copy; to the last \"sendMessage\" "
                       "%5 ms; %6 MB/s; Node fetch peer %7 ms (min %8 ms); ratio %9; peak RSS "
                       "growth %10 MiB (runs: %11)]")
            .arg(kRuns)
            .arg(Bench::fixed(Bench::minimum(totals), 0))
            .arg(kNames.size())
            .arg(Bench::fixed(kFileBytes / 1e6, 1))
            .arg(Bench::fixed(Bench::median(uploads), 0))
            .arg(Bench::fixed(megabytes / (total / 1000), 1))
            .arg(Bench::fixed(node, 0), Bench::fixed(Bench::minimum(nodes), 0))
            .arg(Bench::fixed(total / node, 2))
            .arg(Bench::fixed(Bench::median(peaks), 1))
            .arg([&] {
                QStringList list;
                for (double peak : peaks)
                    list << Bench::fixed(peak, 1);
                return list.join(QStringLiteral(", "));
            }()));
    state.reset();
    chat.end();
    return 0;
}
