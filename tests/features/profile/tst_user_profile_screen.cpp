/*
 * Drives UserProfileScreenState from outside: accounts, chats and messages are made on a
 * ReferenceServer, a test signs in as the viewer, opens a profile and compares what the state
 * shows. A TestProfile aimed at the server's address comes first, then signIn(), then open(),
 * which returns once the chat and media step has ended. The last-seen wording is checked twice, as
 * a function with a fixed clock and through a profile loaded from a ScriptedHttpServer. Copying
 * and writing are observed through the Notices and Navigator singletons, so the spies on them have
 * to exist before the action.
 */
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/repositories/chat_repository.h"
#include "core/token_service.h"
#include "features/profile/user_profile_screen.h"
#include "log_capture.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

// Another user's profile against the real server: the profile, the private
// chat made on opening and the media exchanged in it.
class TestUserProfileScreen : public QObject
{
    Q_OBJECT
private slots:
    // A failure here makes Qt Test skip the test functions, so none of them has to check that the
    // server is up.
    void initTestCase() { QVERIFY(m_server.start()); }
    void mediaTabsHoldTheDecryptedKeys();
    void openingTwiceMakesOneChat();
    void formatLastSeen_data();
    void formatLastSeen();
    void lastSeenLine_data();
    void lastSeenLine();
    void userNameAndLink_data();
    void userNameAndLink();
    void phoneEntry_data();
    void phoneEntry();
    void unknownIdIsNotFound();
    void writeBeforeTheChatIsKnown();
    void ownProfileFromTheFeed();

private:
    // The token goes both to TokenService, along with the user id, and to the ApiClient singleton.
    // Saving is awaited, so the id is stored before a screen starts to load. Callers build their
    // TestProfile first; keep that order when adding a test.
    static void signIn(const ReferenceServer::Account &user)
    {
        QVERIFY(awaitTask(TokenService::saveToken(user.token, user.userId)));
        ApiClient::instance().setToken(user.token);
    }
    // Opens the profile of userId and waits until its chat and media are in.
    static void open(UserProfileScreenState &state, const QString &userId,
                     const QString &userName = {})
    {
        state.setUserId(userId);
        state.setUserName(userName);
        // The spy has to exist before the load starts, because the signal may already fire while
        // awaitTask() is running. The check below therefore accepts one signal already counted and
        // otherwise waits up to 10 seconds.
        QSignalSpy fetched(&state, &UserProfileScreenState::chatAndMediaFetched);
        awaitTask(state._loadProfile());
        QVERIFY(!state.loading());
        // For a user who was not found there is no signal to wait for. A failed check in this
        // helper returns from the helper alone, so the calling test still makes its own checks on
        // the state.
        if (state.found())
            QVERIFY(fetched.count() == 1 || fetched.wait(10000));
    }
    // Reads the rows in model order, so that comparing the lists checks the sorting as well as the
    // contents.
    static QStringList references(ProfileMediaModel *model)
    {
        QStringList list;
        for (int row = 0; row < model->rowCount(); ++row)
            list << model->data(model->index(row), ProfileMediaModel::ReferenceRole).toString();
        return list;
    }

    // One server lasts for the whole run, and accounts and chats pile up in it. Tests that use it
    // make their own users, so they don't depend on each other's data or order.
    ReferenceServer m_server;
};

