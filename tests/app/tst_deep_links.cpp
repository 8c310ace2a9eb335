/*
 * Tests how links become opened conversations, from parsing up to two real processes. The first
 * table tests call the parsing functions directly. The next ones run _handleDeepLink against a
 * scripted HTTP server that records requests, or against the reference server, and watch
 * Navigator::pushRequested for the page that opens. The last ones go through AppState and through
 * the local socket of a started messenger. ApiClient, Navigator and AppState are shared by the
 * whole process, so a test that handles links makes its own profile first, and cleanup() detaches
 * the navigator afterwards.
 */
#include "app/app_state.h"
#include "app/deep_links.h"
#include "core/api_client.h"
#include "core/config.h"
#include "core/navigator.h"
#include "core/repositories/chat_repository.h"
#include "core/token_service.h"
#include "log_capture.h"
#include "platform/single_instance.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

namespace {

// The scripted answer for the name nick. Its id, name and avatarUrl must come back as otherUserId,
// chatName and avatarUrl of the opened page.
const QByteArray kNick
    = R"({"targetType":"USER","id":"u-nick","name":"Ник","avatarUrl":"nick.png"})";

} // namespace

// Links that open a conversation: which name a link names, what is asked of
// which server, what opens; and the pipe that hands links over.
class TestDeepLinks : public QObject
{
    Q_OBJECT
private slots:
    // One reference server serves the whole class and keeps its data between tests, so the tests
    // using it register names of their own, such as alice_dl and self_dl.
    void initTestCase() { QVERIFY(m_server.start()); }
    // Qt Test runs this after each data row too, and also when a check has ended the test early.
    void cleanup() { Navigator::instance().setAttached(false); }
    void target_data();
    void target();
    void linkFromArguments_data();
    void linkFromArguments();
    void onlyTheConfiguredServerIsAsked_data();
    void onlyTheConfiguredServerIsAsked();
    void chatStatus_data();
    void chatStatus();
    void signedOutLinkIsDropped();
    void userLinkOpensTheirChat();
    void ownLinkOpensNothing();
    void channelOpensWithoutCreatingAChat();
    void startLinkWaitsForTheMainScreen();
    void forwardedProfileLinkIsHandled();
    void pipeDropsWhatIsNotAStart();

private:
    // Saves the token with the user id and gives the token to the client for its requests. QVERIFY
    // returns from this helper only: a failed save marks the test as failed, but the caller runs
    // on.
    static void signIn(const QString &token, const QString &userId)
    {
        QVERIFY(awaitTask(TokenService::saveToken(token, userId)));
        ApiClient::instance().setToken(token);
    }
    // Reduces the recorded requests to lines such as "POST /chats", so that one comparison checks
    // what was asked, in which order, and that nothing else was.
    static QStringList requestLines(const ScriptedHttpServer &scripted)
    {
        QStringList lines;
        for (const auto &request : scripted.requests)
            lines << QString::fromLatin1(request.method + ' ' + request.path);
        return lines;
    }

    ReferenceServer m_server;
};

// A null target means that the link names nobody, while an empty one means that it gives an empty
// name. QString() and the literal "" keep the two apart in the column.
void TestDeepLinks::target_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("target"); // null: none
    const QString server = QStringLiteral("https://chat.example.com");
    QTest::newRow("resolve host") << "nimbomessenger://resolve?domain=nick" << server << "nick";
    QTest::newRow("resolve path") << "nimbomessenger://x/resolve?domain=nick" << server << "nick";
    QTest::newRow("resolve without domain")
        << "nimbomessenger://resolve?username=nick" << server << QString();
    QTest::newRow("open username") << "nimbomessenger://open?username=nick" << server << "nick";
    QTest::newRow("neither") << "nimbomessenger://open?name=nick" << server << QString();
    QTest::newRow("empty domain") << "nimbomessenger://resolve?domain=" << server << "";
    // What stands before the @ is user info, so the host of this link is evil.example and not
    // resolve.
    QTest::newRow("user info is no host")
        << "nimbomessenger://resolve@evil.example/" << server << QString();
    // The target comes out percent-decoded; the request encodes it again, as the %2F row of
    // onlyTheConfiguredServerIsAsked_data() shows.
    QTest::newRow("encoded slash") << "nimbomessenger://resolve?domain=%2F" << server << "/";
    QTest::newRow("profile link") << "https://chat.example.com/@nick" << server << "nick";
    // QUrl turns the host to lower case while parsing, so capitals make no difference to the
    // comparison with the server.
    QTest::newRow("profile link, host in capitals")
        << "https://CHAT.example.com/@nick" << server << "nick";
    QTest::newRow("profile link elsewhere") << "https://evil.example/@nick" << server << QString();
    QTest::newRow("server path without at")
        << "https://chat.example.com/nick" << server << QString();
    QTest::newRow("not a link") << "just words" << server << QString();
}

