// Live message latency through the reference server on loopback: one client
// emits "sendMessage", the other client's open conversation merges the
// "newMessage" (ChatScreenState::handleNewMessage). Measured one message at a
// time; in the same run the same path between two npm socket.io-client peers
// (latency_peers.mjs) gives the floor.
//
// Needs a keychain (the socket reads its session token from it): run inside
// scripts/with-test-session.sh.

#include "bench_common.h"
#include "core/api_client.h"
#include "core/config.h"
#include "core/encryption_service.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/socketio/client.h"
#include "core/token_service.h"
#include "features/chat/chat_screen.h"
#include "reference_server.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

namespace {

// The run sends kWarmup + kMessages = 2,100 messages, index 0 to 2,099. The npm peers are given
// the same two counts, and main refuses their result unless it holds exactly kMessages samples, so
// both sides rest on equally many.
constexpr int kMessages = 2000;
constexpr int kWarmup = 100;
// The limit for one message, not for the run: sendNext starts the timer afresh for each send.
constexpr int kTimeoutMs = 5000;

struct User
{
    QString id;
    QString token;
};

User makeUser(ReferenceServer &server, const QString &name, const QString &username)
{
    const QJsonObject answer
        = server.request("POST", QStringLiteral("/test/users"),
                         {{QStringLiteral("name"), name}, {QStringLiteral("username"), username}});
    return {Records::idText(
                answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id"))),
            answer.value(QStringLiteral("accessToken")).toString()};
}

// The request carries a's token, so a is the one who creates the chat. The id comes back as text,
// and main takes an empty one as failure.
QString privateChat(ReferenceServer &server, const User &a, const User &b)
{
    const QJsonObject chat = server.request("POST", QStringLiteral("/chats"),
                                            {{QStringLiteral("type"), QStringLiteral("PRIVATE")},
                                             {QStringLiteral("memberIds"), QJsonArray{a.id, b.id}}},
                                            a.token);
    return Records::idText(chat.value(QStringLiteral("id")));
}

// Runs the event loop until done() holds or the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is asked before the clock, so one that already holds returns true without a
    // turn of the loop. The time is looked at only between turns, so a slow handler can carry the
    // wait past timeoutMs.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// About 100 bytes of text, varied a little from message to message.
QString messageText(int index)
{
    // The index makes each text unique, so comparing texts also proves which message was merged.
    // The tail is index % 20 letters long: message 45 ends in five, message 40 in none.
    return QStringLiteral("Сообщение номер %1: проверка задержки доставки через сервер, %2")
        .arg(index)
        .arg(QString(index % 20, QLatin1Char('x')));
}

// Samples are in milliseconds, and the 1.0 quantile is the maximum. The details go in by the last
// arg(), so that no later arg() can replace a percent marker inside them; they begin with "; "
// because they follow the sample count directly.
void reportLatency(const QString &name, const std::vector<double> &samples, const QString &details)
{
    Bench::report(name, Bench::fixed(Bench::quantile(samples, 0.5), 3), QStringLiteral("ms p50"),
                  QStringLiteral("[p99 %1 ms; max %2 ms; n=%3%4]")
                      .arg(Bench::fixed(Bench::quantile(samples, 0.99), 3),
                           Bench::fixed(Bench::quantile(samples, 1.0), 3))
                      .arg(samples.size())
                      .arg(details));
}

} // namespace

// Sets up two separate pairs of users, measures our client first and the Node pair after it, and
// reports only when both runs are complete. Every failure on the way returns 1 before any figure
// is printed.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir profile;
    Config::instance().load({QStringLiteral("--profile"), profile.path()});

    ReferenceServer server;
    if (!server.start())
        return 1;
    // The address is known only once the server has started, and it has to be in place before the
    // socket service connects below.
    Config::instance().setServerUrlForTesting(server.url());
    const User alice = makeUser(server, QStringLiteral("Алиса"), QStringLiteral("alice_bench"));
    const User bob = makeUser(server, QStringLiteral("Борис"), QStringLiteral("bob_bench"));
    // Carol and Dave have a chat of their own, so the npm run also starts in a new conversation
    // rather than one already filled by 2,100 messages.
    const User carol = makeUser(server, QStringLiteral("Carol"), QStringLiteral("carol_bench"));
    const User dave = makeUser(server, QStringLiteral("Dave"), QStringLiteral("dave_bench"));
    const QString chatId = privateChat(server, alice, bob);
    const QString peerChatId = privateChat(server, carol, dave);
    if (chatId.isEmpty() || peerChatId.isEmpty()) {
        Bench::note(QStringLiteral("could not create the chats"));
        return 1;
    }

    // The receiving client: Bob's session, live socket and open conversation.
    const bool saved = QCoro::waitFor(TokenService::saveToken(bob.token, bob.id));
    if (!saved) {
        Bench::note(QStringLiteral("no keychain: run inside scripts/with-test-session.sh"));
        return 1;
    }
    ApiClient::instance().setToken(bob.token);
    SocketService &service = SocketService::instance();
    service.connect(bob.id);
    if (!waitUntil([&] { return service.isConnected(); }, 10000)) {
        Bench::note(QStringLiteral("the receiving socket did not connect"));
        return 1;
    }