void TestUserProfileScreen::mediaTabsHoldTheDecryptedKeys()
{
    const auto alice = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Алиса")}});
    const auto bob = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Боб")}});
    // The chat is made before the profile is opened, so its id is known and can be compared with
    // the one the screen ends up with.
    const QString chatId
        = m_server
              .request("POST", QStringLiteral("/chats"),
                       {{QStringLiteral("type"), QStringLiteral("PRIVATE")},
                        {QStringLiteral("memberIds"), QJsonArray{alice.userId, bob.userId}}},
                       alice.token)
              .value(QStringLiteral("id"))
              .toString();
    QVERIFY(!chatId.isEmpty());
    // Seven messages, of which five belong to a tab: IMAGE and VIDEO to media, FILE to files,
    // VOICE and AUDIO to audio. STICKER and TEXT must appear in none, which is why the titles
    // below count 2, 1 and 2.
    const QList<QPair<QString, QString>> sent{
        {QStringLiteral("IMAGE"), QStringLiteral("k_picture.png")},
        {QStringLiteral("VIDEO"), QStringLiteral("k_clip.mp4")},
        {QStringLiteral("FILE"), QStringLiteral("k_report.pdf")},
        {QStringLiteral("VOICE"), QStringLiteral("k_voice.wav")},
        {QStringLiteral("AUDIO"), QStringLiteral("k_song.mp3")},
        {QStringLiteral("STICKER"), QStringLiteral("k_sticker.webp")},
        {QStringLiteral("TEXT"), QStringLiteral("просто текст")},
    };
    for (const auto &[type, content] : sent) {
        const QJsonObject stored = m_server.sendMessage(alice, chatId, content, type);
        QCOMPARE(stored.value(QStringLiteral("type")).toString(), type);
        // Stored encrypted, as every message is.
        QVERIFY(stored.value(QStringLiteral("content")).toString() != content);
    }

    TestProfile profile(m_server.url());
    // The viewer is the receiver, so the references below were encrypted on behalf of the other
    // account and had to be decrypted here.
    signIn(bob);
    UserProfileScreenState state;
    // The testers are attached while the models are still empty, so they also watch the changes
    // made when the media arrive and report a broken model signal as a test failure.
    QAbstractItemModelTester media(state.media(),
                                   QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester files(state.files(),
                                   QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester audio(state.audio(),
                                   QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The name handed in differs from the stored one on purpose of the next check: after loading,
    // the server's "Алиса" must have replaced it.
    open(state, alice.userId, QStringLiteral("Алиса из чата"));
    QVERIFY(state.found());
    QCOMPARE(state.name(), QStringLiteral("Алиса"));
    QCOMPARE(state.chatId(), chatId);
    QCOMPARE(state.tabTitles(),
             QStringList({QStringLiteral("МЕДИА (2)"), QStringLiteral("ФАЙЛЫ (1)"),
                          QStringLiteral("АУДИО (2)")}));
    // Newest first, as the server lists them.
    QCOMPARE(references(state.media()),
             QStringList({QStringLiteral("k_clip.mp4"), QStringLiteral("k_picture.png")}));
    QCOMPARE(references(state.files()), QStringList({QStringLiteral("k_report.pdf")}));
    // The voice message was sent before the song, so the song comes first; both types share this
    // one tab.
    QCOMPARE(references(state.audio()),
             QStringList({QStringLiteral("k_song.mp3"), QStringLiteral("k_voice.wav")}));
    // Row 0 is the clip, the later of the two. Its address is the server's address, "/files/" and
    // the decrypted reference; the picture in row 1 gives the opposite case for the video flag.
    const QModelIndex first = state.media()->index(0);
    QCOMPARE(state.media()->data(first, ProfileMediaModel::UrlRole).toString(),
             m_server.url().toString() + QStringLiteral("/files/k_clip.mp4"));
    QCOMPARE(state.media()->data(first, ProfileMediaModel::IsVideoRole).toBool(), true);
    QCOMPARE(state.media()->data(state.media()->index(1), ProfileMediaModel::IsVideoRole).toBool(),
             false);
}

void TestUserProfileScreen::openingTwiceMakesOneChat()
{
    const auto carol = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Кэрол")}});
    const auto dave = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Дейв")}});
    TestProfile profile(m_server.url());
    signIn(dave);
    LogCapture log;
    log.clear();
    QString firstChat;
    // The state is destroyed at the end of each round, so the second opening starts without a chat
    // id and can match the first only through what the server returns.
    for (int opening = 0; opening < 2; ++opening) {
        UserProfileScreenState state;
        open(state, carol.userId);
        QVERIFY(!state.chatId().isEmpty());
        if (opening == 0)
            firstChat = state.chatId();
        QCOMPARE(state.chatId(), firstChat);
    }
    // Each opening asked for the chat; the server kept one.
    QCOMPARE(log.lines().filter(QStringLiteral("[REMOTE REQ] -> POST")).size(), 2);
    const ChatRepository repository;
    // The chat list is read as the viewer: two requests to create a chat must have left a single
    // entry.
    const QJsonArray chats = awaitTask(repository.getChats(dave.userId));
    QCOMPARE(chats.size(), 1);
}

// The rows lie near the steps of the wording: seconds, minutes, hours, yesterday, days, then a
// plain date. Whole units are counted and the remainder is dropped, so 59 min 59 s is still 59
// minutes.
void TestUserProfileScreen::formatLastSeen_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("shown");
    // Now is 2024-03-20 12:00 UTC.
    QTest::newRow("absent") << QString() << "недавно";
    // This text is a non-null string that fails to parse, unlike the null one above. Both reach
    // the function as an empty optional and share one answer.
    QTest::newRow("unparsable") << "вчера вечером"
                                << "недавно";
    QTest::newRow("30 s") << "2024-03-20T11:59:30Z"
                          << "только что";
    QTest::newRow("59 s") << "2024-03-20T11:59:01Z"
                          << "только что";
    // Five minutes after "now" gives a negative age, as when the two clocks disagree; it must not
    // turn into a negative number of minutes.
    QTest::newRow("in the future") << "2024-03-20T12:05:00Z"
                                   << "только что";
    QTest::newRow("90 s") << "2024-03-20T11:58:30Z"
                          << "1 мин. назад";
    QTest::newRow("5 min") << "2024-03-20T11:55:00Z"
                           << "5 мин. назад";
    QTest::newRow("59 min 59 s") << "2024-03-20T11:00:01Z"
                                 << "59 мин. назад";
    QTest::newRow("1 h") << "2024-03-20T11:00:00Z"
                         << "1 ч. назад";
    // 16:00 at +03:00 is 13:00 UTC on 19 March, 23 hours before "now". Ignoring the offset would
    // give 20 hours.
    QTest::newRow("23 h, another offset") << "2024-03-19T16:00:00+03:00"
                                          << "23 ч. назад";
    QTest::newRow("25 h") << "2024-03-19T11:00:00Z"
                          << "вчера";
    // "Yesterday" goes by elapsed time, not by the calendar: 47 hours hold one whole day, though
    // 18 March is two dates before the 20th.
    QTest::newRow("47 h") << "2024-03-18T13:00:00Z"
                          << "вчера";
    QTest::newRow("3 d") << "2024-03-17T12:00:00Z"
                         << "3 дн. назад";
    // 167 hours make six whole days with 23 hours left over, so this is still counted in days and
    // not yet written as a date.
    QTest::newRow("6 d 23 h") << "2024-03-13T13:00:00Z"
                              << "6 дн. назад";
    QTest::newRow("10 d") << "2024-03-10T12:00:00Z"
                          << "10.3.2024";
    // 4 March in UTC, 5 March where it was written.
    QTest::newRow("old, own zone") << "2024-03-05T01:30:00+05:00"
                                   << "5.3.2024";
    QTest::newRow("old, milliseconds") << "2023-12-01T08:00:00.123Z"
                                       << "1.12.2023";
}

void TestUserProfileScreen::formatLastSeen()
{
    QFETCH(QString, stamp);
    QFETCH(QString, shown);
    const QDateTime now
        = QDateTime::fromString(QStringLiteral("2024-03-20T12:00:00Z"), Qt::ISODate);
    // Stays empty both for an absent stamp and for one that does not parse, so an invalid
    // QDateTime is not passed on.
    std::optional<QDateTime> time;
    if (!stamp.isNull()) {
        const QDateTime parsed = QDateTime::fromString(stamp, Qt::ISODateWithMs);
        if (parsed.isValid())
            time = parsed;
    }
    // "Now" is an argument, which makes the result independent of when the test runs.
    QCOMPARE(UserProfileScreenState::_formatLastSeen(time, now), shown);
}

void TestUserProfileScreen::lastSeenLine_data()
{
    QTest::addColumn<qint64>("secondsAgo"); // -1: no "lastSeen"
    QTest::addColumn<QString>("shown"); // empty: the date
    // Here the age is measured against the real clock, so the values keep away from the steps: 90
    // s may grow by nearly 30 s during a slow load and still read as one minute.
    QTest::newRow("90 s") << qint64(90) << "был(а) 1 мин. назад";
    QTest::newRow("25 h") << qint64(25 * 3600) << "был(а) вчера";
    // 259260 seconds, one minute beyond three whole days, so the row does not sit exactly on the
    // boundary.
    QTest::newRow("3 d") << qint64(3 * 86400 + 60) << "был(а) 3 дн. назад";
    // The date depends on the day of the run, so it can't be written into the table; the test
    // works it out from the stamp.
    QTest::newRow("10 d") << qint64(10 * 86400) << QString();
    QTest::newRow("absent") << qint64(-1) << "был(а) недавно";
}

void TestUserProfileScreen::lastSeenLine()
{
    QFETCH(qint64, secondsAgo);
    QFETCH(QString, shown);
    // The real server always sends a time; a profile without one comes from here.
    const QDateTime stamp
        = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toOffsetFromUtc(5 * 3600);
    QJsonObject profileRecord{{QStringLiteral("id"), QStringLiteral("u1")},
                              {QStringLiteral("name"), QStringLiteral("Гость")}};
    // For -1 the key is left out altogether rather than sent empty or null; the stamp computed
    // above then goes unused.
    if (secondsAgo >= 0)
        profileRecord.insert(QStringLiteral("lastSeen"), stamp.toString(Qt::ISODate));
    // The expected date is taken from the stamp at its +05:00 offset. Near midnight this may
    // differ from the UTC date, and the screen has to show the day as it was written.
    if (shown.isEmpty())
        shown = QStringLiteral("был(а) ") + stamp.toString(QStringLiteral("d.M.yyyy"));
    ScriptedHttpServer scripted;
    QVERIFY(scripted.listen());
    // Only the profile request has a scripted answer. open() still waits for chatAndMediaFetched,
    // so that signal has to come even when no chat was scripted.
    scripted.setAnswer("GET /auth/me/u1", {200, QJsonDocument(profileRecord).toJson()});
    TestProfile profile(QUrl(scripted.url()));
    UserProfileScreenState state;
    open(state, QStringLiteral("u1"));
    QVERIFY(state.found());
    QCOMPARE(state.lastSeenText(), shown);
}

void TestUserProfileScreen::userNameAndLink_data()
{
    QTest::addColumn<QString>("username");
    QTest::newRow("with a nickname") << "erin_nick";
    QTest::newRow("without one") << QString();
}

void TestUserProfileScreen::userNameAndLink()
{
    QFETCH(QString, username);
    QJsonObject fields{{QStringLiteral("name"), QStringLiteral("Эрин")}};
    // Without a nickname the field is missing from the request, not sent as an empty string.
    if (!username.isEmpty())
        fields.insert(QStringLiteral("username"), username);
    const auto erin = m_server.makeUser(fields);
    const auto viewer = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Зритель")}});
    TestProfile profile(m_server.url());
    signIn(viewer);
    UserProfileScreenState state;
    open(state, erin.userId);
    // Makes sure that cutting the id to 8 characters really shortens it; otherwise the shortened
    // name and the full link could not be told apart.
    QVERIFY(erin.userId.size() > 8);
    const QString base = m_server.url().toString() + QStringLiteral("/@");
    if (username.isEmpty()) {
        QCOMPARE(state.shownUserName(), QStringLiteral("@user_") + erin.userId.left(8));
        // The link names the whole id.
        QCOMPARE(state.profileLink(), base + erin.userId);
    } else {
        QCOMPARE(state.shownUserName(), QLatin1Char('@') + username);
        QCOMPARE(state.profileLink(), base + username);
    }
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state.copyProfileLink();
    QCOMPARE(QGuiApplication::clipboard()->text(), state.profileLink());
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("✅ Ссылка на профиль скопирована"));
    // The second argument of the signal is the kind of notice, compared as an int.
    QCOMPARE(notices.last().at(1).toInt(), int(Notices::Highlight));
}

void TestUserProfileScreen::phoneEntry_data()
{
    QTest::addColumn<bool>("sharesChat");
    QTest::newRow("a stranger's phone is not shown") << false;
    QTest::newRow("a chat partner's phone is") << true;
}

// Opening the profile makes a chat as well, yet the stranger's phone must stay hidden. What counts
// is a chat that existed before the opening, which is why the second row makes one on the server
// first.
void TestUserProfileScreen::phoneEntry()
{
    QFETCH(bool, sharesChat);
    // Static, so it keeps counting across the data rows: the numbers end in 1201 and 1202, and no
    // two accounts get the same phone.
    static int serial = 0;
    const QString phone = QStringLiteral("+7900555%1").arg(1200 + ++serial);
    const auto frank = m_server.makeUser(
        {{QStringLiteral("name"), QStringLiteral("Фрэнк")}, {QStringLiteral("phone"), phone}});
    const auto viewer = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Смотрит")}});
    if (sharesChat) {
        m_server.request("POST", QStringLiteral("/chats"),
                         {{QStringLiteral("type"), QStringLiteral("PRIVATE")},
                          {QStringLiteral("memberIds"), QJsonArray{viewer.userId, frank.userId}}},
                         viewer.token);
    }
    TestProfile profile(m_server.url());
    signIn(viewer);
    UserProfileScreenState state;
    open(state, frank.userId);
    QCOMPARE(state.hasPhone(), sharesChat);
    // With no phone shown there is nothing to copy, so the stranger's row ends here.
    if (!sharesChat)
        return;
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    state.copyPhone();
    QCOMPARE(QGuiApplication::clipboard()->text(), phone);
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("Номер скопирован"));
}

