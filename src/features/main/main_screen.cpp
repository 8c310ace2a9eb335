/*
 * Holds the selected section and the window width and builds the section list for the view; both
 * setters and a localization change report through the same changed() signal.
 */
#include "main_screen.h"

#include "core/localization_service.h"

MainScreenState::MainScreenState(QObject *parent) : QObject(parent)
{
    // sections() translates its labels when it is read, so the view has to read it again after a
    // localization change.
    connect(&LocalizationService::instance(), &LocalizationService::changed, this,
            &MainScreenState::changed);
}

void MainScreenState::setSelectedIndex(int index)
{
    // The range matches the five rows in sections(); anything outside it leaves the selection as
    // it was.
    if (index < 0 || index > 4)
        return;
    m_selectedIndex = index;
    emit changed();
}

void MainScreenState::setWindowWidth(qreal width)
{
    if (qFuzzyCompare(m_width, width))
        return;
    m_width = width;
    emit changed();
}

QVariantList MainScreenState::sections() const
{
    struct Section
    {
        const char *key;
        const char *icon;
    };
    static const Section table[] = {
        {"chats", "chat_bubble_outline"},
        {"feed", "dynamic_feed"},
        {"ai", "auto_awesome"},
        {"settings", "settings"},
        {"profile", "auto_awesome_motion"},
    };
    QVariantList list;
    // The bound has to follow the number of rows in the table.
    for (int i = 0; i < 5; ++i) {
        list.append(QVariantMap{
            {QStringLiteral("index"), i},
            {QStringLiteral("key"), QString::fromLatin1(table[i].key)},
            {QStringLiteral("label"),
             LocalizationService::instance().translate(QString::fromLatin1(table[i].key))},
            {QStringLiteral("icon"), QString::fromLatin1(table[i].icon)},
        });
    }
    return list;
}
