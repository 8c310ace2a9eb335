/*
 * Checks what a row of the chat list shows and how the list reacts to a new message. The name,
 * preview and time tests feed a JSON chat both to the function of ChatListScreenState that forms
 * the text and to the row model, so the two must agree; the badge test reads only the model. The
 * last two tests run _loadData, once with no stored user and once with two server accounts, a live
 * socket and a count of the logged requests. They depend on order: a profile and stored token come
 * before the load, and a connected socket before the first message.
 */
#include "core/api_client.h"
#include "core/encryption_service.h"
#include "core/socket_service.h"
#include "core/socketio/client.h"
#include "core/token_service.h"
#include "features/chat/chat_list_screen.h"
#include "log_capture.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QAbstractItemModelTester>
#include <QtTest>
#include <ctime>

namespace {

// Text that does not parse gives an empty object without any error, so a typing mistake in a data
// row looks like a chat or message with no fields.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Reads a value the way a view does, through index() and data(), so the model's own role mapping
// is tested too.
QVariant role(ChatListScreenState &state, int row, ChatListModel::Role which)
{
    return state.chats()->data(state.chats()->index(row), which);
}

// The time zone of the process for one scope.
class TimeZoneScope
{
public:
    // Both members are read before the variable is overwritten. m_had is kept apart because
    // qgetenv returns an empty value for an unset variable as well as for an empty one.
    explicit TimeZoneScope(const QByteArray &zone)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // Makes the C library read TZ again; changing the variable alone need not affect
        // conversions to local time.
        tzset();
    }
    ~TimeZoneScope()
    {
        // A variable that was not set is removed again, since an empty TZ is not the same as none.
        // The second tzset() then puts the old zone back in force.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Serves as the id of the test chats and also as the key with which preview() encrypts their
// messages.
const QString kChatId = QStringLiteral("chat-1");
const QString kNewMessage = QStringLiteral("newMessage");

} // namespace

class TestChatListScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void chatName_data();
    void chatName();
    void preview_data();
    void preview();
    void time_data();
    void time();
    void badge_data();
    void badge();
    void withoutStoredUserIdNothingLoads();

    void newMessageReloadsSilently();

private:
    // The two parts of an account that the tests need: the token for requests and the id for
    // membership and the stored profile.
    struct User
    {
        QString token;
        QString id;
    };
    User makeUser(const QString &name);

    ReferenceServer m_server;
};

void TestChatListScreen::initTestCase()
{
    QVERIFY(m_server.start());
}

