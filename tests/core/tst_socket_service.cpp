/*
 * Tests the socket service singleton in two ways. The first tests hand payloads straight to its
 * handlers and watch its stream signals and the notifications through spies; the later ones
 * connect it to real servers and follow events across the network. initTestCase prepares the
 * accounts, the chat and the saved token that the connecting tests need. Both services live for
 * the whole run, so what one test leaves behind, such as a connection or a remembered invitation,
 * is still there for the next.
 */
#include "core/encryption_service.h"
#include "core/notification_service.h"
#include "core/socket_service.h"
#include "core/socketio/client.h"
#include "core/token_service.h"
#include "log_capture.h"
#include "reference_server.h"
#include "socketio_fixture.h"
#include "test_profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QtTest>

namespace {

// Text that does not parse gives an empty object and no error, so a mistake in a literal shows up
// as missing keys.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

SocketService &service()
{
    return SocketService::instance();
}

// Brings the service to "a connection object exists but is not connected",
// which every connecting test starts from.
void leaveCurrentConnection()
{
    // There may be no client object at all, and then there is nothing to close.
    if (SocketIo::Client *socket = service().socket())
        socket->close();
    QVERIFY(!service().isConnected());
}

} // namespace

class TestSocketService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void suppressesRepeatedInvitations_data();
    void suppressesRepeatedInvitations();
    void callEventsGetTheirType_data();
    void callEventsGetTheirType();
    void incomingCallNotification_data();
    void incomingCallNotification();
    void notificationText_data();
    void notificationText();
    void newMessageGoesToStreamThenNotification();
    void malformedPayloadsAreDropped();

    void connectTwiceOpensOneConnection();
    void endToEndPrivateChat();
    void replacementKeepsUnsentEventsAndSubscribers();

private:
    // Declared first, so it is destroyed last, after the profile that was given its address.
    ReferenceServer m_server;
    std::unique_ptr<TestProfile> m_profile;
    ReferenceServer::Account m_alice;
    ReferenceServer::Account m_bob;
    // Text, whatever type the server uses for ids.
    QString m_chatId;
};

// Each step needs the one before: the profile takes the running server's address, and the chat is
// created from both users' ids with Alice's token.
void TestSocketService::initTestCase()
{
    QVERIFY(m_server.start());
    m_profile = std::make_unique<TestProfile>(m_server.url());
    m_alice = m_server.signUp(QStringLiteral("+79990002001"), QStringLiteral("alice_svc"));
    m_bob = m_server.signUp(QStringLiteral("+79990002002"), QStringLiteral("bob_svc"));
    const QJsonObject chat = m_server.request(
        "POST", QStringLiteral("/chats"),
        {{QStringLiteral("type"), QStringLiteral("PRIVATE")},
         {QStringLiteral("memberIds"), QJsonArray{m_alice.userId, m_bob.userId}}},
        m_alice.token);
    // Going through QVariant prints a number and a text alike, where QJsonValue::toString would
    // give an empty text for a number.
    m_chatId = chat.value("id").toVariant().toString();
    QVERIFY(!m_chatId.isEmpty());
    // The service reads the session token from the keychain, as after sign-in.
    QVERIFY(awaitTask(TokenService::saveToken(m_alice.token, m_alice.userId)));
}

// The service is a singleton and outlives this object, so its socket is closed while the profile
// and the server still exist.
void TestSocketService::cleanupTestCase()
{
    if (SocketIo::Client *socket = service().socket())
        socket->close();
    m_profile.reset();
}

