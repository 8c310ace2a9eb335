// The chat list: reload of 1,000 chats and the row texts (name, decrypted
// preview, time) from a recorded server answer.
//
// The answer is recorded once from the reference server (seed.mjs fills it
// with one user's 1,000 chats, then GET /chats/{userId} is saved to a file) and
// afterwards served byte for byte by ScriptedHttpServer on loopback, so every
// run goes through the client's real path: ApiClient, ChatRepository::getChats,
// ChatListScreenState::_fetchChats, ChatListModel::reset and data().
//
//   bench_chat_list [--answer FILE]   (default: chat_list_1000.json in the working folder)

#include "bench_common.h"
#include "bench_http.h"
#include "bench_seed.h"
#include "core/config.h"
#include "features/chat/chat_list_screen.h"
#include "reference_server.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

constexpr int kChats = 1000;
constexpr int kRuns = 15;

QString argument(const QStringList &arguments, const QString &name, const QString &fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
}

// The recorded answer and the id of the user it belongs to; recorded first
// when the files are missing or were made with another salt.
bool loadAnswer(const QString &file, QByteArray &body, QString &userId)
{
    QFile meta(file + QStringLiteral(".user"));
    if (QFile::exists(file) && meta.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(meta.readAll()).split(QLatin1Char('\n'));
        if (lines.value(1) == Config::instance().encryptionSalt()) {
            QFile answer(file);
            if (answer.open(QIODevice::ReadOnly)) {
                body = answer.readAll();
                userId = lines.value(0);
                return !body.isEmpty() && !userId.isEmpty();
            }
        }
        meta.close();
    }
    Bench::note(
        QStringLiteral("recording the answer for %1 chats from the reference server").arg(kChats));
    ReferenceServer server;
    if (!server.start())
        return false;
    const QJsonObject seeded = Bench::seedServer(server.url(), kChats, file);
    userId = seeded.value(QStringLiteral("userId")).toString();
    QFile answer(file);
    if (userId.isEmpty() || !answer.open(QIODevice::ReadOnly))
        return false;
    body = answer.readAll();
    if (!meta.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    meta.write((userId + QLatin1Char('\n') + Config::instance().encryptionSalt()).toUtf8());
    return !body.isEmpty();
}

// Every row's name, preview and time, as a view asks for them.
qint64 readRows(ChatListModel &model)
{
    qint64 sink = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        sink += model.data(index, ChatListModel::NameRole).toString().size();
        sink += model.data(index, ChatListModel::PreviewRole).toString().size();
        sink += model.data(index, ChatListModel::TimeRole).toString().size();
    }
    return sink;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir profile;
    Config::instance().load({QStringLiteral("--profile"), profile.path()});

    const QString file = argument(app.arguments(), QStringLiteral("--answer"),
                                  QDir::current().filePath(QStringLiteral("chat_list_1000.json")));
    QByteArray body;
    QString userId;
    if (!loadAnswer(file, body, userId)) {
        Bench::note(QStringLiteral("no recorded chat list answer"));
        return 1;
    }

    Bench::ThreadedHttpServer http;
    http.setAnswer("GET /chats/" + userId.toUtf8(), {200, body, "application/json; charset=utf-8"});
    if (!http.listen())
        return 1;
    Config::instance().setServerUrlForTesting(QUrl(http.url()));

    ChatListScreenState state;
    state.setCurrentUserIdForTesting(userId);
    std::vector<double> fetch, rows, total;
    qint64 sink = 0;
    for (int run = 0; run <= kRuns; ++run) {
        const double start = Bench::nowMs();
        QCoro::waitFor(state._fetchChats(false));
        const double fetched = Bench::nowMs();
        sink += readRows(*state.chats());
        const double done = Bench::nowMs();
        if (state.count() != kChats) {
            Bench::note(
                QStringLiteral("the list holds %1 chats, not %2").arg(state.count()).arg(kChats));
            return 1;
        }
        if (run == 0)
            continue; // warm-up: connection set-up, first use of the key and time code
        fetch.push_back(fetched - start);
        rows.push_back(done - fetched);
        total.push_back(done - start);
    }

    // The same work without the network: the recorded body parsed and put
    // into the model directly.
    std::vector<double> direct;
    for (int run = 0; run <= kRuns; ++run) {
        const double start = Bench::nowMs();
        state.chats()->reset(QJsonDocument::fromJson(body).array());
        sink += readRows(*state.chats());
        if (run > 0)
            direct.push_back(Bench::nowMs() - start);
    }

    Bench::report(
        QStringLiteral("chat_list_reload_1000"), Bench::fixed(Bench::median(total)),
        QStringLiteral("ms"),
        QStringLiteral("[median of %1; min %2 ms; request+parse+model %3 ms, row texts %4 ms; "
                       "answer %5 KiB over loopback HTTP]")
            .arg(kRuns)
            .arg(Bench::fixed(Bench::minimum(total)), Bench::fixed(Bench::median(fetch)),
                 Bench::fixed(Bench::median(rows)), QString::number(body.size() / 1024)));
    Bench::report(QStringLiteral("chat_list_parse_model_rows_1000"),
                  Bench::fixed(Bench::median(direct)), QStringLiteral("ms"),
                  QStringLiteral("[same body fed to the model directly, no HTTP]"));
    return sink > 0 ? 0 : 1;
}