// Creates the account through the server's test route. A missing field in the answer gives an
// empty string here, not a failure; the checks of the caller notice it.
TestChatListScreen::User TestChatListScreen::makeUser(const QString &name)
{
    const QJsonObject answer
        = m_server.request("POST", QStringLiteral("/test/users"), {{QStringLiteral("name"), name}});
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

// The rows fix an order of choice. The chat's own name wins; otherwise the first member who is not
// me supplies a name, then a nickname with @, then a phone number, then a general label. With
// nobody else in the chat the result is "Чат".
void TestChatListScreen::chatName_data()
{
    QTest::addColumn<QString>("myId");
    QTest::addColumn<QByteArray>("chat");
    QTest::addColumn<QString>("name");

    QTest::newRow("own name") << "me"
                              << QByteArray(
                                     R"({"name":"Дача","members":[{"id":"u2","name":"Анна"}]})")
                              << "Дача";
    // An empty name counts as no name, and the only member is me, so nobody is left to name the
    // chat after.
    QTest::newRow("empty name, only me")
        << "me"
        << QByteArray(R"({"name":"","members":[{"userId":"me","user":{"id":"me","name":"Я"}}]})")
        << "Чат";
    QTest::newRow("no name, no members") << "me" << QByteArray(R"({"type":"GROUP"})") << "Чат";
    // The first member's missing id differs from "me", yet it must not pass for the other person:
    // "Призрак" is not shown.
    QTest::newRow("member without id is nobody")
        << "me" << QByteArray(R"({"members":[{"name":"Призрак"},{"id":"me"}]})") << "Чат";
    // A member may keep the details in a nested user object, and a null name is treated like an
    // absent one. The first member has no userId of its own and is recognised as me through
    // user.id.
    QTest::newRow("nested member")
        << "me"
        << QByteArray(
               R"({"name":null,"members":[{"user":{"id":"me"}},{"userId":"u2","user":{"id":"u2","name":"Анна"}}]})")
        << "Анна";
    QTest::newRow("flat member") << "me"
                                 << QByteArray(
                                        R"({"members":[{"id":"me"},{"id":"u2","name":"Анна"}]})")
                                 << "Анна";
    // The name is empty, so the nickname is used; the phone number is also there but comes later
    // in the order.
    QTest::newRow("user name")
        << "me"
        << QByteArray(R"({"members":[{"id":"u2","name":"","username":"anna","phone":"+7900"}]})")
        << "@anna";
    QTest::newRow("phone")
        << "me"
        << QByteArray(
               R"({"members":[{"user":{"id":"u2","username":null,"phone":"+79001112233"}}]})")
        << "+79001112233";
    QTest::newRow("nothing known")
        << "me"
        << QByteArray(R"({"members":[{"user":{"id":"u2","name":"","username":"","phone":""}}]})")
        << "Пользователь Нимбо";
    // With "id" the first entry would be someone else.
    QTest::newRow("userId wins over id, flat")
        << "me"
        << QByteArray(
               R"({"members":[{"userId":"me","id":"m1","name":"Я"},{"userId":"u2","id":"m2","name":"Анна"}]})")
        << "Анна";
    QTest::newRow("userId wins over id, nested")
        << "me"
        << QByteArray(
               R"({"members":[{"user":{"userId":"me","id":"m1","name":"Я"}},{"user":{"userId":"u2","id":"m2","name":"Анна"}}]})")
        << "Анна";
    // The ids are JSON numbers while my id is text. 42 has to match "42", or the row would show
    // "Я".
    QTest::newRow("numeric ids")
        << "42" << QByteArray(R"({"members":[{"id":42,"name":"Я"},{"id":7,"name":"Семь"}]})")
        << "Семь";
}

void TestChatListScreen::chatName()
{
    QFETCH(QString, myId);
    QFETCH(QByteArray, chat);
    QFETCH(QString, name);
    ChatListScreenState state;
    // Watches the model from here on and reports a broken signal or index as a test failure, which
    // is why it is created before reset().
    QAbstractItemModelTester stateTester(state.chats(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Comes before the name is asked for, because the name depends on which member is left out as
    // me.
    state.setCurrentUserIdForTesting(myId);
    QCOMPARE(state._getChatName(json(chat)), name);
    // The row shows the same.
    state.chats()->reset(QJsonArray{json(chat)});
    QCOMPARE(role(state, 0, ChatListModel::NameRole).toString(), name);
}

// The rows fix an order of choice here too: a caption that is not empty, then the label of a known
// type, then a label guessed from the ending of the text, then the decrypted text itself.
void TestChatListScreen::preview_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("preview");

    // "content" is encrypted with the chat's key before the check, unless the
    // row is about content that is not in that form.
    QTest::newRow("no messages") << QByteArray() << "Нет сообщений";
    QTest::newRow("plain text") << QByteArray(R"({"type":"TEXT","content":"Привет"})") << "Привет";
    QTest::newRow("no type is text") << QByteArray(R"({"content":"Привет"})") << "Привет";
    QTest::newRow("caption first, image")
        << QByteArray(R"({"type":"IMAGE","content":"k.png","caption":"Смотри"})") << "Смотри";
    // Without the caption this text would be labelled as a voice message because of its .mp3
    // ending.
    QTest::newRow("caption first, text")
        << QByteArray(R"({"type":"TEXT","content":"song.mp3","caption":"Подпись"})") << "Подпись";
    // An empty caption counts as none, so the label of the type is shown and not a blank line.
    QTest::newRow("empty caption")
        << QByteArray(R"({"type":"FILE","content":"a.pdf","caption":""})") << "📁 Файл";
    QTest::newRow("IMAGE") << QByteArray(R"({"type":"IMAGE","content":"k"})")
                           << "🖼️ Картинка";
    QTest::newRow("VIDEO") << QByteArray(R"({"type":"VIDEO","content":"k"})") << "🎥 Видео";
    QTest::newRow("CIRCLE") << QByteArray(R"({"type":"CIRCLE","content":"k"})")
                            << "⭕ Видео-сообщение";
    QTest::newRow("VOICE") << QByteArray(R"({"type":"VOICE","content":"k"})")
                           << "🎤 Голосовое сообщение";
    QTest::newRow("FILE") << QByteArray(R"({"type":"FILE","content":"k"})") << "📁 Файл";
    QTest::newRow("STICKER") << QByteArray(R"({"type":"STICKER","content":"k"})")
                             << "🦄 Стикер";
    // The type is compared without regard to case.
    QTest::newRow("type upper-cased")
        << QByteArray(R"({"type":"sticker","content":"k"})") << "🦄 Стикер";
    // The type says TEXT, but an ending that belongs to a media file decides the label.
    QTest::newRow("text ending in .mp3")
        << QByteArray(R"({"type":"TEXT","content":"песня.mp3"})") << "🎤 Голосовое сообщение";
    // The bare word is enough here, with no dot and no file name before it.
    QTest::newRow("the word gif") << QByteArray(R"({"type":"TEXT","content":"gif"})")
                                  << "🖼️ Картинка";
    QTest::newRow("extension upper case")
        << QByteArray(R"({"type":"TEXT","content":"clip.MOV"})") << "🎥 Видео";
    // Several dots do no harm: what counts is the ending after the last one.
    QTest::newRow("m4v") << QByteArray(R"({"type":"TEXT","content":"a.b.m4v"})") << "🎥 Видео";
    QTest::newRow("jpeg") << QByteArray(R"({"type":"TEXT","content":"photo.jpeg"})")
                          << "🖼️ Картинка";
    QTest::newRow("m4a") << QByteArray(R"({"type":"TEXT","content":"note.m4a"})")
                         << "🎤 Голосовое сообщение";
    // A type without a label of its own is not an error; its content is shown as text.
    QTest::newRow("POLL falls to the text")
        << QByteArray(R"({"type":"POLL","content":"Опрос"})") << "Опрос";
    // A .pdf ending is not among those that stand for media, so the file name itself is shown. The
    // 📁 label belongs to the type FILE.
    QTest::newRow("other extension")
        << QByteArray(R"({"type":"TEXT","content":"report.pdf"})") << "report.pdf";
    QTest::newRow("no content") << QByteArray(R"({"type":"TEXT"})") << "";
    // It is the presence of "plain" that keeps preview() from encrypting the content, not its
    // value. The raw content then fails to decrypt and the row shows a fixed text.
    QTest::newRow("undecryptable")
        << QByteArray(R"({"type":"TEXT","content":"AAAAAAAAAAAAAAAAAAAAAA==:AAAA","plain":false})")
        << "[Зашифрованное сообщение]";
    // A number cannot be decrypted at all and leads to a different text from the row above.
    QTest::newRow("content not text")
        << QByteArray(R"({"type":"TEXT","content":12,"plain":false})") << "[Ошибка расшифровки]";
}

void TestChatListScreen::preview()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, preview);
    QJsonObject chat{{QStringLiteral("id"), kChatId}};
    // An empty message stands for a chat without a "messages" array.
    if (!message.isEmpty()) {
        QJsonObject last = json(message);
        const QJsonValue content = last.value(QStringLiteral("content"));
        // Encrypts with the chat's id because the preview is decrypted with it. Content that is
        // not a string, or is marked with "plain", goes in as it stands.
        if (!last.contains(QStringLiteral("plain")) && content.isString())
            last.insert(QStringLiteral("content"),
                        EncryptionService::encryptMessage(content.toString(), kChatId));
        // Only the first message is the last one.
        const QJsonObject older{{QStringLiteral("type"), QStringLiteral("VOICE")}};
        // The list is ordered newest first. If the preview were taken from the other end, the
        // older VOICE message would show up in the rows that expect something else.
        chat.insert(QStringLiteral("messages"), QJsonArray{last, older});
    }
    ChatListScreenState state;
    QAbstractItemModelTester stateTester(state.chats(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setCurrentUserIdForTesting(QStringLiteral("me"));
    QCOMPARE(state._getLastMessage(chat), preview);
    state.chats()->reset(QJsonArray{chat});
    QCOMPARE(role(state, 0, ChatListModel::PreviewRole).toString(), preview);
}

// The clock time is taken from the text as written, with no conversion between zones. An offset of
// +03:00 therefore still gives 21:07 and not 18:07, and seconds are cut off, not rounded.
void TestChatListScreen::time_data()
{
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTC") << "2024-05-01T21:07:00Z"
                         << "21:07";
    QTest::newRow("UTC with milliseconds") << "2024-05-01T21:07:59.999Z"
                                           << "21:07";
    QTest::newRow("own offset") << "2024-05-01T21:07:00+03:00"
                                << "21:07";
    QTest::newRow("without zone") << "2024-05-01T21:07:00"
                                  << "21:07";
    QTest::newRow("unparsable") << "вчера"
                                << "";
    QTest::newRow("empty") << ""
                           << "";
    // A null string here means a chat without messages, whereas the row above has a message whose
    // createdAt is empty.
    QTest::newRow("no messages") << QString() << "";
}

void TestChatListScreen::time()
{
    QFETCH(QString, createdAt);
    QFETCH(QString, shown);
    // Nine hours off UTC: a conversion to local time would show 06:07.
    TimeZoneScope tokyo("Asia/Tokyo");
    // Proves that the zone has taken effect: 21:07 plus nine hours is 06:07 on the next day. If
    // the zone were ignored, the checks below would pass even with a conversion in place.
    QCOMPARE(QDateTime::fromString(QStringLiteral("2024-05-01T21:07:00Z"), Qt::ISODate)
                 .toLocalTime()
                 .toString(QStringLiteral("HH:mm")),
             QStringLiteral("06:07"));

    QJsonObject chat{{QStringLiteral("id"), kChatId}};
    // Asks for null and not for empty, since the two cases build different chats.
    if (!createdAt.isNull()) {
        chat.insert(QStringLiteral("messages"),
                    QJsonArray{QJsonObject{{QStringLiteral("createdAt"), createdAt}}});
    }
    QCOMPARE(ChatListScreenState::_getLastTime(chat), shown);
    ChatListScreenState state;
    QAbstractItemModelTester stateTester(state.chats(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.chats()->reset(QJsonArray{chat});
    QCOMPARE(role(state, 0, ChatListModel::TimeRole).toString(), shown);
}

// An absent count and a null one both have to read as 0, the value for which no pill is drawn.
void TestChatListScreen::badge_data()
{
    QTest::addColumn<QByteArray>("chat");
    QTest::addColumn<int>("count");
    QTest::newRow("absent") << QByteArray(R"({"id":"c"})") << 0;
    QTest::newRow("null") << QByteArray(R"({"id":"c","unreadCount":null})") << 0;
    QTest::newRow("zero") << QByteArray(R"({"id":"c","unreadCount":0})") << 0;
    QTest::newRow("seven") << QByteArray(R"({"id":"c","unreadCount":7})") << 7;
}

void TestChatListScreen::badge()
{
    QFETCH(QByteArray, chat);
    QFETCH(int, count);
    ChatListScreenState state;
    QAbstractItemModelTester stateTester(state.chats(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.chats()->reset(QJsonArray{json(chat)});
    // Kept as a QVariant because it is read twice, as a number and as the text of the pill.
    const QVariant unread = role(state, 0, ChatListModel::UnreadRole);
    QCOMPARE(unread.toInt(), count);
    // The view draws the pill for a count above 0, with the count as its text.
    if (count > 0)
        QCOMPARE(unread.toString(), QString::number(count));
}

void TestChatListScreen::withoutStoredUserIdNothingLoads()
{
    // Declared before the state, so it is destroyed after it and stays in place for the state's
    // whole life.
    TestProfile profile(m_server.url());
    ChatListScreenState state;
    QAbstractItemModelTester stateTester(state.chats(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The state reports loading from its construction on, before a load has been asked for. The
    // load below therefore has to end it even though there is no user.
    QVERIFY(state.loading());
    awaitTask(state._loadData());
    QVERIFY(!state.loading());
    QCOMPARE(state.count(), 0);
    QCOMPARE(state.currentUserIdText(), QString());
    // A reload knows nobody either.
    awaitTask(state._fetchChats(false));
    QVERIFY(!state.loading());
    QCOMPARE(state.count(), 0);
}

// Follows one message from a second member through the socket to the reloaded row, then deletes
// the list and shows that the next message no longer causes a request.
void TestChatListScreen::newMessageReloadsSilently()
{
    const User me = makeUser(QStringLiteral("Гранат"));
    const User other = makeUser(QStringLiteral("Сапфир"));
    const QJsonObject created
        = m_server.request("POST", QStringLiteral("/chats"),
                           {{QStringLiteral("type"), QStringLiteral("PRIVATE")},
                            {QStringLiteral("memberIds"), QJsonArray{me.id, other.id}}},
                           me.token);
    const QString chatId = created.value(QStringLiteral("id")).toString();
    QVERIFY(!chatId.isEmpty());

    TestProfile profile(m_server.url());
    // The stored pair tells _loadData who the user is; the token given to ApiClient on the next
    // line is for the requests themselves.
    QVERIFY(awaitTask(TokenService::saveToken(me.token, me.id)));
    ApiClient::instance().setToken(me.token);

    // On the heap because the test deletes it midway to see its subscription end.
    auto *state = new ChatListScreenState;

    QAbstractItemModelTester stateTester(state->chats(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    awaitTask(state->_loadData());
    QVERIFY(!state->loading());
    QCOMPARE(state->count(), 1);
    QCOMPARE(role(*state, 0, ChatListModel::NameRole).toString(), QStringLiteral("Сапфир"));
    QCOMPARE(role(*state, 0, ChatListModel::UnreadRole).toInt(), 0);
    QCOMPARE(role(*state, 0, ChatListModel::PreviewRole).toString(),
             QStringLiteral("Нет сообщений"));
    // A message sent before the socket is up could pass unnoticed, and the wait for the unread
    // count would then fail.
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 15000);

    // One subscription however often the load runs: a message reloads once.
    awaitTask(state->_loadData());
    // Starts after both loads, so their own requests are not among the reloads counted below.
    LogCapture log;
    // Matched at the end of the line, so a longer address that only begins like this one is not
    // counted.
    const QString listRequest = QStringLiteral("/chats/") + me.id;
    // Reads the captured lines anew on each call. A line that meets both conditions adds 1, any
    // other adds 0.
    const auto reloads = [&] {
        int count = 0;
        for (const QString &line : log.lines())
            count += line.contains(QLatin1String("[REMOTE REQ] -> GET"))
                && line.endsWith(listRequest);
        return count;
    };

    // Another subscriber beside the list.
    int otherSubscriber = 0;
    // Acts as the context of the connection. It is declared after the counter and so destroyed
    // before it, which means the lambda cannot touch a counter that is gone.
    QObject listener;
    QObject::connect(&SocketService::instance(), &SocketService::messageStream, &listener,
                     [&] { ++otherSubscriber; });

    // The other member writes through a connection of their own.
    SocketIo::Options options;
    options.query.addQueryItem(QStringLiteral("userId"), other.id);
    options.auth = {{QStringLiteral("token"), other.token}};
    options.reconnection = false;
    SocketIo::Client peer(m_server.url(), options);
    // Created before the event loop runs again, so that the connected signal is not missed.
    QSignalSpy peerUp(&peer, &SocketIo::Client::connected);
    QVERIFY(peerUp.wait(10000));
    // Encrypts with the id of the real chat, because the preview text checked below is decrypted
    // with that id.
    const auto send = [&](const QString &text) {
        peer.emitEvent(QStringLiteral("sendMessage"),
                       QJsonObject{{QStringLiteral("chatId"), chatId},
                                   {QStringLiteral("senderId"), other.id},
                                   {QStringLiteral("type"), QStringLiteral("TEXT")},
                                   {QStringLiteral("content"),
                                    EncryptionService::encryptMessage(text, chatId)}});
    };

    // Once true it stays true. A spinner that appears and vanishes during the reload would not be
    // visible in the final state.
    bool spinnerShown = false;
    connect(state, &ChatListScreenState::changed, this,
            [&] { spinnerShown = spinnerShown || state->loading(); });
    send(QStringLiteral("Привет от Сапфира"));
    QTRY_COMPARE_WITH_TIMEOUT(role(*state, 0, ChatListModel::UnreadRole).toInt(), 1, 10000);
    QCOMPARE(role(*state, 0, ChatListModel::PreviewRole).toString(),
             QStringLiteral("Привет от Сапфира"));
    // Only the length is checked, five characters for a form like 21:07, because the server sets
    // the time itself.
    QCOMPARE(role(*state, 0, ChatListModel::TimeRole).toString().size(), 5);
    QVERIFY(!spinnerShown);
    QTRY_COMPARE(otherSubscriber, 1);
    // The load has run twice, yet one message led to one request; a second subscription would have
    // made it 2.
    QCOMPARE(reloads(), 1);

    // Closing the list ends its subscription; the others keep getting events.
    delete state;
    send(QStringLiteral("Ещё одно"));
    // Waits for the other subscriber to get the second message. Only then does the unchanged count
    // of 1 below show that the deleted list did not react, and not merely that nothing had arrived
    // yet.
    QTRY_COMPARE_WITH_TIMEOUT(otherSubscriber, 2, 10000);
    QCOMPARE(reloads(), 1);
}

// These tests use models and the network but no window, so an application without a GUI is enough.
QTEST_GUILESS_MAIN(TestChatListScreen)
#include "tst_chat_list_screen.moc"