void TestDeepLinks::target()
{
    QFETCH(QString, link);
    QFETCH(QString, server);
    QFETCH(QString, target);
    const std::optional<QString> found = DeepLinks::targetOf(QUrl(link), QUrl(server));
    // Presence is compared on its own, because QCOMPARE takes a null and an empty QString as
    // equal. "empty domain" therefore needs a present but empty result, and "neither" needs none
    // at all.
    QCOMPARE(found.has_value(), !target.isNull());
    if (found)
        QCOMPARE(*found, target);
}

// An empty link in a row means that none of the arguments is one. The value of an option, such as
// /tmp/p, must be passed over too.
void TestDeepLinks::linkFromArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("link");
    QTest::newRow("scheme link after options")
        << QStringList{"--profile", "/tmp/p", "nimbomessenger://resolve?domain=a"}
        << "nimbomessenger://resolve?domain=a";
    // The scheme is recognised whatever its case, but the link comes back exactly as it was typed.
    QTest::newRow("scheme in capitals")
        << QStringList{"NimboMessenger://open?username=a"} << "NimboMessenger://open?username=a";
    QTest::newRow("profile link of the server")
        << QStringList{"http://127.0.0.1:8080/@nick"} << "http://127.0.0.1:8080/@nick";
    QTest::newRow("profile link elsewhere") << QStringList{"https://evil.example/@nick"} << "";
    QTest::newRow("other page of the server") << QStringList{"http://127.0.0.1:8080/files/x"} << "";
    QTest::newRow("nothing") << QStringList{"--profile", "/tmp/p"} << "";
}

void TestDeepLinks::linkFromArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, link);
    QCOMPARE(DeepLinks::linkFromArguments(arguments, QUrl(QStringLiteral("http://127.0.0.1:8080"))),
             link);
}

// Each row lists the exact requests expected at the scripted server. A link that opens a chat
// makes two: the name is resolved, then the chat is created. Where a row has a request but opens
// nothing, no answer is set for that path, so the handling ends after the first request.
void TestDeepLinks::onlyTheConfiguredServerIsAsked_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<bool>("opens");
    const QStringList nick{"GET /auth/resolve/nick", "POST /chats"};
    QTest::newRow("resolve?domain=nick") << "nimbomessenger://resolve?domain=nick" << nick << true;
    QTest::newRow("open?username=nick") << "nimbomessenger://open?username=nick" << nick << true;
    QTest::newRow("neither") << "nimbomessenger://open?id=nick" << QStringList() << false;
    QTest::newRow("empty domain") << "nimbomessenger://resolve?domain=" << QStringList() << false;
    // SERVER is a placeholder that the test replaces, since the scripted server's address is known
    // only once it listens.
    QTest::newRow("/@nick on the server's host") << "SERVER/@nick" << nick << true;
    QTest::newRow("/@nick on another host")
        << "http://evil.example/@nick" << QStringList() << false;
    QTest::newRow("user info names no host")
        << "nimbomessenger://resolve@evil.example/" << QStringList() << false;
    // With resolve in the path the domain is still read, but evil.example plays no part: the
    // lookup goes to the configured server.
    QTest::newRow("a host in the link is not asked")
        << "nimbomessenger://evil.example/resolve?domain=nick" << nick << true;
    // As a path segment, two dots mean one level up, so this name is never sent; the test expects
    // a logged error instead.
    QTest::newRow("..") << "nimbomessenger://resolve?domain=.." << QStringList() << false;
    QTest::newRow("%2F") << "nimbomessenger://resolve?domain=%2F"
                         << QStringList{"GET /auth/resolve/%2F"} << false;
    // A lone FF byte is not valid UTF-8, so decoding yields the replacement character U+FFFD,
    // whose UTF-8 bytes EF BF BD are what the path carries.
    QTest::newRow("%FF") << "nimbomessenger://resolve?domain=%FF"
                         << QStringList{"GET /auth/resolve/%EF%BF%BD"} << false;
    // The space, the dollar sign and both parentheses are encoded again for the path. A shell
    // running this text would create a file x, which the test looks for.
    QTest::newRow("$(touch x)") << "nimbomessenger://resolve?domain=$(touch%20x)"
                                << QStringList{"GET /auth/resolve/%24%28touch%20x%29"} << false;
    // The long name must go out whole, as one path segment, and simply not be found.
    const QString longName(10000, QLatin1Char('a'));
    QTest::newRow("10,000 characters") << "nimbomessenger://resolve?domain=" + longName
                                       << QStringList{"GET /auth/resolve/" + longName} << false;
}

