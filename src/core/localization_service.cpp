/*
 * Keeps a table of interface labels per language and looks them up by key for QML and C++ alike.
 * The constructor fills the table once, and afterwards only the current locale and the revision
 * change. QML bindings have to read revision or locale beside translate(), since a method call
 * alone does not tell the engine what it depends on.
 */
#include "core/localization_service.h"

#include <QQmlEngine>

LocalizationService &LocalizationService::instance()
{
    // Created on first use and never deleted, so references to it stay valid until the process
    // ends.
    static LocalizationService *service = new LocalizationService();
    return *service;
}

LocalizationService *LocalizationService::create(QQmlEngine *, QJSEngine *)
{
    // The engine would otherwise take ownership of the singleton and delete it, while C++ code
    // still uses the same object.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

LocalizationService::LocalizationService(QObject *parent) : QObject(parent)
{
    struct Row
    {
        const char *key;
        const char *ru;
        const char *en;
    };
    static const Row rows[] = {
        {"chats", "Чаты", "Chats"},
        {"feed", "Лента", "Feed"},
        {"ai", "AI", "AI"},
        {"settings", "Настройки", "Settings"},
        {"profile", "Профиль", "Profile"},
        {"options", "Опции", "Options"},
        {"language", "Язык приложения", "App Language"},
        {"google_translate", "Google Переводчик", "Google Translate"},
        {"free_translation", "Бесплатный перевод сообщений", "Free message translation"},
        {"notifications", "Уведомления", "Notifications"},
        {"push_notifications", "Push-уведомления", "Push Notifications"},
        {"sounds_banners", "Звуки и баннеры", "Sounds & Banners"},
        {"exit", "Выход", "Logout"},
        {"exit_confirm", "Вы уверены, что хотите выйти?", "Are you sure you want to logout?"},
        {"cancel", "Отмена", "Cancel"},
        {"save", "Сохранить", "Save"},
        {"edit", "Изменить", "Edit"},
        {"online", "в сети", "online"},
        {"typing", "печатает...", "typing..."},
        {"search", "Поиск", "Search"},
    };
    // Each row fills both languages, so a key cannot exist in only one of them.
    for (const Row &row : rows) {
        m_table[QStringLiteral("ru")].insert(QString::fromUtf8(row.key), QString::fromUtf8(row.ru));
        m_table[QStringLiteral("en")].insert(QString::fromUtf8(row.key), QString::fromUtf8(row.en));
    }
}

QString LocalizationService::translate(const QString &key) const
{
    const auto language = m_table.constFind(m_locale);
    if (language != m_table.constEnd()) {
        const auto label = language->constFind(key);
        if (label != language->constEnd())
            return *label;
    }
    // Falls back to English, then to the key itself: with locale "de", "save" gives "Save" and an
    // unlisted key comes back unchanged.
    const auto english = m_table.value(QStringLiteral("en"));
    return english.value(key, key);
}

void LocalizationService::setLocale(const QString &code)
{
    m_locale = code;
    // Locale and revision are both updated before the signal, so listeners that read them at once
    // see the new state.
    ++m_revision;
    emit changed();
}
