/*
 * Drives NewChatScreenState the way its page does: typed text starts a debounce timer, the timer
 * starts a search, the answer fills the results model, and creating a chat ends in finished(true)
 * or in a notice. Where the number or content of requests matters, a ScriptedHttpServer gives
 * fixed answers and records what arrives. Where the stored outcome or a refusal matters, the tests
 * use one ReferenceServer started in initTestCase, with users made for the test. ApiClient,
 * Navigator and Notices are process-wide, so a test sets the token it needs and puts back what it
 * attaches.
 */
#include "core/api_client.h"
#include "core/navigator.h"
#include "features/chat/chat_list_screen.h"
#include "features/chat/new_chat_screen.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QAbstractItemModelTester>
#include <QtTest>

namespace {

using State = NewChatScreenState;

// The "query" parameter of a recorded request, decoded.
QString sentQuery(const ScriptedHttpServer::Request &request)
{
    const QUrl url(QString::fromLatin1(request.path));
    // QUrlQuery does not read a plus as a blank, and FullyDecoded resolves the percent codes, so
    // +7%20900 comes back as "+7 900". That lets the tests compare with the text exactly as typed.
    return QUrlQuery(url).queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
}

QJsonObject bodyOf(const ScriptedHttpServer::Request &request)
{
    // A body that is no JSON object reads as an empty object, so a comparison with the expected
    // fields fails plainly.
    return QJsonDocument::fromJson(request.body).object();
}

QString role(const UserResultsModel &model, int row, UserResultsModel::Role which)
{
    // A QVariant without a value also reads as an empty string, so the callers check the number of
    // rows before they rely on an empty text.
    return model.data(model.index(row), which).toString();
}

// Answers are set by method and path without the query, while the recorded path still carries the
// query that sentQuery() takes apart.
const QByteArray kSearch = "GET /chats/search/users";
// Neither id is "me", the current user in some tests, so both users stay listed and a finished
// search shows two rows. One has an e-mail and no phone, the other the reverse.
const QByteArray kTwoUsers = R"([{"id":"u1","name":"Анна","email":"anna@example.org"},
                                 {"id":"u2","name":"Аннет","phone":"+79001112233"}])";

} // namespace

class TestNewChatScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void debounceSendsOneSearchForTheLastText_data();
    void debounceSendsOneSearchForTheLastText();
    void emptiedFieldStartsNoSearchAndKeepsResults();
    void switchingKindsClearsResultsAndField();
    void closingCancelsThePendingSearch();
    void rowTexts_data();
    void rowTexts();
    void blankNameSendsNothing_data();
    void blankNameSendsNothing();
    void groupAndFamilyHaveTheCreatorAsOnlyMember_data();
    void groupAndFamilyHaveTheCreatorAsOnlyMember();

    void ownAccountIsNeverListed();
    void privateChatWithFoundUserReloadsTheList();
    void familyChatIsCreatedOnTheServer();
    void searchFailureIsSilent();
    void creationFailuresShowNotices_data();
    void creationFailuresShowNotices();

private:
    struct User
    {
        QString token;
        QString id;
    };
    // A signed-in user made in one call; fields as for POST /test/users.
    User makeUser(const QJsonObject &fields);
    // A profile and a new-chat state against a scripted server.
    void useScripted(ScriptedHttpServer &scripted, std::unique_ptr<TestProfile> &profile);

    // Shared by all tests and not emptied between them in this class, so users from earlier tests
    // may still be there. Exact result counts hold only while a test's search words match none of
    // the other tests' names.
    ReferenceServer m_server;
};

void TestNewChatScreen::initTestCase()
{
    // A failure here makes Qt Test skip the remaining tests, so none of them runs without a
    // server.
    QVERIFY(m_server.start());
}

