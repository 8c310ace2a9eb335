/*
 * Runs the notification service against a private dbus-daemon, with a recording object in place of
 * the desktop's server, and checks what arrives over the bus. initTestCase starts the daemon and
 * points the service at a named connection to it; the fake server claims the notification name
 * only when a test first asks for it. Slots run in the order they are declared, and that order
 * matters: the missing-service test needs the name unowned, while the later ones share one fake,
 * one bus and one service singleton.
 */
#include "core/notification_service.h"
#include "log_capture.h"
#include "test_profile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/prctl.h>

namespace {

// QDBusConnection looks connections up by name, so two names give two separate connections to the
// same bus: one for the service, one for the fake server.
const QString kClientBus = QStringLiteral("nimbo-notifications-client");
const QString kServerBus = QStringLiteral("nimbo-notifications-server");

// A bus of our own: no notification daemon can be activated on it, and
// nothing of the surrounding session is touched.
const char *kBusConfig = "<busconfig>\n"
                         "  <type>session</type>\n"
                         "  <listen>unix:dir=%1</listen>\n"
                         "  <auth>EXTERNAL</auth>\n"
                         "  <policy context=\"default\">\n"
                         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                         "    <allow eavesdrop=\"true\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "  </policy>\n"
                         "</busconfig>\n";

} // namespace

// Stands in for the desktop's notification server and records every call.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One received Notify call: the arguments the tests look at, plus the id that was returned.
    // Notify fills it from a braced list, so the order of the members must match that list.
    struct Call
    {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout;
        uint assigned;
    };
    QList<Call> calls;

public slots:
    // The freedesktop Notify signature (susssasa{sv}i): a replaces_id
    // sent as a signed int would not reach this method.
    uint Notify(const QString &appName, uint replacesId, const QString &icon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        // Zero asks for a new notification, any other value keeps its id. The counter starts at
        // 100 and is raised before use, so the first new one gets 101; a later call with
        // replacesId 101 gets 101 back and leaves the counter alone.
        const uint assigned = replacesId != 0 ? replacesId : ++m_lastId;
        calls.append({appName, replacesId, summary, body, hints, timeout, assigned});
        return assigned;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    // Runs on from test to test, since clearing calls does not reset it. Tests therefore compare
    // with assigned, not with a fixed number.
    uint m_lastId = 100;
};

class TestNotifications : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    // Has to stay ahead of the other tests: once registerFakeServer has succeeded, the name stays
    // owned for the rest of the run.
    void missingServiceIsLoggedOnceAndNotFatal();
    void notificationReachesTheServer();
    void incomingCall_data();
    void incomingCall();
    void sameSessionGetsTheSameId();
    void pushedMessages_data();
    void pushedMessages();

private:
    bool registerFakeServer();

    // Holds the daemon's configuration and its socket. Declared before m_bus, so the directory is
    // removed only after the process object is gone.
    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
    FakeNotificationServer m_fake;
    // Stays false after a failed attempt, so the next test tries again.
    bool m_registered = false;
};

void TestNotifications::initTestCase()
{
    const QString configFile = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configFile);
    QVERIFY(config.open(QIODevice::WriteOnly));
    // The temporary directory replaces %1 in the listen address, so the daemon creates its socket
    // in there.
    config.write(QString::fromLatin1(kBusConfig).arg(m_dir.path()).toUtf8());
    config.close();

    // It complains about its file limit when not root enough; nothing to see.
    m_bus.setStandardErrorFile(QProcess::nullDevice());
    // Ends with this test even when the test dies.
    m_bus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // With --nofork the daemon stays our direct child, which terminate() and the death signal rely
    // on. --print-address=1 writes the bus address to standard output, where it is read below.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + configFile, QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    QVERIFY(m_bus.waitForStarted(5000));
    // waitForStarted only says that the process runs; a complete line says that the address is
    // there to read.
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 5000);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());

    // The connection is opened under this name first, because the service is then given nothing
    // but the name.
    QVERIFY(QDBusConnection::connectToBus(m_address, kClientBus).isConnected());
    NotificationService::instance().setBusNameForTesting(kClientBus);
}

