/*
 * Plays one long user session in the client's real window, from sign-in to chatting, against a
 * reference server and a separate Node process that acts as the other party. ForeignPeer writes
 * commands to that process as JSON lines and collects the JSON lines it answers with. Both
 * processes get the same salt through their environment, since they have to read each other's
 * encrypted messages. The steps depend on their order: the sign-in yields the account, the search
 * opens the chat, and the later counts rest on the messages sent before. Last, the captured log is
 * searched for the session's secrets.
 */
#include "core/config.h"
#include "core/token_service.h"
#include "e2e_app.h"
#include "log_capture.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QAbstractItemModel>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

namespace {
constexpr auto kSalt = "E2eDeploymentSaltForTests_001";
constexpr auto kPhone = "+79008880001";
constexpr auto kPeerPhone = "+79008880002";
// Holds characters of two and of four bytes in UTF-8, so the encrypted round trip covers more than
// ASCII. It has to be read with fromUtf8, not as Latin-1.
constexpr auto kPeerGreeting = "Привет от чужого клиента 👋";
// Plain ASCII, because type() enters it as single key presses.
constexpr auto kReply = "Reply from Nimbo, all good";
constexpr auto kPeerSecond = "Второе сообщение";
} // namespace

// The foreign peer: a Node program that shares nothing with the client.
class ForeignPeer
{
public:
    // True means only that the process is running, which may take up to ten seconds. Whether the
    // peer is ready for commands shows later, in a line with the key "ready" that the caller waits
    // for.
    bool start(const QUrl &server)
    {
        // Error output stays out of m_buffer, where whole lines are parsed as JSON.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // An environment set on a process replaces the inherited one, so the salt is added to a
        // copy of the system's.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NIMBO_ENCRYPTION_SALT"), QLatin1String(kSalt));
        m_process.setProcessEnvironment(env);
        // Output comes in pieces that need not end at a line. If {"a":1}, a newline and {"b"
        // arrive together, the first object is appended and {"b" stays in the buffer until its
        // rest comes.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_buffer += m_process.readAllStandardOutput();
            int newline;
            while ((newline = m_buffer.indexOf('\n')) >= 0) {
                // A line that is not a JSON object becomes an empty object; having no keys, it is
                // passed over by find() and received().
                lines.append(QJsonDocument::fromJson(m_buffer.left(newline)).object());
                // The extra byte is the newline itself. Left in place, it would be found again at
                // index 0 and the loop would not end.
                m_buffer.remove(0, newline + 1);
            }
        });
        m_process.start(QStringLiteral("node"),
                        {QStringLiteral(NIMBO_SOURCE_DIR "/tests/e2e/foreign_peer.mjs"),
                         server.toString(), QLatin1String(kPeerPhone),
                         QStringLiteral("Foreign Peer"), QStringLiteral("foreign_peer")});
        return m_process.waitForStarted(10000);
    }
    void send(const QJsonObject &command)
    {
        // Compact JSON has no line breaks, so the added newline marks the end of the command. The
        // write is buffered and goes out while the test's waits run the event loop.
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }
    // Gives the oldest line with the key, or an empty object if there is none yet. Lines are not
    // removed, so asking the peer the same thing twice would still return the first answer.
    QJsonObject find(const QString &key) const
    {
        for (const QJsonObject &line : lines) {
            if (line.contains(key))
                return line;
        }
        return {};
    }
    QStringList received() const
    {
        QStringList texts;
        for (const QJsonObject &line : lines) {
            if (line.contains(QStringLiteral("received")))
                texts << line.value(QStringLiteral("received")).toString();
        }
        return texts;
    }
    ~ForeignPeer()
    {
        // End of input lets the peer finish by itself; it is killed only if it still runs after
        // three seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    QList<QJsonObject> lines;

private:
    QProcess m_process;
    // The start of a line whose newline has not arrived yet.
    QByteArray m_buffer;
};

// The whole client against the reference server and a foreign peer, driven
// through its views as a user would.
class TestE2eScenario : public QObject
{
    Q_OBJECT
private slots:
    void signInChatWithForeignPeerAndReply();

private:
    // The item of that name the user sees: screens keep hidden items of the
    // same name (the chat list's own search field under the new-chat page).
    QQuickItem *shown(const QString &objectName) const;
    void click(const QString &objectName);
    void type(const QString &objectName, const QString &text);
    QString shot(const QString &name);

    E2eApp m_app;
};

