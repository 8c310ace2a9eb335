/*
 * Tests the conversation's state and its message model without a window. Some tests load chats
 * from the reference server and wait for the answer; others pass events straight to the state's
 * handlers with made-up ids and check the result at once. The first kind relies on initTestCase,
 * which signs up Alice and Bob, saves Alice's token and connects her socket. The states are local
 * to their tests, but the API client and the socket are shared, so a test that changes the token
 * has to put Alice's back.
 */
#include "core/api_client.h"
#include "core/encryption_service.h"
#include "core/records.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/chat/chat_screen.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QAbstractItemModelTester>
#include <QtTest>

// The conversation's state against the real server and socket.
class TestChatScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void ownMessageIsReplacedInPlaceByServerCopy();
    void secondCopyOfSameIdIsDropped_data();
    void secondCopyOfSameIdIsDropped();
    void otherChatsEventIsIgnored();
    void dividerStaysAboveNewestAtOpening();
    void dayHeadersForYesterdayAndToday();
    void lastSeen_data();
    void lastSeen();
    void presenceOfPartnerOnly();
    void channelBarCyclesAndHidesComposer();
    void loadDecryptsOnceAndReplacesTemporaryMessages();

private:
    QString createChat(const QString &token, const QStringList &members);
    void sendAs(const ReferenceServer::Account &account, const QString &chatId,
                const QString &text);

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    ReferenceServer::Account m_bob;
    // Empty until initTestCase stores the private chat; createChat goes by that to choose the kind
    // of chat.
    QString m_chatId;
    // Held by pointer because it needs the server's address, which is asked for once the server
    // has started.
    std::unique_ptr<TestProfile> m_profile;
};

void TestChatScreen::initTestCase()
{
    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79006660001"), QStringLiteral("alice"));
    m_bob = m_server.signUp(QStringLiteral("+79006660002"), QStringLiteral("bob"));
    // Must be the first call of createChat, as later calls make groups.
    m_chatId = createChat(m_alice.token, {m_alice.userId, m_bob.userId});
    QVERIFY(!m_chatId.isEmpty());
    m_profile = std::make_unique<TestProfile>(m_server.url());
    QVERIFY(awaitTask(TokenService::saveToken(m_alice.token, m_alice.userId)));
    ApiClient::instance().setToken(m_alice.token);
    SocketService::instance().connect(m_alice.userId);
    // Tests that wait for a message to arrive need the socket up, and one checks socketConnected
    // as soon as its load ends.
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 10000);
}

QString TestChatScreen::createChat(const QString &token, const QStringList &members)
{
    // The first chat of two users is their private chat; later ones are
    // groups, since a private chat of the same pair is reused.
    const bool first = m_chatId.isEmpty();
    // An answer without an id gives an empty string, which initTestCase checks for the private
    // chat.
    const QJsonObject chat = m_server.request("POST", QStringLiteral("/chats"),
                                              {{"type", first ? "PRIVATE" : "GROUP"},
                                               {"name", first ? QJsonValue() : QJsonValue("group")},
                                               {"memberIds", QJsonArray::fromStringList(members)}},
                                              token);
    return chat.value("id").toString();
}

void TestChatScreen::sendAs(const ReferenceServer::Account &account, const QString &chatId,
                            const QString &text)
{
    // A failed check leaves this helper alone: the test is marked as failed, but the calling slot
    // runs on.
    QVERIFY(!m_server.sendMessage(account, chatId, text).isEmpty());
}

