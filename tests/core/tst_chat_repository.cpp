/*
 * Checks how ChatRepository reads chats, messages and stickers, deletes messages and creates
 * channels. The first group of tests uses a reference server with three accounts and a private
 * chat that are made once, so data builds up from test to test. The data-driven group uses a
 * scripted HTTP server to fix unusual answers and to inspect the exact request. Who is acting is
 * decided by the token in the shared ApiClient, separately from the user id passed to the
 * repository. Messages are created by a Node process over a socket, and then read or deleted
 * through the repository.
 */
#include "core/api_client.h"
#include "core/encryption_service.h"
#include "core/repositories/chat_repository.h"
#include "log_capture.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {

// Keeps order and length: an element that isn't an object, or whose id isn't a string, contributes
// an empty string.
QStringList idsOf(const QJsonArray &records)
{
    QStringList ids;
    for (const QJsonValue &record : records)
        ids << record.toObject().value("id").toString();
    return ids;
}

// QJsonDocument needs a list or an object at the top, hence the two branches. Any other value,
// such as a number, would print as {}.
QString compact(const QJsonValue &value)
{
    return QString::fromUtf8(value.isArray()
                                 ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                 : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

} // namespace

// Makes the type known to Qt's meta-type system, through which addColumn and QFETCH store and look
// up column values.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestChatRepository : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order declared here, and the server tests depend on it. The
    // message test expects exactly one message in the private chat, so it has to run before the
    // deletion test sends two more. The chat list test likewise counts Anna's chats exactly.
    void initTestCase();
    void init();

    void getChatsListsTheUsersChats();
    void getMessagesPassesRecordsOnUntouched();
    void deleteMessageOnTheServer();
    void savedStickers();
    void createChannelOnTheServer();

    void oddListAnswers_data();
    void oddListAnswers();
    void deleteMessageRequests_data();
    void deleteMessageRequests();
    void createChannelRequests_data();
    void createChannelRequests();

private:
    // A message sent the only way there is: over the socket, by a real
    // socket.io client. Returns the stored message's id.
    QString sendOverSocket(const ReferenceServer::Account &sender, const QString &chatId,
                           const QString &content);
    QString createChat(const ReferenceServer::Account &creator, const QJsonObject &body);
    void actAs(const ReferenceServer::Account &account)
    {
        // Changes only the bearer token. Tests use this to act as one user while naming another,
        // which the server should refuse.
        ApiClient::instance().setToken(account.token);
    }

    ReferenceServer m_server;
    ScriptedHttpServer m_scripted;
    std::unique_ptr<TestProfile> m_profile;
    ReferenceServer::Account m_anna;
    ReferenceServer::Account m_boris;
    ReferenceServer::Account m_clara;
    // Shared by the message tests. Anna and Boris are its members; Clara is left out so that she
    // can play the outsider.
    QString m_privateChat;
};

void TestChatRepository::initTestCase()
{
    QVERIFY(m_server.start());
    QVERIFY(m_scripted.listen());
    // Made once for the whole run and needs the server's address, so it follows start().
    m_profile = std::make_unique<TestProfile>(m_server.url());
    m_anna = m_server.signUp(QStringLiteral("+79990004001"), QStringLiteral("anna"));
    m_boris = m_server.signUp(QStringLiteral("+79990004002"), QStringLiteral("boris"));
    m_clara = m_server.signUp(QStringLiteral("+79990004003"), QStringLiteral("clara"));
    // A failed sign-up would otherwise surface much later, as an unexplained refusal in some test.
    QVERIFY(!m_anna.token.isEmpty() && !m_boris.token.isEmpty() && !m_clara.token.isEmpty());
    m_privateChat = createChat(
        m_anna, {{"type", "PRIVATE"}, {"memberIds", QJsonArray{m_anna.userId, m_boris.userId}}});
    QVERIFY(!m_privateChat.isEmpty());
}

