/*
 * Checks the link scheme in three stages, from the text of the Exec line to a link that opens a
 * chat. A table test covers the quoting of arguments. The next test lets the real program register
 * itself inside temporary XDG folders, then has gio start it from the written entry. The last one
 * runs the app inside this process against a reference server and opens links with the desktop's
 * own tools. External commands go through run(), which keeps the event loop turning, because in
 * the last stage the process that must answer them is this one.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "core/navigator.h"
#include "core/token_service.h"
#include "platform/scheme_registration.h"
#include "platform/single_instance.h"
#include "reference_server.h"
#include "test_profile.h"
#include "../e2e/e2e_app.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

// The "nimbomessenger" scheme on this desktop: the program registers itself,
// and a link opened by the desktop reaches the running, signed-in instance.
// Needs the test session (display, session bus, xdg-utils).
class TestSchemeRegistration : public QObject
{
    Q_OBJECT
private slots:
    void desktopExec_data();
    void desktopExec();
    void registerSchemeWritesTheEntry();
    void desktopLinksReachTheRunningInstance();

private:
    // The macro has to expand to a string literal, as it is joined to the path at compile time.
    static QString program() { return QStringLiteral(NIMBO_BINARY_DIR "/nimbo-messenger"); }
    // Runs a command to its end without blocking the event loop, so that this
    // process (the primary) can take the hand-over meanwhile.
    static int run(const QString &command, const QStringList &arguments,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment(),
                   QString *output = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(command, arguments);
        // Negative results stand for a run that gave no exit code: -1 not started, -2 crashed, -3
        // out of time. A comparison with 0 therefore fails on each of them.
        if (!process.waitForStarted(5000))
            return -1;
        QDeadlineTimer deadline(30000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(50);
        // The state is asked again instead of the deadline, so a command that ends just as the
        // time runs out still counts as finished.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            return -3;
        }
        // Trimmed because command line tools end their answer with a newline, which would break an
        // exact comparison. On -1 and -3 the caller's string stays untouched.
        if (output)
            *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
};

void TestSchemeRegistration::desktopExec_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("exec");
    // The launcher puts the link in place of %u, so it closes each expected line and stays outside
    // the quotes.
    QTest::newRow("plain") << QStringList{"/opt/nimbo/nimbo-messenger"}
                           << "/opt/nimbo/nimbo-messenger %u";
    // Quotes only where needed: xdg-open without a desktop splits at blanks.
    QTest::newRow("profile with a space")
        << QStringList{"/opt/nimbo", "--profile", "/home/a/My Profile"}
        << R"(/opt/nimbo --profile "/home/a/My Profile" %u)";
    // Two layers of escaping apply. Quoting puts one backslash before a double quote, backtick or
    // dollar sign, and the string rules of desktop entries then double that backslash: a"b becomes
    // a\"b and ends as a\\"b.
    QTest::newRow("characters that take a backslash")
        << QStringList{R"(/p/a"b`c$d)"} << R"("/p/a\\"b\\`c\\$d" %u)";
    // The same two layers turn one backslash into two and then into four.
    QTest::newRow("backslash") << QStringList{R"(/p/a\b)"} << R"("/p/a\\\\b" %u)";
    // A percent sign starts a field code such as %u, so a literal one is doubled. It needs no
    // quotes.
    QTest::newRow("percent") << QStringList{"/p/100%"} << "/p/100%% %u";
    // Without the quotes an empty argument would vanish when the line is split.
    QTest::newRow("empty") << QStringList{"/p", ""} << R"(/p "" %u)";
}

void TestSchemeRegistration::desktopExec()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, exec);
    QCOMPARE(SchemeRegistration::desktopExec(arguments), exec);
}

void TestSchemeRegistration::registerSchemeWritesTheEntry()
{
    QTemporaryDir session;
    // Only the session root exists so far; both folders below it are left to the commands. The
    // same environment goes to the program, xdg-mime and gio, so all three see one registration,
    // apart from that of the user.
    const QString data = session.path() + QStringLiteral("/data");
    const QString config = session.path() + QStringLiteral("/config");
    // The blank in the name forces the quoted form of the profile argument in the Exec line.
    const QString profile = session.path() + QStringLiteral("/My Profile");
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The program has to register and then end by itself; if it stayed open, run() would give -3
    // after 30 seconds.
    QCOMPARE(run(program(),
                 {QStringLiteral("--profile"), profile, QStringLiteral("--register-scheme")}, env),
             0);

    QFile entry(data + QStringLiteral("/applications/nimbo-messenger.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    // arg() replaces only numbered markers, so %u survives, and the two-argument form does not
    // search the inserted paths for markers. The program path is expected bare, which holds only
    // for a build folder whose name needs no quotes.
    QVERIFY(lines.contains(QStringLiteral("Exec=%1 --profile \"%2\" %u")
                               .arg(QFileInfo(program()).absoluteFilePath(), profile)));
    QVERIFY(lines.contains(QStringLiteral("MimeType=x-scheme-handler/nimbomessenger;")));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));

    // An entry on disk is not yet the default handler, so the desktop's own lookup is asked as
    // well.
    QString handler;
    QCOMPARE(run(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"),
                  QStringLiteral("x-scheme-handler/nimbomessenger")},
                 env, &handler),
             0);
    QCOMPARE(handler, QStringLiteral("nimbo-messenger.desktop"));

    // A launcher that reads the entry as the format says starts the program
    // in that very profile: its instance appears.
    TestProfile restore;
    // Config is shared by the whole process. Loading the same profile path here makes
    // instanceName() give the name that the started program will use.
    Config::instance().load({QStringLiteral("--profile"), profile});
    const SingleInstance names(Config::instance().instanceName());
    // No instance may be there beforehand, or the wait below would pass without gio having started
    // anything. The names object only supplies the path; it does not try to become primary.
    QVERIFY(!QFile::exists(names.serverName()));
    QCOMPARE(run(QStringLiteral("gio"),
                 {QStringLiteral("open"), QStringLiteral("nimbomessenger://resolve?domain=x")},
                 env),
             0);
    // A zero exit from gio does not show that the program is up, so its server file is awaited.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(names.serverName()), 20000);
    qint64 pid = 0;
    QString host;
    QString application;
    QLockFile lock(names.serverName() + QStringLiteral(".lock"));
    // The instance is not a child of this test, so its process id is read from the lock, which
    // getLockInfo() does without taking it. The check for a positive id matters: kill() with 0
    // would signal this test's own process group.
    QTRY_VERIFY(lock.getLockInfo(&pid, &host, &application) && pid > 0);
    ::kill(static_cast<pid_t>(pid), SIGTERM);
}

void TestSchemeRegistration::desktopLinksReachTheRunningInstance()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs the test session's display");
    ReferenceServer server;
    QVERIFY(server.start());
    // Alice is the one signed in to the app; Bob owns both the account and the channel that the
    // links point to.
    const auto alice = server.signUp(QStringLiteral("+79006660001"), QStringLiteral("alice_link"));
    const auto bob = server.signUp(QStringLiteral("+79006660002"), QStringLiteral("bob_link"));
    const QString channelId
        = server
              .request("POST", QStringLiteral("/chats/channel"),
                       {{QStringLiteral("creatorId"), bob.userId},
                        {QStringLiteral("name"), QStringLiteral("Канал Боба")},
                        {QStringLiteral("link"), QStringLiteral("bob_channel")}},
                       bob.token)
              .value(QStringLiteral("id"))
              .toString();
    // A failed request leaves no id, which toString() turns into an empty string. The id serves
    // only as this check.
    QVERIFY(!channelId.isEmpty());

    TestProfile profile(server.url());
    // The token has to be stored before the app starts, since the app is expected to come up on
    // the chat list without a login.
    QVERIFY(awaitTask(TokenService::saveToken(alice.token, alice.userId)));
    // The desktop's handler is this profile's program, in the session's own folders.
    QCOMPARE(
        run(program(),
            {QStringLiteral("--profile"), profile.path(), QStringLiteral("--register-scheme")}),
        0);

    E2eApp app;
    QVERIFY(app.start());
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("chatListScreen")), 10000);
    // Gives an empty string both for a missing and for a hidden chat screen, so the loop can also
    // use it to wait until a chat has closed.
    const auto openChatName = [&]() -> QString {
        QObject *chat = app.find<QObject>(QStringLiteral("chatScreen"));
        return chat && qobject_cast<QQuickItem *>(chat)->isVisible()
            ? chat->property("chatName").toString()
            : QString();
    };
    struct Case
    {
        QString opener;
        QStringList arguments;
        QString chatName;
        QString chatType;
    };
    const QString userLink = QStringLiteral("nimbomessenger://resolve?domain=bob_link");
    const QString channelLink = QStringLiteral("nimbomessenger://resolve?domain=bob_channel");
    // The private chat is expected under Bob's user name, the channel under its title and not its
    // link name. The channel is opened once with each tool.
    const QList<Case> cases{
        {QStringLiteral("xdg-open"), {userLink}, QStringLiteral("bob_link"), "PRIVATE"},
        {QStringLiteral("gio"),
         {QStringLiteral("open"), channelLink},
         QStringLiteral("Канал Боба"),
         "CHANNEL"},
        {QStringLiteral("xdg-open"), {channelLink}, QStringLiteral("Канал Боба"), "CHANNEL"},
    };
    int shot = 0;
    for (const Case &c : cases) {
        // The second start hands the link over and exits.
        QCOMPARE(run(c.opener, c.arguments), 0);
        QTRY_COMPARE_WITH_TIMEOUT(openChatName(), c.chatName, 20000);
        // Looked up anew in each round, because the chat of the round before has been popped.
        QObject *chat = app.find<QObject>(QStringLiteral("chatScreen"));
        QCOMPARE(chat->property("chatType").toString(), c.chatType);
        QTest::qWait(800);
        // The counter keeps the names apart: deep-link-1-private, deep-link-2-channel,
        // deep-link-3-channel.
        app.screenshot(QStringLiteral("deep-link-%1-%2").arg(++shot).arg(c.chatType.toLower()));
        // The chat must be closed before the next case. The last two cases expect the same
        // channel, so a chat left open would satisfy the third without its link having arrived.
        Navigator::instance().pop();
        QTRY_COMPARE(openChatName(), QString());
    }
}

// Written out instead of using a guiless test macro, since the app's Qt Quick screens run in this
// process and need a QGuiApplication.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestSchemeRegistration test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scheme_registration.moc"
