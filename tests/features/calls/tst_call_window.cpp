#include "core/api_client.h"
#include "core/call_manager.h"
#include "core/config.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "e2e_app.h"
#include "json_line_peer.h"
#include "platform/webrtc/peer_connection.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

namespace {

// Names a Qt connection, not a bus service: initTestCase() opens a connection of its own under it,
// and cleanupTestCase() closes that one by the same name.
const QString kFakeBus = QStringLiteral("nimbo-fake-notifications");

// The desktop's notification server, on the test session's bus: what the
// client shows there.
class NotificationRecorder : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        QString summary;
        QString body;
        QString payload;
    };
    // Grows over the whole run and is not cleared between tests. A test takes the size first and
    // then expects that size plus the number of notifications it caused.
    QList<Shown> shown;

public slots:
    // The argument types make up the D-Bus signature a notification client calls, so the unused
    // ones have to stay. A new notification gets the list size after the append as its id: the
    // first gets 1, the third 3, and none gets 0, which in this protocol means that nothing is
    // replaced. A replacing call keeps its id but is recorded as one more entry.
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int)
    {
        shown.append({summary, body, hints.value(QStringLiteral("x-nimbo-payload")).toString()});
        return replacesId ? replacesId : uint(shown.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

} // namespace

// The call manager and the call window in the real root view, against the
// browser peer: what the user sees and presses. Saves the screenshots of the
// call window.
class TestCallWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    // Qt Test runs the private slots in the order they are declared here. The outgoing audio call
    // therefore follows the video call directly, which is what it sets out to check.
    void invitationsTheManagerTakes_data();
    void invitationsTheManagerTakes();
    void videoCallFromTheBrowser();
    void audioCallPlacedHereRightAfter();
    void callOverTheSettingsWindow();

private:
    QString newChat();
    QQuickItem *find(const QString &objectName) const { return m_app->find(objectName); }
    QString textOf(const QString &objectName) const;
    void press(const QString &buttonName);
    // Take it before the action whose answer is awaited. Taken later, it could already be past the
    // line that browserSaid() is to find.
    qsizetype browserMark() const { return m_browser.lines.size(); }
    // True once a line at index from or later has the key, whatever its value; false if the wait
    // runs out.
    bool browserSaid(qsizetype from, const QString &key);
    // The window is gone and the manager takes the next call.
    void waitClosed();

    ReferenceServer m_server;
    ReferenceServer::Account m_alice;
    QString m_browserId;
    std::unique_ptr<TestProfile> m_profile;
    std::unique_ptr<E2eApp> m_app;
    JsonLinePeer m_browser;
    NotificationRecorder m_notifications;
};

// The order matters: the environment and the notification service come before the client that uses
// them, and the server before the peer and the profile, which both take its address.
void TestCallWindow::initTestCase()
{
    qputenv("NIMBO_TEST_MEDIA", "1");
    qputenv("NIMBO_ICE_LOOPBACK", "1");
    // registerService() fails if the name already has an owner, so the test needs a session bus
    // without a running notification server.
    QDBusConnection fake = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kFakeBus);
    // The object is registered before the service name, so whoever sees the name on the bus finds
    // the object behind it. Only the slots are exported, under the interface name given in the
    // class info.
    QVERIFY(fake.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_notifications,
                                QDBusConnection::ExportAllSlots));
    QVERIFY(fake.registerService(QStringLiteral("org.freedesktop.Notifications")));

    QVERIFY(m_server.start());
    m_alice = m_server.signUp(QStringLiteral("+79007790001"), QStringLiteral("alice"));
    QVERIFY(m_browser.start({QStringLiteral(NIMBO_SOURCE_DIR "/tests/e2e/browser_call_peer.mjs"),
                             m_server.url().toString(), QStringLiteral("+79007790002"),
                             QStringLiteral("Борис")}));
    // The peer signs in as a process of its own and reports its user id in the "ready" line.
    // Without that id no chat with it can be made; if the line does not come, the failure shows
    // the peer's error output.
    QVERIFY2(m_browser.waitFor([&] { return !m_browser.find(QStringLiteral("ready")).isEmpty(); },
                               30000),
             qPrintable(m_browser.errors));
    m_browserId = m_browser.find(QStringLiteral("ready")).value("userId").toString();

    m_profile = std::make_unique<TestProfile>(m_server.url());
    // Saved after the profile is made and before the app starts, so the client comes up as alice
    // and no test has to go through a login screen.
    QVERIFY(awaitTask(TokenService::saveToken(m_alice.token, m_alice.userId)));
    m_app = std::make_unique<E2eApp>();
    QVERIFY(m_app->start());
    m_app->window()->resize(1100, 760);
    // Calls need the socket, and the settings test needs the rail item. Waiting for both here
    // keeps a slow start from looking like a failed call.
    QTRY_VERIFY_WITH_TIMEOUT(SocketService::instance().isConnected(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("railItem_3")), 10000);
}

