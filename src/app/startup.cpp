#include "startup.h"

#include "app_state.h"
#include "core/frame_probe.h"
#include "core/notification_service.h"
#include "core/theme_service.h"
#include "platform/single_instance.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

void releaseFocusBeforeTeardown(QQmlApplicationEngine &engine)
{
    for (QObject *root : engine.rootObjects()) {
        auto *window = qobject_cast<QQuickWindow *>(root);
        if (!window)
            continue;
        QList<QQuickItem *> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeLast();
            if (item->hasFocus())
                item->setFocus(false);
            pending.append(item->childItems());
        }
    }
}

void applyTypeface(QGuiApplication &app)
{
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    if (!QFontDatabase::families().contains(QStringLiteral("Inter")))
        return; // keep the platform's own text styles
    QFont font(QStringLiteral("Inter"));
    // Emoji in any text render in colour through the fallback list.
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Segoe UI Emoji"),
                      QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji")});
    app.setFont(font);
}


QCoro::Task<bool> startApplication(QGuiApplication &app, QQmlApplicationEngine &engine,
                                   SingleInstance &guard)
{
    co_await FirebaseService::instance().initialize();
    // Date formatting data: QLocale carries every locale; nothing to load.
    co_await ThemeService::instance().load();
    co_await NotificationService::instance().initialize();

    if (!guard.tryBecomePrimary()) {
        // Another instance runs: hand the arguments over and leave.
        co_await guard.forward(app.arguments().mid(1));
        co_return false;
    }
    QObject::connect(&guard, &SingleInstance::argumentsReceived, &AppState::instance(),
                     &AppState::handleForwardedArguments);

    applyTypeface(app);
    // The module's qmldir lives at qrc:/Nimbo, so its QML types resolve from there.
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Nimbo/App/Main.qml")));
    FrameProbe::attach(qobject_cast<QQuickWindow *>(engine.rootObjects().value(0)));
    co_return !engine.rootObjects().isEmpty();
}