TestNewChatScreen::User TestNewChatScreen::makeUser(const QJsonObject &fields)
{
    // Missing fields read as empty strings and raise no error, so a refused request would show
    // only later, as a user with an empty token and id.
    const QJsonObject answer = m_server.request("POST", QStringLiteral("/test/users"), fields);
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

void TestNewChatScreen::useScripted(ScriptedHttpServer &scripted,
                                    std::unique_ptr<TestProfile> &profile)
{
    // The server must listen before its url is handed to the profile, so the profile is made last.
    // A failed check leaves this helper early, with the profile still null.
    QVERIFY(scripted.listen());
    scripted.setAnswer(kSearch, {200, kTwoUsers});
    scripted.setAnswer("POST /chats", {201, R"({"id":"c1"})"});
    profile = std::make_unique<TestProfile>(QUrl(scripted.url()));
}

void TestNewChatScreen::debounceSendsOneSearchForTheLastText_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("query");
    QTest::newRow("an, ann") << QStringList{"a", "an", "ann"} << "ann";
    // The blanks are part of the query: the search sends the text untouched, unlike the chat name,
    // which is trimmed before it is sent.
    QTest::newRow("as typed, not trimmed") << QStringList{" a", " an", " ann "} << " ann ";
    QTest::newRow("plus stays a plus") << QStringList{"+7", "+7 900"} << "+7 900";
}

void TestNewChatScreen::debounceSendsOneSearchForTheLastText()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, query);
    ScriptedHttpServer scripted;
    // Declared between the server and the state, since locals are destroyed in reverse order:
    // first the state, then the profile, then the server they talk to.
    std::unique_ptr<TestProfile> profile;
    useScripted(scripted, profile);
    State state;
    // The tester follows the model's signals and checks its rows and indexes on changes; in QtTest
    // mode a broken rule fails the running test. It needs to be attached before the model first
    // changes.
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setCurrentUserId(QStringLiteral("me"));
    QElapsedTimer typing;
    typing.start();
    for (const QString &text : typed) {
        // Pauses before each text but the first, so three texts take about 120 ms. It compares
        // values, not positions, so a table row must not repeat its first text later on.
        if (text != typed.first())
            QTest::qWait(60);
        state.setSearchText(text);
    }
    // The whole typing must fit into one debounce period. Otherwise the timer could have fired for
    // an earlier text, and the count of requests would say nothing about restarting it.
    QVERIFY(typing.elapsed() < State::kDebounceMs);
    QCOMPARE(scripted.requests.size(), 0);
    QVERIFY(state.debounceTimer()->isActive());

    QTRY_COMPARE(scripted.requests.size(), 1);
    QCOMPARE(sentQuery(scripted.requests.first()), query);
    // The server records a request before its answer gets back to the client, so the results are
    // read only after loading has ended.
    QTRY_VERIFY(!state.loading());
    QCOMPARE(state.resultCount(), 2);
    QCOMPARE(state.resultsView(), int(State::List));
    QVERIFY(!state.debounceTimer()->isActive());
    // With the timer idle and the answer in, a count still at one shows that the earlier texts
    // caused no search of their own.
    QCOMPARE(scripted.requests.size(), 1);
}

void TestNewChatScreen::emptiedFieldStartsNoSearchAndKeepsResults()
{
    ScriptedHttpServer scripted;
    std::unique_ptr<TestProfile> profile;
    useScripted(scripted, profile);
    State state;
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setSearchText(QStringLiteral("ann"));
    QTRY_COMPARE(state.resultCount(), 2);
    QTRY_VERIFY(!state.loading());

    // The timer starts for an empty text too; whether to search is decided when it fires. Waiting
    // for the timeout makes the checks below run after that decision, not before it.
    QSignalSpy fired(state.debounceTimer(), &QTimer::timeout);
    state.setSearchText(QString());
    QVERIFY(fired.wait(2000));
    QVERIFY(!state.loading()); // a search would have set it at once
    QCOMPARE(scripted.requests.size(), 1);
    // The two rows found for "ann" stay, so emptying the field is not the same as switching the
    // kind, which does clear them.
    QCOMPARE(state.resultCount(), 2);
    QCOMPARE(state.resultsView(), int(State::List));
}