void TestCallWindow::cleanupTestCase()
{
    // The peer goes first, then the client, then the profile the client ran on. The notification
    // connection is closed last, so the service is there as long as the client is.
    m_browser.stop();
    // The whole client is torn down as at exit, after call windows closed by
    // a press gave the focus back to a page.
    m_app.reset();
    m_profile.reset();
    QDBusConnection::disconnectFromBus(kFakeBus);
}

QString TestCallWindow::newChat()
{
    // A chat of its own for every call: a repeated invitation in the same
    // chat within ten seconds is dropped.
    const QJsonObject chat
        = m_server.request("POST", QStringLiteral("/chats"),
                           {{"type", "GROUP"},
                            {"name", "Звонки"},
                            {"memberIds", QJsonArray{m_alice.userId, m_browserId}}},
                           m_alice.token);
    // Goes through QVariant so that a numeric id becomes text as well; QJsonValue::toString()
    // would give an empty string for a number.
    return chat.value("id").toVariant().toString();
}

QString TestCallWindow::textOf(const QString &objectName) const
{
    QQuickItem *item = find(objectName);
    // A missing item reads as an empty text, so the waiting comparisons can poll this while the
    // window is still being built.
    return item ? item->property("text").toString() : QString();
}

// The call window has to be open already, since callContent is used without a null check; the
// tests wait for one of its texts or items first.
void TestCallWindow::press(const QString &buttonName)
{
    // As a user would: once the window has grown to its size.
    QTRY_COMPARE(find(QStringLiteral("callContent"))->scale(), 1.0);
    // The click goes to the item that takes the mouse, named after the button: "acceptButton"
    // gives "acceptButtonArea".
    QQuickItem *area = find(buttonName + QStringLiteral("Area"));
    QVERIFY2(area && area->isVisible(), qPrintable(buttonName));
    QuickUi::click(m_app->window(), area);
}

bool TestCallWindow::browserSaid(qsizetype from, const QString &key)
{
    // Each check starts again at from, as lines can arrive during the wait. With a mark of 5 and 7
    // lines present it looks at indexes 5 and 6, then at later ones as they come.
    return m_browser.waitFor([&] {
        for (qsizetype i = from; i < m_browser.lines.size(); ++i) {
            if (m_browser.lines.at(i).contains(key))
                return true;
        }
        return false;
    });
}

void TestCallWindow::waitClosed()
{
    // Three stages are awaited in turn: the manager is free, the window's content is gone from the
    // scene, and the media pipelines have ended. Stopping after the first would let the next test
    // find the old callContent or count old pipelines.
    QTRY_VERIFY_WITH_TIMEOUT(!GlobalCallManager::instance().isActive(), 5000);
    QTRY_VERIFY(!find(QStringLiteral("callContent")));
    QTRY_COMPARE(WebRtc::PeerConnection::livePipelines(), 0);
}

void TestCallWindow::invitationsTheManagerTakes_data()
{
    QTest::addColumn<QString>("ownId");
    QTest::addColumn<QJsonObject>("invitation");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("chatId");
    QTest::addColumn<QString>("otherUserId");
    QTest::addColumn<QString>("shownName");

    // An empty own id means that the socket keeps alice's id, which "someone-else" does not match.
    QTest::newRow("another user's invitation")
        << QString() << QJsonObject{{"to", "someone-else"}, {"chatId", "c1"}, {"from", "u9"}}
        << false << QString() << QString() << QString();
    // The number 42 has to match the text "42". The row also has no type and no isVideo, so it
    // shows that an invitation is taken without the one and counts as an audio call without the
    // other.
    QTest::newRow("numeric to, own id as text")
        << "42" << QJsonObject{{"to", 42}, {"chatId", "c2"}, {"from", "u9"}, {"callerName", "Вера"}}
        << true << "c2"
        << "u9"
        << "Вера";
    QTest::newRow("missing keys: empty ids, Аноним")
        << "42" << QJsonObject{{"type", "incoming_call"}, {"to", "42"}} << true << QString()
        << QString() << "Аноним";
    // Addressed to the right user, so only its kind can keep it from opening a call.
    QTest::newRow("not an invitation") << "42" << QJsonObject{{"type", "call_status"}, {"to", "42"}}
                                       << false << QString() << QString() << QString();
}

