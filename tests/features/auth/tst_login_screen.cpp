/*
 * Drives the login screen's state object through phone, guest and nickname sign-in and checks the
 * notices, navigation requests, stored token and HTTP traffic that result. Cases that need working
 * accounts share one reference server for the whole run; those that need a chosen answer or a
 * request count script a server of their own. Either way the server's URL goes into a TestProfile
 * before the state is created. Notices and navigation come from process-wide singletons, so a spy
 * counts only what is emitted after its construction, and its position in a case matters. The last
 * case goes through real QML and mouse clicks instead.
 */
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/token_service.h"
#include "features/auth/login_screen.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

class TestLoginScreen : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first case, and a failure here keeps the cases from
    // running.
    void initTestCase() { QVERIFY(m_server.start()); }
    void emptyFieldsGiveNotices_data();
    void emptyFieldsGiveNotices();
    void fourthCodeCharacterConfirms();
    void failedGuestSignInStillOpensChatsAndStoresNothing();
    void guestWithRefusingKeychainStaysOnLogin();
    void guestSignsInAgainstTheServer();
    void newAccountGetsNicknameDialogKnownOneGoesOn();
    void nicknameIsTrimmedAndLosesItsAt();
    void atWithTwoLettersPassesLengthCheck();
    void takenNicknameShowsServerErrorAndDialogStays();
    void changeNumberKeepsThePhone();

private:
    // Signs in through the screen by phone and the server's code.
    void signInByPhone(LoginScreenState &state, const QString &phone);
    // Needs at least one recorded notice, since last() must not be called on an empty spy.
    // Argument 0 is the text, argument 1 the kind.
    static QString lastNotice(const QSignalSpy &spy) { return spy.last().at(0).toString(); }

    ReferenceServer m_server;
};

void TestLoginScreen::emptyFieldsGiveNotices_data()
{
    // The action picks the call in the test body: 0 sends the SMS, 1 verifies the code, anything
    // else takes the e-mail path. Column names and types must match the QFETCH lines.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("notice");
    QTest::newRow("phone") << 0 << "Введите номер телефона";
    QTest::newRow("code") << 1 << "Введите код";
    QTest::newRow("e-mail") << 2 << "Введите почту и пароль";
}

void TestLoginScreen::emptyFieldsGiveNotices()
{
    QFETCH(int, action);
    QFETCH(QString, notice);
    TestProfile profile(m_server.url());
    LoginScreenState state;
    // Three spaces must count as an empty number. The e-mail is filled but the password is not, so
    // one missing half is enough for the notice.
    state.setPhone(QStringLiteral("   "));
    state.setEmail(QStringLiteral("a@b.c"));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    if (action == 0)
        awaitTask(state._sendSms());
    else if (action == 1)
        awaitTask(state._verifyCode());
    else
        awaitTask(state._handleEmailAuth());
    QCOMPARE(notices.count(), 1);
    QCOMPARE(lastNotice(notices), notice);
    QVERIFY(!state.isLoading());
}

void TestLoginScreen::fourthCodeCharacterConfirms()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("POST /auth/verify", {400, "{\"message\":\"Неверный код\"}"});
    TestProfile profile(QUrl(scripted.url()));
    LoginScreenState state;
    state.setPhone(QStringLiteral("+79001112233"));
    state.setCode(QStringLiteral("123"));
    // Absence cannot be polled for: a QTRY comparison with 0 would pass at once. The fixed wait
    // gives a request sent too early time to arrive.
    QTest::qWait(100);
    QCOMPARE(scripted.requests.size(), 0);
    state.setCode(QStringLiteral("1234"));
    QVERIFY(state.isLoading()); // the button is disabled while it runs
    // Reaching four characters again while the request runs starts nothing.
    state.setCode(QStringLiteral("123"));
    state.setCode(QStringLiteral("1234"));
    QTRY_COMPARE(scripted.requests.size(), 1);
    // Retyping must wait for the request to end, because a fourth character entered while loading
    // starts nothing and the count would stay at 1.
    QTRY_VERIFY(!state.isLoading());
    // After the failure, the same four digits typed again confirm again.
    state.setCode(QStringLiteral("123"));
    state.setCode(QStringLiteral("1234"));
    QTRY_COMPARE(scripted.requests.size(), 2);
    QTRY_VERIFY(!state.isLoading());
    // And so does another code.
    state.setCode(QStringLiteral("123"));
    state.setCode(QStringLiteral("1235"));
    QTRY_COMPARE(scripted.requests.size(), 3);
}