// An invitation is dropped when the same caller and chat had one let through less than ten seconds
// before. Each row uses a caller of its own, because the service remembers invitations from row to
// row and the rows start at nearly the same clock time.
void TestSocketService::suppressesRepeatedInvitations_data()
{
    QTest::addColumn<QJsonArray>("calls");

    // Each call: who, which chat, seconds after the row's start, let through?
    QTest::newRow("same call 9 s later is dropped") << json(R"({"c":[
        {"from":"a","chatId":"c1","at":0,"pass":true},
        {"from":"a","chatId":"c1","at":9,"pass":false}]})")
                                                           .value("c")
                                                           .toArray();
    // The limit itself is outside the window: 9 seconds are dropped, 10 pass.
    QTest::newRow("same call 10 s later passes") << json(R"({"c":[
        {"from":"b","chatId":"c1","at":0,"pass":true},
        {"from":"b","chatId":"c1","at":10,"pass":true}]})")
                                                        .value("c")
                                                        .toArray();
    // A dropped invitation does not extend the window. The third one comes 1 second after the
    // dropped one but 10 seconds after the one let through, so it passes.
    QTest::newRow("third one 10 s after the first passes") << json(R"({"c":[
        {"from":"c","chatId":"c1","at":0,"pass":true},
        {"from":"c","chatId":"c1","at":9,"pass":false},
        {"from":"c","chatId":"c1","at":10,"pass":true}]})")
                                                                  .value("c")
                                                                  .toArray();
    // The chat is part of what is compared, so one second is enough here.
    QTest::newRow("same caller in another chat passes") << json(R"({"c":[
        {"from":"d","chatId":"c1","at":0,"pass":true},
        {"from":"d","chatId":"c2","at":1,"pass":true}]})")
                                                               .value("c")
                                                               .toArray();
    // The number 5 and the text "5" name the same chat.
    QTest::newRow("ids compare as they print") << json(R"({"c":[
        {"from":"e","chatId":5,"at":0,"pass":true},
        {"from":"e","chatId":"5","at":3,"pass":false}]})")
                                                      .value("c")
                                                      .toArray();
    // An absent id and a null id are treated alike, so two invitations without any ids count as
    // the same call.
    QTest::newRow("missing ids print as null") << json(R"({"c":[
        {"at":0,"pass":true},
        {"from":null,"chatId":null,"at":4,"pass":false}]})")
                                                      .value("c")
                                                      .toArray();
}

void TestSocketService::suppressesRepeatedInvitations()
{
    QFETCH(QJsonArray, calls);
    // Set a day ahead of the real clock, so that an invitation another test made in real time lies
    // far outside the ten seconds.
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(1);
    // Shared between this function and the service's clock function: the loop moves the time by
    // writing to it. The shared pointer keeps the value alive for as long as that function exists.
    auto clock = std::make_shared<QDateTime>(start);
    service().setClockForTesting([clock] { return *clock; });
    // Takes the test clock out again on each way out of the function, also when a failed
    // comparison returns early. Later tests use the same service.
    const auto realClock = qScopeGuard([] { service().setClockForTesting({}); });

    QSignalSpy stream(&service(), &SocketService::callStream);
    QSignalSpy shown(&NotificationService::instance(), &NotificationService::shown);
    int expected = 0;
    for (const QJsonValue &entry : calls) {
        QJsonObject call = entry.toObject();
        *clock = start.addSecs(call.take("at").toInt());
        // take removes the key as it reads it. Both "at" and "pass" are gone before the service
        // sees the invitation.
        const bool pass = call.take("pass").toBool();
        service().handleIncomingCall(call);
        expected += pass ? 1 : 0;
        // Compared after each invitation, so a failure points at the one that went wrong. A
        // dropped invitation must reach neither the stream nor the notifications.
        QCOMPARE(stream.size(), expected);
        QCOMPARE(shown.size(), expected);
    }
    // None of the rows has a type, so the service must have added it.
    for (const auto &args : stream)
        QCOMPARE(args.first().toJsonObject().value("type").toString(),
                 QStringLiteral("incoming_call"));
}