void TestNewChatScreen::switchingKindsClearsResultsAndField()
{
    ScriptedHttpServer scripted;
    std::unique_ptr<TestProfile> profile;
    useScripted(scripted, profile);
    State state;
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(state.chatType(), State::kPrivate);
    QCOMPARE(state.resultsView(), int(State::Nothing)); // before the first search
    state.setSearchText(QStringLiteral("ann"));
    QTRY_COMPARE(state.resultCount(), 2);
    QTRY_VERIFY(!state.loading());

    state.setChatType(State::kGroup);
    QVERIFY(!state.isPrivate());
    QCOMPARE(state.nameLabel(), QStringLiteral("Название группы"));
    QCOMPARE(state.resultCount(), 0);
    QCOMPARE(state.searchText(), QString());
    // Going back to private shows that the rows and the text were really dropped and not merely
    // hidden while another kind was chosen.
    state.setChatType(State::kPrivate);
    QCOMPARE(state.resultCount(), 0);
    QCOMPARE(state.searchText(), QString());
    QCOMPARE(state.resultsView(), int(State::Nothing));

    // A search under way when the kind changes does not refill the list.
    QSignalSpy fired(state.debounceTimer(), &QTimer::timeout);
    state.setSearchText(QStringLiteral("ann"));
    QVERIFY(fired.wait(2000));
    // wait() returned on the timeout, so the search has begun but its answer is still to come; the
    // kind is switched in exactly that gap.
    QVERIFY(state.loading());
    state.setChatType(State::kFamily);
    QCOMPARE(state.nameLabel(), QStringLiteral("Название семьи"));
    QTRY_VERIFY(!state.loading());
    // One request is from the first search and one from this one, so the second did reach the
    // server, and still its two users do not enter the list.
    QCOMPARE(scripted.requests.size(), 2);
    QCOMPARE(state.resultCount(), 0);

    // Unknown kinds are ignored.
    state.setChatType(QStringLiteral("CHANNEL"));
    QCOMPARE(state.chatType(), State::kFamily);
}

void TestNewChatScreen::closingCancelsThePendingSearch()
{
    ScriptedHttpServer scripted;
    std::unique_ptr<TestProfile> profile;
    useScripted(scripted, profile);
    State state;
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy finished(&state, &State::finished);
    state.setSearchText(QStringLiteral("ann"));
    state.close();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    // This check carries the test: the count of requests is read at once, without waiting, and it
    // is the stopped timer that shows none will follow.
    QVERIFY(!state.debounceTimer()->isActive());
    QCOMPARE(scripted.requests.size(), 0);
}

// The title is the name, or «Пользователь» when the name is missing or empty. The subtitle is the
// first of e-mail and phone that is neither missing, null nor empty: an e-mail of "" with the
// phone "+7900" gives "+7900", and with neither the subtitle is empty.
void TestNewChatScreen::rowTexts_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("e-mail first") << QByteArray(
        R"({"id":"1","name":"Анна","email":"a@b.c","phone":"+7900"})")
                                  << "Анна"
                                  << "a@b.c";
    QTest::newRow("phone without e-mail")
        << QByteArray(R"({"id":"1","name":"Анна","email":null,"phone":"+7900"})") << "Анна"
        << "+7900";
    QTest::newRow("empty e-mail") << QByteArray(
        R"({"id":"1","name":"Анна","email":"","phone":"+7900"})")
                                  << "Анна"
                                  << "+7900";
    QTest::newRow("neither") << QByteArray(R"({"id":"1","name":"Анна"})") << "Анна"
                             << "";
    QTest::newRow("no name") << QByteArray(R"({"id":"1","email":"a@b.c"})") << "Пользователь"
                             << "a@b.c";
    // The id is a number here, and the entry must still count as a user.
    QTest::newRow("empty name, nulls")
        << QByteArray(R"({"id":2,"name":"","email":null,"phone":null})") << "Пользователь"
        << "";
}

void TestNewChatScreen::rowTexts()
{
    QFETCH(QByteArray, user);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    UserResultsModel model;
    // A non-object entry is no user and is skipped.
    model.reset(QJsonArray{QJsonDocument::fromJson(user).object(), 5}, QStringLiteral("me"));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(role(model, 0, UserResultsModel::TitleRole), title);
    QCOMPARE(role(model, 0, UserResultsModel::SubtitleRole), subtitle);
}