void TestDeepLinks::onlyTheConfiguredServerIsAsked()
{
    QFETCH(QString, link);
    QFETCH(QStringList, asked);
    QFETCH(bool, opens);
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /auth/resolve/nick", {200, kNick});
    scripted.setAnswer("POST /chats", {201, R"({"id":"c-nick"})"});
    TestProfile profile(QUrl(scripted.url()));
    signIn(QStringLiteral("token-of-me"), QStringLiteral("me"));
    Navigator::instance().setAttached(true);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    LogCapture log;
    // Drops what the set-up has logged, so that the check at the end sees only the handling of the
    // link.
    log.clear();
    link.replace(QStringLiteral("SERVER"), scripted.url());
    // Looked for before and after: a file x that was already there would make the later check fail
    // without the link having done anything.
    const QDir here = QDir::current();
    QVERIFY(!here.exists(QStringLiteral("x")));

    // The task has finished when this returns, so requests and pushes can be compared at once
    // without polling.
    awaitTask(DeepLinks::_handleDeepLink(QUrl(link)));
    QCOMPARE(requestLines(scripted), asked);
    QCOMPARE(pushed.count(), opens ? 1 : 0);
    if (opens) {
        QCOMPARE(pushed.first().at(0).value<Navigator::Page>(), Navigator::Chat);
        const QVariantMap arguments = pushed.first().at(1).toMap();
        QCOMPARE(arguments.value(QStringLiteral("chatId")).toString(), QStringLiteral("c-nick"));
        QCOMPARE(arguments.value(QStringLiteral("chatName")).toString(), QStringLiteral("Ник"));
        QCOMPARE(arguments.value(QStringLiteral("chatType")).toString(), QStringLiteral("PRIVATE"));
        QCOMPARE(arguments.value(QStringLiteral("currentUserId")).toString(), QStringLiteral("me"));
        QCOMPARE(arguments.value(QStringLiteral("otherUserId")).toString(),
                 QStringLiteral("u-nick"));
        QCOMPARE(arguments.value(QStringLiteral("avatarUrl")).toString(),
                 QStringLiteral("nick.png"));
        // Creating the chat is the last request, so its body is the one read here. Arrays compare
        // in order: the signed-in user must come before the other one.
        const QJsonObject body = QJsonDocument::fromJson(scripted.requests.last().body).object();
        QCOMPARE(body.value(QStringLiteral("type")).toString(), QStringLiteral("PRIVATE"));
        QCOMPARE(body.value(QStringLiteral("memberIds")).toArray(),
                 QJsonArray({QStringLiteral("me"), QStringLiteral("u-nick")}));
    }
    // A name that cannot be asked for, or is not found, is logged.
    const bool failed = !opens && !asked.isEmpty();
    // The row with two dots sends nothing and still logs, hence the test of the link's ending. For
    // %2F something was asked and nothing opened, so an error is expected; for "neither" nothing
    // was asked, and none may appear.
    QCOMPARE(log.contains(QStringLiteral("DeepLink Error: ")),
             failed || link.endsWith(QStringLiteral("=..")));
    QVERIFY(!here.exists(QStringLiteral("x")));
}

