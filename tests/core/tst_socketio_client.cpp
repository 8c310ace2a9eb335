/*
 * Exercises the Socket.IO client from the inside out: back-off arithmetic and packet decoding as
 * pure functions, then whole connections over the local network. Three kinds of peer are used: a
 * fixture server that can be paused, stopped and sent commands, a reference server that knows
 * accounts and chats, and an in-process fake that sends hand-written frames. A typical test builds
 * options, creates a client, attaches spies and inboxes, and only then lets the event loop run by
 * waiting on a signal. Ordering on one connection stands in for sleeping: once a later marker
 * event has arrived, whatever came before it has been handled.
 */
#include "core/config.h"
#include "core/socketio/backoff.h"
#include "core/socketio/client.h"
#include "core/socketio/packet.h"
#include "log_capture.h"
#include "reference_server.h"
#include "socketio_fixture.h"
#include "test_profile.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

using SocketIo::Client;

namespace {

// Engine.IO packet type 0 followed by the handshake JSON. Its ping interval and timeout add up to
// 45 seconds, longer than the waits in the tests that use it, so the fake server can stay silent
// without the client declaring it dead.
const QString kValidOpen = QStringLiteral(
    R"(0{"sid":"fake-engine","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000})");

// Short delays so that reconnection happens within a test's patience.
SocketIo::Options fastOptions()
{
    // All values are milliseconds. Doubling from 100 reaches the cap of 200 at the second delay,
    // so without jitter the delays run 100, 200, 200.
    SocketIo::Options options;
    options.reconnectionDelay = 100;
    options.reconnectionDelayMax = 200;
    options.timeout = 2000;
    return options;
}

// Every argument of one event, in arrival order.
struct Inbox
{
    // Payloads are kept raw, so a test can look at the whole object as well as at the numbers
    // extracted below.
    QList<QJsonValue> values;

    // The handler stores the address of this inbox, so the inbox must not be moved, copied for use
    // elsewhere or destroyed while the client can still deliver events.
    void listen(Client &client, const QString &event)
    {
        client.on(event, [this](const QJsonValue &value) { values.append(value); });
    }
    // Reduces the payloads to their "n" members, so one comparison checks order, losses and
    // duplicates together. A payload without a numeric "n" shows up as 0 rather than being
    // skipped.
    QList<int> numbers() const
    {
        QList<int> ns;
        for (const QJsonValue &value : values)
            ns.append(value.toObject().value(QLatin1String("n")).toInt());
        return ns;
    }
};

// A WebSocket endpoint that speaks just enough Engine.IO to get a client
// connected and then sends whatever the test wants, malformed frames included.
class FakeEngineServer : public QObject
{
    Q_OBJECT
public:
    // Frames sent to connection i as soon as it is open (the last list is
    // used for every later connection).
    QList<QStringList> greetings{{kValidOpen}};
    // Entries are appended and never removed, so the size is the number of connections accepted so
    // far, dropped ones included. QPointer turns an entry into null if its socket is deleted.
    QList<QPointer<QWebSocket>> connections;
    // Text frames from all connections in one list, in arrival order.
    QStringList received;

    // Port 0 lets the system pick a free port, so tests don't collide over a fixed one. Set
    // greetings before the client connects, because they are read at the moment a connection
    // arrives.
    bool listen()
    {
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // One newConnection signal may stand for several pending sockets, so the queue is
            // drained until it returns null.
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                // Takes ownership away from m_server, so the socket lives as long as the fake
                // itself.
                socket->setParent(this);
                // Must run before the append below, while the size is still the index of this
                // connection. With two greetings, connection 0 gets the first, connection 1 the
                // second, and connection 2 the second again. The fallback argument is evaluated
                // each time, so greetings must not be empty.
                const QStringList greeting
                    = greetings.value(connections.size(), greetings.constLast());
                connections.append(socket);
                QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                                 [this, socket](const QString &frame) {
                                     received.append(frame);
                                     // The 4 is an Engine.IO message and the 0 a Socket.IO connect
                                     // packet. Answering with the same prefix and a sid completes
                                     // the connection; other frames, pongs included, are recorded
                                     // but get no reply.
                                     if (frame.startsWith(QLatin1String("40")))
                                         socket->sendTextMessage(
                                             QStringLiteral(R"(40{"sid":"fake-socket"})"));
                                 });
                // Sent without waiting for a frame from the client, since in Engine.IO it is the
                // server that opens with the handshake.
                for (const QString &frame : greeting)
                    socket->sendTextMessage(frame);
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    // Meaningful after listen() has succeeded, because the port is not known earlier.
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }

private:
    QWebSocketServer m_server{QStringLiteral("fake"), QWebSocketServer::NonSecureMode};
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot with a matching _data()
// slot runs once for each row of the table that one fills.
class TestSocketIoClient : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the tests. If it fails, Qt Test runs none of them, so later slots can rely
    // on m_reference being up.
    void initTestCase();

    void backoffDelays_data();
    void backoffDelays();
    void decodesPackets_data();
    void decodesPackets();

    void handshakeAndEventsBothWays_data();
    void handshakeAndEventsBothWays();
    void handlersCanBeRemoved();
    void connectErrorIsRetriedWithBackoff_data();
    void connectErrorIsRetriedWithBackoff();
    void referenceServerDeliversEvents();
    void serverRestartReconnectsAndFlushesBufferOnce();
    void heartbeatDetectsStoppedServer_data();
    void heartbeatDetectsStoppedServer();
    void serverKickDoesNotReconnect();
    void payloadLimitIsHonoured();
    void failedAttemptsBackOffAndGiveUp_data();
    void failedAttemptsBackOffAndGiveUp();
    void garbageFramesDoNoHarm_data();
    void garbageFramesDoNoHarm();
    void invalidHandshakeFailsTheAttempt_data();
    void invalidHandshakeFailsTheAttempt();
    void tlsIsVerified();