    // These variables are shared by reference among the lambdas below. Sender and receiver live in
    // this process and read the same clock, so the differences need no synchronisation. There is
    // one slot per time, which is enough only because a single message is in flight.
    double sentAt = 0;
    double arrivedAt = 0;
    // It is -1 between a finished merge and the next send, so a message arriving in that gap is
    // not counted.
    int expected = -1; // index of the message in flight
    // Connected before the screen subscribes, so it runs before the merge.
    QObject::connect(&service, &SocketService::messageStream, &app,
                     [&](const QJsonObject &) { arrivedAt = Bench::nowMs(); });

    // Qt calls the slots of a signal in the order they were connected. The screen's subscription
    // must therefore fall between the two messageStream connections in main; moving it would make
    // the arrival or the merge time wrong.
    ChatScreenState screen;
    screen.setArguments(chatId, QStringLiteral("Алиса"), QStringLiteral("PRIVATE"), bob.id,
                        alice.id);
    screen.start();
    if (!waitUntil([&] { return !screen.isLoading() && screen.socketConnected(); }, 10000)) {
        Bench::note(QStringLiteral("the conversation did not open"));
        return 1;
    }

    // The sending client: Alice over our own Socket.IO client.
    SocketIo::Options options;
    // With WebSocket as the sole transport there is no long-polling phase and no upgrade that
    // could fall into the first messages.
    options.transports = {QStringLiteral("websocket")};
    options.query.addQueryItem(QStringLiteral("userId"), alice.id);
    options.auth = {{QStringLiteral("token"), alice.token}};
    // A dropped connection is not quietly repaired: the message in flight stays unmerged and the
    // deadline ends the run.
    options.reconnection = false;
    // Only scheme, host and port are taken over, so a path or query in the server's URL does not
    // reach the Socket.IO client.
    QUrl url;
    url.setScheme(server.url().scheme());
    url.setHost(server.url().host());
    url.setPort(server.url().port());
    SocketIo::Client sender(url, options);
    if (!waitUntil([&] { return sender.isConnected(); }, 10000)) {
        Bench::note(QStringLiteral("the sending socket did not connect"));
        return 1;
    }
    // The condition never holds, so this is a pause that keeps the event loop running; the false
    // it returns is expected.
    waitUntil([] { return false; }, 200); // let the join settle