// The name resolves in each row and only the answer to POST /chats differs. A 400 is logged as an
// error, a 204 ends silently without a page, and a 200 opens the chat just as the 201 of the other
// tests does.
void TestDeepLinks::chatStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("logged");
    QTest::newRow("400 fails as a request") << 400 << true;
    QTest::newRow("204 opens nothing") << 204 << false;
    QTest::newRow("200 opens") << 200 << false;
}

void TestDeepLinks::chatStatus()
{
    QFETCH(int, status);
    QFETCH(bool, logged);
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /auth/resolve/nick", {200, kNick});
    // HTTP allows no body with a 204, so that row answers with empty bytes; 400 carries a message
    // and 200 the id of a chat.
    scripted.setAnswer(
        "POST /chats",
        {status,
         status == 204 ? QByteArray()
                       : QByteArray(status == 400 ? R"({"message":"нет"})" : R"({"id":"c-200"})")});
    TestProfile profile(QUrl(scripted.url()));
    signIn(QStringLiteral("token-of-me"), QStringLiteral("me"));
    Navigator::instance().setAttached(true);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    LogCapture log;
    log.clear();
    awaitTask(
        DeepLinks::_handleDeepLink(QUrl(QStringLiteral("nimbomessenger://resolve?domain=nick"))));
    QCOMPARE(requestLines(scripted), QStringList({"GET /auth/resolve/nick", "POST /chats"}));
    QCOMPARE(log.contains(QStringLiteral("DeepLink Error: ")), logged);
    QCOMPARE(pushed.count(), status == 200 ? 1 : 0);
}

// Without signIn() the link must end before the first request. The answer for nick is set all the
// same, so a lookup would succeed and show up in the recorded requests.
void TestDeepLinks::signedOutLinkIsDropped()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /auth/resolve/nick", {200, kNick});
    TestProfile profile(QUrl(scripted.url()));
    Navigator::instance().setAttached(true);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    awaitTask(
        DeepLinks::_handleDeepLink(QUrl(QStringLiteral("nimbomessenger://resolve?domain=nick"))));
    QVERIFY(scripted.requests.isEmpty());
    QCOMPARE(pushed.count(), 0);
}

// Against the reference server the chat's id is not known beforehand, so the opened one is
// compared with what the server lists for alice afterwards.
void TestDeepLinks::userLinkOpensTheirChat()
{
    const auto alice
        = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Алиса")},
                             {QStringLiteral("username"), QStringLiteral("alice_dl")}});
    const auto bob = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Боб")},
                                        {QStringLiteral("username"), QStringLiteral("bob_dl")}});
    TestProfile profile(m_server.url());
    signIn(alice.token, alice.userId);
    Navigator::instance().setAttached(true);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    // A profile link of the server, as pasted from the profile screen.
    const QUrl link(m_server.url().toString() + QStringLiteral("/@bob_dl"));
    awaitTask(DeepLinks::_handleDeepLink(link));
    QCOMPARE(pushed.count(), 1);
    const QVariantMap arguments = pushed.first().at(1).toMap();
    QCOMPARE(arguments.value(QStringLiteral("chatName")).toString(), QStringLiteral("Боб"));
    QCOMPARE(arguments.value(QStringLiteral("otherUserId")).toString(), bob.userId);
    const ChatRepository repository;
    const QJsonArray chats = awaitTask(repository.getChats(alice.userId));
    // Alice was registered for this test, so the single chat in her list is the one the link has
    // created.
    QCOMPARE(chats.size(), 1);
    QCOMPARE(arguments.value(QStringLiteral("chatId")).toString(),
             chats.first().toObject().value(QStringLiteral("id")).toString());
}

