#include "core/theme_service.h"

#include "core/config.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <algorithm>

ThemeService &ThemeService::instance()
{
    static ThemeService *service = new ThemeService();
    return *service;
}

ThemeService *ThemeService::create(QQmlEngine *, QJSEngine *)
{
    ThemeService *service = &instance();
    QQmlEngine::setObjectOwnership(service, QQmlEngine::CppOwnership);
    return service;
}

ThemeService::ThemeService(QObject *parent) : QObject(parent) {}

QCoro::Task<> ThemeService::load()
{
    QSettings &settings = Config::instance().settings();
    settings.sync();
    const int mode = settings.value(QLatin1String(kThemeModeKey), 2).toInt();
    const int accent = settings.value(QLatin1String(kAccentKey), 0).toInt();
    m_themeMode = std::clamp(mode, 0, 2);
    m_accent = static_cast<AccentColor>(std::clamp(accent, 0, 5));
    emit changed();
    co_return;
}

QColor ThemeService::colorOf(AccentColor accent)
{
    switch (accent) {
    case AccentColor::blue:
        return QColor(0x24, 0xA1, 0xDE);
    case AccentColor::green:
        return QColor(0x3B, 0xA5, 0x5D);
    case AccentColor::purple:
        return QColor(0x7B, 0x68, 0xEE);
    case AccentColor::orange:
        return QColor(0xE8, 0xA2, 0x3A);
    case AccentColor::pink:
        return QColor(0xE8, 0x45, 0x7A);
    case AccentColor::cyan:
        return QColor(0x20, 0xB2, 0xAA);
    }
    return QColor(0x24, 0xA1, 0xDE);
}

QColor ThemeService::colorOf(int index)
{
    return colorOf(static_cast<AccentColor>(std::clamp(index, 0, 5)));
}

bool ThemeService::systemIsDark() const
{
    if (!qGuiApp)
        return true;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool ThemeService::isDark() const
{
    if (m_themeMode == System)
        return systemIsDark();
    return m_themeMode == Dark;
}

namespace {

QVariantMap switchColors(const QColor &accent, QVariantMap theme)
{
    QColor trackOn = accent;
    trackOn.setAlphaF(0.4f);
    QColor trackOff = QColor(Qt::gray);
    trackOff.setAlphaF(0.3f);
    theme.insert(QStringLiteral("switchThumbOn"), accent);
    theme.insert(QStringLiteral("switchThumbOff"), QColor(Qt::gray));
    theme.insert(QStringLiteral("switchTrackOn"), trackOn);
    theme.insert(QStringLiteral("switchTrackOff"), trackOff);
    return theme;
}

} // namespace

QVariantMap ThemeService::lightTheme() const
{
    const QColor a = accent();
    return switchColors(a, {
                               {QStringLiteral("dark"), false},
                               {QStringLiteral("primary"), a},
                               {QStringLiteral("surface"), QColor(Qt::white)},
                               {QStringLiteral("background"), QColor(0xF5, 0xF7, 0xFA)},
                               {QStringLiteral("text"), QColor(0x1A, 0x1A, 0x1A)},
                               {QStringLiteral("appBarBackground"), a},
                               {QStringLiteral("appBarForeground"), QColor(Qt::white)},
                               {QStringLiteral("fabBackground"), a},
                               {QStringLiteral("fabForeground"), QColor(Qt::white)},
                           });
}

QVariantMap ThemeService::darkTheme() const
{
    const QColor a = accent();
    return switchColors(a, {
                               {QStringLiteral("dark"), true},
                               {QStringLiteral("primary"), a},
                               {QStringLiteral("surface"), QColor(Qt::black)},
                               {QStringLiteral("background"), QColor(Qt::black)},
                               {QStringLiteral("text"), QColor(Qt::white)},
                               {QStringLiteral("appBarBackground"), QColor(Qt::black)},
                               {QStringLiteral("appBarForeground"), QColor(Qt::white)},
                               {QStringLiteral("fabBackground"), a},
                               {QStringLiteral("fabForeground"), QColor(Qt::white)},
                           });
}
