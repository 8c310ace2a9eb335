/*
 * Checks that the login token and theme settings survive saving, clearing and reloading, and that
 * the theme follows a desktop colour scheme sent over D-Bus. The tests open a TestProfile, write
 * through TokenService or straight into Config's settings, and read the result back. ThemeService
 * is one shared instance, so values written straight to the settings are checked after a load().
 * For the system mode a fake portal on a second bus connection answers Read and sends
 * SettingChanged, which needs a running session bus.
 */
#include "core/config.h"
#include "core/theme_service.h"
#include "core/token_service.h"
#include "test_profile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QtTest>

class TestTokenAndTheme : public QObject
{
    Q_OBJECT
private slots:
    void saveTokenWithoutIdKeepsStoredId();
    void clearEmptiesEverythingAndThemeReturnsToDefault();
    void themeClamps_data();
    void themeClamps();
    void tokenIsNeverWrittenToTheSettingsFile();
    void systemModeFollowsTheDesktopScheme();
};

// The desktop's settings portal, played by the test on a connection of its
// own to the session bus (a sender does not hear its own signals).
class FakeSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The value Read answers with. The test below treats 2 as light and 1 as dark.
    uint scheme = 0;
    QDBusConnection bus
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));

    ~FakeSettingsPortal() override
    {
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        // The bus member still holds a reference here, so the connection itself closes when that
        // member is destroyed, after this body.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    // Fails when there is no session bus or another process already owns the name, such as a real
    // desktop portal. Only slots are exported, so Read can be called from the bus while publish
    // and change cannot.
    bool publish()
    {
        return bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))
            && bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                  QDBusConnection::ExportAllSlots);
    }
    void change(uint value)
    {
        // Stored before the signal goes out, so a Read made in response already gets the new
        // value.
        scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        // The signal carries the value wrapped in one variant, unlike the two layers of Read.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(scheme));
        bus.send(signal);
    }

public slots:
    // The older Read answers the value wrapped twice.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // Any other key gets 0 in the same double wrapping, not a D-Bus error.
        if (group != QLatin1String("org.freedesktop.appearance")
            || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(0u)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

void TestTokenAndTheme::saveTokenWithoutIdKeepsStoredId()
{
    TestProfile profile;
    QVERIFY(awaitTask(TokenService::saveToken(QStringLiteral("t1"), QStringLiteral("42"),
                                              QStringLiteral("+79001234567"))));
    // Without an id or phone the call replaces the token alone: "t1" becomes "t2", while "42" and
    // the phone number must stay.
    QVERIFY(awaitTask(TokenService::saveToken(QStringLiteral("t2"))));
    QCOMPARE(awaitTask(TokenService::getToken()), std::optional<QString>(QStringLiteral("t2")));
    QCOMPARE(awaitTask(TokenService::getUserId()), std::optional<QString>(QStringLiteral("42")));
    QCOMPARE(Config::instance().settings().value("user_phone").toString(),
             QStringLiteral("+79001234567"));
    QVERIFY(awaitTask(TokenService::hasToken()));
}

void TestTokenAndTheme::clearEmptiesEverythingAndThemeReturnsToDefault()
{
    TestProfile profile;
    QVERIFY(awaitTask(TokenService::saveToken(QStringLiteral("t"), QStringLiteral("7"))));
    QSettings &settings = Config::instance().settings();
    settings.setValue("themeMode", 1);
    settings.setValue("accentColor", 4);
    // A key that saveToken was not asked to write: clear() has to empty the whole settings store,
    // not just the login.
    settings.setValue("poll_completed", true);
    awaitTask(ThemeService::instance().load());
    QCOMPARE(ThemeService::instance().accentColor(), AccentColor::pink);

    awaitTask(TokenService::clear());
    QVERIFY(!awaitTask(TokenService::hasToken()));
    QCOMPARE(awaitTask(TokenService::getUserId()), std::optional<QString>());
    QVERIFY(settings.allKeys().isEmpty());

    // The service still holds pink from the load above; loading from the emptied store is what
    // brings the defaults back.
    awaitTask(ThemeService::instance().load());
    QCOMPARE(ThemeService::instance().themeMode(), int(ThemeService::Dark));
    QCOMPARE(ThemeService::instance().accentColor(), AccentColor::blue);
    QCOMPARE(ThemeService::instance().accent(), QColor("#24A1DE"));
}

void TestTokenAndTheme::themeClamps_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("accent");
    QTest::addColumn<QString>("colour");
    QTest::newRow("9 gives cyan") << QVariant(9) << int(AccentColor::cyan) << "#20B2AA";
    QTest::newRow("-1 gives blue") << QVariant(-1) << int(AccentColor::blue) << "#24A1DE";
    // An invalid QVariant stands for a missing key: themeClamps then skips the write.
    QTest::newRow("absent gives blue") << QVariant() << int(AccentColor::blue) << "#24A1DE";
    QTest::newRow("2 gives purple") << QVariant(2) << int(AccentColor::purple) << "#7B68EE";
}