private:
    // Shared by the tests that need accounts, and keeps its state between them. Each sign-up on it
    // therefore uses a phone number of its own.
    ReferenceServer m_reference;
};

void TestSocketIoClient::initTestCase()
{
    QVERIFY(m_reference.start());
}

void TestSocketIoClient::backoffDelays_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<double>("rand");
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("max");
    QTest::addColumn<double>("jitter");
    QTest::addColumn<int>("expected");

    // The draw decides both the size of the shift and, by the parity of its
    // first decimal, its sign.
    QTest::newRow("first, no shift") << 0 << 0.0 << 5000 << 10000 << 0.5 << 5000;
    // The shift is rand * jitter * delay: 0.15 * 0.5 * 5000 = 375. The first decimal, 1, is odd,
    // so it is added: 5375.
    QTest::newRow("first, shifted up") << 0 << 0.15 << 5000 << 10000 << 0.5 << 5375;
    // 0.25 * 0.5 * 5000 = 625, and the first decimal, 2, is even, so it is subtracted: 4375.
    QTest::newRow("first, shifted down") << 0 << 0.25 << 5000 << 10000 << 0.5 << 4375;
    QTest::newRow("first, largest shift") << 0 << 0.99 << 5000 << 10000 << 0.5 << 7475;
    // The second delay doubles to 10000 before jitter. The shift is 0.45 * 0.5 * 10000 = 2250
    // downwards, giving 7750: jitter is applied first and the cap after it.
    QTest::newRow("second, down below the cap") << 1 << 0.45 << 5000 << 10000 << 0.5 << 7750;
    // The shift of 2750 upwards would give 12750, which the cap cuts to 10000.
    QTest::newRow("second, up into the cap") << 1 << 0.55 << 5000 << 10000 << 0.5 << 10000;
    // 5000 doubled 998 times fits a double but no integer type, so the cap has to be applied
    // before the conversion to int.
    QTest::newRow("very late attempt stays capped") << 998 << 0.2 << 5000 << 10000 << 0.5 << 10000;
    // With zero jitter the draw has no influence: 100 * 2 * 2 = 400.
    QTest::newRow("no jitter doubles") << 2 << 0.7 << 100 << 1000 << 0.0 << 400;
}

void TestSocketIoClient::backoffDelays()
{
    QFETCH(int, attempt);
    QFETCH(double, rand);
    QFETCH(int, base);
    QFETCH(int, max);
    QFETCH(double, jitter);
    QFETCH(int, expected);
    QCOMPARE(SocketIo::Backoff::delayFor(attempt, base, max, jitter, rand), expected);

    // The stateful form counts attempts and starts over after reset().
    SocketIo::Backoff backoff(base, max, jitter);
    // A fixed draw makes the stateful form comparable with the static one, which takes the draw as
    // an argument.
    backoff.setRandomSourceForTesting([rand] { return rand; });
    // Uses up the earlier attempts so that the next duration() is the one the row describes. The
    // limit of 40 keeps the row with attempt 998 short; that row still makes 40 calls but skips
    // the comparison below.
    for (int i = 0; i < attempt && i < 40; ++i)
        backoff.duration();
    if (attempt < 40)
        QCOMPARE(backoff.duration(), expected);
    backoff.reset();
    QCOMPARE(backoff.attempts(), 0);
}

void TestSocketIoClient::decodesPackets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("nsp");
    // -1 stands for "no ack id" in the table; the packet itself holds an optional.
    QTest::addColumn<qint64>("ackId");
    QTest::addColumn<QString>("json");

    QTest::newRow("connect answer")
        << R"(0{"sid":"abc"})" << true << 0 << "/" << -1LL << R"({"sid":"abc"})";
    // The emoji lies outside the Basic Multilingual Plane, so this row also covers surrogate pairs
    // in both directions.
    QTest::newRow("event") << R"(2["newMessage",{"text":"hi ü 😀"}])" << true << 2 << "/" << -1LL
                           << R"(["newMessage",{"text":"hi ü 😀"}])";
    // Digits between the type and the payload are the ack id, so 27 reads as type 2 with id 7, not
    // as type 27.
    QTest::newRow("event with ack id") << R"(27["e",1])" << true << 2 << "/" << 7LL << R"(["e",1])";
    // A namespace starts with a slash and ends at the comma, which belongs to neither the
    // namespace nor the payload.
    QTest::newRow("namespace") << R"(2/admin,["e"])" << true << 2 << "/admin" << -1LL << R"(["e"])";
    QTest::newRow("connect error text") << R"(4"nope")" << true << 4 << "/" << -1LL << R"("nope")";
    QTest::newRow("disconnect") << "1" << true << 1 << "/" << -1LL << "";
    // For the invalid rows from here on, the columns after "valid" are fillers: the test returns
    // before fetching them.
    QTest::newRow("broken JSON") << R"(2["e",{)" << false << 0 << "" << -1LL << "";
    QTest::newRow("two values") << R"(2["e"],["f"])" << false << 0 << "" << -1LL << "";
    QTest::newRow("event name a number") << "2[1]" << false << 0 << "" << -1LL << "";
    QTest::newRow("reserved event name") << R"(2["disconnect"])" << false << 0 << "" << -1LL << "";
    QTest::newRow("disconnect with payload") << "1{}" << false << 0 << "" << -1LL << "";
    QTest::newRow("unknown type") << "8" << false << 0 << "" << -1LL << "";
}

