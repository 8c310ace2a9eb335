#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <coroutine>
#include <memory>

class QQmlEngine;
class QJSEngine;

// The global navigator (navigatorKey): services and screens open pages through
// it by a typed id; the root view registers a component for each id and carries
// the requests out on its page stack. A push hands back the page's result when
// the page closes (null when it closes without one, or when the stack is
// replaced). Until the root view has attached, pushes are dropped and answer
// null at once.
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool attached READ isAttached WRITE setAttached NOTIFY attachedChanged)
public:
    enum Page {
        Splash,
        Login,
        Main,
        ChatList,
        Chat,
        NewChat,
        // Another user's profile (userId, userName), shown as a dialog.
        UserProfile,
        // The own profile, shown as a dialog.
        Profile,
        Settings,
        // The channel dialog (currentUserId); answers true when it created one.
        CreateChannel,
        // The post editor; answers true when a post was published.
        CreatePost,
        // The picture editor (filePath, outputFormat); answers the edited
        // picture's bytes, or null when closed without them.
        ImageEditor,
    };
    Q_ENUM(Page)

    static Navigator &instance();
    static Navigator *create(QQmlEngine *, QJSEngine *);

    bool isAttached() const { return m_attached; }
    void setAttached(bool attached);

    // Opens the page above the current one and waits for its result.
    QCoro::Task<QVariant> push(Page page, QVariantMap properties = {});
    // The same without waiting, for views.
    Q_INVOKABLE void open(Navigator::Page page, const QVariantMap &properties = {});
    // Replaces the whole stack by the page: going back never returns. Pages
    // still open answer null.
    Q_INVOKABLE void replaceAll(Navigator::Page page, const QVariantMap &properties = {});
    // Closes the top page with its result.
    Q_INVOKABLE void pop(const QVariant &result = {});

    // The number of pages opened by push() or open() that are still open.
    int openPages() const { return int(m_open.size()); }

signals:
    void pushRequested(Navigator::Page page, const QVariantMap &properties);
    void replaceAllRequested(Navigator::Page page, const QVariantMap &properties);
    void popRequested();
    void attachedChanged();
    // Internal: a page opened by push() closed with this result.
    void pageClosed(quint64 request, const QVariant &result);

private:
    // A push() waiting for its page. The caller is resumed from the event
    // loop, never inside pop() or replaceAll(): closing several pages at once
    // then resumes each waiter once, whatever the resumed code does next.
    struct Waiter
    {
        std::coroutine_handle<> handle;
        QVariant result;
        bool closed = false;
    };
    struct WaiterAwaitable
    {
        std::shared_ptr<Waiter> waiter;
        bool await_ready() const noexcept { return waiter->closed; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
        void await_resume() const noexcept { }
    };

    explicit Navigator(QObject *parent = nullptr) : QObject(parent) { }
    quint64 openRequest(Page page, const QVariantMap &properties,
                        std::shared_ptr<Waiter> waiter = {});
    void finish(quint64 request, const QVariant &result);
    void closeAll();

    bool m_attached = false;
    quint64 m_nextRequest = 1;
    // The requests of the pages above the stack's base, oldest first.
    QList<quint64> m_open;
    QHash<quint64, std::shared_ptr<Waiter>> m_waiters;
};

// Transient notices at the bottom of the window (4 s).
class Notices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    // Grey, green, orange, red, and blue for things put on the clipboard.
    enum Kind { Info, Success, Warning, Failure, Highlight };
    Q_ENUM(Kind)

    static Notices &instance();
    static Notices *create(QQmlEngine *, QJSEngine *);

    Q_INVOKABLE void show(const QString &text, int kind = Info, int durationMs = 4000);

signals:
    void shown(const QString &text, int kind, int durationMs);

private:
    explicit Notices(QObject *parent = nullptr) : QObject(parent) { }
};