    // Both vectors are filled together, so the same position in each belongs to the same message.
    // The merge step at the end relies on this.
    std::vector<double> arrival;
    std::vector<double> merge;
    int index = 0;
    bool failed = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // Index is captured by reference and names the message in flight when the time runs out.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        Bench::note(QStringLiteral("message %1 was not merged").arg(index));
        failed = true;
        loop.quit();
    });
    // Sends the message at the current index. The payload, with its encryption, is built before
    // the clock is read, so that work is not part of the latency, while the cost of emitEvent is.
    // The tempId is what lets the receiving slot match the arrival to this send.
    const auto sendNext = [&] {
        const QJsonObject payload{
            {QStringLiteral("chatId"), chatId},
            {QStringLiteral("senderId"), alice.id},
            {QStringLiteral("type"), QStringLiteral("TEXT")},
            {QStringLiteral("content"),
             EncryptionService::encryptMessage(messageText(index), chatId)},
            {QStringLiteral("tempId"), QStringLiteral("temp_%1").arg(index)},
        };
        expected = index;
        deadline.start(kTimeoutMs);
        sentAt = Bench::nowMs();
        sender.emitEvent(QStringLiteral("sendMessage"), payload);
    };
    // The baseline is taken once before the first send and then moves up by one with each checked
    // merge.
    int rowsBefore = screen.messages()->rowCount();
    // Connected after the screen's own subscription: runs once the merge is done.
    QObject::connect(
        &service, &SocketService::messageStream, &app, [&](const QJsonObject &message) {
            // The clock is read before the checks, so comparing ids and texts does not count as
            // merge time.
            const double mergedAt = Bench::nowMs();
            if (expected != index
                || Records::idText(message.value(QStringLiteral("tempId")))
                    != QStringLiteral("temp_%1").arg(index))
                return;
            const int rows = screen.messages()->rowCount();
            // A merge must add exactly one row and leave the new message at the front of the list.
            // A duplicate row or a wrongly placed message ends the run instead of spoiling the
            // samples.
            if (rows != rowsBefore + 1
                || Records::content(screen.messages()->messages().first()) != messageText(index)) {
                Bench::note(QStringLiteral("message %1 was not merged as expected").arg(index));
                failed = true;
                loop.quit();
                return;
            }
            rowsBefore = rows;
            // Messages 0 to 99 are checked like the others but not recorded; 100 to 2,099 give the
            // 2,000 samples.
            if (index >= kWarmup) {
                arrival.push_back(arrivedAt - sentAt);
                merge.push_back(mergedAt - sentAt);
            }
            ++index;
            expected = -1;
            if (index >= kWarmup + kMessages) {
                deadline.stop();
                loop.quit();
                return;
            }
            // The next send waits for a fresh turn of the event loop, so it does not start inside
            // the signal that is still being delivered. The running deadline is restarted there.
            QTimer::singleShot(0, &loop, sendNext);
        });
    sendNext();
    loop.exec();
    if (failed)
        return 1;
    // Both of our sockets are closed, and given time to finish, before the Node pair starts, so
    // the two measurements do not overlap.
    sender.close();
    if (service.socket())
        service.socket()->close();
    waitUntil([] { return false; }, 300);

    // The same path between two npm socket.io-client peers.
    QProcess node;
    node.start(QStringLiteral("node"),
               {QStringLiteral(BENCH_SOURCE_DIR "/latency_peers.mjs"), QStringLiteral("--server"),
                server.url().toString(), QStringLiteral("--salt"),
                Config::instance().encryptionSalt(), QStringLiteral("--chat"), peerChatId,
                QStringLiteral("--sender-id"), carol.id, QStringLiteral("--sender-token"),
                carol.token, QStringLiteral("--receiver-id"), dave.id,
                QStringLiteral("--receiver-token"), dave.token, QStringLiteral("--count"),
                QString::number(kMessages), QStringLiteral("--warmup"), QString::number(kWarmup)});
    // This blocks for up to two minutes without running our event loop. It also returns false when
    // node could not be started.
    if (!node.waitForFinished(120000) || node.exitCode() != 0) {
        Bench::note(QStringLiteral("latency_peers.mjs failed: %1")
                        .arg(QString::fromUtf8(node.readAllStandardError())));
        return 1;
    }
    std::vector<double> peers;
    const QJsonArray samples = QJsonDocument::fromJson(node.readAllStandardOutput())
                                   .object()
                                   .value(QStringLiteral("samples"))
                                   .toArray();
    for (const QJsonValue &value : samples)
        peers.push_back(value.toDouble());
    // Output that is not valid JSON parses to an empty array and is caught here too, so the
    // quantiles below never work on missing samples.
    if (peers.size() != kMessages)
        return 1;

    const double peerP50 = Bench::quantile(peers, 0.5);
    const double peerP99 = Bench::quantile(peers, 0.99);
    // The ratio divides like quantiles: a merge p50 of 1.2 ms against 0.8 ms for the npm pair
    // gives 1.5.
    reportLatency(QStringLiteral("latency_emit_to_merge"), merge,
                  QStringLiteral("; ratio to npm pair: p50 %1, p99 %2")
                      .arg(Bench::fixed(Bench::quantile(merge, 0.5) / peerP50),
                           Bench::fixed(Bench::quantile(merge, 0.99) / peerP99)));
    reportLatency(QStringLiteral("latency_emit_to_stream"), arrival,
                  QStringLiteral("; messageStream arrival, before the merge; ratio to npm pair: "
                                 "p50 %1, p99 %2")
                      .arg(Bench::fixed(Bench::quantile(arrival, 0.5) / peerP50),
                           Bench::fixed(Bench::quantile(arrival, 0.99) / peerP99)));
    reportLatency(QStringLiteral("latency_npm_socketio_pair"), peers,
                  QStringLiteral("; two socket.io-client peers in one Node process"));
    // What the merge itself adds, early in the run (about 100 to 300 messages
    // in the conversation) and late (about 1,900 to 2,100).
    std::vector<double> early, late;
    // The send time cancels out: (mergedAt - sentAt) - (arrivedAt - sentAt) leaves mergedAt -
    // arrivedAt. The factor turns milliseconds into microseconds, so 0.35 ms becomes 350.
    for (size_t i = 0; i < merge.size(); ++i) {
        // With 2,000 samples, positions 0 to 199 are messages 100 to 299, and positions from 1,800
        // are messages 1,900 to 2,099. With fewer than 400 samples the late group would shrink,
        // and with 200 or fewer it would be empty.
        if (i < 200)
            early.push_back((merge[i] - arrival[i]) * 1000.0);
        else if (i >= merge.size() - 200)
            late.push_back((merge[i] - arrival[i]) * 1000.0);
    }
    // The late median is the headline and the early one goes into the details, so a merge whose
    // cost grows with the conversation shows as a gap between the two.
    Bench::report(QStringLiteral("latency_merge_step"), Bench::fixed(Bench::median(late), 1),
                  QStringLiteral("us"),
                  QStringLiteral("[stream arrival to merged, median over the last 200 messages "
                                 "(about 2,000 rows in the conversation); first 200 (about 200 "
                                 "rows): %1 us]")
                      .arg(Bench::fixed(Bench::median(early), 1)));
    return 0;
}