// A type in the payload is kept as it is; a missing or null one is replaced by the name of the
// event.
void TestSocketService::callEventsGetTheirType_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QString>("type");

    QTest::newRow("call_msg keeps its type")
        << "call_msg" << json(R"({"type":"offer","sdp":"x"})") << "offer";
    QTest::newRow("call_msg without type")
        << "call_msg" << json(R"({"candidate":{}})") << "call_msg";
    QTest::newRow("call_status with null type")
        << "call_status" << json(R"({"type":null,"accepted":true})") << "call_status";
    // This row and the next use callers and chats of their own, since a repeated invitation would
    // be dropped before it reached the stream.
    QTest::newRow("incoming_call keeps its type")
        << "incoming_call" << json(R"({"type":"video","from":"t1","chatId":"k1"})") << "video";
    QTest::newRow("incoming_call without type")
        << "incoming_call" << json(R"({"from":"t2","chatId":"k2"})") << "incoming_call";
}

void TestSocketService::callEventsGetTheirType()
{
    QFETCH(QString, event);
    QFETCH(QJsonObject, payload);
    QFETCH(QString, type);

    QSignalSpy stream(&service(), &SocketService::callStream);
    // Invitations have a handler of their own, which also drops repeats and shows the
    // notification. The other call events go through handleCallEvent, which is told the name.
    if (event == QLatin1String("incoming_call"))
        service().handleIncomingCall(payload);
    else
        service().handleCallEvent(event, payload);
    QCOMPARE(stream.size(), 1);
    QJsonObject delivered = stream.first().first().toJsonObject();
    QCOMPARE(delivered.value("type").toString(), type);
    // Everything else is passed on as it came.
    delivered.remove(QStringLiteral("type"));
    // Removed on both sides, because the payload may have had no type, or a null one, where the
    // delivered event has the name.
    payload.remove(QStringLiteral("type"));
    QCOMPARE(delivered, payload);
}

// The callers differ from row to row because the rows have no chat id: with the same caller, the
// second would count as a repeat of the first.
void TestSocketService::incomingCallNotification_data()
{
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("sessionId"); // empty: the current time in milliseconds

    QTest::newRow("named caller") << json(R"({"from":"n1","callerName":"Вася","sessionId":"s-1"})")
                                  << "Звонит Вася"
                                  << "s-1";
    QTest::newRow("no caller name") << json(R"({"from":"n2","sessionId":"s-2"})") << "Звонит Аноним"
                                    << "s-2";
    QTest::newRow("no session id") << json(R"({"from":"n3","callerName":"Петя"})") << "Звонит Петя"
                                   << "";
}

void TestSocketService::incomingCallNotification()
{
    QFETCH(QJsonObject, payload);
    QFETCH(QString, body);
    QFETCH(QString, sessionId);

    QSignalSpy shown(&NotificationService::instance(), &NotificationService::shown);
    QSignalSpy stream(&service(), &SocketService::callStream);
    // One clock reading before the call and one after it enclose any session id made from the
    // current time.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    service().handleIncomingCall(payload);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().at(0).toString(), QStringLiteral("Входящий звонок"));
    QCOMPARE(shown.first().at(1).toString(), body);
    const QString callPayload = shown.first().at(3).toString();
    QVERIFY(callPayload.startsWith(QLatin1String("call:")));
    // Skips the five characters of "call:".
    const QString session = callPayload.mid(5);
    if (sessionId.isEmpty()) {
        QVERIFY(session.toLongLong() >= before && session.toLongLong() <= after);
        // The event itself does not get the made-up session id.
        QVERIFY(!stream.first().first().toJsonObject().contains("sessionId"));
    } else {
        QCOMPARE(session, sessionId);
    }
    // Computed from the session found in the notification, so the check also holds for one made up
    // from the time.
    QCOMPARE(shown.first().at(2).toUInt(), NotificationService::callNotificationId(session));
}

