/*
 * Checks SettingsScreenState and, in the last test, the same screen through its QML view. A chosen
 * language travels from the state to two singletons, LocalizationService for the labels and
 * TranslationService for the target language, while the chosen row and the two switches belong to
 * one state object. Because the singletons outlive a test, cleanup() puts both back to Russian.
 * One test needs a ReferenceServer for a real translation; the others do without one and partly
 * check that nothing leaves the screen.
 */
#include "core/config.h"
#include "core/localization_service.h"
#include "core/translation_service.h"
#include "features/settings/settings_screen.h"
#include "log_capture.h"
#include "quick_ui.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QQmlApplicationEngine>
#include <QtTest>

// The settings: the language table, a choice that relabels the interface and
// retargets translation, switches that stay inside the screen.
class TestSettingsScreen : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function and data row, also after a failed one. Without it the German
    // chosen in one test would still be in force in the next, where the first labels are expected
    // in Russian.
    void cleanup()
    {
        LocalizationService::instance().setLocale(QStringLiteral("ru"));
        TranslationService::instance().setTargetLanguage(QStringLiteral("ru"));
    }
    void rowsFollowTheTable_data();
    void rowsFollowTheTable();
    void germanRelabelsAndRetargetsThenRussianComesBack();
    void switchesChangeNothingOutside();
    void freshScreenStartsFromRussian();
    void pickerAndDeletionDialogInTheView();
};

// Lists the expected languages in display order. The position matters beyond these rows:
// chooseLanguage() takes it as its argument, so 0 for Russian and 4 for German in the tests below
// rely on this order.
void TestSettingsScreen::rowsFollowTheTable_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    const QList<QPair<QString, QString>> table{
        {QStringLiteral("Русский (Russian)"), QStringLiteral("ru")},
        {QStringLiteral("English (English)"), QStringLiteral("en")},
        {QStringLiteral("Español (Spanish)"), QStringLiteral("es")},
        {QStringLiteral("Français (French)"), QStringLiteral("fr")},
        {QStringLiteral("Deutsch (German)"), QStringLiteral("de")},
        {QStringLiteral("中文 (Chinese)"), QStringLiteral("zh")},
        {QStringLiteral("日本語 (Japanese)"), QStringLiteral("ja")},
        {QStringLiteral("한국어 (Korean)"), QStringLiteral("ko")},
        {QStringLiteral("العربية (Arabic)"), QStringLiteral("ar")},
        {QStringLiteral("Português (Portuguese)"), QStringLiteral("pt")},
        {QStringLiteral("Italiano (Italian)"), QStringLiteral("it")},
        {QStringLiteral("Türkçe (Turkish)"), QStringLiteral("tr")},
        {QStringLiteral("Hindi (Hindi)"), QStringLiteral("hi")},
        {QStringLiteral("Tiếng Việt (Vietnamese)"), QStringLiteral("vi")},
        {QStringLiteral("Polski (Polish)"), QStringLiteral("pl")},
        {QStringLiteral("Українська (Ukrainian)"), QStringLiteral("uk")},
        {QStringLiteral("Қазақ тілі (Kazakh)"), QStringLiteral("kk")},
        {QStringLiteral("Беларуская (Belarusian)"), QStringLiteral("be")},
        {QStringLiteral("Oʻzbek tili (Uzbek)"), QStringLiteral("uz")},
        {QStringLiteral("Azərbaycan dili (Azerbaijani)"), QStringLiteral("az")},
        {QStringLiteral("Հայերեն (Armenian)"), QStringLiteral("hy")},
        {QStringLiteral("ქართული (Georgian)"), QStringLiteral("ka")},
        {QStringLiteral("ไทย (Thai)"), QStringLiteral("th")},
        {QStringLiteral("Bahasa Indonesia (Indonesian)"), QStringLiteral("id")},
        {QStringLiteral("Nederlands (Dutch)"), QStringLiteral("nl")},
        {QStringLiteral("Svenska (Swedish)"), QStringLiteral("sv")},
        {QStringLiteral("Norsk (Norwegian)"), QStringLiteral("no")},
        {QStringLiteral("Dansk (Danish)"), QStringLiteral("da")},
        {QStringLiteral("Suomi (Finnish)"), QStringLiteral("fi")},
        // The second letter is the Cyrillic "е".
        {QStringLiteral("Č") + QChar(0x0435) + QStringLiteral("ština (Czech)"),
         QStringLiteral("cs")},
        {QStringLiteral("Magyar (Hungarian)"), QStringLiteral("hu")},
        {QStringLiteral("Română (Romanian)"), QStringLiteral("ro")},
        {QStringLiteral("Ελληνικά (Greek)"), QStringLiteral("el")},
        {QStringLiteral("עברית (Hebrew)"), QStringLiteral("he")},
        {QStringLiteral("فارسی (Persian)"), QStringLiteral("fa")},
        {QStringLiteral("Urdu (Urdu)"), QStringLiteral("ur")},
        {QStringLiteral("Bengali (Bengali)"), QStringLiteral("bn")},
        {QStringLiteral("Punjabi (Punjabi)"), QStringLiteral("pa")},
        {QStringLiteral("Malayalam (Malayalam)"), QStringLiteral("ml")},
        {QStringLiteral("Tamil (Tamil)"), QStringLiteral("ta")},
        {QStringLiteral("Telugu (Telugu)"), QStringLiteral("te")},
        {QStringLiteral("Kannada (Kannada)"), QStringLiteral("kn")},
    };
    // Guards the expected table itself: a line lost here would otherwise just mean one check
    // fewer.
    QCOMPARE(table.size(), 42);
    // The row's tag joins position and code, for example "4 de", so a failure names the language
    // directly.
    for (int row = 0; row < table.size(); ++row)
        QTest::addRow("%d %s", row, qPrintable(table[row].second))
            << row << table[row].first << table[row].second;
}

