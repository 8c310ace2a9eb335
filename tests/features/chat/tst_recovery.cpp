// Nothing lost across disconnects: the merge of a history page, the own
// temporary rows, sending again after a reconnection, the failed mark, and two
// real clients through a server that is killed and restarted while they talk.
#include "core/api_client.h"
#include "core/encryption_service.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/chat/chat_screen.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {

QJsonObject message(const QString &id, const QString &sender, const QString &time,
                    const QJsonObject &extra = {})
{
    QJsonObject m{{"id", id},         {"chatId", "c1"},
                  {"senderId", sender}, {"type", "TEXT"},
                  {"content", id},    {"createdAt", "2026-12-15T10:" + time + ":00.000Z"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

QStringList idsOf(const MessageListModel &model)
{
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i)
        ids << model.row(i).id;
    return ids;
}

// The server's history of a chat for a user, newest first, as ids.
QStringList historyIds(ReferenceServer &server, const ReferenceServer::Account &who,
                       const QString &chatId)
{
    const QJsonArray items = server
                                 .request("GET", "/messages/" + chatId + "?userId=" + who.userId,
                                          {}, who.token)
                                 .value("items")
                                 .toArray();
    QStringList ids;
    for (const QJsonValue &m : items)
        ids << Records::idText(m.toObject().value("id"));
    return ids;
}

} // namespace

class TestRecovery : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    void mergeTakesInWhatWasMissed();
    void anotherMembersTempIdTouchesNothing();
    void writtenOfflineIsDeliveredOnceInOrder();
    void lostCopyGetsTheFailedMarkAndTheMarkSendsAgain();
    void restartsLoseNothing_data();
    void restartsLoseNothing();

private:
    struct Chat
    {
        ReferenceServer::Account alice;
        ReferenceServer::Account bob;
        QString id;
    };
    Chat makeChat(ReferenceServer &server, const QString &suffix);
    // Opens the chat as user in this process, on a socket that reconnects fast.
    static void openAs(ChatScreenState &state, const ReferenceServer::Account &user,
                       const QString &chatId);

    ReferenceServer m_server;
};

TestRecovery::Chat TestRecovery::makeChat(ReferenceServer &server, const QString &suffix)
{
    Chat chat;
    chat.alice = server.signUp("+7999070" + suffix + "1", "alice_r" + suffix);
    chat.bob = server.signUp("+7999070" + suffix + "2", "bob_r" + suffix);
    chat.id = server
                  .request("POST", "/chats",
                           {{"type", "PRIVATE"},
                            {"memberIds", QJsonArray{chat.alice.userId, chat.bob.userId}}},
                           chat.alice.token)
                  .value("id")
                  .toString();
    return chat;
}

void TestRecovery::openAs(ChatScreenState &state, const ReferenceServer::Account &user,
                          const QString &chatId)
{
    QVERIFY(awaitTask(TokenService::saveToken(user.token, user.userId)));
    ApiClient::instance().setToken(user.token);
    SocketService::instance().setReconnectionForTesting(100, 300);
    SocketService::instance().connect(user.userId);
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 10000);
    state.setArguments(chatId, QStringLiteral("Chat"), QStringLiteral("PRIVATE"), user.userId);
    state.start();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), 10000);
}

void TestRecovery::mergeTakesInWhatWasMissed()
{
    MessageListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setContext(QStringLiteral("me"), QStringLiteral("PRIVATE"));
    // Newest first: an own temporary row waiting for its copy, then m3, m1.
    model.setMessages({message("temp_9", "me", "09", {{"tempId", "temp_9"}}),
                       message("m3", "bob", "03"), message("m1", "bob", "01")});
    // The page: m4 (the copy of temp_9), m3 changed, m2 missed; m1 is older
    // than the page and stays.
    const int added = model.mergePage({message("m4", "me", "04", {{"tempId", "temp_9"}}),
                                       message("m3", "bob", "03", {{"content", "edited"}}),
                                       message("m2", "bob", "02")});
    QCOMPARE(added, 1);
    QCOMPARE(idsOf(model), QStringList({"m4", "m3", "m2", "m1"}));
    QCOMPARE(model.row(1).content, QStringLiteral("edited"));
    // A second merge of the same page changes nothing.
    const QList<QJsonObject> page{message("m4", "me", "04", {{"tempId", "temp_9"}}),
                                  message("m3", "bob", "03", {{"content", "edited"}}),
                                  message("m2", "bob", "02")};
    QCOMPARE(model.mergePage(page), 0);
    QCOMPARE(idsOf(model), QStringList({"m4", "m3", "m2", "m1"}));
    // A row inside the page's time that the page no longer holds is gone (a
    // deletion for this user); what arrived after the page stays on top.
    model.prepend(message("m5", "bob", "05"));
    QCOMPARE(model.mergePage({page.at(0), page.at(2)}), 0);
    QCOMPARE(idsOf(model), QStringList({"m5", "m4", "m2", "m1"}));
}