// The rows fix the order of choice. A caption wins over everything, then media types give a fixed
// text whatever their letter case, then the content is shown, decrypted if need be. When nothing
// is left, there is a general sentence.
void TestSocketService::notificationText_data()
{
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QString>("text");

    const QString secret = QStringLiteral("Привет 😀, как дела?");
    QTest::newRow("voice in lower case")
        << json(R"({"type":"voice","content":"k.wav"})") << "🎤 Голосовое сообщение";
    QTest::newRow("caption first, whatever the type")
        << json(R"({"type":"IMAGE","caption":"Смотри","content":"k"})") << "Смотри";
    QTest::newRow("caption over text")
        << json(R"({"type":"TEXT","caption":"Подпись","content":"hello"})") << "Подпись";
    QTest::newRow("image") << json(R"({"type":"IMAGE","content":"k.png"})")
                           << "🖼️ Картинка";
    QTest::newRow("video") << json(R"({"type":"VIDEO","content":"k.mp4"})") << "🎥 Видео";
    QTest::newRow("circle") << json(R"({"type":"CIRCLE","content":"k.mp4"})")
                            << "⭕ Видео-сообщение";
    QTest::newRow("file") << json(R"({"type":"FILE","content":"k.pdf"})") << "📁 Файл";
    QTest::newRow("sticker") << json(R"({"type":"sticker","content":"k.webp"})")
                             << "🦄 Стикер";
    // Without a type the message is handled as text. The payload carries the chat id the content
    // was encrypted with, which decrypting needs.
    QTest::newRow("encrypted text")
        << QJsonObject{{QStringLiteral("chatId"), QStringLiteral("c-77")},
                       {QStringLiteral("content"),
                        EncryptionService::encryptMessage(secret, QStringLiteral("c-77"))}}
        << secret;
    // Content that cannot be decrypted gives a fixed text and not the raw string, while the plain
    // text in the next row is shown as it came.
    QTest::newRow("undecryptable text")
        << json(R"({"chatId":"c-77","type":"TEXT","content":"abc:def"})")
        << "[Зашифрованное сообщение]";
    QTest::newRow("plain text") << json(R"({"content":"просто текст"})") << "просто текст";
    QTest::newRow("unknown type, empty content")
        << json(R"({"type":"POLL","content":""})") << "Вам прислали сообщение";
    QTest::newRow("nothing at all") << QJsonObject{} << "Вам прислали сообщение";
}

void TestSocketService::notificationText()
{
    QFETCH(QJsonObject, payload);
    QFETCH(QString, text);
    // A static function of the payload, so it needs neither a connection nor earlier events.
    QCOMPARE(SocketService::notificationText(payload), text);
}

void TestSocketService::newMessageGoesToStreamThenNotification()
{
    QSignalSpy stream(&service(), &SocketService::messageStream);
    QSignalSpy shown(&NotificationService::instance(), &NotificationService::shown);
    // The stream's subscribers see the message before the notification exists.
    int shownWhenStreamed = -1;
    // Reads the spy's count while the stream is being delivered. 0 means that no notification had
    // been shown by then; the starting value -1 would mean that this function was never called.
    const auto connection = QObject::connect(&service(), &SocketService::messageStream, this,
                                             [&] { shownWhenStreamed = shown.size(); });

    const QJsonObject message = json(R"({"chatId":42,"content":"hi","extra":{"kept":true}})");
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    service().handleNewMessage(message);
    // The context object is the test object, which lives on after this function. The connection
    // has to be cut by hand before the captured locals are gone.
    QObject::disconnect(connection);

    QCOMPARE(stream.size(), 1);
    QCOMPARE(stream.first().first().toJsonObject(), message);
    QCOMPARE(shownWhenStreamed, 0);
    QCOMPARE(shown.size(), 1);
    // The message has no senderName, so the application's name is the title. The second message
    // below has one and shows it.
    QCOMPARE(shown.first().at(0).toString(), QStringLiteral("Нимбо Мессенджер"));
    QCOMPARE(shown.first().at(1).toString(), QStringLiteral("hi"));
    // The id is no smaller than the time in seconds taken before the call, unlike the id of a
    // call, which comes from its session.
    QVERIFY(shown.first().at(2).toLongLong() >= before);
    // The chat id 42 came as a number and is handed on as text.
    QCOMPARE(shown.first().at(3).toString(), QStringLiteral("42"));

    service().handleNewMessage(json(R"({"chatId":"9","senderName":"Боб","type":"FILE"})"));
    QCOMPARE(shown.last().at(0).toString(), QStringLiteral("Боб"));
    QCOMPARE(shown.last().at(3).toString(), QStringLiteral("9"));
}

