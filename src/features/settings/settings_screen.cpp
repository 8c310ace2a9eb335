/*
 * Holds what the settings view shows and offers it to QML as properties that share one signal,
 * changed. A chosen row of the fixed language table is remembered by its name, while its code goes
 * on to the translation and localization services. Labels are looked up again at each read, so
 * relaying the signal of LocalizationService is enough to bring them into a new language.
 */
#include "settings_screen.h"

#include "core/localization_service.h"
#include "core/translation_service.h"

SettingsScreenState::SettingsScreenState(QObject *parent) : QObject(parent)
{
    // The service is a process-wide singleton; with this object as the receiver, Qt drops the
    // connection when the object is destroyed.
    connect(&LocalizationService::instance(), &LocalizationService::changed, this,
            &SettingsScreenState::changed);
}

// Built once, on the first call, then shared by reference. The order matters: languages() lists
// the rows and chooseLanguage() takes a position in the same table, 0 to 41.
const QList<SettingsScreenState::Language> &SettingsScreenState::languageTable()
{
    // Czech's name is written with a Cyrillic "е" (U+0435) as its second
    // letter, as it always has been shown.
    static const QList<Language> table{
        {"Русский (Russian)", "ru"},
        {"English (English)", "en"},
        {"Español (Spanish)", "es"},
        {"Français (French)", "fr"},
        {"Deutsch (German)", "de"},
        {"中文 (Chinese)", "zh"},
        {"日本語 (Japanese)", "ja"},
        {"한국어 (Korean)", "ko"},
        {"العربية (Arabic)", "ar"},
        {"Português (Portuguese)", "pt"},
        {"Italiano (Italian)", "it"},
        {"Türkçe (Turkish)", "tr"},
        {"Hindi (Hindi)", "hi"},
        {"Tiếng Việt (Vietnamese)", "vi"},
        {"Polski (Polish)", "pl"},
        {"Українська (Ukrainian)", "uk"},
        {"Қазақ тілі (Kazakh)", "kk"},
        {"Беларуская (Belarusian)", "be"},
        {"Oʻzbek tili (Uzbek)", "uz"},
        {"Azərbaycan dili (Azerbaijani)", "az"},
        {"Հայերեն (Armenian)", "hy"},
        {"ქართული (Georgian)", "ka"},
        {"ไทย (Thai)", "th"},
        {"Bahasa Indonesia (Indonesian)", "id"},
        {"Nederlands (Dutch)", "nl"},
        {"Svenska (Swedish)", "sv"},
        {"Norsk (Norwegian)", "no"},
        {"Dansk (Danish)", "da"},
        {"Suomi (Finnish)", "fi"},
        {"Č\u0435ština (Czech)", "cs"},
        {"Magyar (Hungarian)", "hu"},
        {"Română (Romanian)", "ro"},
        {"Ελληνικά (Greek)", "el"},
        {"עברית (Hebrew)", "he"},
        {"فارسی (Persian)", "fa"},
        {"Urdu (Urdu)", "ur"},
        {"Bengali (Bengali)", "bn"},
        {"Punjabi (Punjabi)", "pa"},
        {"Malayalam (Malayalam)", "ml"},
        {"Tamil (Tamil)", "ta"},
        {"Telugu (Telugu)", "te"},
        {"Kannada (Kannada)", "kn"},
    };
    return table;
}

void SettingsScreenState::setNotificationsOn(bool on)
{
    // An unchanged value sends no signal, so a binding that writes back what it has just read does
    // not loop.
    if (m_notificationsOn == on)
        return;
    m_notificationsOn = on;
    emit changed();
}

void SettingsScreenState::setTranslationOn(bool on)
{
    if (m_translationOn == on)
        return;
    m_translationOn = on;
    emit changed();
}

QVariantList SettingsScreenState::languages() const
{
    QVariantList rows;
    for (const Language &language : languageTable()) {
        // The selected row is found by its full name, not its code, so the stored name has to
        // match the table character for character. At the start it is kInitialLanguage, which
        // marks row 0.
        const QString name = QString::fromUtf8(language.name);
        rows.append(QVariantMap{{QStringLiteral("name"), name},
                                {QStringLiteral("code"), QString::fromLatin1(language.code)},
                                {QStringLiteral("selected"), name == m_selectedLanguageName}});
    }
    return rows;
}

QVariantMap SettingsScreenState::labels() const
{
    const LocalizationService &l10n = LocalizationService::instance();
    const auto t = [&l10n](const char *key) { return l10n.translate(QLatin1String(key)); };
    return {
        {QStringLiteral("title"), t("settings")},
        {QStringLiteral("online"), t("online")},
        {QStringLiteral("languageSection"),
         (t("language") + QStringLiteral(" & Translation")).toUpper()},
        {QStringLiteral("language"), t("language")},
        {QStringLiteral("translate"), t("google_translate")},
        {QStringLiteral("freeTranslation"), t("free_translation")},
        {QStringLiteral("notificationsSection"), t("notifications").toUpper()},
        {QStringLiteral("pushNotifications"), t("push_notifications")},
        {QStringLiteral("soundsBanners"), t("sounds_banners")},
        {QStringLiteral("cancel"), t("cancel")},
    };
}

void SettingsScreenState::chooseLanguage(int row)
{
    // QML may pass any int: -1 or 42 changes nothing.
    if (row < 0 || row >= languageTable().size())
        return;
    const Language &language = languageTable().at(row);
    m_selectedLanguageName = QString::fromUtf8(language.name);
    // Row 1 stores "English (English)" and then sends "en" to both services. This first signal
    // goes out before setLocale, so its handlers see the new name with labels still in the old
    // language; the relay from LocalizationService covers the labels.
    emit changed();
    const QString code = QString::fromLatin1(language.code);
    TranslationService::instance().setTargetLanguage(code);
    LocalizationService::instance().setLocale(code);
}
