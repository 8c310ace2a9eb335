#include "core/navigator.h"

#include <QQmlEngine>

Navigator &Navigator::instance()
{
    static Navigator *navigator = new Navigator();
    return *navigator;
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *)
{
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

void Navigator::setAttached(bool attached)
{
    if (m_attached == attached)
        return;
    m_attached = attached;
    emit attachedChanged();
}

void Navigator::push(const QString &page, const QVariantMap &properties)
{
    if (m_attached)
        emit pushRequested(page, properties);
}

void Navigator::replaceAll(const QString &page, const QVariantMap &properties)
{
    emit replaceAllRequested(page, properties);
}

void Navigator::pop()
{
    if (m_attached)
        emit popRequested();
}

Notices &Notices::instance()
{
    static Notices *notices = new Notices();
    return *notices;
}

Notices *Notices::create(QQmlEngine *, QJSEngine *)
{
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

void Notices::show(const QString &text, int kind, int durationMs)
{
    emit shown(text, kind, durationMs);
}