void TestLoginScreen::failedGuestSignInStillOpensChatsAndStoresNothing()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("POST /auth/verify", {500, "{\"message\":\"down\"}"});
    TestProfile profile(QUrl(scripted.url()));
    LoginScreenState state;
    QSignalSpy navigated(&Navigator::instance(), &Navigator::replaceAllRequested);
    awaitTask(state._loginGuest());
    QCOMPARE(navigated.count(), 1);
    QCOMPARE(navigated.first().first().value<Navigator::Page>(), Navigator::ChatList);
    // Opening the chats is no proof of a session: after the 500 answer navigation happens, yet no
    // token may be stored.
    QVERIFY(!awaitTask(TokenService::hasToken()));
}

// Run by its own CTest entry on a session bus without a keyring, where every
// keychain write is refused; skipped in the ordinary run.
void TestLoginScreen::guestWithRefusingKeychainStaysOnLogin()
{
    if (!qEnvironmentVariableIsSet("NIMBO_TEST_REFUSING_KEYCHAIN"))
        QSKIP("needs a session bus without a keyring");
    TestProfile profile(m_server.url());
    LoginScreenState state;
    QSignalSpy navigated(&Navigator::instance(), &Navigator::replaceAllRequested);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    awaitTask(state._loginGuest());
    QCOMPARE(navigated.count(), 0);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(lastNotice(notices), AuthRepository::kSessionNotSaved);
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Failure));
    QVERIFY(!state.isLoading());
    QVERIFY(!awaitTask(TokenService::hasToken()));
}

void TestLoginScreen::guestSignsInAgainstTheServer()
{
    TestProfile profile(m_server.url());
    LoginScreenState state;
    QSignalSpy navigated(&Navigator::instance(), &Navigator::replaceAllRequested);
    awaitTask(state._loginGuest());
    QCOMPARE(navigated.count(), 1);
    QCOMPARE(navigated.first().first().value<Navigator::Page>(), Navigator::ChatList);
    QVERIFY(awaitTask(TokenService::hasToken()));
    // Read before the second sign-in, so that the two ids come from separate sign-ins.
    const auto first = awaitTask(TokenService::getUserId());
    // The one guest account, every time.
    awaitTask(state._loginGuest());
    QCOMPARE(awaitTask(TokenService::getUserId()), first);
}

// Setting the server's code is enough to confirm it, as the fourth character starts verification;
// no explicit call follows. The code is asked for only after the SMS request has finished. Loading
// turns on inside setCode, so the final wait cannot pass before verification has begun. A failed
// check returns from this helper only, and the calling case runs on.
void TestLoginScreen::signInByPhone(LoginScreenState &state, const QString &phone)
{
    state.setPhone(phone);
    awaitTask(state._sendSms());
    QVERIFY(state.codeSent());
    state.setCode(m_server.codeFor(phone));
    QTRY_VERIFY(!state.isLoading());
}

void TestLoginScreen::newAccountGetsNicknameDialogKnownOneGoesOn()
{
    TestProfile profile(m_server.url());
    QSignalSpy navigated(&Navigator::instance(), &Navigator::replaceAllRequested);
    {
        // The inner scope destroys the first state before the second sign-in. The spy outlives
        // both, so 0 here and 1 at the end assign the navigation to the known account.
        LoginScreenState state;
        signInByPhone(state, QStringLiteral("+79005550001"));
        QVERIFY(state.usernameDialogOpen());
        QCOMPARE(navigated.count(), 0);
        QVERIFY(awaitTask(TokenService::hasToken()));
    }
    m_server.signUp(QStringLiteral("+79005550002"), QStringLiteral("known_user"));
    LoginScreenState state;
    signInByPhone(state, QStringLiteral("+79005550002"));
    QVERIFY(!state.usernameDialogOpen());
    QCOMPARE(navigated.count(), 1);
    QCOMPARE(navigated.first().first().value<Navigator::Page>(), Navigator::ChatList);
}

