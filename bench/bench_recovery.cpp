// Nothing lost across server restarts, counted. A plain npm socket.io-client
// peer (restart_sender.mjs) writes 2,000 messages, one every 60 ms, into a
// private chat; our client is the receiver, its conversation open in this
// process. Meanwhile the reference server is killed (SIGKILL) and restarted
// on the same port and data folder 20 times at random moments. Then:
//   restart_sent       messages the peer emitted
//   restart_stored     distinct messages the server holds for the chat
//   restart_seen_live  of those, how many reached the open conversation live
//   restart_recovered  how many it holds that it did not see live (re-read
//                      after a reconnection)
//   restart_lost       stored but missing from the conversation
//   restart_duplicated rows of the conversation beyond one per message
// Messages the peer emitted while its connection was already dead are lost
// on the sender's side (the peer does not re-send); the aim is the
// receiver's: 0 lost and 0 duplicated.
//
//   bench_recovery [--count N] [--restarts R]

#include "bench_common.h"
#include "core/api_client.h"
#include "core/config.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/chat/chat_screen.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <functional>

namespace {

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

int option(const QStringList &arguments, const QString &name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

// Every message the server holds for the chat, paged past the newest 1,000.
QStringList storedIds(ReferenceServer &server, const ReferenceServer::Account &who,
                      const QString &chatId)
{
    QStringList ids;
    QString before;
    for (;;) {
        QString path = "/messages/" + chatId + "?userId=" + who.userId;
        if (!before.isEmpty())
            path += "&before=" + before;
        const QJsonArray page = server.request("GET", path, {}, who.token).value("items").toArray();
        if (page.isEmpty())
            return ids;
        for (const QJsonValue &m : page)
            ids << Records::idText(m.toObject().value("id"));
        before = ids.last();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int count = option(app.arguments(), QStringLiteral("--count"), 2000);
    const int restarts = option(app.arguments(), QStringLiteral("--restarts"), 20);
    const int intervalMs = 60;

    ReferenceServer server;
    if (!server.start())
        return 1;
    const auto alice = server.signUp(QStringLiteral("+79990800001"), QStringLiteral("restart_a"));
    const auto bob = server.signUp(QStringLiteral("+79990800002"), QStringLiteral("restart_b"));
    const QString chatId
        = server
              .request("POST", "/chats",
                       {{"type", "PRIVATE"}, {"memberIds", QJsonArray{alice.userId, bob.userId}}},
                       alice.token)
              .value("id")
              .toString();
    if (chatId.isEmpty())
        return 1;

    // Bob: the client, signed in, the chat open.
    TestProfile profile(server.url());
    if (!QCoro::waitFor(TokenService::saveToken(bob.token, bob.userId))) {
        Bench::note(QStringLiteral("no keychain: run inside scripts/with-test-session.sh"));
        return 1;
    }
    ApiClient::instance().setToken(bob.token);
    SocketService::instance().connect(bob.userId);
    if (!waitUntil([] { return SocketService::instance().isConnected(); }, 10000))
        return 1;
    ChatScreenState conversation;
    conversation.setArguments(chatId, QStringLiteral("Alice"), QStringLiteral("PRIVATE"),
                              bob.userId);
    conversation.start();
    if (!waitUntil([&] { return !conversation.isLoading(); }, 10000))
        return 1;
    QSet<QString> seenLive;
    QObject::connect(&SocketService::instance(), &SocketService::messageStream, &conversation,
                     [&](const QJsonObject &message) {
                         if (Records::idText(message.value("chatId")) == chatId)
                             seenLive.insert(Records::idText(message.value("id")));
                     });

    // Alice: the npm peer.
    QProcess sender;
    sender.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sender.start(QStringLiteral("node"),
                 {QStringLiteral(BENCH_SOURCE_DIR "/restart_sender.mjs"), "--server",
                  server.url().toString(), "--salt", Config::instance().encryptionSalt(), "--chat",
                  chatId, "--id", alice.userId, "--token", alice.token, "--count",
                  QString::number(count), "--interval", QString::number(intervalMs)});
    if (!sender.waitForStarted())
        return 1;

    // The restarts, spread at random over the sending time.
    const int span = count * intervalMs;
    auto *random = QRandomGenerator::global();
    QList<int> moments;
    for (int i = 0; i < restarts; ++i)
        moments << 500 + int(random->bounded(std::max(1, span - 1000)));
    std::sort(moments.begin(), moments.end());
    QElapsedTimer clock;
    clock.start();
    for (int at : std::as_const(moments)) {
        waitUntil([&] { return clock.elapsed() >= at; }, span + 1000);
        if (!server.crashAndRestart()) {
            Bench::note(QStringLiteral("the server did not come back"));
            return 1;
        }
    }
    if (!waitUntil([&] { return sender.state() == QProcess::NotRunning; }, span + 60000)) {
        Bench::note(QStringLiteral("the sender did not finish"));
        return 1;
    }
    const QJsonObject sent = QJsonDocument::fromJson(sender.readAllStandardOutput()).object();

    const QStringList stored = storedIds(server, alice, chatId);
    const QSet<QString> storedSet(stored.cbegin(), stored.cend());
    const auto held = [&] {
        QStringList ids;
        for (int i = 0; i < conversation.messages()->rowCount(); ++i)
            ids << conversation.messages()->row(i).id;
        return ids;
    };
    // The last reconnection's catch-up may still be on its way.
    waitUntil(
        [&] {
            const QStringList ids = held();
            return QSet<QString>(ids.cbegin(), ids.cend()).contains(storedSet);
        },
        20000);
    const QStringList rows = held();
    const QSet<QString> rowSet(rows.cbegin(), rows.cend());
    int temporary = 0;
    for (int i = 0; i < conversation.messages()->rowCount(); ++i)
        temporary += conversation.messages()->row(i).isTemporary();

    const int live = int((seenLive & storedSet).size());
    const int recovered = int((rowSet - seenLive).size());
    const int lost = int((storedSet - rowSet).size());
    const int duplicated = int(rows.size() - rowSet.size());
    const QString run = QStringLiteral("[%1 messages every %2 ms, %3 server restarts (SIGKILL)]")
                            .arg(count)
                            .arg(intervalMs)
                            .arg(restarts);
    Bench::report(QStringLiteral("restart_sent"), QString::number(sent.value("sent").toInt()),
                  QStringLiteral("messages"),
                  QStringLiteral("[%1 of them emitted while the peer knew it was disconnected] ")
                          .arg(sent.value("whileDisconnected").toInt())
                      + run);
    Bench::report(QStringLiteral("restart_stored"), QString::number(storedSet.size()),
                  QStringLiteral("messages"),
                  QStringLiteral("[distinct messages the server holds; %1 sent but never stored, "
                                 "all on the peer's side]")
                      .arg(sent.value("sent").toInt() - int(storedSet.size())));
    Bench::report(QStringLiteral("restart_seen_live"), QString::number(live),
                  QStringLiteral("messages"));
    Bench::report(QStringLiteral("restart_recovered"), QString::number(recovered),
                  QStringLiteral("messages"),
                  QStringLiteral("[in the conversation without having arrived live]"));
    Bench::report(QStringLiteral("restart_lost"), QString::number(lost), QStringLiteral("messages"),
                  QStringLiteral("[stored but not in the open conversation; aim 0]"));
    Bench::report(QStringLiteral("restart_duplicated"), QString::number(duplicated),
                  QStringLiteral("rows"),
                  QStringLiteral("[rows beyond one per message; %1 temporary rows left; aim 0]")
                      .arg(temporary));
    return 0;
}
