#include "core/config.h"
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
};

void TestScreens::firstStartShowsSplashThenLogin()
{
    ReferenceServer server;
    QVERIFY(server.start());
    TestProfile profile(server.url());
    E2eApp app;
    QVERIFY(app.start());
    QVERIFY(app.window());
    QTRY_VERIFY(app.find(QStringLiteral("splashScreen")));
    QTest::qWait(300);
    app.screenshot(QStringLiteral("01-splash"));
    QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("loginScreen")), 5000);
    QTest::qWait(500);
    qInfo().noquote() << "screenshots:" << E2eApp::screenshotDir();
    app.screenshot(QStringLiteral("02-login-phone"));
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_screens.moc"