void TestSocketIoClient::decodesPackets()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QString error;
    const auto packet = SocketIo::Packet::decode(text, &error);
    QCOMPARE(packet.has_value(), valid);
    if (!valid) {
        // A refusal has to come with a reason, not just an empty result.
        QVERIFY(!error.isEmpty());
        return;
    }
    QFETCH(int, type);
    QFETCH(QString, nsp);
    QFETCH(qint64, ackId);
    QFETCH(QString, json);
    QCOMPARE(static_cast<int>(packet->type), type);
    QCOMPARE(packet->nsp, nsp);
    QCOMPARE(packet->id.value_or(-1), ackId);
    // A packet without payload holds an undefined value, which the table writes as an empty
    // string. The round trip below compares text exactly, and QJsonObject keeps its keys sorted,
    // so a new row needs compact JSON with sorted keys.
    QCOMPARE(packet->data.isUndefined() ? QString() : SocketIo::toJsonText(packet->data), json);
    // What is decoded encodes back to the same text.
    QCOMPARE(packet->encode(), text);
}

void TestSocketIoClient::handshakeAndEventsBothWays_data()
{
    QTest::addColumn<QStringList>("serverTransports");
    QTest::addColumn<QStringList>("clientTransports");
    QTest::addColumn<QString>("expected");

    const QStringList both{QStringLiteral("websocket"), QStringLiteral("polling")};
    const QStringList polling{QStringLiteral("polling")};
    QTest::newRow("websocket") << both << both << "websocket";
    // The client still lists websocket first here, so the row passes only if it falls back to
    // polling when the server does not offer its first choice.
    QTest::newRow("server allows only polling") << polling << both << "polling";
    QTest::newRow("client asks for polling") << both << polling << "polling";
}

void TestSocketIoClient::handshakeAndEventsBothWays()
{
    QFETCH(QStringList, serverTransports);
    QFETCH(QStringList, clientTransports);
    QFETCH(QString, expected);

    SocketIoFixture server;
    SocketIoFixture::Options serverOptions;
    serverOptions.transports = serverTransports;
    serverOptions.token = QStringLiteral("fixture-token-77");
    // Short enough for three pings to pass in about a second; the heartbeat check near the end
    // depends on it.
    serverOptions.pingInterval = 300;
    serverOptions.pingTimeout = 300;
    QVERIFY(server.start(serverOptions));

    // Started before the client exists, so the log check at the end covers the handshake, where
    // the token is sent.
    LogCapture log;
    SocketIo::Options options = fastOptions();
    options.transports = clientTransports;
    // Characters that a naive query would break.
    options.query.addQueryItem(QStringLiteral("userId"), QStringLiteral("u+1 &=x"));
    options.auth = {{QStringLiteral("token"), QStringLiteral("fixture-token-77")}};
    Client client(server.url(), options);
    // The spies and handlers may be attached after construction because connecting needs the event
    // loop, which does not run before the first wait().
    QSignalSpy connected(&client, &Client::connected);
    QSignalSpy disconnected(&client, &Client::disconnected);
    QSignalSpy heartbeats(&client, &Client::heartbeat);
    Inbox welcome, echo, news;
    welcome.listen(client, QStringLiteral("welcome"));
    echo.listen(client, QStringLiteral("echo"));
    news.listen(client, QStringLiteral("news"));

    // Emitted before the connection exists: waits in the send buffer.
    client.emitEvent(QStringLiteral("echo"), QJsonObject{{QStringLiteral("n"), 0}});
    QCOMPARE(client.sendBufferSize(), 1);

    QVERIFY(connected.wait(10000));
    QVERIFY(client.isConnected());
    // The id is assigned by the server, so it has a value only once the connect answer has been
    // processed.
    QVERIFY(!client.id().isEmpty());
    QCOMPARE(client.transportName(), expected);
    // The welcome event is sent separately from the connect answer and may come after connected(),
    // hence the retrying comparison.
    QTRY_COMPARE(welcome.values.size(), 1);
    const QJsonObject hello = welcome.values.first().toObject();
    // Unescaped, the plus would be read as a space and the ampersand would start another
    // parameter. Getting the same text back shows that both were percent-encoded.
    QCOMPARE(hello.value("userId").toString(), QStringLiteral("u+1 &=x"));
    QCOMPARE(hello.value("transport").toString(), expected);
    QCOMPARE(hello.value("auth").toObject().value("token").toString(),
             QStringLiteral("fixture-token-77"));

    // Client to server and back, text with non-ASCII characters intact.
    const QJsonObject message{{QStringLiteral("n"), 1},
                              {QStringLiteral("text"), QStringLiteral("Привет ü 😀")}};
    client.emitEvent(QStringLiteral("echo"), message);
    // The 0 is the event buffered before connecting. It has to precede 1, so the buffer is flushed
    // ahead of newer events.
    QTRY_COMPARE(echo.numbers(), (QList<int>{0, 1}));
    QCOMPARE(echo.values.at(1).toObject(), message);

    // Server on its own.
    server.command(QStringLiteral(R"(emit news {"headline":"Тест","n":5})"));
    QTRY_COMPARE(news.values.size(), 1);
    QCOMPARE(news.values.first().toObject().value("headline").toString(), QStringLiteral("Тест"));

    // Pings are answered: several ping intervals pass without a disconnect.
    QTRY_VERIFY_WITH_TIMEOUT(heartbeats.size() >= 3, 5000);
    QCOMPARE(disconnected.size(), 0);
    // A single session on the server's side as well: a hidden reconnect or an abandoned second
    // handshake would add a line.
    QCOMPARE(server.linesStartingWith(QStringLiteral("CONNECTED ")).size(), 1);

    // Neither the token nor message text may reach the log. The failing line is printed as the
    // message so that its source can be found.
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(QLatin1String("fixture-token-77")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("Привет")), qPrintable(line));
    }
}

