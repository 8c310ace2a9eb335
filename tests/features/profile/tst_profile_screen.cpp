/*
 * Runs ProfileScreenState against a real ReferenceServer and checks both what the state shows and
 * what the server has stored. The usual path is to create a user through a test endpoint, set up a
 * TestProfile, sign in, load the profile, and then edit, upload or leave. Results are observed
 * from outside through the Notices signal, captured log lines and a fresh read of the profile. The
 * logout test also loads a QML harness and clicks its buttons, because the confirmation dialog is
 * part of what it checks. Storage, API client, socket, navigator and notices are process-wide
 * singletons, so each test sets up its own profile and attaches its spies late enough to count
 * only its own events.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "core/navigator.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "features/profile/profile_screen.h"
#include "log_capture.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The own profile against the real server: what it shows, how it saves, the
// avatar, the link and the logout.
class TestProfileScreen : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    void shownValues_data();
    void shownValues();
    void withoutStoredUserTheDefaultsStay();
    void savedFields_data();
    void savedFields();
    void saveSendsTrimmedFields();
    void takenPhoneKeepsEditModeAndFields();
    void leavingInEditModeSaves();
    void pngAvatarGoesUpAsJpg();
    void avatarOverTheUploadLimitShowsNothing();
    void logoutCancelledThenConfirmed();

private:
    struct User
    {
        QString token;
        QString id;
    };
    User makeUser(ReferenceServer &server, const QJsonObject &fields);
    QJsonObject profileOf(const User &user);
    // Puts the session in both places that need it: the token storage, from which the profile
    // screen learns whose profile to load, and the API client, which sends the token with
    // requests. Callers create their TestProfile first. A failed check in here leaves only this
    // helper, not the calling test, though the test is still marked as failed.
    static void signIn(const User &user)
    {
        QVERIFY(awaitTask(TokenService::saveToken(user.token, user.id)));
        ApiClient::instance().setToken(user.token);
    }
    static QString writePng(const QString &folder, int side);

    ReferenceServer m_server;
};

// Takes the server as a parameter because the upload limit test runs a second one. Names and
// phones left out of the fields are simply not sent.
TestProfileScreen::User TestProfileScreen::makeUser(ReferenceServer &server,
                                                    const QJsonObject &fields)
{
    const QJsonObject answer = server.request("POST", QStringLiteral("/test/users"), fields);
    return {answer.value(QStringLiteral("accessToken")).toString(),
            answer.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString()};
}

// Always asks the shared server, so it can't be used for a user created on another one. It sends
// the user's own token and bypasses ProfileScreenState, which makes it an independent check of
// what was saved.
QJsonObject TestProfileScreen::profileOf(const User &user)
{
    return m_server.request("GET", QStringLiteral("/auth/me/") + user.id, {}, user.token);
}

// Returns the path of the written file, or an empty string when saving fails, so callers can check
// the result before using it.
QString TestProfileScreen::writePng(const QString &folder, int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    // Noise, so that the file does not compress to nothing.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256));
    const QString path = folder + QStringLiteral("/picture.png");
    return image.save(path, "PNG") ? path : QString();
}

void TestProfileScreen::shownValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("shownUserName");
    QTest::addColumn<QString>("linkName");

    QTest::newRow("name and nickname") << "Алиса"
                                       << "alice_shown"
                                       << "+79005550101"
                                       << "Алиса"
                                       << "@alice_shown"
                                       << "alice_shown";
    // Without a name, the nickname takes its place as the shown name.
    QTest::newRow("nickname only") << ""
                                   << "nick_only"
                                   << ""
                                   << "nick_only"
                                   << "@nick_only"
                                   << "nick_only";
    QTest::newRow("neither") << ""
                             << ""
                             << ""
                             << "Пользователь Нимбо"
                             << "@nimboai"
                             << "nimboai";
}

void TestProfileScreen::shownValues()
{
    QFETCH(QString, name);
    QFETCH(QString, username);
    QFETCH(QString, phone);
    QFETCH(QString, shownName);
    QFETCH(QString, shownUserName);
    QFETCH(QString, linkName);

    // An empty column means that the field is absent from the request, not that it is sent as an
    // empty string.
    QJsonObject fields;
    if (!name.isEmpty())
        fields.insert(QStringLiteral("name"), name);
    if (!username.isEmpty())
        fields.insert(QStringLiteral("username"), username);
    if (!phone.isEmpty())
        fields.insert(QStringLiteral("phone"), phone);
    const User user = makeUser(m_server, fields);
    TestProfile profile(m_server.url());
    signIn(user);

    ProfileScreenState state;
    awaitTask(state._loadProfile());
    QCOMPARE(state.name(), shownName);
    QCOMPARE(state.shownUserName(), shownUserName);
    // After a successful load the field holds the shown name, including a fallback: in the last
    // row it is filled with the default name itself.
    QCOMPARE(state.nameField(), shownName);
    // The nickname field holds the bare stored value, without the "@" and without the fallback
    // nickname, so in the last row it stays empty while the screen shows one.
    QCOMPARE(state.userNameField(), username);
    if (phone.isEmpty()) {
        // The placeholder number is only shown, never put into the field.
        QCOMPARE(state.shownPhone(), ProfileScreenState::kPlaceholderPhone.toString());
        QCOMPARE(state.phoneField(), QString());
    } else {
        QCOMPARE(state.shownPhone(), phone);
        QCOMPARE(state.phoneField(), phone);
    }
    // No row sets a bio, so the default text is expected each time.
    QCOMPARE(state.shownBio(), ProfileScreenState::kDefaultBio.toString());

    // The link onto the clipboard, with a blue notice.
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state.copyProfileLink();
    // The link uses the nickname without falling back to the name: the first row ends in
    // "/@alice_shown", the last in "/@nimboai".
    const QString link = m_server.url().toString() + QStringLiteral("/@") + linkName;
    QCOMPARE(QGuiApplication::clipboard()->text(), link);
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("✅ Ссылка на профиль скопирована"));
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Highlight));
}

void TestProfileScreen::withoutStoredUserTheDefaultsStay()
{
    TestProfile profile(m_server.url());
    LogCapture log;
    // Drops what was logged before, so that the check at the end sees only the requests of this
    // test.
    log.clear();
    ProfileScreenState state;
    awaitTask(state._loadProfile());
    QCOMPARE(state.name(), QStringLiteral("Пользователь Нимбо"));
    // Unlike after a real load, the default name is shown but not put into the field.
    QCOMPARE(state.nameField(), QString());
    QCOMPARE(state.avatarSource(), QString());
    // Nothing was asked, and a save without a user sends nothing either.
    state.setNameField(QStringLiteral("Кто-то"));
    awaitTask(state._saveProfile());
    // The client logs its requests with this marker, so its absence from the log stands for no
    // request at all.
    QVERIFY(!log.contains(QStringLiteral("[REMOTE REQ]")));
}

// One "@" is removed wherever it stands, and only the first one: "ni@ck" becomes "nick", while
// "@@nick" keeps its second sign and becomes "@nick".
void TestProfileScreen::savedFields_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::newRow("leading at") << "@nick"
                                << "nick";
    QTest::newRow("spaces around") << "  @nick  "
                                   << "nick";
    QTest::newRow("at inside") << "ni@ck"
                               << "nick";
    QTest::newRow("only the first") << "@@nick"
                                    << "@nick";
    QTest::newRow("none") << "nick"
                          << "nick";
}

void TestProfileScreen::savedFields()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    // No profile is loaded and nobody is signed in: fieldsToSave() works from the field values
    // alone.
    ProfileScreenState state;
    state.setUserNameField(typed);
    state.setNameField(QStringLiteral("  Имя  "));
    // Tabs and line breaks are trimmed like spaces, but only at the ends. The space inside the
    // bio, like the one inside the phone number below, has to survive.
    state.setBioField(QStringLiteral("\tО себе \n"));
    state.setPhoneField(QStringLiteral(" +7 900 "));
    const QJsonObject fields = state.fieldsToSave();
    QCOMPARE(fields.value(QStringLiteral("username")).toString(), sent);
    QCOMPARE(fields.value(QStringLiteral("name")).toString(), QStringLiteral("Имя"));
    QCOMPARE(fields.value(QStringLiteral("bio")).toString(), QStringLiteral("О себе"));
    QCOMPARE(fields.value(QStringLiteral("phone")).toString(), QStringLiteral("+7 900"));
}

void TestProfileScreen::saveSendsTrimmedFields()
{
    const User user = makeUser(m_server, {{QStringLiteral("name"), QStringLiteral("Старое")}});
    TestProfile profile(m_server.url());
    signIn(user);
    ProfileScreenState state;
    awaitTask(state._loadProfile());
    state.setEditing(true);
    state.setNameField(QStringLiteral("  Алиса Новая "));
    state.setBioField(QStringLiteral(" Пишу код "));
    state.setUserNameField(QStringLiteral(" @alice_saved "));
    // A phone of spaces only is trimmed to nothing, and the save has to succeed all the same.
    state.setPhoneField(QStringLiteral("  "));

    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    awaitTask(state._saveProfile());
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("✅ Профиль обновлён"));
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Success));
    QVERIFY(!state.editing());
    // After the save the state shows the trimmed values, not the text as it was typed.
    QCOMPARE(state.name(), QStringLiteral("Алиса Новая"));
    QCOMPARE(state.userName(), QStringLiteral("alice_saved"));
    QCOMPARE(state.shownUserName(), QStringLiteral("@alice_saved"));
    QCOMPARE(state.bio(), QStringLiteral("Пишу код"));

    // Read back from the server, since the state could show the new values without having stored
    // them.
    const QJsonObject stored = profileOf(user);
    QCOMPARE(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Алиса Новая"));
    QCOMPARE(stored.value(QStringLiteral("username")).toString(), QStringLiteral("alice_saved"));
    QCOMPARE(stored.value(QStringLiteral("bio")).toString(), QStringLiteral("Пишу код"));
}

void TestProfileScreen::takenPhoneKeepsEditModeAndFields()
{
    const QString bobPhone = QStringLiteral("+79005550177");
    // Bob exists only to occupy the number, so the returned user is not kept.
    makeUser(
        m_server,
        {{QStringLiteral("name"), QStringLiteral("Боб")}, {QStringLiteral("phone"), bobPhone}});
    const User alice = makeUser(m_server, {{QStringLiteral("name"), QStringLiteral("Алиса")}});
    TestProfile profile(m_server.url());
    signIn(alice);
    ProfileScreenState state;
    awaitTask(state._loadProfile());
    state.setEditing(true);
    state.setNameField(QStringLiteral("Алиса Вторая"));
    state.setPhoneField(bobPhone);

    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    awaitTask(state._saveProfile());
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.last().at(0).toString(),
             QStringLiteral("Ошибка: Этот номер уже используется"));
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Failure));
    // A refused save keeps edit mode and the typed text so that the user can correct it, while
    // name() still gives the last saved value.
    QVERIFY(state.editing());
    QCOMPARE(state.nameField(), QStringLiteral("Алиса Вторая"));
    QCOMPARE(state.phoneField(), bobPhone);
    QCOMPARE(state.name(), QStringLiteral("Алиса"));
    // The save is refused as a whole: the new name was valid in itself, but it is not stored
    // either.
    QCOMPARE(profileOf(alice).value(QStringLiteral("name")).toString(), QStringLiteral("Алиса"));
}

void TestProfileScreen::leavingInEditModeSaves()
{
    const User user = makeUser(m_server, {{QStringLiteral("name"), QStringLiteral("Осталась")}});
    TestProfile profile(m_server.url());
    signIn(user);
    LogCapture log;
    log.clear();
    // Counts the PUT requests logged so far. The profile reads made below are GETs and do not
    // disturb the count.
    const auto puts
        = [&] { return log.lines().filter(QStringLiteral("[REMOTE REQ] -> PUT")).size(); };

    // Leaving in view mode sends nothing.
    {
        ProfileScreenState state;
        awaitTask(state._loadProfile());
    }
    // Gives a request sent by mistake time to appear in the log, as the absence of one can't be
    // awaited directly.
    QTest::qWait(200);
    QCOMPARE(puts(), 0);

    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    {
        ProfileScreenState state;
        awaitTask(state._loadProfile());
        state.setEditing(true);
        // The state is destroyed at the end of this block while still in edit mode, and that is
        // what triggers the save. The request has to outlive the object that started it.
        state.setNameField(QStringLiteral(" Ушла "));
    }
    // Nothing is left to await once the state is gone, so the server is asked again and again
    // until the trimmed name appears.
    QTRY_COMPARE(profileOf(user).value(QStringLiteral("name")).toString(), QStringLiteral("Ушла"));
    QCOMPARE(puts(), 1);
    // Nobody is there to be told.
    QCOMPARE(notices.count(), 0);
}

void TestProfileScreen::pngAvatarGoesUpAsJpg()
{
    const User user = makeUser(m_server, {{QStringLiteral("name"), QStringLiteral("Фото")}});
    TestProfile profile(m_server.url());
    signIn(user);
    QTemporaryDir folder;
    const QString png = writePng(folder.path(), 64);
    QVERIFY(!png.isEmpty());

    ProfileScreenState state;
    awaitTask(state._loadProfile());
    QCOMPARE(state.avatarSource(), QString());
    QSignalSpy picker(&state, &ProfileScreenState::avatarPickRequested);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    LogCapture log;
    log.clear();
    // The state does not open a file dialog itself. It emits a signal and expects
    // finishAvatarPick() with the chosen file, a part the test plays here.
    state.pickAvatar();
    QCOMPARE(picker.count(), 1);
    // Nothing chosen: nothing happens.
    state.finishAvatarPick(QUrl());
    state.finishAvatarPick(QUrl::fromLocalFile(png));
    // The upload runs asynchronously, hence the long timeout. A count of exactly one also shows
    // that the empty pick above gave no notice.
    QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, 10000);
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("✅ Аватар успешно загружен"));

    // The name is generated for the upload: the source is picture.png, but the file goes out as
    // avatar_ followed by thirteen digits and .jpg.
    const QRegularExpression sentName(QStringLiteral("Отправка файла: avatar_\\d{13}\\.jpg "));
    QVERIFY(!log.lines().filter(sentName).isEmpty());
    const QString stored = profileOf(user).value(QStringLiteral("avatarUrl")).toString();
    QVERIFY2(stored.endsWith(QStringLiteral(".jpg")), qPrintable(stored));
    // The state keeps the reference as the server stores it, and builds the address for display by
    // putting the server URL and "/files/" in front.
    QCOMPARE(state.avatarReference(), stored);
    QCOMPARE(state.avatarSource(), m_server.url().toString() + QStringLiteral("/files/") + stored);
}

void TestProfileScreen::avatarOverTheUploadLimitShowsNothing()
{
    // The limit is passed in the environment when a server starts, so this test needs a server of
    // its own. The shared one keeps its settings for the other tests.
    ReferenceServer limited;
    ReferenceServer::Options options;
    options.environment.insert(QStringLiteral("NIMBO_UPLOAD_LIMIT"), QStringLiteral("2000"));
    QVERIFY(limited.start(options));
    const User user = makeUser(limited, {{QStringLiteral("name"), QStringLiteral("Большое")}});
    TestProfile profile(limited.url());
    signIn(user);
    QTemporaryDir folder;
    const QString png = writePng(folder.path(), 200);
    // Guards the setup: with a source file below the limit, the test would prove little about
    // refusing large ones.
    QVERIFY(QFileInfo(png).size() > 2000);

    ProfileScreenState state;
    awaitTask(state._loadProfile());
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QSignalSpy changed(&state, &ProfileScreenState::changed);
    LogCapture log;
    log.clear();
    // Awaited directly instead of going through the picker, so the upload is over when the checks
    // run and they need no extra wait.
    awaitTask(state._uploadAvatar(png));
    // Shows that the upload was really tried and failed. Without this line the zero counts below
    // would also pass if nothing had happened at all.
    QVERIFY(log.contains(QStringLiteral("[UPLOAD FAIL]")));
    QCOMPARE(notices.count(), 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(state.avatarSource(), QString());
}

void TestProfileScreen::logoutCancelledThenConfirmed()
{
    const User user = makeUser(m_server, {{QStringLiteral("name"), QStringLiteral("Уходит")}});
    TestProfile profile(m_server.url());
    signIn(user);
    // An entry that has nothing to do with the session, so that the check for empty settings shows
    // that logout clears everything and not just the token.
    Config::instance().settings().setValue(QStringLiteral("poll_completed"), true);
    SocketService::instance().connect(user.id);
    // The socket must be up before the logout, or finding it disconnected afterwards would prove
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 15000);
    QSignalSpy replaced(&Navigator::instance(), &Navigator::replaceAllRequested);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl::fromLocalFile(
        QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/profile/profile_harness.qml")));
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Looks the item up anew on each call, because the dialog buttons may not exist until the
    // dialog opens. This is why the waits below test for null before visibility.
    const auto item = [&](const QString &name) { return QuickUi::find(window, name); };
    QTRY_COMPARE(item(QStringLiteral("profileName"))->property("text").toString(),
                 QStringLiteral("Уходит"));

    // "Отмена" keeps everything.
    QuickUi::scrollIntoView(item(QStringLiteral("logoutButton")));
    QTest::qWait(100);
    QuickUi::click(window, item(QStringLiteral("logoutButton")));
    QTRY_VERIFY(item(QStringLiteral("logoutCancel"))
                && item(QStringLiteral("logoutCancel"))->isVisible());
    QuickUi::click(window, item(QStringLiteral("logoutCancel")));
    // Accepts both ways of closing: the button is destroyed with the dialog, or it stays but is
    // hidden.
    QTRY_VERIFY(!item(QStringLiteral("logoutCancel"))
                || !item(QStringLiteral("logoutCancel"))->isVisible());
    // Leaves time for a logout started by mistake to take effect before everything is checked to
    // be in place.
    QTest::qWait(300);
    QCOMPARE(awaitTask(TokenService::getToken()), std::optional<QString>(user.token));
    QCOMPARE(awaitTask(TokenService::getUserId()), std::optional<QString>(user.id));
    QVERIFY(Config::instance().settings().contains(QStringLiteral("poll_completed")));
    QVERIFY(SocketService::instance().isConnected());
    QCOMPARE(replaced.count(), 0);

    // "Выйти" ends the session here and on the server.
    QuickUi::click(window, item(QStringLiteral("logoutButton")));
    QTRY_VERIFY(item(QStringLiteral("logoutConfirm"))
                && item(QStringLiteral("logoutConfirm"))->isVisible());
    QuickUi::click(window, item(QStringLiteral("logoutConfirm")));
    QTRY_COMPARE(replaced.count(), 1);
    QCOMPARE(replaced.first().at(0).value<Navigator::Page>(), Navigator::Login);
    // An empty optional means that no token is stored, which differs from a stored empty string.
    QCOMPARE(awaitTask(TokenService::getToken()), std::nullopt);
    QVERIFY(Config::instance().settings().allKeys().isEmpty());
    QVERIFY(!SocketService::instance().isConnected());
    // The socket object itself has to be gone, not just disconnected.
    QVERIFY(!SocketService::instance().socket());
    int status = 0;
    // The comma expression sends the request and then tests the status it wrote, so each retry
    // asks the server anew. The old token may still work for a moment, and 401 shows that the
    // session has ended on the server too.
    QTRY_VERIFY_WITH_TIMEOUT(
        (m_server.request("GET", QStringLiteral("/auth/me/") + user.id, {}, user.token, &status),
         status == 401),
        10000);

    // The next request carries no session.
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    scripted.setAnswer("GET /health", {200, "{\"ok\":true}"});
    Config::instance().setServerUrlForTesting(QUrl(scripted.url()));
    const ApiResult next = awaitTask(ApiClient::instance().get(QStringLiteral("/health")));
    QVERIFY(next.ok());
    QCOMPARE(scripted.requests.size(), 1);
    QVERIFY(!scripted.requests.first().headers.contains("authorization"));
}

QTEST_MAIN(TestProfileScreen)
#include "tst_profile_screen.moc"