// An item counts as visible only if its parents are too, so those on hidden pages are skipped.
// Returns null when none is on screen, which the callers' waits use.
QQuickItem *TestE2eScenario::shown(const QString &objectName) const
{
    const QList<QQuickItem *> all = E2eApp::findAllIn(m_app.window()->contentItem(), objectName);
    for (QQuickItem *item : all) {
        if (item->isVisible())
            return item;
    }
    return nullptr;
}

void TestE2eScenario::click(const QString &objectName)
{
    // Pages that are still sliding in do not take clicks yet.
    QTRY_VERIFY(m_app.settled());
    QTRY_VERIFY2(shown(objectName), qPrintable(objectName));
    QQuickItem *item = shown(objectName);
    // The click needs window coordinates, not the item's own. An unscaled item of 200 by 40 at
    // (100, 300) is clicked at (200, 320).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_app.window(), Qt::LeftButton, {}, centre.toPoint());
}

void TestE2eScenario::type(const QString &objectName, const QString &text)
{
    click(objectName);
    // Key presses go to the window and reach whichever item has focus, so typing must not begin
    // before the field has it.
    QTRY_VERIFY(shown(objectName) && shown(objectName)->hasActiveFocus());
    // Typed as key presses; the texts a user types here are ASCII.
    for (const QChar c : text)
        QTest::keyClick(m_app.window(), c.toLatin1());
}

QString TestE2eScenario::shot(const QString &name)
{
    QTest::qWait(400); // let animations settle
    return m_app.screenshot(name);
}