void TestRecovery::anotherMembersTempIdTouchesNothing()
{
    ChatScreenState state;
    QAbstractItemModelTester tester(state.messages(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("PRIVATE"), QStringLiteral("me"));
    state.messages()->setContext(QStringLiteral("me"), QStringLiteral("PRIVATE"));
    state.messages()->setMessages({message("m1", "bob", "01"), message("m0", "me", "00")});
    // Bob's message claims the id of a row as its temporary id, and then of
    // a temporary row of someone else: no row is replaced, it is added.
    state.handleNewMessage(message("m2", "bob", "02", {{"tempId", "m0"}}));
    state.handleNewMessage(message("m3", "bob", "03", {{"tempId", "m1"}}));
    QCOMPARE(idsOf(*state.messages()), QStringList({"m3", "m2", "m1", "m0"}));
    // An own message's copy replaces an own temporary row only.
    state.messages()->prepend(message("temp_5", "me", "04", {{"tempId", "temp_5"}}));
    state.handleNewMessage(message("m4", "me", "04", {{"tempId", "temp_5"}}));
    QCOMPARE(idsOf(*state.messages()), QStringList({"m4", "m3", "m2", "m1", "m0"}));
}

void TestRecovery::writtenOfflineIsDeliveredOnceInOrder()
{
    const Chat chat = makeChat(m_server, "1");
    TestProfile profile(m_server.url());
    ChatScreenState alice;
    openAs(alice, chat.alice, chat.id);
    QDateTime now = QDateTime::currentDateTime();
    alice.setClockForTesting([&] { return now; });

    m_server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!SocketService::instance().isConnected(), 5000);
    for (const char *text : {"first", "second", "third"}) {
        now = now.addMSecs(600);
        QVERIFY(alice._sendMessage(QString::fromLatin1(text)));
    }
    QCOMPARE(alice.messages()->rowCount(), 3);
    QVERIFY(alice.messages()->row(0).isTemporary());

    QVERIFY(m_server.restart());
    QTRY_VERIFY_WITH_TIMEOUT(alice.pendingSends().isEmpty(), 15000);
    const QStringList server = historyIds(m_server, chat.alice, chat.id);
    QCOMPARE(server.size(), 3);
    QCOMPARE(idsOf(*alice.messages()), server);
    QCOMPARE(alice.messages()->row(2).content, QStringLiteral("first"));
    QCOMPARE(alice.messages()->row(0).content, QStringLiteral("third"));
}

void TestRecovery::lostCopyGetsTheFailedMarkAndTheMarkSendsAgain()
{
    // A server that takes one message per second from an account refuses the
    // second of two quick ones: its copy never comes.
    ReferenceServer strict;
    ReferenceServer::Options options;
    options.environment.insert("NIMBO_SEND_BURST", "1");
    options.environment.insert("NIMBO_SEND_PER_SECOND", "1");
    QVERIFY(strict.start(options));
    const Chat chat = makeChat(strict, "2");
    TestProfile profile(strict.url());
    ChatScreenState alice;
    alice.setCopyWaitForTesting(800);
    openAs(alice, chat.alice, chat.id);
    QDateTime now = QDateTime::currentDateTime();
    alice.setClockForTesting([&] { return now; });

    QVERIFY(alice._sendMessage(QStringLiteral("kept")));
    now = now.addMSecs(600);
    QVERIFY(alice._sendMessage(QStringLiteral("refused")));
    QTRY_COMPARE_WITH_TIMEOUT(alice.pendingSends().size(), 1, 5000);
    const QString lost = alice.pendingSends().first();
    const int row = alice.messages()->indexOfId(lost);
    QTRY_VERIFY_WITH_TIMEOUT(alice.messages()->row(row).sendFailed, 5000);
    QCOMPARE(alice.messages()
                 ->data(alice.messages()->index(row), MessageListModel::SendFailedRole)
                 .toBool(),
             true);

    // The click on the mark sends it again, under the same temporary id (the
    // server's window has passed by then).
    strict.request("POST", "/test/reset-limits");
    alice.retrySend(lost);
    QVERIFY(!alice.messages()->row(alice.messages()->indexOfId(lost)).sendFailed);
    QTRY_VERIFY_WITH_TIMEOUT(alice.pendingSends().isEmpty(), 5000);
    QCOMPARE(historyIds(strict, chat.alice, chat.id), idsOf(*alice.messages()));
    QCOMPARE(alice.messages()->rowCount(), 2);
    // Sent once more, it is still stored once.
    alice.retrySend(lost);
    QTest::qWait(200);
    QCOMPARE(historyIds(strict, chat.alice, chat.id).size(), 2);
}