void TestNotifications::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(kServerBus);
    QDBusConnection::disconnectFromBus(kClientBus);
    m_bus.terminate();
    // Three seconds for an orderly end, then a kill. The second wait lets the process finish
    // before its QProcess is destroyed.
    if (!m_bus.waitForFinished(3000)) {
        m_bus.kill();
        m_bus.waitForFinished(3000);
    }
}

// Called first by the tests that need a server. It connects, exports m_fake and claims the name
// once; after a success, later calls return at once.
bool TestNotifications::registerFakeServer()
{
    if (m_registered)
        return true;
    // Its own connection: the service's calls go out over the bus and come
    // back in on this one, as they would from a real server.
    QDBusConnection server = QDBusConnection::connectToBus(m_address, kServerBus);
    // The object is exported before the name is claimed, so whoever sees the name finds Notify
    // already there. The chain stops at the first failing step.
    m_registered = server.isConnected()
        && server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_fake,
                                 QDBusConnection::ExportAllSlots)
        && server.registerService(QStringLiteral("org.freedesktop.Notifications"));
    return m_registered;
}

// With nobody owning the name, both calls must answer false instead of failing, and the text of
// the message must stay out of the log.
void TestNotifications::missingServiceIsLoggedOnceAndNotFatal()
{
    // Runs first: nobody owns the notification name yet.
    LogCapture log;
    awaitTask(NotificationService::instance().initialize());
    const bool first = awaitTask(NotificationService::instance().showNotification(
        QStringLiteral("T"), QStringLiteral("secret body"), 1, QStringLiteral("c1")));
    const bool second = awaitTask(NotificationService::instance().showIncomingCall(
        QStringLiteral("Вася"), QStringLiteral("s-0")));
    QVERIFY(!first);
    QVERIFY(!second);
    int mentions = 0;
    for (const QString &line : log.lines()) {
        mentions += line.contains(QStringLiteral("Служба уведомлений недоступна")) ? 1 : 0;
        QVERIFY2(!line.contains(QLatin1String("secret body")), qPrintable(line));
    }
    // initialize and two notifications meet the missing service, yet it is reported once.
    QCOMPARE(mentions, 1);
}

void TestNotifications::notificationReachesTheServer()
{
    QVERIFY(registerFakeServer());
    m_fake.calls.clear();
    QSignalSpy shown(&NotificationService::instance(), &NotificationService::shown);
    const bool ok = awaitTask(NotificationService::instance().showNotification(
        QStringLiteral("Боб"), QStringLiteral("Привет 😀"), 1700000000, QStringLiteral("chat-7")));
    QVERIFY(ok);
    QCOMPARE(m_fake.calls.size(), 1);
    const auto &call = m_fake.calls.first();
    QCOMPARE(call.appName, QStringLiteral("Nimbo Messenger"));
    // The caller's id 1700000000 is not sent as replaces_id. A notification with nothing to
    // replace goes out with 0, and the caller's id is found in the shown signal instead.
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.summary, QStringLiteral("Боб"));
    QCOMPARE(call.body, QStringLiteral("Привет 😀"));
    QCOMPARE(call.hints.value(QStringLiteral("x-nimbo-payload")).toString(),
             QStringLiteral("chat-7"));
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().at(2).toUInt(), 1700000000u);
}

void TestNotifications::incomingCall_data()
{
    QTest::addColumn<QString>("callerName");
    QTest::addColumn<QString>("sessionId");
    QTest::addColumn<QString>("body");

    QTest::newRow("named caller") << "Вася"
                                  << "session-1"
                                  << "Звонит Вася";
    QTest::newRow("anonymous caller") << "Аноним"
                                      << "session-2"
                                      << "Звонит Аноним";
}