void TestChatScreen::ownMessageIsReplacedInPlaceByServerCopy()
{
    ChatScreenState state;
    // Checks the model's signals and indexes at each change and reports a breach as a test
    // failure. It is declared after the state, so it is gone before the model it watches.
    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(m_chatId, QStringLiteral("bob"), QStringLiteral("PRIVATE"), m_alice.userId,
                       m_bob.userId);
    state.start();
    QTRY_VERIFY(!state.isLoading());
    QVERIFY(state.socketConnected());
    // The later checks are relative to this count, so they hold whatever the chat already
    // contains.
    const int before = state.messages()->rowCount();

    QVERIFY(state._sendMessage(QStringLiteral("привет **мир**")));
    // No wait is needed: the temporary row is in place when _sendMessage returns. The newest
    // message comes first in the list.
    const QJsonObject temp = state.messages()->messages().first();
    QVERIFY(Records::idText(temp.value("id")).startsWith(QLatin1String("temp_")));
    QCOMPARE(state.messages()->rowCount(), before + 1);

    // The "temp_" prefix goes away once the server's copy has taken the row.
    QTRY_VERIFY(!Records::idText(state.messages()->messages().first().value("id"))
                     .startsWith(QLatin1String("temp_")));
    const QJsonObject copy = state.messages()->messages().first();
    // The count has grown by one in total. Had the copy been added beside the temporary message,
    // it would be before + 2.
    QCOMPARE(state.messages()->rowCount(), before + 1);
    // The copy carries the temporary id in tempId, which ties it to the row it replaces.
    QCOMPARE(Records::idText(copy.value("tempId")), Records::idText(temp.value("id")));
    QCOMPARE(copy.value("content").toString(), QStringLiteral("привет **мир**"));
    QVERIFY(copy.contains("senderName")); // the server's keys survive
}

void TestChatScreen::secondCopyOfSameIdIsDropped_data()
{
    QTest::addColumn<QJsonValue>("first");
    QTest::addColumn<QJsonValue>("second");
    // The same id may come as a JSON number or as text. 5 and "5" must count as one, so a
    // comparison of the raw values would not do.
    QTest::newRow("number then text") << QJsonValue(5) << QJsonValue("5");
    QTest::newRow("text then text") << QJsonValue("m-1") << QJsonValue("m-1");
}

void TestChatScreen::secondCopyOfSameIdIsDropped()
{
    QFETCH(QJsonValue, first);
    QFETCH(QJsonValue, second);
    ChatScreenState state;
    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The state is not started, so the made-up chat "c1" is not loaded from the server and the
    // events below are its sole input.
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("GROUP"), QStringLiteral("me"));
    QSignalSpy arrived(&state, &ChatScreenState::messageArrived);
    state.handleNewMessage({{"id", first}, {"chatId", "c1"}, {"content", "a"}});
    state.handleNewMessage({{"id", second}, {"chatId", "c1"}, {"content", "a"}});
    QCOMPARE(state.messages()->rowCount(), 1);
    // The dropped copy must not be announced either, so whatever listens to messageArrived hears
    // of the message once.
    QCOMPARE(arrived.count(), 1);
}

void TestChatScreen::otherChatsEventIsIgnored()
{
    ChatScreenState state;
    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("GROUP"), QStringLiteral("me"));
    // The event names chat "c2" while "c1" is open, so it must add no row.
    state.handleNewMessage({{"id", "1"}, {"chatId", "c2"}, {"content", "a"}});
    QCOMPARE(state.messages()->rowCount(), 0);
}

void TestChatScreen::dividerStaysAboveNewestAtOpening()
{
    const QString chatId = createChat(m_alice.token, {m_alice.userId, m_bob.userId});
    // Both are sent before the state exists, so they come with the load and not as live events.
    sendAs(m_bob, chatId, QStringLiteral("first"));
    sendAs(m_bob, chatId, QStringLiteral("second"));

    ChatScreenState state;

    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // createChat made this chat a group on the server, as m_chatId was already set; the state is
    // opened as a private chat with Bob all the same.
    state.setArguments(chatId, QStringLiteral("bob"), QStringLiteral("PRIVATE"), m_alice.userId,
                       m_bob.userId);
    state.start();
    QTRY_VERIFY(!state.isLoading());
    QCOMPARE(state.messages()->rowCount(), 2);
    const QString newest = Records::idText(state.messages()->messages().first().value("id"));
    // The newest message at opening, "second", becomes the mark. It is kept as an id, not as a row
    // number, so it can move with its message.
    QCOMPARE(state.firstUnreadId(), std::optional<QString>(newest));
    QCOMPARE(state.messages()->messages().first().value("content").toString(),
             QStringLiteral("second"));

    // Arrives live and takes row 0, pushing "second" to row 1 and "first" to row 2.
    sendAs(m_bob, chatId, QStringLiteral("third"));
    QTRY_COMPARE(state.messages()->rowCount(), 3);
    auto *model = state.messages();
    // The divider went down with "second" from row 0 to row 1. Were it worked out again from the
    // newest message, it would now stand at row 0.
    QCOMPARE(model->data(model->index(0), MessageListModel::DividerRole).toBool(), false);
    QCOMPARE(model->data(model->index(1), MessageListModel::DividerRole).toBool(), true);
    QCOMPARE(model->data(model->index(0), MessageListModel::ShownTextRole).toString(),
             QStringLiteral("third"));
}