// The user's own name leads to no page, no chat and no error. The client's log of outgoing
// requests shows whether a POST was sent.
void TestDeepLinks::ownLinkOpensNothing()
{
    const auto self = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Сам")},
                                         {QStringLiteral("username"), QStringLiteral("self_dl")}});
    TestProfile profile(m_server.url());
    signIn(self.token, self.userId);
    Navigator::instance().setAttached(true);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    LogCapture log;
    log.clear();
    awaitTask(DeepLinks::_handleDeepLink(
        QUrl(QStringLiteral("nimbomessenger://resolve?domain=self_dl"))));
    QCOMPARE(pushed.count(), 0);
    QVERIFY(log.lines().filter(QStringLiteral("[REMOTE REQ] -> POST")).isEmpty());
    QVERIFY(!log.contains(QStringLiteral("DeepLink Error: ")));
}

// A channel exists already, so its link opens it by the id it has, and a POST in the log would
// mean that a chat was created after all. otherUserId stays empty, as there is no second person.
void TestDeepLinks::channelOpensWithoutCreatingAChat()
{
    const auto owner = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Автор")}});
    const auto reader = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Читатель")}});
    const QString channelId = m_server
                                  .request("POST", QStringLiteral("/chats/channel"),
                                           {{QStringLiteral("creatorId"), owner.userId},
                                            {QStringLiteral("name"), QStringLiteral("Вести")},
                                            {QStringLiteral("link"), QStringLiteral("vesti_dl")}},
                                           owner.token)
                                  .value(QStringLiteral("id"))
                                  .toString();
    // An empty id means that making the channel failed; stopping here keeps that apart from a
    // failure of the link.
    QVERIFY(!channelId.isEmpty());
    TestProfile profile(m_server.url());
    signIn(reader.token, reader.userId);
    Navigator::instance().setAttached(true);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    LogCapture log;
    log.clear();
    awaitTask(DeepLinks::_handleDeepLink(
        QUrl(QStringLiteral("nimbomessenger://resolve?domain=vesti_dl"))));
    QCOMPARE(pushed.count(), 1);
    const QVariantMap arguments = pushed.first().at(1).toMap();
    QCOMPARE(arguments.value(QStringLiteral("chatId")).toString(), channelId);
    QCOMPARE(arguments.value(QStringLiteral("chatName")).toString(), QStringLiteral("Вести"));
    QCOMPARE(arguments.value(QStringLiteral("chatType")).toString(), QStringLiteral("CHANNEL"));
    QCOMPARE(arguments.value(QStringLiteral("otherUserId")).toString(), QString());
    QCOMPARE(arguments.value(QStringLiteral("currentUserId")).toString(), reader.userId);
    QVERIFY(log.lines().filter(QStringLiteral("[REMOTE REQ] -> POST")).isEmpty());
}

// A link given at the start is held back until the navigator goes to the main page. Both kinds of
// navigation are recorded in one list, so the comparison also proves the order: Main first, then
// Chat on top of it.
void TestDeepLinks::startLinkWaitsForTheMainScreen()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /auth/resolve/nick", {200, kNick});
    scripted.setAnswer("POST /chats", {201, R"({"id":"c-nick"})"});
    TestProfile profile(QUrl(scripted.url()));
    signIn(QStringLiteral("token-of-me"), QStringLiteral("me"));
    Navigator::instance().setAttached(true);
    AppState::instance()._initDeepLinks();
    QList<Navigator::Page> order;
    const auto record = [&](Navigator::Page page) { order << page; };
    connect(&Navigator::instance(), &Navigator::pushRequested, this, record);
    connect(&Navigator::instance(), &Navigator::replaceAllRequested, this, record);

    AppState::instance()._handleStartLink(
        QUrl(QStringLiteral("nimbomessenger://resolve?domain=nick")));
    // Nothing signals that something did not happen, so a fixed wait gives a request sent too
    // early the time to show.
    QTest::qWait(300);
    // The splash is still deciding: nothing is asked, nothing opens.
    QVERIFY(scripted.requests.isEmpty());
    Navigator::instance().replaceAll(Navigator::Main);
    // The chat is pushed only after two answers from the server, so the list is polled until it
    // holds both pages.
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, QList<Navigator::Page>({Navigator::Main, Navigator::Chat}));
    // The test object lives longer than the list that the lambda holds by reference. Left
    // connected, a later navigation would write into a list that is gone.
    disconnect(&Navigator::instance(), nullptr, this, nullptr);
}