void TestChatRepository::init()
{
    // The scripted tests leave the profile pointed at the other server, so every test and row
    // begins by pointing it back.
    m_profile->pointAt(m_server.url());
    m_scripted.requests.clear();
}

QString TestChatRepository::createChat(const ReferenceServer::Account &creator,
                                       const QJsonObject &body)
{
    // Starts at 0, which is not accepted below, so a status that is never filled in counts as
    // failure.
    int status = 0;
    const QJsonObject chat = m_server.request("POST", "/chats", body, creator.token, &status);
    // Failure is reported as an empty id, which callers check before using it.
    return status == 200 || status == 201 ? chat.value("id").toString() : QString();
}

QString TestChatRepository::sendOverSocket(const ReferenceServer::Account &sender,
                                           const QString &chatId, const QString &content)
{
    // The script prints the server's acknowledgement as JSON and tells its outcome by exit code: 0
    // for success, 1 for an acknowledgement without success, 2 when the connection fails, 3 when
    // nothing has happened after 15 seconds. Its inputs come from the environment, so quotes or
    // Cyrillic letters in the content need no escaping inside the source text.
    static const char *script = R"(
        const { io } = require('socket.io-client');
        const e = process.env;
        const s = io(e.NIMBO_URL, { auth: { token: e.NIMBO_TOKEN }, query: { userId: e.NIMBO_USER },
                                   transports: ['websocket'], forceNew: true, reconnection: false });
        s.on('connect_error', (err) => { console.error(err.message); process.exit(2); });
        s.on('connect', () => s.emit('sendMessage',
            { chatId: e.NIMBO_CHAT, senderId: e.NIMBO_USER, type: 'TEXT', content: e.NIMBO_CONTENT },
            (ack) => { console.log(JSON.stringify(ack)); s.close(); process.exit(ack.success ? 0 : 1); }));
        setTimeout(() => process.exit(3), 15000);
    )";
    QProcess node;
    // With -e, Node resolves require() from the working directory, so socket.io-client is looked
    // up from the server's folder.
    node.setWorkingDirectory(QStringLiteral(NIMBO_SOURCE_DIR "/server"));
    // setProcessEnvironment replaces the child's whole environment, so the variables are added to
    // a copy of the current one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NIMBO_URL", m_server.url().toString());
    env.insert("NIMBO_TOKEN", sender.token);
    env.insert("NIMBO_USER", sender.userId);
    env.insert("NIMBO_CHAT", chatId);
    env.insert("NIMBO_CONTENT", content);
    node.setProcessEnvironment(env);
    // Latin-1 is enough because the script itself is plain ASCII; text in other alphabets travels
    // in NIMBO_CONTENT.
    node.start(QStringLiteral("node"), {QStringLiteral("-e"), QString::fromLatin1(script)});
    // Waits longer than the script's own 15-second limit, so a silent server normally ends in exit
    // code 3 with this process still in control.
    if (!node.waitForFinished(20000) || node.exitCode() != 0) {
        qWarning() << "socket client failed:" << node.readAllStandardError();
        return {};
    }
    // An acknowledgement without a text id gives an empty string, the same sign of failure as
    // above.
    return QJsonDocument::fromJson(node.readAllStandardOutput()).object().value("id").toString();
}