void TestSocketIoClient::handlersCanBeRemoved()
{
    SocketIoFixture server;
    QVERIFY(server.start());
    Client client(server.url(), fastOptions());
    QSignalSpy connected(&client, &Client::connected);
    QVERIFY(connected.wait(10000));

    QList<int> first, second;
    // The value returned by on() identifies this one registration; off() needs it to tell this
    // handler from others on the same event.
    const auto a = client.on(QStringLiteral("echo"), [&first](const QJsonValue &v) {
        first.append(v.toObject().value("n").toInt());
    });
    client.on(QStringLiteral("echo"),
              [&second](const QJsonValue &v) { second.append(v.toObject().value("n").toInt()); });
    QCOMPARE(client.handlerCount(QStringLiteral("echo")), 2);

    client.emitEvent(QStringLiteral("echo"), QJsonObject{{QStringLiteral("n"), 1}});
    // Waits on the handler registered second. When it has run, the first one has been called for
    // the same event, so a plain comparison is enough for it.
    QTRY_COMPARE(second, QList<int>{1});
    QCOMPARE(first, QList<int>{1});

    client.off(QStringLiteral("echo"), a);
    client.emitEvent(QStringLiteral("echo"), QJsonObject{{QStringLiteral("n"), 2}});
    // The remaining handler proves that the event arrived, which makes the unchanged first list a
    // real result and not just a matter of timing.
    QTRY_COMPARE(second, (QList<int>{1, 2}));
    QCOMPARE(first, QList<int>{1});

    client.offAll(QStringLiteral("echo"));
    QCOMPARE(client.handlerCount(QStringLiteral("echo")), 0);
    QList<int> probe;
    client.on(QStringLiteral("probe"), [&probe](const QJsonValue &v) { probe.append(v.toInt()); });
    client.emitEvent(QStringLiteral("echo"), QJsonObject{{QStringLiteral("n"), 3}});
    // Asks the server to emit the event named in "event" with "arg" as its payload.
    client.emitEvent(QStringLiteral("emitBack"),
                     QJsonObject{{QStringLiteral("event"), QStringLiteral("probe")},
                                 {QStringLiteral("arg"), 9}});
    // The probe comes after the echo on the same connection, so the echo has
    // been handled (by nobody) once the probe is here.
    QTRY_COMPARE(probe, QList<int>{9});
    // The event with n = 3 came back after offAll(), so it must not be in the list.
    QCOMPARE(second, (QList<int>{1, 2}));
}

void TestSocketIoClient::connectErrorIsRetriedWithBackoff_data()
{
    QTest::addColumn<bool>("reference");
    QTest::newRow("npm socket.io server") << false;
    // Same expectations against both servers, so a difference in how they refuse a token shows up
    // here.
    QTest::newRow("reference server") << true;
}

void TestSocketIoClient::connectErrorIsRetriedWithBackoff()
{
    QFETCH(bool, reference);

    // Started in the fixture row only; in the reference row it stays idle.
    SocketIoFixture fixture;
    QUrl url;
    QString goodToken;
    SocketIo::Options options = fastOptions();
    if (reference) {
        const auto account = m_reference.signUp(QStringLiteral("+79990001001"));
        url = m_reference.url();
        goodToken = account.token;
        options.query.addQueryItem(QStringLiteral("userId"), account.userId);
    } else {
        SocketIoFixture::Options fixtureOptions;
        fixtureOptions.token = QStringLiteral("right-token");
        QVERIFY(fixture.start(fixtureOptions));
        url = fixture.url();
        goodToken = fixtureOptions.token;
    }

    // The token is read for every attempt, as the application does.
    auto token = std::make_shared<QString>(QStringLiteral("wrong-token"));
    // The lambda holds its own reference to the shared string, so a later write through the
    // pointer is seen by the next attempt, without touching the client or its options.
    options.authProvider = [token]() -> QCoro::Task<QJsonObject> {
        co_return QJsonObject{{QStringLiteral("token"), *token}};
    };
    Client client(url, options);
    QSignalSpy connected(&client, &Client::connected);
    QSignalSpy errors(&client, &Client::connectError);
    QSignalSpy attempts(&client, &Client::reconnectAttempt);

    QVERIFY(errors.wait(10000));
    // The first argument of connectError is the reason, here the text the server put into its
    // refusal.
    QCOMPARE(errors.first().first().toString(), QStringLiteral("unauthorized"));
    // Refused again after a back-off, not given up.
    QTRY_VERIFY_WITH_TIMEOUT(errors.size() >= 2, 5000);
    QVERIFY(attempts.size() >= 1);
    QCOMPARE(connected.size(), 0);
    // Active means that the client is still trying, which is different from being connected.
    QVERIFY(client.isActive());

    *token = goodToken;
    // The event loop has not run since the check that nothing connected, so the signal cannot have
    // slipped by before this wait.
    QVERIFY(connected.wait(10000));
    QVERIFY(client.isConnected());
}