// Each handler gets something that is not an object: a text, a number, an array, null and a text
// again. None of it may reach a stream, and the handlers must work as before afterwards.
void TestSocketService::malformedPayloadsAreDropped()
{
    LogCapture log;
    QSignalSpy messages(&service(), &SocketService::messageStream);
    QSignalSpy calls(&service(), &SocketService::callStream);
    QSignalSpy presence(&service(), &SocketService::presenceStream);
    QSignalSpy deletions(&service(), &SocketService::messageDeletedStream);

    service().handleNewMessage(QStringLiteral("secret text, not an object"));
    service().handleIncomingCall(5);
    service().handleCallEvent(QStringLiteral("call_msg"), QJsonArray{1, 2});
    service().handleUserStatus(QJsonValue::Null);
    service().handleMessageDeleted(QStringLiteral("m1"));
    // Sizes cannot be negative, so a sum of 0 means that all four streams stayed silent.
    QCOMPARE(messages.size() + calls.size() + presence.size() + deletions.size(), 0);
    // A chat id that is no id still reaches the stream, just without a notification.
    service().handleNewMessage(json(R"({"chatId":{"bad":1},"content":"x"})"));
    QCOMPARE(messages.size(), 1);

    // Later events are handled as usual.
    service().handleUserStatus(json(R"({"userId":"u1","status":"online"})"));
    QCOMPARE(presence.size(), 1);
    service().handleMessageDeleted(json(R"({"chatId":"c1","id":"m1"})"));
    QCOMPARE(deletions.size(), 1);
    QVERIFY(log.contains(QStringLiteral("userStatus dropped")));
    QVERIFY(log.contains(QStringLiteral("messageDeleted dropped")));
    // The first payload has this text in it, so a log line about dropping it must not quote it.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("secret text")), qPrintable(line));
}