void TestUserProfileScreen::unknownIdIsNotFound()
{
    const auto viewer = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Ищет")}});
    TestProfile profile(m_server.url());
    signIn(viewer);
    LogCapture log;
    log.clear();
    UserProfileScreenState state;
    // A new state counts as loading before anything has been asked for, so "not found" is not
    // shown too early.
    QVERIFY(state.loading());
    open(state, QStringLiteral("no-such-user"));
    QVERIFY(!state.found());
    QCOMPARE(state.notFoundId(), QStringLiteral("ID: no-such-user"));
    // No chat is asked for a user who is not there.
    QVERIFY(!log.contains(QStringLiteral("[REMOTE REQ] -> POST")));
}

void TestUserProfileScreen::writeBeforeTheChatIsKnown()
{
    const auto gina = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Джина")}});
    const auto viewer = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Пишет")}});
    TestProfile profile(m_server.url());
    signIn(viewer);
    // No view is connected in this test; the spies below take its place and count the push and pop
    // requests of the navigator.
    Navigator::instance().setAttached(true);
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    QSignalSpy pushed(&Navigator::instance(), &Navigator::pushRequested);
    QSignalSpy popped(&Navigator::instance(), &Navigator::popRequested);

    // The profile itself is a page of the navigator (a dialog).
    Navigator::instance().open(Navigator::UserProfile,
                               {{QStringLiteral("userId"), gina.userId},
                                {QStringLiteral("userName"), QStringLiteral("Джина из ленты")}});
    UserProfileScreenState state;
    state.setUserId(gina.userId);
    QSignalSpy fetched(&state, &UserProfileScreenState::chatAndMediaFetched);
    state.start();
    // Called straight after start(), with no return to the event loop in between, so no answer can
    // have been handled yet. The result must be a notice, and the push count stays at the 1 of the
    // profile page itself.
    state.write();
    QCOMPARE(notices.count(), 1);
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("Чат еще не создан"));
    QCOMPARE(pushed.count(), 1);

    QVERIFY(fetched.wait(10000));
    QVERIFY(!state.chatId().isEmpty());
    state.write();
    // The conversation takes the dialog's place.
    QCOMPARE(popped.count(), 1);
    // The profile page was the first push and the conversation is the second; together with the
    // single pop, this shows a replacement rather than a page stacked on top.
    QCOMPARE(pushed.count(), 2);
    QCOMPARE(pushed.last().at(0).value<Navigator::Page>(), Navigator::Chat);
    const QVariantMap arguments = pushed.last().at(1).toMap();
    QCOMPARE(arguments.value(QStringLiteral("chatId")).toString(), state.chatId());
    // The name comes from the loaded profile, not from the "Джина из ленты" given to the
    // navigator.
    QCOMPARE(arguments.value(QStringLiteral("chatName")).toString(), QStringLiteral("Джина"));
    QCOMPARE(arguments.value(QStringLiteral("chatType")).toString(), QStringLiteral("PRIVATE"));
    QCOMPARE(arguments.value(QStringLiteral("currentUserId")).toString(), viewer.userId);
    QCOMPARE(arguments.value(QStringLiteral("otherUserId")).toString(), gina.userId);
    // The account was made without an avatar, so the argument reads as an empty string.
    QCOMPARE(arguments.value(QStringLiteral("avatarUrl")).toString(), QString());
}