void TestSocketIoClient::referenceServerDeliversEvents()
{
    const auto alice
        = m_reference.signUp(QStringLiteral("+79990001002"), QStringLiteral("alice_rt"));
    const auto bob = m_reference.signUp(QStringLiteral("+79990001003"), QStringLiteral("bob_rt"));
    const QJsonObject chat
        = m_reference.request("POST", QStringLiteral("/chats"),
                              {{QStringLiteral("type"), QStringLiteral("PRIVATE")},
                               {QStringLiteral("memberIds"), QJsonArray{alice.userId, bob.userId}}},
                              alice.token);
    // Goes through QVariant so that the id compares as text whether the server sends a number or a
    // string.
    const QString chatId = chat.value("id").toVariant().toString();
    QVERIFY(!chatId.isEmpty());

    // Builds a client that identifies itself twice: the user id in the query, the token in the
    // auth object.
    const auto clientFor = [this](const ReferenceServer::Account &account) {
        SocketIo::Options options = fastOptions();
        options.query.addQueryItem(QStringLiteral("userId"), account.userId);
        options.auth = {{QStringLiteral("token"), account.token}};
        return std::make_unique<Client>(m_reference.url(), options);
    };
    auto a = clientFor(alice);
    auto b = clientFor(bob);
    Inbox aMessages, bMessages, aCalls;
    aMessages.listen(*a, QStringLiteral("newMessage"));
    bMessages.listen(*b, QStringLiteral("newMessage"));
    aCalls.listen(*a, QStringLiteral("call_msg"));
    QSignalSpy aConnected(a.get(), &Client::connected);
    QSignalSpy bConnected(b.get(), &Client::connected);
    // Either client may connect first, so both counts are polled together instead of waiting on
    // one spy after the other.
    QTRY_VERIFY_WITH_TIMEOUT(aConnected.size() == 1 && bConnected.size() == 1, 10000);

    a->emitEvent(QStringLiteral("sendMessage"),
                 QJsonObject{{QStringLiteral("chatId"), chatId},
                             {QStringLiteral("senderId"), alice.userId},
                             {QStringLiteral("content"), QStringLiteral("plain")},
                             {QStringLiteral("type"), QStringLiteral("TEXT")},
                             {QStringLiteral("tempId"), QStringLiteral("temp_1")}});
    // Every member's socket gets it, the sender's own included.
    QTRY_COMPARE(bMessages.values.size(), 1);
    QTRY_COMPARE(aMessages.values.size(), 1);
    const QJsonObject delivered = bMessages.values.first().toObject();
    // tempId is chosen by the sender and comes back unchanged, which lets a sender match the
    // delivered message to its own.
    QCOMPARE(delivered.value("tempId").toString(), QStringLiteral("temp_1"));
    QCOMPARE(delivered.value("chatId").toVariant().toString(), chatId);
    QVERIFY(delivered.contains("senderName"));

    // Call signalling within a call of the chat is relayed to "to", with
    // "from" set by the server.
    b->emitEvent(
        QStringLiteral("incoming_call"),
        QJsonObject{{QStringLiteral("to"), alice.userId}, {QStringLiteral("chatId"), chatId}});
    // Sent on the same connection right after incoming_call, so the server sees the call before
    // the signalling that belongs to it.
    b->emitEvent(QStringLiteral("call_msg"),
                 QJsonObject{{QStringLiteral("to"), alice.userId},
                             {QStringLiteral("chatId"), chatId},
                             {QStringLiteral("type"), QStringLiteral("offer")}});
    QTRY_COMPARE(aCalls.values.size(), 1);
    QCOMPARE(aCalls.values.first().toObject().value("from").toVariant().toString(), bob.userId);
}

void TestSocketIoClient::serverRestartReconnectsAndFlushesBufferOnce()
{
    SocketIoFixture server;
    QVERIFY(server.start());
    SocketIo::Options options = fastOptions();
    options.reconnectionDelay = 300;
    options.reconnectionDelayMax = 600;
    Client client(server.url(), options);
    QSignalSpy connected(&client, &Client::connected);
    QSignalSpy disconnected(&client, &Client::disconnected);
    Inbox echo;
    echo.listen(client, QStringLiteral("echo"));
    QVERIFY(connected.wait(10000));

    server.stop();
    QVERIFY(disconnected.wait(5000));
    // The reason tells a lost transport from a deliberate disconnect by either side; this kind is
    // followed by a reconnect.
    QCOMPARE(disconnected.first().first().toString(), QStringLiteral("transport close"));
    QVERIFY(!client.isConnected());

    for (int n = 1; n <= 3; ++n)
        client.emitEvent(QStringLiteral("echo"), QJsonObject{{QStringLiteral("n"), n}});
    // Events emitted while offline are queued, not refused. The event loop has not run in between,
    // so none can have left yet.
    QCOMPARE(client.sendBufferSize(), 3);

    QVERIFY(server.restart());
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    // Within the back-off window: at most the maximum delay plus one
    // connection set-up (generous for a loaded machine).
    QTRY_VERIFY_WITH_TIMEOUT(connected.size() == 2, options.reconnectionDelayMax + 3000);
    // The bound is 600 + 3000 = 3600 ms from the restart.
    QVERIFY(sinceRestart.elapsed() < options.reconnectionDelayMax + 3000);
    QCOMPARE(client.sendBufferSize(), 0);

    // A marker after the buffered ones: once it is back, any duplicate would be too.
    client.emitEvent(QStringLiteral("echo"), QJsonObject{{QStringLiteral("n"), 4}});
    QTRY_COMPARE(echo.numbers(), (QList<int>{1, 2, 3, 4}));
    // Counted on the server too, so a duplicate is caught even if its echo were lost. Flushing the
    // buffer twice would give 7 lines instead of 4.
    QCOMPARE(server.linesStartingWith(QStringLiteral("EVENT echo")).size(), 4);
}

void TestSocketIoClient::heartbeatDetectsStoppedServer_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("websocket") << "websocket";
    QTest::newRow("polling") << "polling";
}

