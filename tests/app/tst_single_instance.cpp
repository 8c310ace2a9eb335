/*
 * Checks that one profile has one running instance, and which server addresses the program
 * accepts. In the guard tests the real program runs as a child process and a SingleInstance here
 * is its counterpart; both use the same profile, so they compete for the same name. The local
 * guard acts as primary where forwarded arguments are to be seen, and as a later start where an
 * ended process must not block it. The address rules run as a table, then once through a real
 * start.
 */
#include "core/config.h"
#include "platform/single_instance.h"
#include "test_profile.h"

#include <QProcess>
#include <QtTest>
#include <csignal>

// Two real processes: this test holds or probes the guard, the program itself
// is the other instance.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void secondStartForwardsDeepLinkAndExits();
    void secondStartWithoutArgumentsOnlyRaises();
    void guardOfKilledInstanceDoesNotBlock();
    void firstDeepLinkIsPicked();
    void failingRootViewEndsTheProcess();
    void serverAddressRules_data();
    void serverAddressRules();
    void plainHttpToAnotherHostIsRefusedAtStart();

private:
    static QString program() { return QStringLiteral(NIMBO_BINARY_DIR "/nimbo-messenger"); }
    static QProcessEnvironment environment()
    {
        // The child needs no display this way, so these tests also run in a bare session.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
};

void TestSingleInstance::secondStartForwardsDeepLinkAndExits()
{
    TestProfile profile;
    SingleInstance guard(Config::instance().instanceName());
    QVERIFY(guard.tryBecomePrimary());
    // The spy is attached before the second start, so a hand-over cannot slip by unrecorded.
    QSignalSpy received(&guard, &SingleInstance::argumentsReceived);

    QProcess second;
    second.setProcessEnvironment(environment());
    const QString link = QStringLiteral("nimbomessenger://resolve?domain=nick");
    second.start(program(), {QStringLiteral("--profile"), profile.path(), link});
    QVERIFY(second.waitForFinished(15000));
    QCOMPARE(second.exitCode(), 0);
    // waitForFinished() does not turn this process's event loop, so the signal is awaited here,
    // after the child has gone.
    QTRY_COMPARE(received.count(), 1);
    const QStringList arguments = received.first().first().toStringList();
    // The forwarded list may hold more than the link, so the test looks for it inside the list and
    // then checks that firstDeepLink() picks it out.
    QVERIFY(arguments.contains(link));
    QCOMPARE(SingleInstance::firstDeepLink(arguments), link);
}

void TestSingleInstance::secondStartWithoutArgumentsOnlyRaises()
{
    TestProfile profile;
    SingleInstance guard(Config::instance().instanceName());
    QVERIFY(guard.tryBecomePrimary());
    QSignalSpy received(&guard, &SingleInstance::argumentsReceived);

    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(program(), {QStringLiteral("--profile"), profile.path()});
    QVERIFY(second.waitForFinished(15000));
    QTRY_COMPARE(received.count(), 1);
    // The signal still comes once when no link was given; the empty result is what tells a plain
    // start from one with a link.
    QCOMPARE(SingleInstance::firstDeepLink(received.first().first().toStringList()), QString());
}

void TestSingleInstance::guardOfKilledInstanceDoesNotBlock()
{
    TestProfile profile;
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(program(), {QStringLiteral("--profile"), profile.path()});
    QVERIFY(first.waitForStarted());

    // Wait until the program holds the guard and listens.
    const SingleInstance names(Config::instance().instanceName());
    // The names object only supplies the path. It does not try to become primary, so it cannot
    // take the guard from the program.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(names.serverName()), 15000);
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the program had no chance to tidy up after itself. Its end is
    // awaited first, because a process still alive would hold the guard by right.
    QVERIFY(first.waitForFinished(5000));

    SingleInstance next(Config::instance().instanceName());
    QVERIFY(next.tryBecomePrimary());
}

void TestSingleInstance::firstDeepLinkIsPicked()
{
    // Order decides: the option is skipped, the first link wins and the second is ignored.
    QCOMPARE(SingleInstance::firstDeepLink({QStringLiteral("--x"),
                                            QStringLiteral("nimbomessenger://open?username=a"),
                                            QStringLiteral("nimbomessenger://b")}),
             QStringLiteral("nimbomessenger://open?username=a"));
    // A web address is no deep link and gives an empty string.
    QCOMPARE(SingleInstance::firstDeepLink({QStringLiteral("https://x")}), QString());
}

void TestSingleInstance::failingRootViewEndsTheProcess()
{
    // A Controls style that does not exist: the root view cannot load.
    TestProfile profile;
    QProcess first;
    auto env = environment();
    env.insert(QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("NoSuchStyle"));
    first.setProcessEnvironment(env);
    first.start(program(), {QStringLiteral("--profile"), profile.path()});
    // The process has to end on its own. One that lingered without a window would run into this
    // timeout.
    QVERIFY(first.waitForFinished(15000));
    QVERIFY(first.exitCode() != 0);

    // Nothing stays behind to swallow the next start.
    SingleInstance next(Config::instance().instanceName());
    QVERIFY(next.tryBecomePrimary());
}

void TestSingleInstance::serverAddressRules_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https anywhere") << "https://chat.example.org" << true;
    QTest::newRow("plain http on loopback") << "http://127.0.0.1:8080" << true;
    QTest::newRow("plain http on another loopback address") << "http://127.1.2.3" << true;
    QTest::newRow("plain http on localhost") << "http://localhost:8080" << true;
    QTest::newRow("plain http on IPv6 loopback") << "http://[::1]:8080" << true;
    QTest::newRow("plain http to another host") << "http://chat.example.org" << false;
    QTest::newRow("plain http to a LAN address") << "http://192.168.1.10:8080" << false;
    // This begins like a loopback address but is an ordinary host name, so comparing the start of
    // the text would not be enough.
    QTest::newRow("a host called like loopback") << "http://127.0.0.1.example.org" << false;
    QTest::newRow("another scheme") << "ftp://127.0.0.1" << false;
    // The right scheme alone does not suffice; the host in this address is empty.
    QTest::newRow("no host") << "https://" << false;
}

void TestSingleInstance::serverAddressRules()
{
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    // checkServerUrl() reports a problem as text, so an empty result means that the address is
    // accepted.
    QCOMPARE(Config::checkServerUrl(QUrl(address)).isEmpty(), accepted);
}

void TestSingleInstance::plainHttpToAnotherHostIsRefusedAtStart()
{
    TestProfile profile;
    QProcess start;
    auto env = environment();
    env.insert(QStringLiteral("NIMBO_SERVER_URL"), QStringLiteral("http://chat.example.org"));
    start.setProcessEnvironment(env);
    start.start(program(), {QStringLiteral("--profile"), profile.path()});
    QVERIFY(start.waitForFinished(15000));
    // The exit code and the hint on standard error are checked together, which tells this refusal
    // from a start that failed for another reason.
    QCOMPARE(start.exitCode(), 2);
    QVERIFY(QString::fromUtf8(start.readAllStandardError()).contains(QLatin1String("Use https")));
}

// No window is made in this process, only in its children, so an application object without a GUI
// is enough.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
