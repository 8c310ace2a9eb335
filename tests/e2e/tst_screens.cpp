/*
 * Starts the application in a window against a reference server, finds its screens by object name
 * and saves pictures on the way. A test starts the server first, since the profile is built from
 * the server's address, and creates the profile before the application that runs under it. Waiting
 * is of two kinds: the QTRY checks poll until an item turns up, while the fixed qWait pauses keep
 * the event loop running so that drawing can go on before a picture.
 */
#include "core/config.h"
#include "core/token_service.h"
#include "e2e_app.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QtTest>

// What a user sees at the first start: the splash screen, then the login
// screen; the screenshots land in the folder named in the output.
class TestScreens : public QObject
{
    Q_OBJECT
private slots:
    void firstStartShowsSplashThenLogin();
    void signedInUserSeesChatsAndConversation();
};

void TestScreens::firstStartShowsSplashThenLogin()
{
    ReferenceServer server;
    QVERIFY(server.start());
    TestProfile profile(server.url());
    E2eApp app;
    QVERIFY(app.start());
    QVERIFY(app.window());
    // The splash has to be caught before the login screen, which is given 5000 ms to appear
    // further down.
    QTRY_VERIFY(app.find(QStringLiteral("splashScreen")));
    QTest::qWait(300);
    app.screenshot(QStringLiteral("01-splash"));
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("loginScreen")), 5000);
    QTest::qWait(500);
    qInfo().noquote() << "screenshots:" << E2eApp::screenshotDir();
    app.screenshot(QStringLiteral("02-login-phone"));

    // The e-mail form, in its registration state.
    auto *login = app.find<QObject>(QStringLiteral("loginState"));
    QVERIFY(login);
    // Sets the form's state through its properties, so the picture does not depend on the controls
    // that normally lead there.
    login->setProperty("method", 1);
    login->setProperty("isRegister", true);
    QTest::qWait(300);
    app.screenshot(QStringLiteral("02-login-email"));
}

void TestScreens::signedInUserSeesChatsAndConversation()
{
    ReferenceServer server;
    QVERIFY(server.start());
    const auto alice = server.signUp(QStringLiteral("+79007770001"), QStringLiteral("alice"));
    const auto bob = server.signUp(QStringLiteral("+79007770002"), QStringLiteral("bob"));
    const auto carol = server.signUp(QStringLiteral("+79007770003"), QStringLiteral("carol"));
    // The id is taken from the reply because Bob's messages below have to go into this very chat.
    const QString chatId
        = server
              .request("POST", QStringLiteral("/chats"),
                       {{"type", "PRIVATE"}, {"memberIds", QJsonArray{alice.userId, bob.userId}}},
                       alice.token)
              .value("id")
              .toString();
    server.request("POST", QStringLiteral("/chats"),
                   {{"type", "FAMILY"},
                    {"name", "Семья"},
                    {"memberIds", QJsonArray{alice.userId, carol.userId}}},
                   alice.token);
    server.sendMessage(bob, chatId, QStringLiteral("Привет! Как дела? 👋"));
    server.sendMessage(bob, chatId, QStringLiteral("Смотри, **жирный** и _курсив_"));
    // 49 characters repeated 12 times make 588, long enough to push the bubble to its greatest
    // width, which the check on the widest one relies on.
    server.sendMessage(
        bob, chatId,
        QStringLiteral("Длинное сообщение, которое занимает много места. ").repeated(12));

    TestProfile profile(server.url());
    // The session is stored once the profile exists and before the application starts, so that the
    // start finds a signed-in user and goes to the chats.
    QVERIFY(awaitTask(TokenService::saveToken(alice.token, alice.userId)));
    E2eApp app;
    QVERIFY(app.start());
    // Rows count from 0, so chatRow_1 means that both chats have been listed.
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("chatRow_1")), 8000);
    // The rows can be there before the page has finished coming in.
    QTRY_VERIFY(app.settled());
    QTest::qWait(400);
    app.screenshot(QStringLiteral("03-chat-list-wide"));

    // A chat chosen in the wide layout opens beside the list.
    auto *row = app.find(QStringLiteral("chatRow_0"));
    QVERIFY(row);
    // mouseClick takes window coordinates, so the middle of the row is mapped from the row's own
    // system to the scene. Row 0 has to be the chat with Bob, since three bubbles are expected in
    // it.
    QTest::mouseClick(app.window(), Qt::LeftButton, {},
                      row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("messageList")), 5000);
    QTest::qWait(800);
    app.screenshot(QStringLiteral("04-conversation-wide"));

    // Beside the chat list, every bubble fits the conversation pane's list
    // with its margins, the long one included.
    auto *list = app.find(QStringLiteral("messageList"));
    const QRectF listRect = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    const auto frames = E2eApp::findAllIn(list, QStringLiteral("bubbleFrame"));
    // Bob sent three messages; without this check the loop would pass with no bubble at all.
    QVERIFY(frames.size() >= 3);
    qreal widest = 0;
    for (QQuickItem *frame : frames) {
        const QRectF r = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        // For a list spanning 300 to 900 in the scene, a bubble may reach from 309.5 to 890.5.
        QVERIFY2(r.left() >= listRect.left() + 9.5 && r.right() <= listRect.right() - 9.5,
                 qPrintable(QStringLiteral("bubble %1..%2 in list %3..%4")
                                .arg(r.left())
                                .arg(r.right())
                                .arg(listRect.left())
                                .arg(listRect.right())));
        widest = std::max(widest, r.width());
    }
    // In a list 600 wide the margins leave at most 581, and the widest bubble must exceed 540.
    QVERIFY(widest > listRect.width() * 0.9); // the long one reaches the limit

    app.window()->resize(480, 800);
    // Narrow: the bottom bar over the sections, no rail, no pane.
    QTRY_VERIFY(app.find(QStringLiteral("bottomBar"))
                && app.find(QStringLiteral("bottomBar"))->isVisible());
    auto *bar = app.find(QStringLiteral("bottomBar"));
    QCOMPARE(bar->height(), 65.0);
    // The bar's lower edge is compared with the window's actual height, so the check holds even if
    // the window did not get the 800 asked for.
    QCOMPARE(bar->mapToScene(QPointF(0, bar->height())).y(), qreal(app.window()->height()));
    // An item that was not created and one that is merely hidden both count as gone.
    QVERIFY(!app.find(QStringLiteral("rail")) || !app.find(QStringLiteral("rail"))->isVisible());
    QVERIFY(!app.find(QStringLiteral("conversationPane"))
            || !app.find(QStringLiteral("conversationPane"))->isVisible());
    QTest::qWait(800);
    app.screenshot(QStringLiteral("05-chat-list-narrow"));
}

int main(int argc, char **argv)
{
    // The application object has to exist before a test opens a window. The exit code is the one
    // qExec returns, which is non-zero when a test fails.
    QGuiApplication app(argc, argv);
    TestScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_screens.moc"