// A second start hands over its whole argument list. The option and its path are passed over, the
// window is asked to come forward, and the profile link makes the same two requests as a directly
// handled one.
void TestDeepLinks::forwardedProfileLinkIsHandled()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /auth/resolve/nick", {200, kNick});
    scripted.setAnswer("POST /chats", {201, R"({"id":"c-nick"})"});
    TestProfile profile(QUrl(scripted.url()));
    signIn(QStringLiteral("token-of-me"), QStringLiteral("me"));
    Navigator::instance().setAttached(true);
    AppState::instance()._initDeepLinks();
    QSignalSpy raised(&AppState::instance(), &AppState::raiseRequested);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    AppState::instance().handleForwardedArguments(
        {QStringLiteral("--profile"), profile.path(), scripted.url() + QStringLiteral("/@nick")});
    // The request to raise the window comes within the call and is checked at once, while the chat
    // has to wait for the server's answers.
    QCOMPARE(raised.count(), 1);
    QTRY_COMPARE(pushed.count(), 1);
    QCOMPARE(requestLines(scripted), QStringList({"GET /auth/resolve/nick", "POST /chats"}));
}

// Starts the real program as the primary and writes lines to its local socket that are no list of
// arguments. After each one it must close the connection without an ok and keep running.
void TestDeepLinks::pipeDropsWhatIsNotAStart()
{
    TestProfile profile;
    QProcess primary;
    auto env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    primary.setProcessEnvironment(env);
    const QString program = QStringLiteral(NIMBO_BINARY_DIR "/nimbo-messenger");
    primary.start(program, {QStringLiteral("--profile"), profile.path()});
    QVERIFY(primary.waitForStarted());
    // Built here to learn the name the primary listens on. The socket's file appears once it
    // listens, which may take up to 15 seconds.
    const SingleInstance names(Config::instance().instanceName());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(names.serverName()), 15000);

    // Each of these is dropped: the connection closes without an answer.
    const QList<QByteArray> lines{
        QByteArray("garbage\n"),      QByteArray("{\"not\":\"a list\"}\n"),
        QByteArray("[\"--x\", 5]\n"), QByteArray(1024 * 1024, 'a') + '\n',
        QByteArray(1024 * 1024, 'b'), // and no end of line at all
    };
    // The lines differ in how far they get: no JSON, JSON but no list, a list holding the number
    // 5, and a megabyte of one letter with and without a line end.
    for (const QByteArray &line : lines) {
        QLocalSocket socket;
        socket.connectToServer(names.serverName());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(line);
        socket.flush();
        QByteArray answer;
        // The comma expression reads on each poll and lets the state decide, so bytes that arrive
        // shortly before the close are still collected in answer.
        QTRY_VERIFY_WITH_TIMEOUT(
            (answer += socket.readAll(), socket.state() == QLocalSocket::UnconnectedState), 10000);
        QVERIFY2(!answer.startsWith("ok"), line.left(40).constData());
        QCOMPARE(primary.state(), QProcess::Running);
    }

    // The primary still takes a real start.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program,
                 {QStringLiteral("--profile"), profile.path(),
                  QStringLiteral("nimbomessenger://resolve?domain=nick")});
    // With the same profile the second process does not stay open: it must end by itself with code
    // 0 while the primary runs on.
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(primary.state(), QProcess::Running);
    primary.terminate();
    // terminate() only asks the program to end, so after five seconds it is killed and does not
    // outlive the test.
    if (!primary.waitForFinished(5000)) {
        primary.kill();
        primary.waitForFinished(5000);
    }
}

// No GUI application is needed: pages are observed as signals of the navigator, and the messenger
// runs in a process of its own.
QTEST_GUILESS_MAIN(TestDeepLinks)
#include "tst_deep_links.moc"
