#pragma once

#include "core/theme_service.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The main window's sections and the choice between the narrow layout (bottom
// bar) and the desktop layout (rail, settings and profile as floating windows).
class MainScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY changed)
    Q_PROPERTY(qreal windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(bool isDesktop READ isDesktop NOTIFY changed)
    // The section the desktop content shows: settings and profile fall back to chats.
    Q_PROPERTY(int desktopIndex READ desktopIndex NOTIFY changed)
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
public:
    explicit MainScreenState(QObject *parent = nullptr);

    static bool _isDesktop(qreal width) { return ThemeService::isDesktopWidth(width); }

    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    qreal windowWidth() const { return m_width; }
    void setWindowWidth(qreal width);
    bool isDesktop() const { return _isDesktop(m_width); }
    int desktopIndex() const { return m_selectedIndex > 2 ? 0 : m_selectedIndex; }
    // Index, label (translated), icon and page of every section.
    QVariantList sections() const;

signals:
    void changed();

private:
    int m_selectedIndex = 0;
    qreal m_width = 0;
};