void TestLoginScreen::nicknameIsTrimmedAndLosesItsAt()
{
    TestProfile profile(m_server.url());
    LoginScreenState state;
    signInByPhone(state, QStringLiteral("+79005550003"));
    QVERIFY(state.usernameDialogOpen());
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QSignalSpy navigated(&Navigator::instance(), &Navigator::replaceAllRequested);
    // The outer spaces go first, then the at sign: " @nick_one " becomes "@nick_one", then
    // "nick_one".
    awaitTask(state._saveUsername(QStringLiteral(" @nick_one ")));
    QVERIFY(!state.usernameDialogOpen());
    QCOMPARE(lastNotice(notices), QStringLiteral("Профиль настроен!"));
    QCOMPARE(navigated.count(), 1);

    // The name is read back from the server by the stored user id, which proves what was saved
    // rather than what was typed.
    const QString userId = awaitTask(TokenService::getUserId()).value_or(QString());
    const auto me = awaitTask(ApiClient::instance().get(QStringLiteral("/auth/me/") + userId));
    QCOMPARE(me.response.object().value("username").toString(), QStringLiteral("nick_one"));
}

void TestLoginScreen::atWithTwoLettersPassesLengthCheck()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("PUT /auth/profile/u1", {200, "{\"success\":true}"});
    TestProfile profile(QUrl(scripted.url()));
    LoginScreenState state;
    // Opens the nickname step directly for user u1, without a sign-in; the same id ends the
    // scripted PUT path.
    state._showUsernameSetup(QStringLiteral("u1"));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);

    awaitTask(state._saveUsername(QStringLiteral("ab")));
    QCOMPARE(lastNotice(notices), QStringLiteral("Минимум 3 символа"));
    QCOMPARE(scripted.requests.size(), 0);

    // The length check counts the at sign: "@ab" has three characters and passes, while "ab" has
    // two and was refused before any request. The body then carries "ab".
    awaitTask(state._saveUsername(QStringLiteral("@ab")));
    QCOMPARE(scripted.requests.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(scripted.requests.first().body).object(),
             QJsonObject({{"username", "ab"}}));
}

void TestLoginScreen::takenNicknameShowsServerErrorAndDialogStays()
{
    m_server.signUp(QStringLiteral("+79005550004"), QStringLiteral("taken_name"));
    TestProfile profile(m_server.url());
    LoginScreenState state;
    signInByPhone(state, QStringLiteral("+79005550005"));
    // Created after the sign-in, so the single notice counted below belongs to the save.
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // Differs from the registered name in case only, so the clash must be found regardless of
    // case.
    awaitTask(state._saveUsername(QStringLiteral("Taken_Name")));
    QVERIFY(state.usernameDialogOpen());
    QVERIFY(!state.isLoading());
    QCOMPARE(notices.count(), 1);
    // The server's own reason, not a generic text.
    QCOMPARE(lastNotice(notices), QStringLiteral("Этот никнейм уже занят"));
}

void TestLoginScreen::changeNumberKeepsThePhone()
{
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("POST /auth/request", {200, "{\"success\":true}"});
    TestProfile profile(QUrl(scripted.url()));
    // Declared after the profile and the server, so the engine and its QML objects are destroyed
    // before them.
    QQmlApplicationEngine engine;
    // Must precede load(), which resolves the harness's imports.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl::fromLocalFile(
        QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/auth/login_harness.qml")));
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // Clicks need a window that is already on screen.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const auto item = [&](const QString &name) { return QuickUi::find(window, name); };
    const auto click = [&](QQuickItem *target) { QuickUi::click(window, target); };

    QQuickItem *phone = item(QStringLiteral("phoneField"));
    QVERIFY(phone);
    click(phone);
    QuickUi::type(window, QStringLiteral("+79001234567"));
    click(item(QStringLiteral("sendSmsButton")));
    // The code field appears only once the request has been answered, hence the polling.
    QTRY_VERIFY(item(QStringLiteral("codeField"))->isVisible());
    QVERIFY(!phone->isVisible());

    // "Изменить номер": back to the number, which is still there.
    click(item(QStringLiteral("changeNumber")));
    QTRY_VERIFY(phone->isVisible());
    // The same item was hidden and shown again, and its text must have survived.
    QCOMPARE(phone->property("text").toString(), QStringLiteral("+79001234567"));
    QVERIFY(!item(QStringLiteral("codeField"))->isVisible());
}

// Supplies main(). The moc include is needed because the Q_OBJECT class is defined in a source
// file.
QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
