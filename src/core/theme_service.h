#pragma once

#include <QColor>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

// The accent colours, in stored order.
enum class AccentColor { blue = 0, green, purple, orange, pink, cyan };

// Theme mode and accent colour of the whole interface, read from the key-value
// store at start-up, with the light and dark themes built from the accent.
class ThemeService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(int accentColor READ accentColorIndex NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(bool isDark READ isDark NOTIFY changed)
    Q_PROPERTY(QVariantMap theme READ theme NOTIFY changed)
    Q_PROPERTY(QVariantMap lightTheme READ lightTheme NOTIFY changed)
    Q_PROPERTY(QVariantMap darkTheme READ darkTheme NOTIFY changed)
    Q_PROPERTY(qreal desktopWidth READ desktopWidth CONSTANT)
public:
    enum ThemeMode { System = 0, Light = 1, Dark = 2 };
    Q_ENUM(ThemeMode)

    static ThemeService &instance();
    static ThemeService *create(QQmlEngine *, QJSEngine *);

    QCoro::Task<> load();

    int themeMode() const { return m_themeMode; }
    AccentColor accentColor() const { return m_accent; }
    int accentColorIndex() const { return static_cast<int>(m_accent); }
    QColor accent() const { return colorOf(m_accent); }
    // The brightness in force: the stored mode, or the desktop's for "system".
    bool isDark() const;

    QVariantMap lightTheme() const;
    QVariantMap darkTheme() const;
    QVariantMap theme() const { return isDark() ? darkTheme() : lightTheme(); }

    // The one breakpoint of the layouts: a window at least this wide gets the
    // desktop layout (rail, chat list beside the conversation).
    static constexpr qreal kDesktopWidth = 800;
    qreal desktopWidth() const { return kDesktopWidth; }
    Q_INVOKABLE static bool isDesktopWidth(qreal windowWidth) { return windowWidth >= kDesktopWidth; }

    static QColor colorOf(AccentColor accent);
    static QColor colorOf(int index);

    static constexpr const char *kThemeModeKey = "themeMode";
    static constexpr const char *kAccentKey = "accentColor";

signals:
    void changed();

private:
    explicit ThemeService(QObject *parent = nullptr);
    bool systemIsDark() const;

    int m_themeMode = Dark;
    AccentColor m_accent = AccentColor::blue;
};