void TestCallWindow::invitationsTheManagerTakes()
{
    QFETCH(QString, ownId);
    QFETCH(QJsonObject, invitation);
    QFETCH(bool, taken);
    QFETCH(QString, chatId);
    QFETCH(QString, otherUserId);
    QFETCH(QString, shownName);

    // The manager compares with the id the socket service was connected with.
    SocketService &socket = SocketService::instance();
    if (!ownId.isEmpty())
        socket.connect(ownId);
    // Runs on every way out, including the return inside a failed check, so the later tests find
    // the socket under alice's id again.
    const auto restore = qScopeGuard([&] { socket.connect(m_alice.userId); });
    // Only the status row takes the other entry point. The rows without a type go to
    // handleIncomingCall() like real invitations.
    if (invitation.value("type") == QLatin1String("call_status"))
        socket.handleCallEvent(QStringLiteral("call_status"), invitation);
    else
        socket.handleIncomingCall(invitation);
    // Compared without waiting: the manager has to decide before the handler returns.
    QCOMPARE(GlobalCallManager::instance().isActive(), taken);
    if (!taken) {
        QVERIFY(!find(QStringLiteral("callContent")));
        return;
    }
    const QJsonObject call = *GlobalCallManager::instance().activeCall();
    QCOMPARE(call.value("chatId").toString(), chatId);
    QCOMPARE(call.value("otherUserId").toString(), otherUserId);
    QCOMPARE(call.value("otherUserName").toString(), shownName);
    // Compared as JSON values, not through toBool(): a missing key would be undefined and fail
    // here, while toBool() would turn it into false.
    QCOMPARE(call.value("isIncoming"), QJsonValue(true));
    QCOMPARE(call.value("isVideo"), QJsonValue(false));
    QTRY_VERIFY(find(QStringLiteral("callContent")));
    QTRY_COMPARE(textOf(QStringLiteral("callName")), shownName);
    QCOMPARE(textOf(QStringLiteral("callStatus")), QStringLiteral("Звонок..."));
    press(QStringLiteral("declineButton"));
    waitClosed();
}

void TestCallWindow::videoCallFromTheBrowser()
{
    const QString chatId = newChat();
    const qsizetype mark = browserMark();
    // Taken before the peer is told to call, so the counts below hold whatever earlier tests have
    // left in the list.
    const qsizetype notified = m_notifications.shown.size();
    m_browser.send(
        {{"call", QJsonObject{{"to", m_alice.userId}, {"chatId", chatId}, {"isVideo", true}}}});
    QTRY_VERIFY_WITH_TIMEOUT(GlobalCallManager::instance().isActive(), 10000);
    const QJsonObject call = *GlobalCallManager::instance().activeCall();
    // The test does not choose the session id. It reads the id back from the invitation kept in
    // the call, to compare it with the notification's payload below.
    const QString sessionId = call.value("incomingData").toObject().value("sessionId").toString();
    QVERIFY(!sessionId.isEmpty());
    QTRY_COMPARE(textOf(QStringLiteral("callName")), QStringLiteral("Борис"));
    QCOMPARE(textOf(QStringLiteral("callStatus")), QStringLiteral("Звонок..."));
    QCOMPARE(textOf(QStringLiteral("callAvatarLetter")), QStringLiteral("Б"));
    QTRY_COMPARE(m_notifications.shown.size(), notified + 1);
    QCOMPARE(m_notifications.shown.last().summary, QStringLiteral("Входящий звонок"));
    QCOMPARE(m_notifications.shown.last().body, QStringLiteral("Звонит Борис"));
    QCOMPARE(m_notifications.shown.last().payload, QStringLiteral("call:") + sessionId);
    QTest::qWait(700); // the entry animation
    m_app->screenshot(QStringLiteral("call-01-incoming-video"));

    // A second invitation and an outgoing request during the call change
    // nothing; the second invitation still gets its notification.
    SocketService::instance().handleIncomingCall(QJsonObject{{"type", "incoming_call"},
                                                             {"to", m_alice.userId},
                                                             {"from", "u-second"},
                                                             {"chatId", "c-second"},
                                                             {"callerName", "Вера"},
                                                             {"sessionId", "s-second"}});
    SocketService::instance().startOutgoingCall(QJsonObject{{"chatId", "c-out"},
                                                            {"otherUserId", "u-out"},
                                                            {"otherUserName", "Олег"},
                                                            {"isVideo", false},
                                                            {"isIncoming", false}});
    // Two more than at the start: one for each invitation and none for the outgoing request.
    QTRY_COMPARE(m_notifications.shown.size(), notified + 2);
    QCOMPARE(m_notifications.shown.last().payload, QStringLiteral("call:s-second"));
    // Compares the whole call object, so a single field taken over from either intruder would
    // show.
    QCOMPARE(GlobalCallManager::instance().activeCall(), call);
    QCOMPARE(textOf(QStringLiteral("callName")), QStringLiteral("Борис"));

    press(QStringLiteral("acceptButton"));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("callStatus")), QStringLiteral("В эфире..."),
                              10000);
    QVERIFY(browserSaid(mark, QStringLiteral("state")));
    // The other side's picture over the card, the own one mirrored in its corner.
    QTRY_VERIFY_WITH_TIMEOUT(find(QStringLiteral("remoteVideo"))
                                 && find(QStringLiteral("remoteVideo"))->isVisible(),
                             10000);
    QVERIFY(find(QStringLiteral("ownPreview"))->isVisible());
    QVERIFY(find(QStringLiteral("hangUpButton"))->isVisible());
    QVERIFY(!find(QStringLiteral("acceptButton"))->isVisible());
    QTest::qWait(1500); // a few frames of both pictures
    m_app->screenshot(QStringLiteral("call-03-connected-video"));

    press(QStringLiteral("hangUpButton"));
    // The peer's own report shows that hanging up here reached the other side; waitClosed() looks
    // only at this one.
    QVERIFY(browserSaid(mark, QStringLiteral("closed")));
    waitClosed();
}

