/*
 * Drives the choice between the login and the main page without any view: a splash state is
 * started, and the page it asks for is read from the signal of the shared Navigator. The stored
 * token decides the page and must then travel with later requests.
 */
#include "app/splash_screen.h"
#include "core/api_client.h"
#include "core/navigator.h"
#include "core/token_service.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QtTest>

class TestSplash : public QObject
{
    Q_OBJECT
private slots:
    void withoutTokenOpensLoginAfterPause();
    void withTokenOpensMainAndLaterRequestsCarryIt();
    void closedSplashDecidesNothing();
};

void TestSplash::withoutTokenOpensLoginAfterPause()
{
    TestProfile profile;
    SplashScreenState splash;
    QSignalSpy navigated(&Navigator::instance(), &Navigator::replaceAllRequested);
    QElapsedTimer clock;
    clock.start();
    splash.start();
    QTRY_COMPARE_WITH_TIMEOUT(navigated.count(), 1, 5000);
    // The clock starts before the splash does, so the measured time cannot fall short of a pause
    // that was kept.
    QVERIFY(clock.elapsed() >= SplashScreenState::kPauseMs);
    QCOMPARE(navigated.first().first().value<Navigator::Page>(), Navigator::Login);
}

void TestSplash::withTokenOpensMainAndLaterRequestsCarryIt()
{
    ScriptedHttpServer server;
    QVERIFY(server.listen());
    server.setAnswer("GET /chats/9", {200, "[]"});
    TestProfile profile(QUrl(server.url()));
    QVERIFY(
        awaitTask(TokenService::saveToken(QStringLiteral("stored-token"), QStringLiteral("9"))));

    SplashScreenState splash;
    QSignalSpy navigated(&Navigator::instance(), &Navigator::replaceAllRequested);
    splash.start();
    QTRY_COMPARE_WITH_TIMEOUT(navigated.count(), 1, 5000);
    QCOMPARE(navigated.first().first().value<Navigator::Page>(), Navigator::Main);

    // The test itself never calls setToken(), so the header has to come from the stored token.
    awaitTask(ApiClient::instance().get(QStringLiteral("/chats/9")));
    QCOMPARE(server.requests.last().headers.value("authorization"),
             QByteArray("Bearer stored-token"));
}

void TestSplash::closedSplashDecidesNothing()
{
    TestProfile profile;
    QSignalSpy navigated(&Navigator::instance(), &Navigator::replaceAllRequested);
    {
        // The inner scope destroys the splash while its pause is still running.
        SplashScreenState splash;
        splash.start();
    }
    // A signal that must not come can only be ruled out by waiting past the moment it was due,
    // here by 300 ms.
    QTest::qWait(SplashScreenState::kPauseMs + 300);
    QCOMPARE(navigated.count(), 0);
}

QTEST_GUILESS_MAIN(TestSplash)
#include "tst_splash.moc"