void TestSettingsScreen::rowsFollowTheTable()
{
    QFETCH(int, row);
    QFETCH(QString, name);
    QFETCH(QString, code);
    // A new state for each row, so the selection is the initial one and only row 0 may be marked.
    SettingsScreenState state;
    const QVariantList rows = state.languages();
    QCOMPARE(rows.size(), 42);
    const QVariantMap entry = rows.at(row).toMap();
    QCOMPARE(entry.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(entry.value(QStringLiteral("code")).toString(), code);
    // Russian is the chosen row at first.
    QCOMPARE(entry.value(QStringLiteral("selected")).toBool(), row == 0);
    // "Č" takes one UTF-16 unit, so index 1 is the letter after it. A Latin "e" looks the same but
    // would fail here, and the comparison above ties the screen's own text to the same spelling.
    if (code == QLatin1String("cs"))
        QCOMPARE(name.at(1).unicode(), char16_t(0x0435));
}

void TestSettingsScreen::germanRelabelsAndRetargetsThenRussianComesBack()
{
    ReferenceServer server;
    QVERIFY(server.start());
    // The variable is set only while the TestProfile is being built, so the translation address
    // has to be picked up during construction. Removing it right afterwards keeps it from reaching
    // profiles made by later tests.
    qputenv("NIMBO_TRANSLATE_URL", server.translateUrl().toString().toUtf8());
    TestProfile profile(server.url());
    qunsetenv("NIMBO_TRANSLATE_URL");

    SettingsScreenState state;
    QSignalSpy relabelled(&LocalizationService::instance(), &LocalizationService::changed);
    QSignalSpy changed(&state, &SettingsScreenState::changed);
    QCOMPARE(state.labels().value(QStringLiteral("title")).toString(), QStringLiteral("Настройки"));

    // A single call has to move three things: the name shown as chosen, the interface locale and
    // the translation target.
    state.chooseLanguage(4);
    QCOMPARE(state.selectedLanguageName(), QStringLiteral("Deutsch (German)"));
    QCOMPARE(LocalizationService::instance().locale(), QStringLiteral("de"));
    QCOMPARE(TranslationService::instance().targetLanguage(), QStringLiteral("de"));
    // The locale change is announced exactly once, while the state's own signal may come more than
    // once for one choice.
    QCOMPARE(relabelled.count(), 1);
    QVERIFY(changed.count() >= 1);
    // The bottom bar's labels, in English for a language without its own.
    QCOMPARE(LocalizationService::instance().translate(QStringLiteral("chats")),
             QStringLiteral("Chats"));
    // Fetched again after the choice, since the map is a value and would not follow the change.
    // German has no labels of its own here, so the screen falls back to English too.
    const QVariantMap labels = state.labels();
    QCOMPARE(labels.value(QStringLiteral("title")).toString(), QStringLiteral("Settings"));
    QCOMPARE(labels.value(QStringLiteral("languageSection")).toString(),
             QStringLiteral("APP LANGUAGE & TRANSLATION"));
    QCOMPARE(labels.value(QStringLiteral("notificationsSection")).toString(),
             QStringLiteral("NOTIFICATIONS"));
    // The next translation goes to German.
    const QString translated
        = awaitTask(TranslationService::instance().translate(QStringLiteral("hello world")));
    // Looks for the German word inside the answer, whatever the case or the text around it. This
    // shows that the new target really reaches the request and is not just a stored property.
    QVERIFY2(translated.contains(QStringLiteral("hallo"), Qt::CaseInsensitive),
             qPrintable(translated));

    state.chooseLanguage(0);
    QCOMPARE(state.selectedLanguageName(), QStringLiteral("Русский (Russian)"));
    QCOMPARE(LocalizationService::instance().locale(), QStringLiteral("ru"));
    QCOMPARE(TranslationService::instance().targetLanguage(), QStringLiteral("ru"));
    QCOMPARE(LocalizationService::instance().translate(QStringLiteral("chats")),
             QStringLiteral("Чаты"));
    // Only the first half of this heading is translated; "& TRANSLATION" is the same in Russian
    // and in English.
    QCOMPARE(state.labels().value(QStringLiteral("languageSection")).toString(),
             QStringLiteral("ЯЗЫК ПРИЛОЖЕНИЯ & TRANSLATION"));
}

void TestSettingsScreen::switchesChangeNothingOutside()
{
    TestProfile profile;
    QSettings &store = Config::instance().settings();
    // Taken before the screen exists, so a setting that it or its switches began to save under a
    // new key would show up in the comparison below.
    const QStringList keysBefore = store.allKeys();
    SettingsScreenState state;
    QVERIFY(state.translationOn());
    QVERIFY(state.notificationsOn());
    QSignalSpy relabelled(&LocalizationService::instance(), &LocalizationService::changed);
    // The translation switch must not touch the target language, so this count has to stay at zero
    // along with that of the locale.
    QSignalSpy retargeted(&TranslationService::instance(),
                          &TranslationService::targetLanguageChanged);
    state.setTranslationOn(false);
    state.setNotificationsOn(false);
    QVERIFY(!state.translationOn());
    QVERIFY(!state.notificationsOn());
    QCOMPARE(relabelled.count(), 0);
    QCOMPARE(retargeted.count(), 0);
    QCOMPARE(store.allKeys(), keysBefore);
    QCOMPARE(LocalizationService::instance().locale(), QStringLiteral("ru"));
    QCOMPARE(TranslationService::instance().targetLanguage(), QStringLiteral("ru"));
    // Another screen knows nothing of them.
    SettingsScreenState other;
    QVERIFY(other.translationOn());
    QVERIFY(other.notificationsOn());
}

void TestSettingsScreen::freshScreenStartsFromRussian()
{
    SettingsScreenState first;
    first.chooseLanguage(4);
    QCOMPARE(LocalizationService::instance().locale(), QStringLiteral("de"));
    // A new floating window makes a new screen: Russian is shown as chosen
    // although German is in force.
    SettingsScreenState fresh;
    QCOMPARE(fresh.selectedLanguageName(), QStringLiteral("Русский (Russian)"));
    // The labels come from the shared service, so they are in the language in force even though
    // the chosen row starts from Russian again.
    QCOMPARE(fresh.labels().value(QStringLiteral("title")).toString(), QStringLiteral("Settings"));
}

void TestSettingsScreen::pickerAndDeletionDialogInTheView()
{
    // Built without a server address; the log is then expected to hold no remote request up to the
    // end of the test.
    TestProfile profile;
    LogCapture log;
    log.clear();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The harness is read from the source tree through a path fixed at build time. A load error
    // leaves the list of root objects empty, which has to be caught before first() is called on
    // it.
    engine.load(QUrl::fromLocalFile(
        QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/settings/settings_harness.qml")));
    QVERIFY(!engine.rootObjects().isEmpty());
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // Clicks are sent to the window, so it has to be on screen before the first one.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Items are looked up by name on each use instead of being kept, because the picker and the
    // dialog come and go during the test.
    const auto item = [&](const QString &name) { return QuickUi::find(window, name); };
    // A missing item counts as not visible, so the waits below work whether the view hides a popup
    // or destroys it.
    const auto visible = [&](const QString &name) {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    };

    QCOMPARE(item(QStringLiteral("settingsTitle"))->property("text").toString(),
             QStringLiteral("Настройки"));
    QuickUi::click(window, item(QStringLiteral("languageRow")));
    // Opening and closing may take several turns of the event loop, so these checks are repeated
    // until they hold or time out.
    QTRY_VERIFY(visible(QStringLiteral("language_de")));
    QuickUi::click(window, item(QStringLiteral("language_de")));
    QTRY_VERIFY(!visible(QStringLiteral("languageList")));
    QCOMPARE(item(QStringLiteral("settingsTitle"))->property("text").toString(),
             QStringLiteral("Settings"));
    QCOMPARE(item(QStringLiteral("languageRow"))->property("subtitle").toString(),
             QStringLiteral("Deutsch (German)"));

    // The switch flips inside the screen only.
    auto *settings = item(QStringLiteral("settingsScreen"));
    // The state is reached through the view's own property and read by property name, so this is
    // the very object that the switch acts on.
    auto *screenState = settings->property("settingsState").value<QObject *>();
    QuickUi::click(window, item(QStringLiteral("translationSwitch")));
    QTRY_COMPARE(screenState->property("translationOn").toBool(), false);

    // "Delete" only closes its dialog.
    QuickUi::click(window, item(QStringLiteral("deleteAccountRow")));
    QTRY_VERIFY(visible(QStringLiteral("deleteConfirm")));
    QuickUi::click(window, item(QStringLiteral("deleteConfirm")));
    QTRY_VERIFY(!visible(QStringLiteral("deleteConfirm")));
    // Covers everything since the log was cleared, so neither the language choice, the switch nor
    // the confirmed deletion may have sent a request.
    QVERIFY(!log.contains(QStringLiteral("[REMOTE REQ]")));
    // The language chosen earlier is still in force: flipping the switch and confirming the dialog
    // did not reset it.
    QCOMPARE(LocalizationService::instance().locale(), QStringLiteral("de"));
}

QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