void TestChatScreen::dayHeadersForYesterdayAndToday()
{
    MessageListModel model;
    QAbstractItemModelTester modelTester(&model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime yesterday = now.addSecs(-86400);
    // The model takes the newest message first. The times are written in UTC, while the headers
    // speak of the user's own days.
    model.setMessages({
        {{"id", "3"}, {"createdAt", now.toUTC().toString(Qt::ISODateWithMs)}},
        {{"id", "2"}, {"createdAt", yesterday.toUTC().toString(Qt::ISODateWithMs)}},
        {{"id", "1"}, {"createdAt", yesterday.addSecs(-1).toUTC().toString(Qt::ISODateWithMs)}},
    });
    auto header = [&](int row) {
        return model.data(model.index(row), MessageListModel::DayHeaderRole).toString();
    };
    // A header belongs to the oldest message of its day. With now at 12:00:00, the rows are today
    // 12:00:00, yesterday 12:00:00 and yesterday 11:59:59. Row 0 is the oldest of today and says
    // so, row 1 has an older neighbour of the same day and stays empty, and row 2 carries "Вчера".
    QCOMPARE(header(0), QStringLiteral("Сегодня"));
    QCOMPARE(header(1), QString());
    QCOMPARE(header(2), QStringLiteral("Вчера")); // the oldest always has one
    // The current day is passed in, so the result does not depend on the clock. A date of the same
    // year is shown without the year.
    QCOMPARE(MessageListModel::dayHeaderText(QDate(2026, 3, 8), QDate(2026, 12, 15)),
             QStringLiteral("8 марта"));
}

void TestChatScreen::lastSeen_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("text");
    // Just short of a full minute, the last second that still has no number in its text.
    QTest::newRow("59 s") << qint64(59) << "только что";
    // 5400 seconds are one and a half hours; the part of an hour is dropped, which leaves 1.
    QTest::newRow("90 min") << qint64(90 * 60) << "1 ч. назад";
    // More than 24 hours but less than 48, so a word is used instead of a count of days.
    QTest::newRow("30 h") << qint64(30 * 3600) << "вчера";
    // 259205 seconds are three whole days and five seconds over, so the division gives 3 with the
    // rest dropped.
    QTest::newRow("3 days") << qint64(3 * 86400 + 5) << "3 дн. назад";
    QTest::newRow("5 min") << qint64(5 * 60) << "5 мин. назад";
}

void TestChatScreen::lastSeen()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, text);
    const QDateTime now = QDateTime::currentDateTime();
    // The same moment serves for the subtraction and as the current time, so the age is exactly
    // secondsAgo however slowly the test runs.
    QCOMPARE(ChatScreenState::_formatLastSeen(now.addSecs(-secondsAgo), now), text);
    // Eight days: the date and time themselves.
    const QDateTime old = QDateTime(QDate(2026, 12, 1), QTime(9, 5));
    // Here the current time is 9 December 2026, 09:05. The result is the moment the user was seen,
    // not the one eight days later, with day, month, hour and minute padded to two digits.
    QCOMPARE(ChatScreenState::_formatLastSeen(old, old.addDays(8)),
             QStringLiteral("01.12.2026 09:05"));
}

void TestChatScreen::presenceOfPartnerOnly()
{
    ChatScreenState state;
    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(QStringLiteral("c1"), {}, QStringLiteral("PRIVATE"), QStringLiteral("me"),
                       QStringLiteral("p"));
    // Before any presence event, the partner's state is unknown and the general text is shown.
    QCOMPARE(state.statusText(), QStringLiteral("был(а) недавно"));
    // Someone else comes online: the text must not change, as the partner is "p".
    state.handlePresence({{"userId", "someone"}, {"status", "online"}});
    QCOMPARE(state.statusText(), QStringLiteral("был(а) недавно"));
    state.handlePresence({{"userId", "p"}, {"status", "online"}});
    QCOMPARE(state.statusText(), QStringLiteral("в сети"));
    // 59 seconds fall in the under-a-minute case of _formatLastSeen, so the status is "был(а)"
    // followed by "только что".
    const QString seen = QDateTime::currentDateTimeUtc().addSecs(-59).toString(Qt::ISODate);
    state.handlePresence({{"userId", "p"}, {"status", "offline"}, {"lastSeen", seen}});
    QCOMPARE(state.statusText(), QStringLiteral("был(а) только что"));
    // A time that cannot be parsed brings back the general text, and the earlier valid time is not
    // kept.
    state.handlePresence({{"userId", "p"}, {"status", "offline"}, {"lastSeen", "garbage"}});
    QCOMPARE(state.statusText(), QStringLiteral("был(а) недавно"));
}