// One's own profile loads like any other but ends without a chat. The fetched signal must come all
// the same, as open() waits for it, and the tabs stay at zero.
void TestUserProfileScreen::ownProfileFromTheFeed()
{
    const auto self = m_server.makeUser({{QStringLiteral("name"), QStringLiteral("Сам")}});
    TestProfile profile(m_server.url());
    signIn(self);
    LogCapture log;
    log.clear();
    UserProfileScreenState state;
    open(state, self.userId, QStringLiteral("Сам из ленты"));
    QVERIFY(state.found());
    QCOMPARE(state.name(), QStringLiteral("Сам"));
    QCOMPARE(state.chatId(), QString());
    QCOMPARE(state.tabTitles(),
             QStringList({QStringLiteral("МЕДИА (0)"), QStringLiteral("ФАЙЛЫ (0)"),
                          QStringLiteral("АУДИО (0)")}));
    QVERIFY(log.contains(QStringLiteral("Error fetching media: ")));
    QSignalSpy notices(&Notices::instance(), &Notices::shown);
    // The chat id is still empty after loading has ended, so writing gives the same notice as it
    // does before the chat is known.
    state.write();
    QCOMPARE(notices.last().at(0).toString(), QStringLiteral("Чат еще не создан"));
}

// The test class is declared in a .cpp file, so the moc output has to be included after it for the
// build to link.
QTEST_MAIN(TestUserProfileScreen)
#include "tst_user_profile_screen.moc"