void TestTokenAndTheme::themeClamps()
{
    QFETCH(QVariant, stored);
    QFETCH(int, accent);
    QFETCH(QString, colour);
    TestProfile profile;
    QSettings &settings = Config::instance().settings();
    if (stored.isValid())
        settings.setValue("accentColor", stored);
    // Out of range in every row, so each one also checks the fall back to Dark.
    settings.setValue("themeMode", 7);
    // Attached before load(), which must announce itself exactly once however many values it
    // corrects.
    QSignalSpy changed(&ThemeService::instance(), &ThemeService::changed);
    awaitTask(ThemeService::instance().load());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(ThemeService::instance().accentColorIndex(), accent);
    // QColor::name() gives lower-case hex digits, hence the upper-casing on both sides.
    QCOMPARE(ThemeService::instance().accent().name().toUpper(), colour.toUpper());
    QCOMPARE(ThemeService::instance().themeMode(), int(ThemeService::Dark));
    QVERIFY(ThemeService::instance().isDark());
    QCOMPARE(ThemeService::instance().darkTheme().value("surface").value<QColor>(),
             QColor(Qt::black));
    QCOMPARE(ThemeService::instance().lightTheme().value("appBarBackground").value<QColor>(),
             QColor(colour));
}

void TestTokenAndTheme::tokenIsNeverWrittenToTheSettingsFile()
{
    TestProfile profile;
    QVERIFY(awaitTask(
        TokenService::saveToken(QStringLiteral("very-secret-token"), QStringLiteral("1"))));
    // Flushes pending settings to disk, so the scan below reads what was really stored.
    Config::instance().settings().sync();
    QDirIterator files(profile.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("very-secret-token"));
    }
}

void TestTokenAndTheme::systemModeFollowsTheDesktopScheme()
{
    // Without the portal this core application counts as dark: a light
    // scheme at start shows the portal was read.
    FakeSettingsPortal portal;
    portal.scheme = 2;
    QVERIFY(portal.publish());
    TestProfile profile;
    Config::instance().settings().setValue("themeMode", int(ThemeService::System));
    ThemeService &theme = ThemeService::instance();
    awaitTask(theme.load());
    QCOMPARE(theme.themeMode(), int(ThemeService::System));
    // Polled, because the portal's answer needs the event loop to run before it can arrive.
    QTRY_VERIFY(!theme.isDark());

    // The desktop switches to dark and back while the program runs.
    QSignalSpy changed(&theme, &ThemeService::changed);
    portal.change(1);
    QTRY_VERIFY(theme.isDark());
    // At least one, as a single switch may be announced more than once.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(theme.theme().value("dark").toBool(), true);
    portal.change(2);
    QTRY_VERIFY(!theme.isDark());

    // A stored explicit mode ignores the desktop.
    Config::instance().settings().setValue("themeMode", int(ThemeService::Light));
    awaitTask(theme.load());
    portal.change(1);
    // Nothing is expected to change, so polling would succeed at once and prove nothing. The fixed
    // wait runs the event loop long enough for the signal to be delivered.
    QTest::qWait(100);
    QVERIFY(!theme.isDark());
}

QTEST_GUILESS_MAIN(TestTokenAndTheme)
#include "tst_token_theme.moc"