void TestNewChatScreen::blankNameSendsNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::newRow("group, empty") << State::kGroup << "";
    QTest::newRow("group, spaces") << State::kGroup << "    ";
    // Tabs and line breaks count as blank too, not just spaces.
    QTest::newRow("family, blanks") << State::kFamily << " \t \n ";
}

void TestNewChatScreen::blankNameSendsNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    ScriptedHttpServer scripted;
    std::unique_ptr<TestProfile> profile;
    useScripted(scripted, profile);
    State state;
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setCurrentUserId(QStringLiteral("me"));
    state.setChatType(kind);
    state.setName(name);
    // Both spies are set before the call, because the notice comes during createGroup() itself and
    // is checked without waiting.
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QSignalSpy finished(&state, &State::finished);
    state.createGroup();
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("Введите название"));
    QVERIFY(!state.loading());
    // Lets the event loop run, so that a request sent by mistake would have time to arrive;
    // without the pause the count would be zero in any case.
    QTest::qWait(50);
    QCOMPARE(scripted.requests.size(), 0);
    QCOMPARE(finished.count(), 0);
}

void TestNewChatScreen::groupAndFamilyHaveTheCreatorAsOnlyMember_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::newRow("family") << State::kFamily << "Ивановы"
                            << "Ивановы";
    QTest::newRow("group, trimmed") << State::kGroup << "  Дача 2024 "
                                    << "Дача 2024";
}

void TestNewChatScreen::groupAndFamilyHaveTheCreatorAsOnlyMember()
{
    QFETCH(QString, kind);
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    ScriptedHttpServer scripted;
    std::unique_ptr<TestProfile> profile;
    useScripted(scripted, profile);
    State state;
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy finished(&state, &State::finished);
    state.setCurrentUserId(QStringLiteral("creator-1"));
    state.setChatType(kind);
    state.setName(typed);
    state.createGroup();
    // loading is set before createGroup() returns, and this is what the second call below meets;
    // it must neither send a second request nor close the page again.
    QVERIFY(state.loading());
    state.createGroup(); // the button is disabled while it runs
    // wait() looks for an emission after it starts. That holds here, because the answer can only
    // come in once the event loop runs.
    QVERIFY(finished.wait(5000));
    QCOMPARE(scripted.requests.size(), 1);
    QCOMPARE(scripted.requests.first().method, QByteArray("POST"));
    // Compares the whole object, so an extra field fails as well. For the group, "  Дача 2024 "
    // must go out as "Дача 2024", and memberIds must hold the creator's id and nothing else.
    QCOMPARE(bodyOf(scripted.requests.first()),
             QJsonObject({{"type", kind}, {"name", sent}, {"memberIds", QJsonArray{"creator-1"}}}));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
}

void TestNewChatScreen::ownAccountIsNeverListed()
{
    // Both names match the first search, while the word of the second is found in this e-mail
    // alone. So the first leaves one row and the second none.
    const User me = makeUser({{"name", "Кварцева Своя"}, {"email", "kvarc.own@example.org"}});
    const User other = makeUser({{"name", "Кварцева Другая"}});
    TestProfile profile(m_server.url());
    ApiClient::instance().setToken(me.token);
    State state;
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setCurrentUserId(me.id);

    // Calls the search itself instead of typing, so no debounce is involved, and the result can be
    // checked as soon as awaitTask() returns.
    awaitTask(state._searchUsers(QStringLiteral("кварцева")));
    QCOMPARE(state.resultCount(), 1);
    const UserResultsModel &rows = *state.results();
    QCOMPARE(role(rows, 0, UserResultsModel::UserIdRole), other.id);
    QCOMPARE(role(rows, 0, UserResultsModel::TitleRole), QStringLiteral("Кварцева Другая"));
    // Neither e-mail nor phone: an empty subtitle.
    QCOMPARE(role(rows, 0, UserResultsModel::SubtitleRole), QString());

    // Only the own account matches: nobody is shown.
    awaitTask(state._searchUsers(QStringLiteral("kvarc.own")));
    QCOMPARE(state.resultCount(), 0);
    // A search that leaves no rows shows the same view as before the first search.
    QCOMPARE(state.resultsView(), int(State::Nothing));
}

