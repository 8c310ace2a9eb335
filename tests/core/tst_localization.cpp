/*
 * Checks how text keys turn into labels and how the main screen state reacts to window width and
 * language. The tests share one LocalizationService instance, so the locale outlives each of them,
 * and each leaves it at "ru" for the next.
 */
#include "core/localization_service.h"
#include "features/main/main_screen.h"

#include <QtTest>

class TestLocalization : public QObject
{
    Q_OBJECT
private slots:
    void translate_data();
    void translate();
    void setLocaleAlwaysNotifies();
    void layoutFollowsWidthAndLabelsFollowLanguage();
};

void TestLocalization::translate_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::newRow("ru") << "ru"
                        << "chats"
                        << "Чаты";
    QTest::newRow("en") << "en"
                        << "exit"
                        << "Logout";
    // A locale without its own label ends at the English one: "de" with "feed" gives "Feed".
    QTest::newRow("de falls back to en") << "de"
                                         << "feed"
                                         << "Feed";
    // A key that no table knows comes back unchanged, so a missing label shows as its key.
    QTest::newRow("unknown key in ru") << "ru"
                                       << "no_such_key"
                                       << "no_such_key";
    QTest::newRow("unknown key in de") << "de"
                                       << "no_such_key"
                                       << "no_such_key";
}

void TestLocalization::translate()
{
    QFETCH(QString, locale);
    QFETCH(QString, key);
    QFETCH(QString, label);
    LocalizationService::instance().setLocale(locale);
    QCOMPARE(LocalizationService::instance().translate(key), label);
    LocalizationService::instance().setLocale(QStringLiteral("ru"));
}

void TestLocalization::setLocaleAlwaysNotifies()
{
    QSignalSpy changed(&LocalizationService::instance(), &LocalizationService::changed);
    LocalizationService::instance().setLocale(QStringLiteral("ru"));
    // This call cannot change the locale, so a count of 2 proves that the signal does not depend
    // on a real change.
    LocalizationService::instance().setLocale(QStringLiteral("ru"));
    QCOMPARE(changed.count(), 2);
}

void TestLocalization::layoutFollowsWidthAndLabelsFollowLanguage()
{
    MainScreenState state;
    // 799 and 800 pin the boundary: the desktop layout starts at exactly 800.
    state.setWindowWidth(799);
    QVERIFY(!state.isDesktop());
    state.setWindowWidth(800);
    QVERIFY(state.isDesktop());

    // Settings chosen in the narrow layout: the desktop shows chats.
    state.setSelectedIndex(3);
    QCOMPARE(state.desktopIndex(), 0);

    // Created after the width and index calls, so their signals stay out of the count below.
    QSignalSpy changed(&state, &MainScreenState::changed);
    LocalizationService::instance().setLocale(QStringLiteral("en"));
    QCOMPARE(changed.count(), 1);
    // The labels are read afresh after each switch, since a list fetched earlier would keep the
    // old language.
    QCOMPARE(state.sections().at(1).toMap().value("label").toString(), QStringLiteral("Feed"));
    LocalizationService::instance().setLocale(QStringLiteral("ru"));
    QCOMPARE(state.sections().at(1).toMap().value("label").toString(), QStringLiteral("Лента"));
}

QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