void TestCallWindow::audioCallPlacedHereRightAfter()
{
    // Right after the previous call: the next one opens at once.
    const QString chatId = newChat();
    const qsizetype mark = browserMark();
    SocketService::instance().startOutgoingCall(QJsonObject{{"chatId", chatId},
                                                            {"otherUserId", m_browserId},
                                                            {"otherUserName", "Борис"},
                                                            {"isVideo", false},
                                                            {"isIncoming", false}});
    // No wait here: the manager has to hold the call as soon as the request returns, which also
    // shows that the previous call has let go of it.
    QVERIFY(GlobalCallManager::instance().isActive());
    QTRY_COMPARE(textOf(QStringLiteral("callStatus")), QStringLiteral("Звонок..."));
    QVERIFY(find(QStringLiteral("muteButton"))->isVisible());
    QVERIFY(!find(QStringLiteral("ownPreview"))->isVisible());
    // The peer has to have the invitation before it is told to answer, or there would be nothing
    // for it to accept.
    QVERIFY(browserSaid(mark, QStringLiteral("incoming")));
    QTest::qWait(700);
    m_app->screenshot(QStringLiteral("call-02-outgoing-ringing"));

    m_browser.send({{"answer", true}});
    QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("callStatus")), QStringLiteral("В эфире..."),
                              10000);
    QVERIFY(browserSaid(mark, QStringLiteral("state")));
    // An audio call keeps the avatar and the status line, without a preview.
    QVERIFY(!find(QStringLiteral("remoteVideo"))->isVisible());
    QVERIFY(!find(QStringLiteral("ownPreview"))->isVisible());
    press(QStringLiteral("muteButton"));
    QTest::qWait(300);
    m_app->screenshot(QStringLiteral("call-04-connected-audio"));

    // The other side hangs up; this window closes.
    m_browser.send({{"hangup", true}});
    waitClosed();
}

void TestCallWindow::callOverTheSettingsWindow()
{
    // The settings open in a floating window of the rail (a popup of the overlay).
    QuickUi::click(m_app->window(), find(QStringLiteral("railItem_3")));
    QTRY_VERIFY(find(QStringLiteral("settingsScreen"))
                && find(QStringLiteral("settingsScreen"))->isVisible());
    QTest::qWait(500); // its opening animation

    const QString chatId = newChat();
    const qsizetype mark = browserMark();
    m_browser.send(
        {{"call", QJsonObject{{"to", m_alice.userId}, {"chatId", chatId}, {"isVideo", true}}}});
    QTRY_VERIFY_WITH_TIMEOUT(GlobalCallManager::instance().isActive(), 10000);
    QTRY_COMPARE(textOf(QStringLiteral("callStatus")), QStringLiteral("Звонок..."));
    QTest::qWait(700);
    m_app->screenshot(QStringLiteral("call-05-over-settings"));

    // The press reaches the call window, not the floating one below it.
    press(QStringLiteral("acceptButton"));
    // The peer gets signalling only after the call is accepted, so this line is the first sign
    // from the other side that the press landed on the right window.
    QVERIFY(browserSaid(mark, QStringLiteral("signal")));
    QTRY_COMPARE_WITH_TIMEOUT(textOf(QStringLiteral("callStatus")), QStringLiteral("В эфире..."),
                              10000);
    press(QStringLiteral("hangUpButton"));
    QVERIFY(browserSaid(mark, QStringLiteral("closed")));
    waitClosed();
    // The settings window is still there below; it closes as usual.
    QVERIFY(find(QStringLiteral("settingsScreen")));
    // A point in the corner of the main window, outside the floating one: a press there dismisses
    // it.
    QTest::mouseClick(m_app->window(), Qt::LeftButton, {}, QPoint(5, 5));
    // Either way of closing counts, the item being destroyed or only hidden.
    QTRY_VERIFY(!find(QStringLiteral("settingsScreen"))
                || !find(QStringLiteral("settingsScreen"))->isVisible());
}

QTEST_MAIN(TestCallWindow)
#include "tst_call_window.moc"