void TestSocketIoClient::heartbeatDetectsStoppedServer()
{
    QFETCH(QString, transport);
    SocketIoFixture server;
    SocketIoFixture::Options serverOptions;
    serverOptions.pingInterval = 300;
    serverOptions.pingTimeout = 300;
    QVERIFY(server.start(serverOptions));

    SocketIo::Options options = fastOptions();
    options.transports = {transport};
    // Limits each attempt made while the server is paused, so a stuck one ends soon and a later
    // one can succeed after resume().
    options.timeout = 1000;
    Client client(server.url(), options);
    QSignalSpy connected(&client, &Client::connected);
    QSignalSpy disconnected(&client, &Client::disconnected);
    QSignalSpy heartbeats(&client, &Client::heartbeat);
    Inbox echo;
    echo.listen(client, QStringLiteral("echo"));
    QVERIFY(connected.wait(10000));
    // One ping has to be seen before the pause, so that the test measures the loss of a working
    // heartbeat and not a slow start.
    QVERIFY(heartbeats.wait(3000));

    // No socket error tells the client: only the missing pings do.
    server.pause();
    QElapsedTimer sincePause;
    sincePause.start();
    QVERIFY(disconnected.wait(5000));
    QCOMPARE(disconnected.first().first().toString(), QStringLiteral("ping timeout"));
    // Found by the heartbeat: one ping interval and timeout, plus slack for a
    // busy machine.
    QVERIFY(sincePause.elapsed() <= 300 + 300 + 2000);

    server.resume();
    // The second connected() shows that a ping timeout, unlike a kick, leads to a reconnect
    // without a call to open().
    QTRY_VERIFY_WITH_TIMEOUT(connected.size() == 2, 10000);
    client.emitEvent(QStringLiteral("echo"), QJsonObject{{QStringLiteral("n"), 7}});
    QTRY_COMPARE(echo.numbers(), QList<int>{7});
}

void TestSocketIoClient::serverKickDoesNotReconnect()
{
    SocketIoFixture server;
    QVERIFY(server.start());
    Client client(server.url(), fastOptions());
    QSignalSpy connected(&client, &Client::connected);
    QSignalSpy disconnected(&client, &Client::disconnected);
    QVERIFY(connected.wait(10000));

    client.emitEvent(QStringLiteral("kick"));
    QVERIFY(disconnected.wait(5000));
    // This reason comes from a Socket.IO disconnect packet sent by the server, not from a broken
    // transport.
    QCOMPARE(disconnected.first().first().toString(), QStringLiteral("io server disconnect"));
    // Nothing is scheduled: the server meant it.
    QVERIFY(!client.isActive());

    // open() brings it back.
    client.open();
    QVERIFY(connected.wait(10000));
    client.close();
    // Checked without waiting: close() has to emit disconnected() before it returns.
    QCOMPARE(disconnected.size(), 2);
    QCOMPARE(disconnected.last().first().toString(), QStringLiteral("io client disconnect"));
    QVERIFY(!client.isActive());
    QTRY_COMPARE(server.linesStartingWith(QStringLiteral("DISCONNECTED ")).size(), 2);
    // The server must have received a disconnect packet. Merely dropping the connection would be
    // logged with a different reason.
    QVERIFY(server.lines().last().endsWith(QLatin1String("client namespace disconnect")));
}

void TestSocketIoClient::payloadLimitIsHonoured()
{
    // Polling bodies must stay under the server's limit, which closes the
    // session otherwise; one event over it on its own is refused locally.
    SocketIoFixture server;
    SocketIoFixture::Options serverOptions;
    serverOptions.transports = {QStringLiteral("polling")};
    serverOptions.maxPayload = 1000;
    QVERIFY(server.start(serverOptions));

    LogCapture log;
    SocketIo::Options options = fastOptions();
    options.transports = {QStringLiteral("polling")};
    Client client(server.url(), options);
    QSignalSpy connected(&client, &Client::connected);
    QSignalSpy disconnected(&client, &Client::disconnected);
    Inbox echo;
    echo.listen(client, QStringLiteral("echo"));
    const QString filler(300, QLatin1Char('x'));
    // Queued before the connection exists, so all six are flushed at once. Each takes 328
    // characters as compact JSON with its 42 prefix: three with two separators make 986 and fit
    // under 1000, four do not. The client therefore has to split them over several requests and
    // keep their order.
    for (int n = 1; n <= 6; ++n) {
        client.emitEvent(QStringLiteral("echo"),
                         QJsonObject{{QStringLiteral("n"), n}, {QStringLiteral("fill"), filler}});
    }
    QVERIFY(connected.wait(10000));
    QTRY_COMPARE(echo.numbers(), (QList<int>{1, 2, 3, 4, 5, 6}));

    client.emitEvent(QStringLiteral("echo"),
                     QJsonObject{{QStringLiteral("n"), 99},
                                 {QStringLiteral("fill"), QString(2000, QLatin1Char('y'))}});
    // Follows the oversized event directly, to show that dropping one event neither blocks nor
    // discards the next.
    client.emitEvent(QStringLiteral("echo"), QJsonObject{{QStringLiteral("n"), 7}});
    QTRY_COMPARE(echo.numbers(), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    QVERIFY(log.contains(QStringLiteral("Dropped event echo")));
    // Had an oversized body been sent, the server would have closed the session.
    QCOMPARE(disconnected.size(), 0);
}

void TestSocketIoClient::failedAttemptsBackOffAndGiveUp_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing listens") << false << "xhr poll error";
    QTest::newRow("server never answers") << true << "timeout";
}

