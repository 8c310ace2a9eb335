// Start-up: the process-wide services in a fixed order, one instance per
// desktop, then the root view.

#include "app/app_state.h"
#include "core/config.h"
#include "core/notification_service.h"
#include "core/theme_service.h"
#include "platform/single_instance.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QCoro/QCoroTask>

Q_IMPORT_QML_PLUGIN(NimboPlugin)

namespace {

void applyTypeface(QGuiApplication &app)
{
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
    QFont font(QStringLiteral("Inter"));
    if (!QFontDatabase::families().contains(QStringLiteral("Inter")))
        return; // keep the platform's own text styles
    // Emoji in any text render in colour through the fallback list.
    font.setFamilies({QStringLiteral("Inter"), QStringLiteral("Segoe UI Emoji"),
                      QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji")});
    app.setFont(font);
}

QCoro::Task<> startUp(QGuiApplication &app, QQmlApplicationEngine &engine, SingleInstance &guard)
{
    co_await FirebaseService::instance().initialize();
    // Date formatting data: QLocale carries every locale; nothing to load.
    co_await ThemeService::instance().load();
    co_await NotificationService::instance().initialize();

    if (!guard.tryBecomePrimary()) {
        // Another instance runs: hand the arguments over and leave.
        co_await guard.forward(app.arguments().mid(1));
        app.exit(0);
        co_return;
    }
    QObject::connect(&guard, &SingleInstance::argumentsReceived, &AppState::instance(),
                     &AppState::handleForwardedArguments);

    applyTypeface(app);
    engine.load(QUrl(QStringLiteral("qrc:/Nimbo/app/Main.qml")));
    if (engine.rootObjects().isEmpty())
        app.exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    qSetMessagePattern(QStringLiteral("%{time hh:mm:ss.zzz} %{message}"));
    QGuiApplication::setApplicationName(QStringLiteral("Nimbo Messenger"));
    QGuiApplication::setOrganizationName(QStringLiteral("Nimbo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("nimbo-messenger"));
    QQuickWindow::setDefaultAlphaBuffer(false);
    QGuiApplication app(argc, argv);

    Config::instance().load(app.arguments());
    Config::instance().applyTlsConfiguration();

    QQmlApplicationEngine engine;
    SingleInstance guard(Config::instance().instanceName());
    // Errors of the start-up steps end here: the program keeps running.
    auto task = startUp(app, engine, guard);
    Q_UNUSED(task);
    return app.exec();
}