void TestNewChatScreen::privateChatWithFoundUserReloadsTheList()
{
    const User me = makeUser({{"name", "Оникс Я"}});
    const User other = makeUser({{"name", "Оникс Собеседник"}, {"phone", "+79005557788"}});
    TestProfile profile(m_server.url());
    ApiClient::instance().setToken(me.token);

    // The chat list opens the page and reloads, with its spinner, once the
    // page closes with a created chat (the page's view pops with its result).
    Navigator::instance().setAttached(true);
    // The navigator outlives this test, and a failing check returns early; the guard detaches it
    // on every way out.
    const auto detach = qScopeGuard([] { Navigator::instance().setAttached(false); });
    ChatListScreenState list;
    QAbstractItemModelTester listTester(list.chats(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    list.setCurrentUserIdForTesting(me.id);
    // The list is loaded while still empty, so the one chat counted at the end can only come from
    // a later reload.
    awaitTask(list._fetchChats(true));
    QCOMPARE(list.count(), 0);
    bool listLoaded = false;
    // Remembers whether loading was ever true at a change. By the time of the last checks the
    // reload is over and loading is false again, so reading it then would not show that the
    // spinner ran.
    connect(&list, &ChatListScreenState::changed, &list,
            [&] { listLoaded = listLoaded || list.loading(); });
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    list.openNewChat();
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.first().first().value<Navigator::Page>(), Navigator::NewChat);
    // The list hands its own user id to the page. No view is created here, so the test makes the
    // page's state itself and sets the same id.
    QCOMPARE(pushed.first().at(1).toMap().value(QStringLiteral("currentUserId")).toString(), me.id);

    State state;

    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy finished(&state, &State::finished);
    // Takes the part of the page's view: the pop carries the result back to the list, which
    // reloads on true. Without this connection the list would stay empty.
    connect(&state, &State::finished, &state,
            [](bool created) { Navigator::instance().pop(created); });
    state.setCurrentUserId(me.id);
    // A stranger's phone shows only to whoever typed it whole.
    state.setSearchText(QStringLiteral("+79005557788"));
    QTRY_COMPARE(state.resultCount(), 1);
    QTRY_VERIFY(!state.loading());
    QCOMPARE(role(*state.results(), 0, UserResultsModel::SubtitleRole),
             QStringLiteral("+79005557788"));

    // Rows stay tappable while it runs; the page closes once.
    state.startChat(0);
    QVERIFY(state.loading());
    // Must be ignored while the first call runs; the pause and the count below would show a second
    // finish.
    state.startChat(0);
    QVERIFY(finished.wait(5000));
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), true);

    // Asks the server directly, past the client's state, so the checks see what was stored and not
    // what the screen believes.
    const QJsonArray chats
        = m_server.request("GET", QStringLiteral("/chats/") + me.id, {}, me.token)
              .value(QStringLiteral("items"))
              .toArray();
    QCOMPARE(chats.size(), 1);
    const QJsonObject chat = chats.first().toObject();
    QCOMPARE(chat.value(QStringLiteral("type")).toString(), QStringLiteral("PRIVATE"));
    QStringList members;
    for (const QJsonValue &member : chat.value(QStringLiteral("members")).toArray())
        members << member.toObject().value(QStringLiteral("userId")).toString();
    // The order of the members is not part of the check and the ids come from the server, so both
    // lists are sorted before they are compared.
    members.sort();
    QStringList expected{me.id, other.id};
    expected.sort();
    QCOMPARE(members, expected);

    QTRY_COMPARE(list.count(), 1);
    QTRY_VERIFY(!list.loading());
    QVERIFY(listLoaded);
    // For a private chat the list shows the other member's name.
    QCOMPARE(list.chats()->data(list.chats()->index(0), ChatListModel::NameRole).toString(),
             QStringLiteral("Оникс Собеседник"));
}