void TestSocketService::connectTwiceOpensOneConnection()
{
    // The npm server counts connections and checks that the CONNECT carries
    // the keychain's token.
    SocketIoFixture fixture;
    SocketIoFixture::Options options;
    // The same token that initTestCase saved in the keychain, which is where the service takes its
    // own from.
    options.token = m_alice.token;
    QVERIFY(fixture.start(options));
    // Closing the old connection first means that the wait for isConnected below cannot be met by
    // it.
    leaveCurrentConnection();
    m_profile->pointAt(fixture.url());

    LogCapture log;
    QSignalSpy changed(&service(), &SocketService::connectedChanged);
    service().connect(m_alice.userId);
    QTRY_VERIFY_WITH_TIMEOUT(service().isConnected(), 10000);
    QVERIFY(log.contains(QStringLiteral("🚀 [SOCKET] Соединение установлено: ") + m_alice.userId));
    QCOMPARE(service().connectedUserId().value_or(QString()), m_alice.userId);
    QVERIFY(changed.size() >= 1);
    SocketIo::Client *first = service().socket();

    service().connect(m_alice.userId);
    // While connected, a second connect must keep the same client object. The replacement test
    // covers the other case, where a client without a connection gives way to a new one.
    QCOMPARE(service().socket(), first);
    QVERIFY(service().isConnected());

    // A round trip on the connection, then the server's own count.
    QList<int> echoes;
    const auto echoHandler = first->on(
        QStringLiteral("echo"), [&echoes](const QJsonValue &v) { echoes.append(v.toInt()); });
    // The handler writes to a local list, so it must be removed before this function ends, also
    // after a failed check. QPointer turns null if the client has been deleted by then.
    const auto dropEcho = qScopeGuard([socket = QPointer(first), echoHandler] {
        if (socket)
            socket->off(QStringLiteral("echo"), echoHandler);
    });
    service().emitEvent(QStringLiteral("echo"), 5);
    // The value has gone to the server and back, so the connection is in working order when the
    // count is asked for.
    QTRY_COMPARE(echoes, QList<int>{5});
    fixture.command(QStringLiteral("count"));
    QTRY_VERIFY(!fixture.linesStartingWith(QStringLiteral("COUNT ")).isEmpty());
    QCOMPARE(fixture.linesStartingWith(QStringLiteral("COUNT ")).first(),
             QStringLiteral("COUNT 1"));
    const QStringList connections = fixture.linesStartingWith(QStringLiteral("CONNECTED "));
    QCOMPARE(connections.size(), 1);
    // The space is part of the comparison, so a longer id that merely ends in the same characters
    // does not match.
    QVERIFY(connections.first().endsWith(QLatin1Char(' ') + m_alice.userId));

    // The server goes away and the client is not closed here, so the service has to notice the
    // loss itself.
    fixture.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!service().isConnected(), 5000);
    QVERIFY(log.contains(QStringLiteral("🔌 [SOCKET] Отключено")));
    // The fixture ends with this function, so the profile goes back to the server that stays up
    // for the whole run.
    m_profile->pointAt(m_server.url());
}

void TestSocketService::endToEndPrivateChat()
{
    leaveCurrentConnection();
    m_profile->pointAt(m_server.url());
    service().connect(m_alice.userId);
    QTRY_VERIFY_WITH_TIMEOUT(service().isConnected(), 10000);

    // Bob on a plain client of his own.
    SocketIo::Options options;
    // Bob gives his user id in the query and his token in the auth data. He needs a client of his
    // own because the singleton is Alice's side of the chat.
    options.query.addQueryItem(QStringLiteral("userId"), m_bob.userId);
    options.auth = {{QStringLiteral("token"), m_bob.token}};
    SocketIo::Client bob(m_server.url(), options);
    QSignalSpy bobConnected(&bob, &SocketIo::Client::connected);
    // Bob is connected before the spies are set up, so the first thing they are meant to record is
    // his first message.
    QVERIFY(bobConnected.wait(10000));

    QSignalSpy stream(&service(), &SocketService::messageStream);
    QSignalSpy shown(&NotificationService::instance(), &NotificationService::shown);
    // A second subscriber beside the spy, as a screen subscribes.
    QList<QJsonObject> extra;
    QObject screen;
    // Tied to screen, so the connection ends with it. The list is declared before screen and is
    // therefore destroyed after it.
    const auto subscription
        = QObject::connect(&service(), &SocketService::messageStream, &screen,
                           [&extra](const QJsonObject &payload) { extra.append(payload); });

    // Encrypts with the chat id, which Alice's side also finds in the message, and sets a tempId
    // by which the test recognises the message when it arrives.
    const auto send = [&](const QString &text, const QString &tempId) {
        bob.emitEvent(QStringLiteral("sendMessage"),
                      QJsonObject{{QStringLiteral("chatId"), m_chatId},
                                  {QStringLiteral("senderId"), m_bob.userId},
                                  {QStringLiteral("content"),
                                   EncryptionService::encryptMessage(text, m_chatId)},
                                  {QStringLiteral("type"), QStringLiteral("TEXT")},
                                  {QStringLiteral("tempId"), tempId}});
    };
    send(QStringLiteral("Привет, Алиса"), QStringLiteral("temp_b1"));
    QTRY_COMPARE(stream.size(), 1);
    const QJsonObject message = stream.first().first().toJsonObject();
    QCOMPARE(message.value("tempId").toString(), QStringLiteral("temp_b1"));
    // Bob sent no name, so it was added on the way.
    QCOMPARE(message.value("senderName").toString(), QStringLiteral("bob_svc"));
    QCOMPARE(extra.size(), 1);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().at(0).toString(), QStringLiteral("bob_svc"));
    // The message travelled encrypted, while the notification shows the readable text.
    QCOMPARE(shown.first().at(1).toString(), QStringLiteral("Привет, Алиса"));
    QCOMPARE(shown.first().at(3).toString(), m_chatId);

    // Unsubscribing removes only that subscriber: the stream and
    // notifications go on.
    QObject::disconnect(subscription);
    send(QStringLiteral("Ещё одно"), QStringLiteral("temp_b2"));
    QTRY_COMPARE(stream.size(), 2);
    QCOMPARE(stream.last().first().toJsonObject().value("tempId").toString(),
             QStringLiteral("temp_b2"));
    // Still the one from the first message, while the stream has moved on to two.
    QCOMPARE(extra.size(), 1);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.last().at(1).toString(), QStringLiteral("Ещё одно"));
}

