/*
 * Turns requests to open and close pages into signals, and hands each page's result back to the
 * coroutine that pushed it. openRequest() numbers a page, appends the number to m_open and emits
 * pushRequested; pop() takes the newest number and finish() wakes the waiter stored under it. A
 * page set by replaceAll() gets no number, so pop() with nothing above it does nothing.
 */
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
    if (!attached)
        closeAll();
    emit attachedChanged();
}

quint64 Navigator::openRequest(Page page, const QVariantMap &properties,
                               std::shared_ptr<Waiter> waiter)
{
    if (!m_attached)
        return 0;
    // Numbers start at 1, which leaves 0 free to tell push() that nothing was opened.
    const quint64 request = m_nextRequest++;
    m_open.append(request);
    // Registered before the view hears of the page, which may close it at once.
    if (waiter)
        m_waiters.insert(request, std::move(waiter));
    emit pushRequested(page, properties);
    return request;
}

QCoro::Task<QVariant> Navigator::push(Page page, QVariantMap properties)
{
    auto waiter = std::make_shared<Waiter>();
    const quint64 request = openRequest(page, properties, waiter);
    if (request == 0)
        co_return QVariant();
    // A named awaitable: GCC 12 mishandles temporaries built in a co_await.
    WaiterAwaitable closed{waiter};
    co_await closed;
    co_return waiter->result;
}

void Navigator::finish(quint64 request, const QVariant &result)
{
    emit pageClosed(request, result);
    const std::shared_ptr<Waiter> waiter = m_waiters.take(request);
    if (!waiter)
        return;
    waiter->result = result;
    waiter->closed = true;
    // The handle is still null when the page closed before push() suspended; await_ready() then
    // sees closed and push() runs on without a wake-up.
    if (waiter->handle)
        QMetaObject::invokeMethod(
            this, [waiter] { waiter->handle.resume(); }, Qt::QueuedConnection);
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
    // Taken off before any signal, so a slot that calls pop() again gets the next page.
    const quint64 request = m_open.takeLast();
    emit popRequested();
    finish(request, result);
}

void Navigator::closeAll()
{
    // Emptied first, so pages opened by slots during the loop are not closed by it.
    const QList<quint64> open = std::exchange(m_open, {});
    for (auto it = open.crbegin(); it != open.crend(); ++it)
        finish(*it, QVariant());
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