void TestChatRepository::getChatsListsTheUsersChats()
{
    // Clara is the second member, not Boris, so Anna now has two chats while Boris still has one.
    const QString group = createChat(m_anna,
                                     {{"type", "GROUP"},
                                      {"name", "Друзья"},
                                      {"memberIds", QJsonArray{m_anna.userId, m_clara.userId}}});
    QVERIFY(!group.isEmpty());
    ChatRepository repository;

    actAs(m_anna);
    const QJsonArray annas = awaitTask(repository.getChats(m_anna.userId));
    QCOMPARE(annas.size(), 2);
    QVERIFY(idsOf(annas).contains(m_privateChat));
    QVERIFY(idsOf(annas).contains(group));
    for (const QJsonValue &chat : annas) {
        QCOMPARE(chat.toObject().value("members").toArray().size(), 2);
        // Each entry must carry its messages key as well as its members; the value of messages is
        // left open.
        QVERIFY(chat.toObject().contains("messages"));
    }

    actAs(m_boris);
    // Comparing the whole list also proves that Anna's group doesn't leak into Boris's chats.
    QCOMPARE(idsOf(awaitTask(repository.getChats(m_boris.userId))), QStringList{m_privateChat});
    // Another user's list is refused by the server: an empty list here.
    QVERIFY(awaitTask(repository.getChats(m_anna.userId)).isEmpty());
}

void TestChatRepository::getMessagesPassesRecordsOnUntouched()
{
    // Encrypted here with the chat's id as the second argument. The exact text is kept so that it
    // can be compared with what the repository returns.
    const QString stored = EncryptionService::encryptMessage("привет, Борис", m_privateChat);
    const QString messageId = sendOverSocket(m_anna, m_privateChat, stored);
    QVERIFY(!messageId.isEmpty());
    ChatRepository repository;

    actAs(m_boris);
    // Read by the other member, so the record has gone through the server and isn't merely echoed
    // to its sender.
    const QJsonArray messages = awaitTask(repository.getMessages(m_privateChat, m_boris.userId));
    QCOMPARE(messages.size(), 1);
    const QJsonObject message = messages.first().toObject();
    QCOMPARE(message.value("id").toString(), messageId);
    // Neither decrypted nor trimmed to known keys.
    QCOMPARE(message.value("content").toString(), stored);
    QCOMPARE(message.value("sender").toObject().value("id").toString(), m_anna.userId);

    actAs(m_clara); // not a member: 403
    // A refusal gives the same empty list as a chat without messages: getMessages has no separate
    // way to report an error.
    QVERIFY(awaitTask(repository.getMessages(m_privateChat, m_clara.userId)).isEmpty());
    QVERIFY(awaitTask(repository.getMessages("no-such-chat", m_clara.userId)).isEmpty()); // 404
}

void TestChatRepository::deleteMessageOnTheServer()
{
    // The two messages take different paths: the first is hidden for Boris alone, the second is
    // removed for everyone by its author.
    const QString first = sendOverSocket(m_anna, m_privateChat, "first");
    const QString second = sendOverSocket(m_anna, m_privateChat, "second");
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    ChatRepository repository;

    actAs(m_boris);
    // With false the deletion concerns only the acting user. The message leaves Boris's list, and
    // Anna's list is checked further down to show that she still has it.
    QVERIFY(awaitTask(repository.deleteMessage(first, m_boris.userId, false)));
    QVERIFY(
        !idsOf(awaitTask(repository.getMessages(m_privateChat, m_boris.userId))).contains(first));
    // Boris is not the author and not an admin of the private chat.
    QVERIFY(!awaitTask(repository.deleteMessage(second, m_boris.userId, true)));
    QVERIFY(!awaitTask(repository.deleteMessage("no-such-message", m_boris.userId, false)));

    actAs(m_anna);
    QVERIFY(idsOf(awaitTask(repository.getMessages(m_privateChat, m_anna.userId))).contains(first));
    // The same request that was refused for Boris succeeds for the author.
    QVERIFY(awaitTask(repository.deleteMessage(second, m_anna.userId, true)));

    actAs(m_boris);
    for (const QJsonValue &value :
         awaitTask(repository.getMessages(m_privateChat, m_boris.userId))) {
        const QJsonObject message = value.toObject();
        // A message deleted for everyone that is still listed must be marked and must have its
        // text replaced by the notice.
        if (message.value("id").toString() == second) {
            QCOMPARE(message.value("isDeleted"), QJsonValue(true));
            QCOMPARE(message.value("content").toString(), QStringLiteral("Сообщение удалено"));
        }
    }
}