// Events sent while there is no connection must survive a change of the client object, and so must
// subscriptions to the service's streams.
void TestSocketService::replacementKeepsUnsentEventsAndSubscribers()
{
    leaveCurrentConnection();
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the listener again leaves a number on which
    // nothing listens, so that connecting to it fails.
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    // A connection object that cannot connect: it waits to reconnect.
    LogCapture log;
    m_profile->pointAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)));
    service().connect(m_alice.userId);
    // Does not keep the client alive; it turns null when the client is deleted, which is how the
    // test sees the old one go.
    QPointer<SocketIo::Client> stranded = service().socket();
    // Waits for the first error, so the client has tried and failed before an event is handed to
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("❌ [SOCKET] Ошибка: ")), 5000);
    QVERIFY(!service().isConnected());

    QList<QJsonObject> extra;
    QObject screen;
    // Subscribed to the service and not to its client, so changing the client must not cut it off.
    QObject::connect(&service(), &SocketService::messageStream, &screen,
                     [&extra](const QJsonObject &payload) { extra.append(payload); });
    service().emitEvent(QStringLiteral("sendMessage"),
                        QJsonObject{{QStringLiteral("chatId"), m_chatId},
                                    {QStringLiteral("senderId"), m_alice.userId},
                                    {QStringLiteral("content"), QStringLiteral("offline")},
                                    {QStringLiteral("type"), QStringLiteral("TEXT")},
                                    {QStringLiteral("tempId"), QStringLiteral("temp_a1")}});
    // The event waits in the buffer of the client that is about to be replaced, so it has to be
    // moved to the new one.
    QCOMPARE(stranded->sendBufferSize(), 1);

    // Not connected: connect makes a fresh object; the old one goes away.
    QSignalSpy stream(&service(), &SocketService::messageStream);
    m_profile->pointAt(m_server.url());
    service().connect(m_alice.userId);
    // The new client must be there as soon as connect returns. The old one may be deleted a little
    // later, so the next line waits for it.
    QVERIFY(service().socket() != stranded);
    QTRY_VERIFY(stranded.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(service().isConnected(), 10000);

    // What was waiting is sent once by the new connection, and the screen's
    // subscription still hears the echo.
    QTRY_COMPARE(stream.size(), 1);
    // Alice's own message comes back through the server, and its tempId shows that it is the one
    // written without a connection.
    QCOMPARE(stream.first().first().toJsonObject().value("tempId").toString(),
             QStringLiteral("temp_a1"));
    QCOMPARE(extra.size(), 1);
}

QTEST_GUILESS_MAIN(TestSocketService)
#include "tst_socket_service.moc"