void TestChatScreen::channelBarCyclesAndHidesComposer()
{
    // A channel where the user is a plain reader.
    const QJsonObject channel = m_server.request("POST", QStringLiteral("/chats/channel"),
                                                 {{"creatorId", m_bob.userId},
                                                  {"name", "News"},
                                                  {"description", QJsonValue()},
                                                  {"link", QJsonValue()},
                                                  {"avatarUrl", QJsonValue()},
                                                  {"isCommentsEnabled", true}},
                                                 m_bob.token);
    ChatScreenState state;
    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(channel.value("id").toString(), QStringLiteral("News"),
                       QStringLiteral("CHANNEL"), m_alice.userId);
    state.start();
    QTRY_VERIFY(!state.isLoading());
    QCOMPARE(state.statusText(), QStringLiteral("Канал"));
    QVERIFY(!state.showComposer());
    // The first label is taken before any press, so three presses give four labels.
    QStringList labels{state.channelButtonLabel()};
    for (int i = 0; i < 3; ++i) {
        state.pressChannelButton();
        labels << state.channelButtonLabel();
    }
    // The first press joins, the second turns notifications off and the third turns them on again.
    // Once joined, the button switches between the last two labels and does not offer to join
    // again.
    QCOMPARE(labels,
             QStringList({"ПРИСОЕДИНИТЬСЯ", "ОТКЛЮЧИТЬ УВЕДОМЛЕНИЯ", "ВКЛЮЧИТЬ УВЕДОМЛЕНИЯ",
                          "ОТКЛЮЧИТЬ УВЕДОМЛЕНИЯ"}));

    // Its admin writes.
    ChatScreenState admin;
    QAbstractItemModelTester adminTester(admin.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Changed before admin.start(), so that the channel is loaded as Bob. The reader's state above
    // has finished loading by now.
    ApiClient::instance().setToken(m_bob.token);
    admin.setArguments(channel.value("id").toString(), QStringLiteral("News"),
                       QStringLiteral("CHANNEL"), m_bob.userId);
    admin.start();
    // The role is waited for by name, as the composer's visibility checked next depends on it.
    QTRY_COMPARE(admin.myRole(), QStringLiteral("ADMIN"));
    QVERIFY(admin.showComposer());
    // The next test loads its chat as Alice, through the same shared client.
    ApiClient::instance().setToken(m_alice.token);
}

void TestChatScreen::loadDecryptsOnceAndReplacesTemporaryMessages()
{
    const QString chatId = createChat(m_alice.token, {m_alice.userId, m_bob.userId});
    // The colon, the quotes, the Cyrillic letters and the emoji must all come back unchanged: text
    // decrypted twice or with broken UTF-8 would not match below.
    sendAs(m_bob, chatId, QStringLiteral("12:30 is not a form: «ёлка» 🎄"));
    ChatScreenState state;
    QAbstractItemModelTester stateTester(state.messages(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setArguments(chatId, QStringLiteral("bob"), QStringLiteral("PRIVATE"), m_alice.userId,
                       m_bob.userId);
    // Put in before the load to stand for an unsent message; the load has to clear it away.
    state.handleNewMessage({{"id", "temp_1"}, {"chatId", chatId}, {"content", "x"}});
    // The load is called directly, without start(), and has ended when awaitTask returns, so the
    // checks below need no waiting.
    awaitTask(state._loadMessages(false));
    // The one row left is Bob's message. Had the load added to the list instead of replacing it,
    // there would be two.
    QCOMPARE(state.messages()->rowCount(), 1);
    QCOMPARE(state.messages()->messages().first().value("content").toString(),
             QStringLiteral("12:30 is not a form: «ёлка» 🎄"));
    QVERIFY(!state.isLoading());
}

// No window or item is made here, so an application object without a GUI is enough and no display
// is needed.
QTEST_GUILESS_MAIN(TestChatScreen)
#include "tst_chat_screen.moc"