void TestChatRepository::savedStickers()
{
    ChatRepository repository;
    actAs(m_anna);
    // Capturing starts before the first call, so that the successful steps can be shown to have
    // logged no error.
    LogCapture log;
    // Success answers no error.
    QVERIFY(!awaitTask(repository.saveSticker(m_anna.userId, "sticker-1.webp")));
    // A full address works as a key just like a file name, and must come back unchanged.
    QVERIFY(!awaitTask(repository.saveSticker(m_anna.userId, "https://cdn.example/sticker-2.png")));
    QJsonArray saved = awaitTask(repository.getSavedStickers(m_anna.userId));
    QStringList keys;
    for (const QJsonValue &sticker : saved)
        keys << sticker.toObject().value("s3Key").toString();
    // Sorted so that the check doesn't depend on the order in which the server lists them.
    keys.sort();
    QCOMPARE(keys, (QStringList{"https://cdn.example/sticker-2.png", "sticker-1.webp"}));

    awaitTask(repository.unsaveSticker(m_anna.userId, "sticker-1.webp"));
    saved = awaitTask(repository.getSavedStickers(m_anna.userId));
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().toObject().value("s3Key").toString(),
             QStringLiteral("https://cdn.example/sticker-2.png"));
    // The common part of both messages, "Save sticker error" and "Unsave sticker error". This has
    // to be checked before the refused calls below, since the capture keeps accumulating.
    QVERIFY(!log.contains("sticker error"));

    // Acting for someone else: refused and logged; saving answers the
    // server's reason, removing swallows it.
    const std::optional<QString> refused
        = awaitTask(repository.saveSticker(m_boris.userId, "x.webp"));
    // An optional text works the other way round from a boolean here: a value means failure and
    // carries the reason.
    QVERIFY(refused && !refused->isEmpty());
    // Nothing is returned for this failure, so the log line checked below is its only visible
    // trace.
    awaitTask(repository.unsaveSticker(m_boris.userId, "x.webp"));
    QVERIFY(log.contains("Save sticker error: badResponse: "));
    QVERIFY(log.contains("Unsave sticker error: badResponse: "));
    QVERIFY(awaitTask(repository.getSavedStickers(m_boris.userId)).isEmpty());
}

void TestChatRepository::createChannelOnTheServer()
{
    ChatRepository repository;
    actAs(m_clara);
    // createChannel hands back the whole ApiResult, unlike the list calls, which turn every
    // failure into an empty list. That is what lets the second half of this test read the status
    // and the server's message.
    const ApiResult created = awaitTask(
        repository.createChannel(m_clara.userId, "Новости", QStringLiteral("Всё о главном"),
                                 QStringLiteral("clara_news"), std::nullopt, false));
    QVERIFY2(created.ok(), qPrintable(created.ok() ? QString() : created.error->toString()));
    const QJsonObject channel = created.response.object();
    QCOMPARE(channel.value("type").toString(), QStringLiteral("CHANNEL"));
    QCOMPARE(channel.value("name").toString(), QStringLiteral("Новости"));
    // Checked through getChats as well, to show that the channel was stored and lists its creator,
    // not only that the answer looked right.
    QVERIFY(idsOf(awaitTask(repository.getChats(m_clara.userId)))
                .contains(channel.value("id").toString()));

    // The link is taken now: the error reaches the caller with the server's answer.
    const ApiResult again = awaitTask(repository.createChannel(
        m_clara.userId, "Ещё", std::nullopt, QStringLiteral("clara_news"), std::nullopt, true));
    QVERIFY(!again.ok());
    // The kind is compared first, because the lines below read the response, which is there only
    // if the server answered.
    QCOMPARE(again.error->kind, ApiError::Kind::BadResponse);
    QCOMPARE(again.error->response->status, 409);
    QVERIFY(!again.error->response->object().value("message").toString().isEmpty());
}