void TestSocketIoClient::failedAttemptsBackOffAndGiveUp()
{
    QFETCH(bool, silent);
    QFETCH(QString, reason);

    QTcpServer tcp;
    QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
    // Listening first yields a port that was free a moment ago. In the first row the listener is
    // closed again, so connections to that port are refused.
    const quint16 port = tcp.serverPort();
    // Keeps accepted sockets without ever answering them. They remain children of the QTcpServer,
    // which deletes them.
    QList<QTcpSocket *> held;
    if (silent)
        QObject::connect(&tcp, &QTcpServer::newConnection,
                         [&] { held.append(tcp.nextPendingConnection()); });
    else
        tcp.close();

    SocketIo::Options options = fastOptions();
    options.reconnectionDelay = 20;
    options.reconnectionDelayMax = 40;
    options.reconnectionAttempts = 2;
    options.timeout = 300;
    Client client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), options);
    QSignalSpy errors(&client, &Client::connectError);
    QSignalSpy attempts(&client, &Client::reconnectAttempt);
    QSignalSpy gaveUp(&client, &Client::reconnectFailed);

    // Emitted once the allowed reconnections are used up. Three timeouts of 300 ms and two delays
    // of at most 40 ms stay far below the limit.
    QVERIFY(gaveUp.wait(10000));
    // The first attempt and two more, each with both transports tried.
    QCOMPARE(errors.size(), 3);
    QCOMPARE(attempts.size(), 2);
    // Attempts are numbered from 1, and the initial connection is not counted among them.
    QCOMPARE(attempts.at(0).first().toInt(), 1);
    QCOMPARE(attempts.at(1).first().toInt(), 2);
    // Only the beginning is fixed, since the message may go on with details.
    QVERIFY2(errors.last().first().toString().startsWith(reason),
             qPrintable(errors.last().first().toString()));
    QVERIFY(!client.isActive());
    QVERIFY(!client.isConnected());
}

void TestSocketIoClient::garbageFramesDoNoHarm_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<bool>("binary");

    // In the rows below, the first digit is the Engine.IO type and the second, after a 4, the
    // Socket.IO type: 42 is an event, 40 a connect, 44 a connect error, 43 an ack and 45 a binary
    // event.
    const auto row = [](const char *name, const QStringList &frames, bool binary = false) {
        QTest::newRow(name) << frames << binary;
    };
    row("empty frame", {QString()});
    row("unknown Engine.IO type", {QStringLiteral("9hello")});
    row("message without packet", {QStringLiteral("4")});
    row("event without payload", {QStringLiteral("42")});
    // The marker text must not appear in the log, so an error message may not quote the frame it
    // rejects.
    row("broken JSON", {QStringLiteral(R"(42["probe",{"n":SECRET-PAYLOAD)")});
    // The part before the garbage is a valid event. It must be dropped as a whole, or 5 would show
    // up in the inbox.
    row("trailing garbage", {QStringLiteral(R"(42["probe",{"n":5}]xyz)")});
    row("event not an array", {QStringLiteral(R"(42{"probe":1})")});
    row("event without name", {QStringLiteral("42[]")});
    row("event name a number", {QStringLiteral("42[7,{}]")});
    row("unknown Socket.IO type", {QStringLiteral(R"(49["probe"])")});
    row("another namespace", {QStringLiteral(R"(42/other,["probe",{"n":99}])")});
    row("reserved event name", {QStringLiteral(R"(42["connect",{}])")});
    // The id has nineteen digits and would still fit a qint64, so the absence of an integer
    // overflow is not enough to accept it.
    row("ack id too long", {QStringLiteral(R"(421234567890123456789["probe",{"n":98}])")});
    // 5000 levels are more than Qt's JSON parser accepts, so this has to end as a parse error and
    // not as deep recursion.
    row("deep nesting",
        {QStringLiteral(R"(42["probe",)") + QString(5000, QLatin1Char('['))
         + QString(5000, QLatin1Char(']')) + QLatin1Char(']')});
    row("second open packet", {kValidOpen});
    row("second connect", {QStringLiteral(R"(40{"sid":"again"})")});
    row("connect error while connected", {QStringLiteral(R"(44{"message":"late"})")});
    row("unrequested ack", {QStringLiteral("431[{}]")});
    // Announces one attachment, which the binary frame sent by the test then supplies. The
    // placeholder must not be delivered as an ordinary event.
    row("binary event", {QStringLiteral(R"(451-["probe",{"_placeholder":true,"num":0}])")}, true);
    // No text frame precedes the binary one, so it belongs to no event.
    row("binary frame alone", {}, true);
}

void TestSocketIoClient::garbageFramesDoNoHarm()
{
    QFETCH(QStringList, frames);
    QFETCH(bool, binary);

    FakeEngineServer fake;
    QVERIFY(fake.listen());
    SocketIo::Options options = fastOptions();
    // The fake speaks WebSocket only, so a polling attempt would fail for reasons unrelated to the
    // test.
    options.transports = {QStringLiteral("websocket")};
    Client client(fake.url(), options);
    QSignalSpy connected(&client, &Client::connected);
    QSignalSpy disconnected(&client, &Client::disconnected);
    QSignalSpy errors(&client, &Client::connectError);
    Inbox probe;
    probe.listen(client, QStringLiteral("probe"));
    QVERIFY(connected.wait(5000));

    // Started after connecting, so the drop message looked for below can only come from the frames
    // of this row.
    LogCapture log;
    QWebSocket *server = fake.connections.first();
    for (const QString &frame : frames)
        server->sendTextMessage(frame);
    // Needs its explicit length, because the data begins with a zero byte.
    if (binary)
        server->sendBinaryMessage(QByteArray("\x00\x01\x02", 3));
    // A valid event as a marker. Frames arrive in order, so once it is here the garbage has been
    // processed, and a list of exactly {1} shows that none of it was delivered.
    server->sendTextMessage(QStringLiteral(R"(42["probe",{"n":1}])"));
    QTRY_COMPARE(probe.numbers(), QList<int>{1});

    // Still connected and answering pings.
    server->sendTextMessage(QStringLiteral("2"));
    QTRY_VERIFY(fake.received.contains(QStringLiteral("3")));
    QVERIFY(client.isConnected());
    QCOMPARE(disconnected.size(), 0);
    QCOMPARE(errors.size(), 0);
    // A quick drop and reconnect would also leave the client connected; the connection count rules
    // that out.
    QCOMPARE(fake.connections.size(), 1);

    bool logged = false;
    for (const QString &line : log.lines()) {
        // Matches both "Dropped" and "dropped".
        logged = logged || line.contains(QLatin1String("ropped"));
        QVERIFY2(!line.contains(QLatin1String("SECRET-PAYLOAD")), qPrintable(line));
    }
    QVERIFY(logged);
}