void TestRecovery::restartsLoseNothing_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("websocket") << "websocket";
    QTest::newRow("long-polling") << "polling";
}

void TestRecovery::restartsLoseNothing()
{
    QFETCH(QString, transport);
    const Chat chat = makeChat(m_server, transport == "websocket" ? "3" : "4");
    TestProfile profile(m_server.url());
    SocketService::instance().setTransportsForTesting({transport});
    ChatScreenState bob;
    openAs(bob, chat.bob, chat.id);

    // Alice is a second client: this program again, in its sending role.
    constexpr int kCount = 300;
    QProcess alice;
    alice.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    alice.start(QCoreApplication::applicationFilePath(),
                {"--send", m_server.url().toString(), chat.alice.token, chat.alice.userId, chat.id,
                 QString::number(kCount), transport});
    QVERIFY(alice.waitForStarted());

    // Ten crashes at random moments while she writes.
    auto *random = QRandomGenerator::global();
    for (int crash = 0; crash < 10; ++crash) {
        QTest::qWait(150 + int(random->bounded(450)));
        QVERIFY(m_server.crashAndRestart());
    }
    QTRY_VERIFY_WITH_TIMEOUT(alice.state() == QProcess::NotRunning, 90000);
    QCOMPARE(alice.exitCode(), 0);
    const QJsonObject report = QJsonDocument::fromJson(alice.readAllStandardOutput()).object();

    const QStringList server = historyIds(m_server, chat.alice, chat.id);
    QCOMPARE(server.size(), kCount);
    QCOMPARE(QSet<QString>(server.cbegin(), server.cend()).size(), kCount);
    QTRY_COMPARE_WITH_TIMEOUT(idsOf(*bob.messages()), server, 15000);
    QCOMPARE(report.value("ids").toVariant().toStringList(), server);
    QCOMPARE(report.value("pending").toInt(), 0);
    // Every message once (a message lost in flight is stored when it is sent
    // again, after the ones written meanwhile: the server's order holds).
    QSet<QString> texts;
    for (int i = 0; i < kCount; ++i)
        texts.insert(bob.messages()->row(i).content);
    QCOMPARE(texts.size(), kCount);
    QVERIFY(texts.contains(QStringLiteral("0")) && texts.contains(QString::number(kCount - 1)));
    for (int i = 0; i < kCount; ++i)
        QVERIFY(!bob.messages()->row(i).isTemporary());
}

// The sending role: Alice writes numbered messages through the composer's
// path, then reports her conversation as she sees it.
int sendRole(const QStringList &args)
{
    const QUrl url(args.at(0));
    const QString token = args.at(1), userId = args.at(2), chatId = args.at(3);
    const int count = args.at(4).toInt();
    TestProfile profile(url);
    SocketService::instance().setTransportsForTesting({args.at(5)});
    SocketService::instance().setReconnectionForTesting(100, 300);
    if (!awaitTask(TokenService::saveToken(token, userId)))
        return 2;
    ApiClient::instance().setToken(token);
    SocketService::instance().connect(userId);
    ChatScreenState alice;
    alice.setArguments(chatId, QStringLiteral("Chat"), QStringLiteral("PRIVATE"), userId);
    QDateTime now = QDateTime::currentDateTime();
    alice.setClockForTesting([&] { return now; });
    alice.start();
    for (int i = 0; i < count; ++i) {
        now = now.addMSecs(600); // past the composer's 500 ms rule
        alice._sendMessage(QString::number(i));
        QTest::qWait(12);
    }
    QDeadlineTimer deadline(60000);
    while (!alice.pendingSends().isEmpty() && !deadline.hasExpired())
        QTest::qWait(50);
    QTest::qWait(500);
    QJsonArray ids;
    for (int i = 0; i < alice.messages()->rowCount(); ++i)
        ids.append(alice.messages()->row(i).id);
    const QJsonObject report{{"ids", ids}, {"pending", int(alice.pendingSends().size())}};
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 8 && args.at(1) == QLatin1String("--send"))
        return sendRole(args.mid(2));
    TestRecovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recovery.moc"
