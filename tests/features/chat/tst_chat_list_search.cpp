/*
 * Tests the search mode, the start of a private chat and the drawer of ChatListScreenState without
 * a window, against a ReferenceServer shared by the class. Apart from searchText, a test makes its
 * own account, opens a TestProfile, signs in and waits for _loadData before it acts. Effects are
 * then read from the state itself, from request lines in LogCapture and from spies on the
 * Navigator and Notices singletons. As accounts stay on the server between tests, names and
 * nicknames that are searched for must not repeat.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "core/navigator.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/chat/chat_list_screen.h"
#include "log_capture.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QtTest>

// The chat list's search mode and drawer against the real server.
class TestChatListSearch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    // Navigator is a singleton, so an attachment made by one test would still be there in the
    // next. Detaching here also covers tests that stop early at a failed check.
    void cleanup() { Navigator::instance().setAttached(false); }
    void searchText_data();
    void searchText();
    void oneCharacterStartsNoSearch();
    void typingWithinTheDebounceSearchesOnce();
    void pastedLinkAndNicknameFindTheUser_data();
    void pastedLinkAndNicknameFindTheUser();
    void ownAccountIsNotListed();
    void newMessageDuringSearchShowsAllChats();
    void foundUserOpensAsAPageEvenWhenWide();
    void failedCreationShowsTheError();
    void drawerHeader_data();
    void drawerHeader();
    void channelFromTheDrawerReloadsTheList();
    void profileFromTheDrawerReloads();
    void drawerLogout();

private:
    // Puts the token in two places: the stored pair is what _loadData reads to learn who the user
    // is, and ApiClient uses its copy for requests. Tests call it once their TestProfile exists.
    // If saving fails, the check returns before ApiClient is given the token.
    static void signIn(const ReferenceServer::Account &user)
    {
        QVERIFY(awaitTask(TokenService::saveToken(user.token, user.userId)));
        ApiClient::instance().setToken(user.token);
    }
    // Counts the user searches that really went out: a line has to be an outgoing GET and also
    // name the search address.
    static int searches(const LogCapture &log)
    {
        return log.lines()
            .filter(QStringLiteral("[REMOTE REQ] -> GET"))
            .filter(QStringLiteral("/chats/search/users"))
            .size();
    }
    QString privateChat(const ReferenceServer::Account &a, const ReferenceServer::Account &b);

    ReferenceServer m_server;
};

// The chat is created in the name of the first account. The result is the new chat's id, or an
// empty string when the answer has none.
QString TestChatListSearch::privateChat(const ReferenceServer::Account &a,
                                        const ReferenceServer::Account &b)
{
    return m_server
        .request("POST", QStringLiteral("/chats"),
                 {{QStringLiteral("type"), QStringLiteral("PRIVATE")},
                  {QStringLiteral("memberIds"), QJsonArray{a.userId, b.userId}}},
                 a.token)
        .value(QStringLiteral("id"))
        .toString();
}

// Each row gives the typed text, the server's own address and the text to search for. A text
// counts as a link only when its host and port are those of the server; anything else is searched
// for as typed, apart from outer spaces and one leading @.
void TestChatListSearch::searchText_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("sent");
    const QString local = QStringLiteral("http://127.0.0.1:8080");
    const QString remote = QStringLiteral("https://chat.example.com");
    QTest::newRow("plain") << "bob" << local << "bob";
    // The spaces go first, otherwise the @ would not be at the start: "  @bob " becomes "@bob" and
    // then "bob".
    QTest::newRow("trimmed nickname") << "  @bob " << local << "bob";
    // In a nickname one @ is removed and the second stays. In the link further down every @ is
    // dropped.
    QTest::newRow("only the first at") << "@@bob" << local << "@bob";
    QTest::newRow("link with the port") << "http://127.0.0.1:8080/@bob" << local << "bob";
    // The scheme may be missing as long as the host and port match.
    QTest::newRow("link without scheme") << "127.0.0.1:8080/@bob" << local << "bob";
    QTest::newRow("every at goes") << "https://chat.example.com/@b@ob" << remote << "bob";
    // The scheme and host are compared without regard to case.
    QTest::newRow("host in capitals") << "HTTPS://Chat.Example.com/@bob" << remote << "bob";
    QTest::newRow("another port is no link")
        << "http://127.0.0.1:9090/@bob" << local << "http://127.0.0.1:9090/@bob";
    // A missing port is not filled in from the server's address, so the text is not taken for a
    // link to port 8080.
    QTest::newRow("no port is no link")
        << "http://127.0.0.1/@bob" << local << "http://127.0.0.1/@bob";
    QTest::newRow("another host") << "https://evil.example/@bob" << remote
                                  << "https://evil.example/@bob";
}

void TestChatListSearch::searchText()
{
    QFETCH(QString, query);
    QFETCH(QString, server);
    QFETCH(QString, sent);
    // The address is passed in as an argument, so the rows can use hosts that do not exist.
    QCOMPARE(ChatListScreenState::searchTextOf(query, QUrl(server)), sent);
}

void TestChatListSearch::oneCharacterStartsNoSearch()
{
    const auto me = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Один Символ")}});
    TestProfile profile(m_server.url());
    signIn(me);
    ChatListScreenState state;
    awaitTask(state._loadData());
    LogCapture log;
    log.clear();
    state.enterSearch();
    QVERIFY(state.searchMode());
    state.setQuery(QStringLiteral("a"));
    // A single character must not even start the timer. The wait that follows, 300 ms longer than
    // the pause, shows that no request goes out by another way either.
    QVERIFY(!state.debounceTimer()->isActive());
    QTest::qWait(ChatListScreenState::kSearchDebounceMs + 300);
    QCOMPARE(searches(log), 0);

    // Two characters and back to one within the pause: nothing goes out either.
    state.setQuery(QStringLiteral("ab"));
    QVERIFY(state.debounceTimer()->isActive());
    // Going back to one character has to stop the timer that "ab" started, or the search for "ab"
    // would still go out after the pause.
    state.setQuery(QStringLiteral("a"));
    QTest::qWait(ChatListScreenState::kSearchDebounceMs + 300);
    QCOMPARE(searches(log), 0);
}

void TestChatListSearch::typingWithinTheDebounceSearchesOnce()
{
    const auto me = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Дважды")}});
    TestProfile profile(m_server.url());
    signIn(me);
    ChatListScreenState state;
    awaitTask(state._loadData());
    LogCapture log;
    // Drops what was logged up to this point, so that only requests made by the typing are
    // counted.
    log.clear();
    state.enterSearch();
    state.setQuery(QStringLiteral("ab"));
    state.setQuery(QStringLiteral("abc"));
    QTRY_COMPARE_WITH_TIMEOUT(searches(log), 1, 3000);
    // The first request has been seen by now. Waiting out one more full pause shows that the
    // earlier text "ab" does not follow with a second one.
    QTest::qWait(ChatListScreenState::kSearchDebounceMs + 300);
    QCOMPARE(searches(log), 1);
    // The one request carries the last text, so the second call replaced the first and did not
    // queue behind it.
    QVERIFY(log.lines().filter(QStringLiteral("/chats/search/users?query=abc")).size() == 1);
    QTRY_VERIFY(!state.globalSearchLoading());
}

void TestChatListSearch::pastedLinkAndNicknameFindTheUser_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("pasted link") << "link";
    QTest::newRow("at nickname") << "at";
}

void TestChatListSearch::pastedLinkAndNicknameFindTheUser()
{
    QFETCH(QString, kind);
    // Static, so it goes on counting over the data rows. They share one server, and a fixed
    // nickname would be taken, or found twice, in the second row: the first gets bobfind1, the
    // second bobfind2.
    static int serial = 0;
    const QString nick = QStringLiteral("bobfind%1").arg(++serial);
    m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Боб Найденный")},
                       {QStringLiteral("username"), nick}});
    const auto me = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Ищущий")}});
    TestProfile profile(m_server.url());
    signIn(me);
    ChatListScreenState state;
    QAbstractItemModelTester tester(state.globalResults(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    awaitTask(state._loadData());
    LogCapture log;
    log.clear();
    state.enterSearch();
    // The server's own address, its port included.
    const QString query = kind == QLatin1String("link")
        ? m_server.url().toString() + QStringLiteral("/@") + nick
        : QLatin1Char('@') + nick;
    // Guards the test's own premise: a link has to contain the port, or the row would not test an
    // address with one. The other row passes by its kind.
    QVERIFY(query.contains(QStringLiteral(":%1/").arg(m_server.port())) || kind != "link");
    state.setQuery(query);
    QTRY_COMPARE_WITH_TIMEOUT(state.globalCount(), 1, 5000);
    // The server must receive the bare nickname, without the address and without the @.
    QVERIFY(!log.lines().filter(QStringLiteral("/chats/search/users?query=") + nick).isEmpty());
    auto *results = state.globalResults();
    QCOMPARE(results->data(results->index(0), UserResultsModel::TitleRole).toString(),
             QStringLiteral("Боб Найденный"));
    // The @ was removed for the search and comes back in the row that is shown.
    QCOMPARE(results->data(results->index(0), UserResultsModel::SubtitleRole).toString(),
             QLatin1Char('@') + nick);
}

// Both accounts match the query "Зеркальный", the searcher's own included. A count of 1 with the
// second name shows that it is the own account that is left out.
void TestChatListSearch::ownAccountIsNotListed()
{
    const auto me
        = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Зеркальный Первый")}});
    m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Зеркальный Второй")}});
    TestProfile profile(m_server.url());
    signIn(me);
    ChatListScreenState state;
    awaitTask(state._loadData());
    state.enterSearch();
    state.setQuery(QStringLiteral("Зеркальный"));
    QTRY_COMPARE_WITH_TIMEOUT(state.globalCount(), 1, 5000);
    QTRY_VERIFY(!state.globalSearchLoading());
    auto *results = state.globalResults();
    QCOMPARE(results->data(results->index(0), UserResultsModel::TitleRole).toString(),
             QStringLiteral("Зеркальный Второй"));
    // Without a nickname the row asks for contact.
    QCOMPARE(results->data(results->index(0), UserResultsModel::SubtitleRole).toString(),
             QStringLiteral("Запрос контакта"));
}

// The chat's visible name is that of the other member, "Писатель". It takes the place of a title
// in the local filter, which works at once and without the server.
void TestChatListSearch::newMessageDuringSearchShowsAllChats()
{
    const auto me = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Читатель")}});
    const auto other = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Писатель")}});
    const QString chatId = privateChat(me, other);
    TestProfile profile(m_server.url());
    signIn(me);
    ChatListScreenState state;
    awaitTask(state._loadData());
    QCOMPARE(state.count(), 1);
    // The message has to arrive over the socket, so the connection must be up before it is sent.
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 15000);

    state.enterSearch();
    // Search mode with an empty query still shows the whole list.
    QCOMPARE(state.visibleCount(), 1);
    state.setQuery(QStringLiteral("zzz"));
    QCOMPARE(state.visibleCount(), 0);
    // The filter ignores case: "пис" finds "Писатель".
    state.setQuery(QStringLiteral("пис"));
    QCOMPARE(state.visibleCount(), 1);
    // Empties the list again, so that only the arriving message can bring the count back to 1.
    state.setQuery(QStringLiteral("zzz"));

    QVERIFY(!m_server.sendMessage(other, chatId, QStringLiteral("Новое")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(state.visibleCount(), 1, 10000);
    // The field keeps its text; the list shows everything again.
    QCOMPARE(state.query(), QStringLiteral("zzz"));
    QVERIFY(state.searchMode());

    // Leaving the mode also clears the query and the users found, so the next search starts empty.
    state.leaveSearch();
    QVERIFY(!state.searchMode());
    QCOMPARE(state.query(), QString());
    QCOMPARE(state.globalCount(), 0);
}

void TestChatListSearch::foundUserOpensAsAPageEvenWhenWide()
{
    const auto target
        = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Найди Меня")},
                             {QStringLiteral("username"), QStringLiteral("findme_wide")}});
    const auto me = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Широкий")}});
    TestProfile profile(m_server.url());
    signIn(me);
    // This test expects a real page request from Navigator; cleanup() detaches it again.
    Navigator::instance().setAttached(true);
    ChatListScreenState state;
    awaitTask(state._loadData());
    QCOMPARE(state.count(), 0);
    state.enterSearch();
    state.setQuery(QStringLiteral("findme_wide"));
    QTRY_COMPARE_WITH_TIMEOUT(state.globalCount(), 1, 5000);

    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    // The argument is a row of the search results and not a user id. Row 0 is the target because
    // the wait above has seen exactly one result.
    state.startPrivateChat(0);
    // The chat is first created on the server, so the page request arrives some time after the
    // call.
    QTRY_COMPARE_WITH_TIMEOUT(pushed.count(), 1, 5000);
    QCOMPARE(pushed.first().at(0).value<Navigator::Page>(), Navigator::Chat);
    // The signal carries the page first and its arguments second. The new page gets its title and
    // the other member from the user that was found, and me from the stored id.
    const QVariantMap arguments = pushed.first().at(1).toMap();
    QCOMPARE(arguments.value(QStringLiteral("chatName")).toString(), QStringLiteral("Найди Меня"));
    QCOMPARE(arguments.value(QStringLiteral("chatType")).toString(), QStringLiteral("PRIVATE"));
    QCOMPARE(arguments.value(QStringLiteral("currentUserId")).toString(), me.userId);
    QCOMPARE(arguments.value(QStringLiteral("otherUserId")).toString(), target.userId);
    // Only the server can supply this id, so a value here means that the chat was created before
    // the page opened.
    QVERIFY(!arguments.value(QStringLiteral("chatId")).toString().isEmpty());
    // Search mode is over and the list holds the new chat; the pane was not used.
    QVERIFY(!state.searchMode());
    QCOMPARE(state.query(), QString());
    QCOMPARE(state.count(), 1);
    QVERIFY(state.selectedChat().isEmpty());
    QVERIFY(!state.loading());
}

// Makes the server reject the new chat and checks that the user gets a notice, stays in search
// mode and sees no new page.
void TestChatListSearch::failedCreationShowsTheError()
{
    m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Недоступный")},
                       {QStringLiteral("username"), QStringLiteral("unreachable_one")}});
    const auto me = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Неудачник")}});
    TestProfile profile(m_server.url());
    signIn(me);
    ChatListScreenState state;
    awaitTask(state._loadData());
    state.enterSearch();
    state.setQuery(QStringLiteral("unreachable_one"));
    QTRY_COMPARE_WITH_TIMEOUT(state.globalCount(), 1, 5000);
    // The server refuses a chat whose creator is not the signed-in user.
    state.setCurrentUserIdForTesting(QStringLiteral("someone-else"));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    state.startPrivateChat(0);
    // Loading is set within the call itself, before the server has answered; the later check shows
    // that the failure clears it again.
    QVERIFY(state.loading());
    QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 5000);
    QVERIFY(notices.last().at(0).toString().startsWith(QStringLiteral("Ошибка: ")));
    // The notice is a fixed prefix followed by the server's own explanation, so the user learns
    // the cause.
    QCOMPARE(notices.last().at(0).toString(),
             QStringLiteral("Ошибка: Создатель чата должен быть его участником"));
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Failure));
    QVERIFY(!state.loading());
    // The query and results stay in place after a failure, so the user can try again from there.
    QVERIFY(state.searchMode());
    QCOMPARE(pushed.count(), 0);
}

// The rows fix the order for the title: the name, then the nickname without @, then a general
// label for a profile that has neither. The shorter "Пользователь" is kept for a profile that
// could not be loaded.
void TestChatListSearch::drawerHeader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("username");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("shown");
    QTest::newRow("name") << "Ящик"
                          << "drawer_named" << true << "Ящик";
    QTest::newRow("nickname only") << ""
                                   << "drawer_nick" << true << "drawer_nick";
    QTest::newRow("neither") << ""
                             << "" << true << "Пользователь Нимбо";
    QTest::newRow("profile not loaded") << ""
                                        << "" << false << "Пользователь";
}

void TestChatListSearch::drawerHeader()
{
    QFETCH(QString, name);
    QFETCH(QString, username);
    QFETCH(bool, known);
    QFETCH(QString, shown);
    QJsonObject fields;
    // An empty value is left out of the request, so the account is made without that field and not
    // with an empty one.
    if (!name.isEmpty())
        fields.insert(QStringLiteral("name"), name);
    if (!username.isEmpty())
        fields.insert(QStringLiteral("username"), username);
    auto me = m_server.makeUser(fields);
    // The avatar is set before the load, as the header is read from the profile during _loadData.
    if (known) {
        m_server.request("PUT", QStringLiteral("/auth/profile/") + me.userId,
                         {{QStringLiteral("avatarUrl"), QStringLiteral("drawer_face.png")}},
                         me.token);
    }
    TestProfile profile(m_server.url());
    // Only the id is replaced while the token stays that of a real account, so the profile request
    // goes out and fails because of the id.
    if (!known)
        me.userId = QStringLiteral("not-a-user"); // the server answers 404
    signIn(me);
    LogCapture log;
    log.clear();
    ChatListScreenState state;
    // Before the load the title is the same as after a failed one.
    QCOMPARE(state.drawerName(), QStringLiteral("Пользователь"));
    awaitTask(state._loadData());
    QCOMPARE(state.drawerName(), shown);
    // The log line has to appear exactly when the profile could not be loaded.
    QCOMPARE(log.contains(QStringLiteral("Не удалось загрузить инфо профиля для сайдбара")),
             !known);
    // The profile stores a bare file name, and the state turns it into a full address under
    // /files/ on the server. Without a profile there is no address at all.
    QCOMPARE(state.drawerAvatar(),
             known ? m_server.url().toString() + QStringLiteral("/files/drawer_face.png")
                   : QString());
    // A failed header does not stop the list.
    QVERIFY(!state.loading());
}

void TestChatListSearch::channelFromTheDrawerReloadsTheList()
{
    const auto me = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Канальщик")}});
    TestProfile profile(m_server.url());
    signIn(me);
    Navigator::instance().setAttached(true);
    ChatListScreenState state;
    awaitTask(state._loadData());
    QCOMPARE(state.count(), 0);

    // The dialog makes the channel and answers true.
    QVariantMap dialogArguments;
    // Plays the part of the dialog: it notes the arguments, creates the channel on the server and
    // closes the page with true. Requests for other pages are ignored.
    const auto answer
        = connect(&Navigator::instance(), &Navigator::pushRequested, this,
                  [&](Navigator::Page page, const QVariantMap &arguments) {
                      if (page != Navigator::CreateChannel)
                          return;
                      dialogArguments = arguments;
                      m_server.request("POST", QStringLiteral("/chats/channel"),
                                       {{QStringLiteral("creatorId"), me.userId},
                                        {QStringLiteral("name"), QStringLiteral("Из ящика")}},
                                       me.token);
                      // The pop is left to the next turn of the event loop, so the push that
                      // emitted this signal has returned before its result arrives.
                      QTimer::singleShot(0, [] { Navigator::instance().pop(true); });
                  });
    // The task ends only after the dialog has answered and the list has been reloaded, so the
    // count below needs no retry.
    awaitTask(state._openCreateChannel());
    // Without this the handler would also answer the second dialog, with true and with one more
    // channel.
    disconnect(answer);
    QCOMPARE(dialogArguments.value(QStringLiteral("currentUserId")).toString(), me.userId);
    QCOMPARE(state.count(), 1);

    // Closed without a result: no reload.
    LogCapture log;
    log.clear();
    // Closes the second dialog as a user who changes their mind would: pop() gives no result.
    const auto closer = connect(&Navigator::instance(), &Navigator::pushRequested, this,
                                [] { QTimer::singleShot(0, [] { Navigator::instance().pop(); }); });
    awaitTask(state._openCreateChannel());
    disconnect(closer);
    // The check covers every GET and not only the one for the list, so the header must not be
    // reloaded either.
    QVERIFY(log.lines().filter(QStringLiteral("[REMOTE REQ] -> GET")).isEmpty());
}

void TestChatListSearch::profileFromTheDrawerReloads()
{
    const auto me = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Профильный")}});
    TestProfile profile(m_server.url());
    signIn(me);
    Navigator::instance().setAttached(true);
    ChatListScreenState state;
    awaitTask(state._loadData());
    LogCapture log;
    // The first load has already requested the same two addresses. Without clearing them the waits
    // below would be met at once.
    log.clear();
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    state.openProfile();
    // Checked without a wait: the page is requested within the call itself.
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.first().at(0).value<Navigator::Page>(), Navigator::Profile);
    // The load runs again at once, header and list.
    QTRY_VERIFY(!log.lines().filter(QStringLiteral("/auth/me/") + me.userId).isEmpty());
    QTRY_VERIFY(!log.lines().filter(QStringLiteral("/chats/") + me.userId).isEmpty());

    state.openSettings();
    // The spy counts from the start of the test, so the second page makes it 2 and last() is the
    // settings page.
    QCOMPARE(pushed.count(), 2);
    QCOMPARE(pushed.last().at(0).value<Navigator::Page>(), Navigator::Settings);
}

void TestChatListSearch::drawerLogout()
{
    const auto me = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Выходящий")}});
    TestProfile profile(m_server.url());
    signIn(me);
    ChatListScreenState state;
    awaitTask(state._loadData());
    // The connection has to be up first, or the later check that it is closed would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 15000);
    QSignalSpy asked(&state, &ChatListScreenState::logoutConfirmationRequested);
    QSignalSpy replaced(&Navigator::instance(), &Navigator::replaceAllRequested);
    // Only asks the view to show the question: one signal is sent and the pages stay as they are.
    // The logout itself is the separate call below.
    state._showLogoutConfirmation();
    QCOMPARE(asked.count(), 1);
    QCOMPARE(replaced.count(), 0);
    awaitTask(state._logout());
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(replaced.first().at(0).value<Navigator::Page>(), Navigator::Login);
    // The stored token and id must both be gone, otherwise the next load would still find a user.
    QCOMPARE(awaitTask(TokenService::getToken()), std::nullopt);
    QCOMPARE(awaitTask(TokenService::getUserId()), std::nullopt);
    QVERIFY(!SocketService::instance().isConnected());
    int status = 0;
    // The comma expression sends a new request on each try and then tests the status it wrote. It
    // retries because the server may still accept the old token for a moment after _logout has
    // ended; me.token is the test's own copy.
    QTRY_VERIFY_WITH_TIMEOUT(
        (m_server.request("GET", QStringLiteral("/auth/me/") + me.userId, {}, me.token, &status),
         status == 401),
        10000);
}

// Pages and notices are seen only as signals here, so no window and no GUI application is needed.
QTEST_GUILESS_MAIN(TestChatListSearch)
#include "tst_chat_list_search.moc"