// One rule runs through the rows: a successful answer whose body is a JSON list is passed on, and
// anything else becomes an empty list.
void TestChatRepository::oddListAnswers_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("path"); // as requested
    QTest::addColumn<QString>("expected");

    QTest::newRow("chats: object instead of a list")
        << "getChats" << 200 << QByteArray(R"({"chats":[{"id":"1"}]})")
        << QByteArray("/chats/u%201") << "[]";
    QTest::newRow("chats: 404") << "getChats" << 404 << QByteArray(R"({"message":"нет"})")
                                << QByteArray("/chats/u%201") << "[]";
    // The elements aren't inspected: unknown keys and even a bare string in the list come through
    // as they were sent.
    QTest::newRow("chats: list with odd keys")
        << "getChats" << 200 << QByteArray(R"([{"id":5,"zzz":[1]},"not a record"])")
        << QByteArray("/chats/u%201") << R"([{"id":5,"zzz":[1]},"not a record"])";
    // The path column also pins the encoding. The chat id "c/1" becomes "c%2F1", since a raw slash
    // would start another path segment, and the blank in "u 1" becomes %20 in both path and query.
    QTest::newRow("messages: 404")
        << "getMessages" << 404 << QByteArray(R"({"message":"Чат не найден"})")
        << QByteArray("/messages/c%2F1?userId=u%201") << "[]";
    QTest::newRow("messages: text body") << "getMessages" << 200 << QByteArray("[not json")
                                         << QByteArray("/messages/c%2F1?userId=u%201") << "[]";
    QTest::newRow("messages: null") << "getMessages" << 200 << QByteArray("null")
                                    << QByteArray("/messages/c%2F1?userId=u%201") << "[]";
    QTest::newRow("stickers: 500")
        << "getSavedStickers" << 500 << QByteArray() << QByteArray("/stickers/saved/u%201") << "[]";
    QTest::newRow("stickers: object")
        << "getSavedStickers" << 200 << QByteArray(R"({"s3Key":"a.png"})")
        << QByteArray("/stickers/saved/u%201") << "[]";
}

void TestChatRepository::oddListAnswers()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, path);
    QFETCH(QString, expected);
    m_profile->pointAt(QUrl(m_scripted.url()));
    // Set as the fallback, without a route, so that a row need only name its operation. The path
    // is compared separately at the end.
    m_scripted.setFallback({status, body});

    ChatRepository repository;
    const QString user = QStringLiteral("u 1");
    // Any name other than the first two means getSavedStickers.
    const QJsonArray list = op == "getChats" ? awaitTask(repository.getChats(user))
        : op == "getMessages" ? awaitTask(repository.getMessages(QStringLiteral("c/1"), user))
                              : awaitTask(repository.getSavedStickers(user));
    // Restored before the comparisons, because a failing QCOMPARE returns from the function at
    // once and would leave this row's answer in place for later tests.
    m_scripted.setFallback({404, R"({"message":"not found"})"});
    QCOMPARE(compact(list), expected);
    // One request for each call, even after a 500 or 404: the repository doesn't retry.
    QCOMPARE(m_scripted.requests.size(), 1);
    QCOMPARE(m_scripted.requests.first().method, QByteArray("GET"));
    QCOMPARE(m_scripted.requests.first().path, path);
}

// The result follows the status alone. A 200 whose body says "success": false still counts as
// deleted, and so does a 204 without a body.
void TestChatRepository::deleteMessageRequests_data()
{
    QTest::addColumn<bool>("forEveryone");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("result");

    QTest::newRow("for me, 200") << false << 200 << QByteArray(R"({"success":true})") << true;
    QTest::newRow("for everyone, 200") << true << 200 << QByteArray(R"({"success":true})") << true;
    QTest::newRow("200 whatever the body")
        << false << 200 << QByteArray(R"({"success":false})") << true;
    QTest::newRow("204") << true << 204 << QByteArray() << true;
    QTest::newRow("403") << true << 403 << QByteArray(R"({"message":"нельзя"})") << false;
    QTest::newRow("500") << false << 500 << QByteArray("boom") << false;
}