// The scripted test checks the request for a family; here the server must accept it and store the
// trimmed name, with the creator as the sole member.
void TestNewChatScreen::familyChatIsCreatedOnTheServer()
{
    const User me = makeUser({{"name", "Берилл"}});
    TestProfile profile(m_server.url());
    ApiClient::instance().setToken(me.token);
    State state;
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy finished(&state, &State::finished);
    state.setCurrentUserId(me.id);
    state.setChatType(State::kFamily);
    state.setName(QStringLiteral("  Наша семья  "));
    state.createGroup();
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().toBool(), true);

    const QJsonArray chats
        = m_server.request("GET", QStringLiteral("/chats/") + me.id, {}, me.token)
              .value(QStringLiteral("items"))
              .toArray();
    QCOMPARE(chats.size(), 1);
    const QJsonObject chat = chats.first().toObject();
    QCOMPARE(chat.value(QStringLiteral("type")).toString(), State::kFamily);
    QCOMPARE(chat.value(QStringLiteral("name")).toString(), QStringLiteral("Наша семья"));
    const QJsonArray members = chat.value(QStringLiteral("members")).toArray();
    QCOMPARE(members.size(), 1);
    QCOMPARE(members.first().toObject().value(QStringLiteral("userId")).toString(), me.id);
}

void TestNewChatScreen::searchFailureIsSilent()
{
    const User me = makeUser({{"name", "Агат"}});
    makeUser({{"name", "Агатова Ирина"}});
    TestProfile profile(m_server.url());
    ApiClient::instance().setToken(me.token);
    State state;
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    state.setCurrentUserId(me.id);
    // Fills the list with one user first, so that there is something the failed search below could
    // wrongly clear.
    awaitTask(state._searchUsers(QStringLiteral("Агатова")));
    QCOMPARE(state.resultCount(), 1);

    // The server refuses a session it does not know.
    ApiClient::instance().setToken(QStringLiteral("not-a-session"));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    awaitTask(state._searchUsers(QStringLiteral("Агат")));
    // Put back before the checks, since a failing one returns at once and would leave the shared
    // client with the refused token.
    ApiClient::instance().setToken(me.token);
    QCOMPARE(notices.count(), 0);
    QVERIFY(!state.loading());
    // The row of the earlier search is still listed: a failed search ends loading but touches
    // neither the results nor the notices.
    QCOMPARE(state.resultCount(), 1);
}

void TestNewChatScreen::creationFailuresShowNotices_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("prefix");
    // The two ways of creating differ in their prefix, so the table shows which of them raised the
    // notice.
    QTest::newRow("private chat with an unknown user") << State::kPrivate << "Ошибка: ";
    QTest::newRow("group the server refuses") << State::kGroup << "Ошибка создания: ";
    QTest::newRow("family the server refuses") << State::kFamily << "Ошибка создания: ";
}

void TestNewChatScreen::creationFailuresShowNotices()
{
    QFETCH(QString, kind);
    QFETCH(QString, prefix);
    const User me = makeUser({{"name", "Опал"}});
    TestProfile profile(m_server.url());
    ApiClient::instance().setToken(me.token);
    State state;
    QAbstractItemModelTester stateTester(state.results(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy finished(&state, &State::finished);
    state.setCurrentUserId(me.id);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    if (kind == State::kPrivate) {
        // Passes a user object straight in, because a search could not offer an id that the server
        // does not know.
        awaitTask(state._startChat(QJsonObject{{"id", "no-such-user"}, {"name", "Никто"}}));
    } else {
        state.setChatType(kind);
        // The name is not blank, so it gets past the check for an empty one and the refusal comes
        // from the server.
        state.setName(QString(101, QLatin1Char('x'))); // longer than the server takes
        awaitTask(state._createGroup());
    }
    QCOMPARE(notices.count(), 1);
    const QString text = notices.first().first().toString();
    // Something must follow the prefix, so a notice without a reason fails too; the full text is
    // printed in that case.
    QVERIFY2(text.startsWith(prefix) && text.size() > prefix.size(), qPrintable(text));
    QCOMPARE(notices.first().at(1).toInt(), int(Notices::Failure));
    QVERIFY(!state.loading()); // the button is usable again
    // The page stays open after a failure, with the typed data still there for another try.
    QCOMPARE(finished.count(), 0);
}

// The tests need an event loop for timers and sockets but no windows, so a main without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestNewChatScreen)
#include "tst_new_chat_screen.moc"