void TestSocketIoClient::invalidHandshakeFailsTheAttempt_data()
{
    QTest::addColumn<QStringList>("greeting");
    // Connections the fake should see in total: 2 when the greeting is refused and the client has
    // to come back, 1 when the first one survives.
    QTest::addColumn<int>("connections");

    // Prepends the Engine.IO open type, so each row differs only in the handshake JSON.
    const auto open
        = [](const char *json) { return QStringList{QLatin1Char('0') + QLatin1String(json)}; };
    QTest::newRow("not JSON") << open("{") << 2;
    QTest::newRow("not an object") << open("[]") << 2;
    QTest::newRow("no sid") << open(R"({"pingInterval":25000,"pingTimeout":20000})") << 2;
    QTest::newRow("sid not text") << open(R"({"sid":5,"pingInterval":25000,"pingTimeout":20000})")
                                  << 2;
    QTest::newRow("negative ping")
        << open(R"({"sid":"a","pingInterval":-1,"pingTimeout":20000})") << 2;
    // 1e300 is a valid JSON number but far beyond an integer timer interval, so the range must be
    // checked before converting.
    QTest::newRow("ping beyond a timer")
        << open(R"({"sid":"a","pingInterval":1e300,"pingTimeout":1})") << 2;
    // Before the handshake an event means nothing; the open packet after it
    // still counts on the same connection.
    QTest::newRow("event before open")
        << QStringList{QStringLiteral(R"(42["probe",{"n":1}])"), kValidOpen} << 1;
}

void TestSocketIoClient::invalidHandshakeFailsTheAttempt()
{
    QFETCH(QStringList, greeting);
    QFETCH(int, connections);

    FakeEngineServer fake;
    // The first connection gets the row's greeting and later ones a valid handshake, so a client
    // that retries always gets through.
    fake.greetings = {greeting, {kValidOpen}};
    QVERIFY(fake.listen());
    SocketIo::Options options = fastOptions();
    options.transports = {QStringLiteral("websocket")};
    options.reconnectionDelay = 20;
    options.reconnectionDelayMax = 40;
    Client client(fake.url(), options);
    QSignalSpy connected(&client, &Client::connected);
    QSignalSpy errors(&client, &Client::connectError);
    Inbox probe;
    probe.listen(client, QStringLiteral("probe"));

    QVERIFY(connected.wait(5000));
    QCOMPARE(fake.connections.size(), connections);
    // Each refused handshake costs one connection and reports one error: 2 connections mean 1
    // error, 1 connection none.
    QCOMPARE(errors.size(), connections - 1);
    if (connections > 1)
        QCOMPARE(errors.first().first().toString(), QStringLiteral("invalid handshake"));
    // An event received before the open packet must be discarded, not kept and delivered after
    // connecting.
    QVERIFY(probe.values.isEmpty());
}

void TestSocketIoClient::tlsIsVerified()
{
    ReferenceServer secure;
    ReferenceServer::Options serverOptions;
    serverOptions.tls = true;
    QVERIFY(secure.start(serverOptions));
    const auto account = secure.signUp(QStringLiteral("+79990001004"));
    QCOMPARE(secure.url().scheme(), QStringLiteral("https"));

    SocketIo::Options options = fastOptions();
    options.query.addQueryItem(QStringLiteral("userId"), account.userId);
    options.auth = {{QStringLiteral("token"), account.token}};
    // One attempt is enough to see the refusal, and no retry can interfere with it.
    options.reconnection = false;
    {
        // A certificate from an unknown authority is refused on both transports.
        Client client(secure.url(), options);
        QSignalSpy connected(&client, &Client::connected);
        QSignalSpy errors(&client, &Client::connectError);
        QVERIFY(errors.wait(10000));
        // The scope around this part destroys the refused client before the TLS configuration
        // changes.
        QCOMPARE(connected.size(), 0);
        QVERIFY2(errors.first().first().toString().startsWith(QLatin1String("xhr poll error")),
                 qPrintable(errors.first().first().toString()));
    }

    // The configured CA bundle is trusted in addition to the system's roots.
    TestProfile profile;
    // Set just for the two Config calls and removed afterwards, so nothing that runs later
    // inherits it.
    qputenv("NIMBO_CA_BUNDLE", secure.caFile().toUtf8());
    // Config is a single shared instance, so what is loaded here outlasts this test. A test that
    // expects the certificate to be refused has to run before this point.
    Config::instance().load({QStringLiteral("--profile"), profile.path()});
    Config::instance().applyTlsConfiguration();
    qunsetenv("NIMBO_CA_BUNDLE");
    // Uses the same options as the refused client, so the added CA bundle is what makes the
    // difference.
    Client client(secure.url(), options);
    QSignalSpy connected(&client, &Client::connected);
    QVERIFY(connected.wait(10000));
    QCOMPARE(client.transportName(), QStringLiteral("websocket"));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSocketIoClient)
#include "tst_socketio_client.moc"