void TestChatRepository::deleteMessageRequests()
{
    QFETCH(bool, forEveryone);
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(bool, result);
    m_profile->pointAt(QUrl(m_scripted.url()));
    m_scripted.setAnswer("POST /messages/action/delete", {status, answer});

    ChatRepository repository;
    QCOMPARE(awaitTask(repository.deleteMessage("m1", "u1", forEveryone)), result);
    QCOMPARE(m_scripted.requests.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(m_scripted.requests.first().body).object();
    // The whole object is compared, so an additional key would fail too. The boolean argument
    // travels as one of two type names.
    QCOMPARE(body,
             (QJsonObject{{"id", "m1"},
                          {"userId", "u1"},
                          {"type", forEveryone ? "FOR_EVERYONE" : "FOR_ME"}}));
}

void TestChatRepository::createChannelRequests_data()
{
    QTest::addColumn<std::optional<QString>>("description");
    QTest::addColumn<std::optional<QString>>("link");
    QTest::addColumn<std::optional<QString>>("avatarUrl");
    QTest::addColumn<bool>("comments");
    QTest::addColumn<QByteArray>("body");

    // Absent options are sent as explicit nulls. Leaving the keys out would fail the comparison,
    // since a missing key and a null value are different in a QJsonObject.
    QTest::newRow("only a name")
        << std::optional<QString>() << std::optional<QString>() << std::optional<QString>() << false
        << QByteArray(R"({"creatorId":"u1","name":"Канал","description":null,"link":null,
                          "avatarUrl":null,"isCommentsEnabled":false})");
    QTest::newRow("everything") << std::optional<QString>("О канале")
                                << std::optional<QString>("my_link")
                                << std::optional<QString>("a1.png") << true
                                << QByteArray(
                                       R"({"creatorId":"u1","name":"Канал","description":"О канале",
                          "link":"my_link","avatarUrl":"a1.png","isCommentsEnabled":true})");
    // An empty text isn't the same as no text: it must arrive as "" and not be turned into null.
    QTest::newRow("empty description is sent as given")
        << std::optional<QString>("") << std::optional<QString>() << std::optional<QString>()
        << true << QByteArray(R"({"creatorId":"u1","name":"Канал","description":"","link":null,
                          "avatarUrl":null,"isCommentsEnabled":true})");
}

void TestChatRepository::createChannelRequests()
{
    QFETCH(std::optional<QString>, description);
    QFETCH(std::optional<QString>, link);
    QFETCH(std::optional<QString>, avatarUrl);
    QFETCH(bool, comments);
    QFETCH(QByteArray, body);
    m_profile->pointAt(QUrl(m_scripted.url()));
    // The scripted call fails on purpose, so one test covers both the body that was sent and the
    // way a failure comes back.
    m_scripted.setAnswer("POST /chats/channel", {500, R"({"message":"сломалось"})"});

    ChatRepository repository;
    const ApiResult result = awaitTask(
        repository.createChannel("u1", "Канал", description, link, avatarUrl, comments));
    QCOMPARE(m_scripted.requests.size(), 1);
    // Both sides are parsed first, so the line breaks and indentation inside the expected literals
    // don't matter.
    QCOMPARE(QJsonDocument::fromJson(m_scripted.requests.first().body).object(),
             QJsonDocument::fromJson(body).object());
    // The failure is the caller's to show.
    QVERIFY(!result.ok());
    // Reached only after the check above has shown that there is an error to read.
    QCOMPARE(result.error->response->status, 500);
    QCOMPARE(result.error->response->object().value("message").toString(),
             QStringLiteral("сломалось"));
}

// Provides main() with a QCoreApplication; the moc include after it is needed because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestChatRepository)
#include "tst_chat_repository.moc"
