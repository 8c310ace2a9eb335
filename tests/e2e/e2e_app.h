#pragma once

#include "app/startup.h"
#include "platform/single_instance.h"
#include "quick_ui.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <memory>

// The whole client in the test process: the real start-up, the real QML root.
class E2eApp
{
public:
    ~E2eApp()
    {
        if (m_engine)
            releaseFocusBeforeTeardown(*m_engine);
    }

    bool start()
    {
        m_guard = std::make_unique<SingleInstance>(Config::instance().instanceName());
        m_engine = std::make_unique<QQmlApplicationEngine>();
        return QCoro::waitFor(startApplication(*qGuiApp, *m_engine, *m_guard));
    }

    QQmlApplicationEngine *engine() const { return m_engine.get(); }

    QQuickWindow *window() const
    {
        return qobject_cast<QQuickWindow *>(m_engine->rootObjects().value(0));
    }

    // Looks through the visual tree: pages on the stack are visual children
    // of the view, not always its QObject children.
    template<typename T = QQuickItem>
    T *find(const QString &objectName) const
    {
        if (!window())
            return nullptr;
        return qobject_cast<T *>(findIn(window()->contentItem(), objectName));
    }

    // The page stack has finished moving: it takes no clicks while a page
    // comes in or goes.
    bool settled() const
    {
        const QQuickItem *stack = find(QStringLiteral("navigator"));
        return stack && !stack->property("busy").toBool();
    }

    static QObject *findIn(QQuickItem *item, const QString &objectName)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == objectName)
            return item;
        if (QObject *o = item->findChild<QObject *>(objectName, Qt::FindDirectChildrenOnly))
            return o;
        for (QQuickItem *child : item->childItems()) {
            if (QObject *found = findIn(child, objectName))
                return found;
        }
        return nullptr;
    }

    static QList<QQuickItem *> findAllIn(QQuickItem *item, const QString &objectName)
    {
        return QuickUi::findAll(item, objectName);
    }

    // Scrolls the list (any Flickable) that holds item so that item stands in
    // the middle of its view.
    static void scrollIntoView(QQuickItem *item) { QuickUi::scrollIntoView(item); }

    // Saves what the user sees into the screenshot folder; returns the path.
    QString screenshot(const QString &name) const
    {
        const QString dir = screenshotDir();
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        window()->grabWindow().save(path);
        return path;
    }

    static QString screenshotDir()
    {
        const QString fromEnv = qEnvironmentVariable("NIMBO_SCREENSHOT_DIR");
        return fromEnv.isEmpty() ? QStringLiteral(NIMBO_BINARY_DIR "/screenshots") : fromEnv;
    }

private:
    std::unique_ptr<SingleInstance> m_guard;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};