// The title is fixed, the caller's name goes into the body, and the hint carries the session
// behind a prefix: session-1 arrives as call:session-1.
void TestNotifications::incomingCall()
{
    QVERIFY(registerFakeServer());
    QFETCH(QString, callerName);
    QFETCH(QString, sessionId);
    QFETCH(QString, body);

    m_fake.calls.clear();
    QSignalSpy shown(&NotificationService::instance(), &NotificationService::shown);
    QVERIFY(awaitTask(NotificationService::instance().showIncomingCall(callerName, sessionId)));
    QCOMPARE(m_fake.calls.size(), 1);
    QCOMPARE(m_fake.calls.first().summary, QStringLiteral("Входящий звонок"));
    QCOMPARE(m_fake.calls.first().body, body);
    QCOMPARE(m_fake.calls.first().hints.value(QStringLiteral("x-nimbo-payload")).toString(),
             QStringLiteral("call:") + sessionId);
    QCOMPARE(shown.first().at(2).toUInt(), NotificationService::callNotificationId(sessionId));
}

void TestNotifications::sameSessionGetsTheSameId()
{
    QVERIFY(registerFakeServer());
    const QString session = QStringLiteral("session-same");
    const quint32 id = NotificationService::callNotificationId(session);
    QCOMPARE(NotificationService::callNotificationId(session), id);
    QVERIFY(id != 0);
    // At most 31 bits, so the id also fits a signed 32-bit integer.
    QVERIFY(id <= 0x7FFFFFFFu);
    // So few bits cannot give each possible session an id of its own; this checks only that these
    // two differ.
    QVERIFY(NotificationService::callNotificationId(QStringLiteral("session-other")) != id);

    // On the desktop the second invitation replaces the first notification.
    m_fake.calls.clear();
    QVERIFY(awaitTask(
        NotificationService::instance().showIncomingCall(QStringLiteral("Вася"), session)));
    QVERIFY(awaitTask(
        NotificationService::instance().showIncomingCall(QStringLiteral("Вася"), session)));
    QCOMPARE(m_fake.calls.size(), 2);
    QCOMPARE(m_fake.calls.at(0).replacesId, 0u);
    // What is sent back is the number the server gave out, not callNotificationId(session): if the
    // first call was assigned 105, the second must carry 105.
    QCOMPARE(m_fake.calls.at(1).replacesId, m_fake.calls.at(0).assigned);
}

void TestNotifications::pushedMessages_data()
{
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<QString>("body"); // empty: no notification

    QTest::newRow("incoming call without a caller name")
        << QVariantMap{{QStringLiteral("type"), QStringLiteral("incoming_call")},
                       {QStringLiteral("sessionId"), QStringLiteral("push-1")}}
        << "Звонит Аноним";
    // There is no sessionId in this row, and the notification must be shown all the same.
    QTest::newRow("incoming call with a caller name")
        << QVariantMap{{QStringLiteral("type"), QStringLiteral("incoming_call")},
                       {QStringLiteral("callerName"), QStringLiteral("Петя")}}
        << "Звонит Петя";
    QTest::newRow("any other message")
        << QVariantMap{{QStringLiteral("type"), QStringLiteral("newMessage")}} << "";
}

// Hands push data straight to the background handler. The log line is expected for each row, also
// for a type that shows nothing.
void TestNotifications::pushedMessages()
{
    QVERIFY(registerFakeServer());
    QFETCH(QVariantMap, data);
    QFETCH(QString, body);

    m_fake.calls.clear();
    LogCapture log;
    awaitTask(FirebaseService::handleBackgroundMessage(QStringLiteral("msg-1"), data));
    QVERIFY(log.contains(QStringLiteral("🌙 [FIREBASE] Фоновое сообщение: msg-1")));
    if (body.isEmpty()) {
        QCOMPARE(m_fake.calls.size(), 0);
        return;
    }
    QCOMPARE(m_fake.calls.size(), 1);
    QCOMPARE(m_fake.calls.first().body, body);
}

// Creates a QCoreApplication only, so the tests run without a display.
QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
