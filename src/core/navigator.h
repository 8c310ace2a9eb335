#pragma once

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The global navigator (navigatorKey): services and screens without a view of
// their own open pages through it. The root view carries the requests out on
// its page stack; until it has registered, requests are dropped.
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool attached READ isAttached WRITE setAttached NOTIFY attachedChanged)
public:
    static Navigator &instance();
    static Navigator *create(QQmlEngine *, QJSEngine *);

    bool isAttached() const { return m_attached; }
    void setAttached(bool attached);

    // Page names: "splash", "login", "main", "chatList", "chat", ...
    Q_INVOKABLE void push(const QString &page, const QVariantMap &properties = {});
    // Replaces the whole stack by the page: going back never returns.
    Q_INVOKABLE void replaceAll(const QString &page, const QVariantMap &properties = {});
    Q_INVOKABLE void pop();

signals:
    void pushRequested(const QString &page, const QVariantMap &properties);
    void replaceAllRequested(const QString &page, const QVariantMap &properties);
    void popRequested();
    void attachedChanged();

private:
    explicit Navigator(QObject *parent = nullptr) : QObject(parent) {}
    bool m_attached = false;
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
    explicit Notices(QObject *parent = nullptr) : QObject(parent) {}
};
