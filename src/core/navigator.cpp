#include "core/navigator.h"

#include <QQmlEngine>
#include <QCoro/QCoroSignal>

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
    if (!attached)
        closeAll();
    emit attachedChanged();
}

quint64 Navigator::openRequest(Page page, const QVariantMap &properties)
{
    if (!m_attached)
        return 0;
    const quint64 request = m_nextRequest++;
    m_open.append(request);
    emit pushRequested(page, properties);
    return request;
}

QCoro::Task<QVariant> Navigator::push(Page page, QVariantMap properties)
{
    const quint64 request = openRequest(page, properties);
    if (request == 0)
        co_return QVariant();
    for (;;) {
        const auto [closed, result] = co_await qCoro(this, &Navigator::pageClosed);
        if (closed == request)
            co_return result;
    }
}

void Navigator::open(Page page, const QVariantMap &properties)
{
    openRequest(page, properties);
}

void Navigator::replaceAll(Page page, const QVariantMap &properties)
{
    closeAll();
    emit replaceAllRequested(page, properties);
}

void Navigator::pop(const QVariant &result)
{
    if (!m_attached || m_open.isEmpty())
        return;
    const quint64 request = m_open.takeLast();
    emit popRequested();
    emit pageClosed(request, result);
}

void Navigator::closeAll()
{
    const QList<quint64> open = std::exchange(m_open, {});
    for (auto it = open.crbegin(); it != open.crend(); ++it)
        emit pageClosed(*it, QVariant());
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