void TestE2eScenario::signInChatWithForeignPeerAndReply()
{
    LogCapture log;
    // Has to be set before m_app.start(), so that the client runs with the peer's salt.
    qputenv("NIMBO_ENCRYPTION_SALT", kSalt);
    ReferenceServer server;
    QVERIFY(server.start());
    TestProfile profile(server.url());

    ForeignPeer peer;
    QVERIFY(peer.start(server.url()));
    QTRY_VERIFY_WITH_TIMEOUT(!peer.find(QStringLiteral("ready")).isEmpty(), 15000);

    // Sign in by phone and code, then choose a nickname.
    QVERIFY(m_app.start());
    m_app.window()->resize(1100, 760);
    m_app.window()->requestActivate();
    // In an inactive window no item gets active focus, and type() would wait for it in vain.
    QVERIFY(QTest::qWaitForWindowActive(m_app.window()));
    QTRY_VERIFY_WITH_TIMEOUT(m_app.find(QStringLiteral("loginScreen")), 5000);
    qInfo().noquote() << "screenshots:" << E2eApp::screenshotDir();
    shot(QStringLiteral("e2e-01-login"));
    type(QStringLiteral("phoneField"), QLatin1String(kPhone));
    click(QStringLiteral("sendSmsButton"));
    QTRY_VERIFY_WITH_TIMEOUT(m_app.find(QStringLiteral("codeField"))->isVisible(), 5000);
    // The code is taken from the server under the number typed above, so both must use kPhone.
    const QString code = server.codeFor(QLatin1String(kPhone));
    QCOMPARE(code.size(), 4);
    shot(QStringLiteral("e2e-02-code"));
    type(QStringLiteral("codeField"), code);
    QTRY_VERIFY_WITH_TIMEOUT(m_app.find(QStringLiteral("usernameField")), 5000);
    QTRY_VERIFY(m_app.find(QStringLiteral("usernameField"))->isVisible());
    type(QStringLiteral("usernameField"), QStringLiteral("nimbo_tester"));
    shot(QStringLiteral("e2e-03-nickname"));
    click(QStringLiteral("saveUsername"));
    QTRY_VERIFY_WITH_TIMEOUT(m_app.find(QStringLiteral("chatListScreen")), 5000);

    // Start a private chat with the peer from the new-chat screen.
    click(QStringLiteral("newChatButton"));
    QTRY_VERIFY_WITH_TIMEOUT(m_app.find(QStringLiteral("newChatScreen")), 5000);
    // Matches the display name "Foreign Peer" that start() passes to the Node program.
    type(QStringLiteral("searchField"), QStringLiteral("Foreign"));
    QTRY_VERIFY_WITH_TIMEOUT(m_app.find(QStringLiteral("result_0")), 5000);
    shot(QStringLiteral("e2e-04-new-chat"));
    click(QStringLiteral("result_0"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_app.find(QStringLiteral("newChatScreen")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_app.find(QStringLiteral("chatRow_0")), 5000);

    // The peer writes; the client shows it live and decrypted.
    peer.send({{"chats", true}});
    QTRY_VERIFY_WITH_TIMEOUT(!peer.find(QStringLiteral("chats")).isEmpty(), 5000);
    const QString chatId
        = peer.find(QStringLiteral("chats")).value("chats").toArray().first().toString();
    click(QStringLiteral("chatRow_0"));
    QTRY_VERIFY_WITH_TIMEOUT(m_app.find(QStringLiteral("messageList")), 5000);
    auto *conversation = m_app.find<QObject>(QStringLiteral("chatState"));
    QVERIFY(conversation);
    auto *messages = conversation->property("messages").value<QAbstractItemModel *>();
    // The greeting is sent only after loading has ended, so it has to arrive live and not as part
    // of the loaded history.
    QTRY_VERIFY(!conversation->property("isLoading").toBool());
    peer.send({{"send", QString::fromUtf8(kPeerGreeting)}, {"chatId", chatId}});
    QTRY_VERIFY_WITH_TIMEOUT(messages->rowCount() == 1, 5000);
    // The model is reached through properties, without its class; key() turns a role's name back
    // into its number.
    QCOMPARE(messages->index(0, 0).data(messages->roleNames().key("shownText")).toString(),
             QString::fromUtf8(kPeerGreeting));

    // The reply goes out with Enter; the peer decrypts it to the same text.
    type(QStringLiteral("composerField"), QLatin1String(kReply));
    QTest::keyClick(m_app.window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(peer.received().contains(QLatin1String(kReply)), 5000);
    QTRY_COMPARE(messages->rowCount(), 2);
    QVERIFY(!messages->index(0, 0)
                 .data(messages->roleNames().key("messageId"))
                 .toString()
                 .startsWith(QLatin1String("temp_")));
    shot(QStringLiteral("e2e-05-conversation-wide"));

    // The chat list shows the server's preview and unread count.
    peer.send({{"send", QString::fromUtf8(kPeerSecond)}, {"chatId", chatId}});
    auto *list = m_app.find<QObject>(QStringLiteral("chatListState"));
    QVERIFY(list);
    auto *chats = list->property("chats").value<QAbstractItemModel *>();
    const int previewRole = chats->roleNames().key("preview");
    const int unreadRole = chats->roleNames().key("unreadCount");
    // This wait must stay ahead of the unread check, which compares at once and needs the second
    // message to have arrived.
    QTRY_COMPARE_WITH_TIMEOUT(chats->index(0, 0).data(previewRole).toString(),
                              QString::fromUtf8(kPeerSecond), 5000);
    // Both of the peer's messages arrived after the chat was loaded, so the
    // server counts them unread; the row shows the server's count.
    const auto token = awaitTask(TokenService::getToken());
    QVERIFY(token.has_value());
    const auto userId = awaitTask(TokenService::getUserId());
    // Asks the server directly with the session's own token, to have a count that does not come
    // from the client's model.
    const QJsonArray serverChats
        = server.request("GET", QStringLiteral("/chats/") + userId.value_or(QString()), {}, *token)
              .value("items")
              .toArray();
    const int serverUnread = serverChats.first().toObject().value("unreadCount").toInt();
    // The greeting and kPeerSecond; the reply is the user's own message and does not count.
    QCOMPARE(serverUnread, 2);
    QCOMPARE(chats->index(0, 0).data(unreadRole).toInt(), serverUnread);
    shot(QStringLiteral("e2e-06-chat-list-wide"));
    m_app.window()->resize(460, 800);
    // Narrow: the list alone fills the window; the conversation pane goes.
    QTRY_VERIFY(!m_app.find(QStringLiteral("conversationPane"))->isVisible());
    shot(QStringLiteral("e2e-07-chat-list-narrow"));

    // No secret of the session reached the log.
    const QStringList secrets{*token,
                              code,
                              QString::fromUtf8(kPeerGreeting),
                              QLatin1String(kReply),
                              QString::fromUtf8(kPeerSecond),
                              QLatin1String(kSalt)};
    for (const QString &line : log.lines()) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("secret in log: ") + line));
    }
}

int main(int argc, char **argv)
{
    // Must exist before the test object, whose E2eApp member opens a window.
    QGuiApplication app(argc, argv);
    TestE2eScenario test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_scenario.moc"
