// Start-up: the process-wide services in a fixed order, one instance per
// desktop, then the root view.

#include "app/startup.h"
#include "core/config.h"
#include "platform/single_instance.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(NimboPlugin)

namespace {

QCoro::Task<> run(QGuiApplication &app, QQmlApplicationEngine &engine, SingleInstance &guard)
{
    const bool running = co_await startApplication(app, engine, guard);
    if (!running)
        app.exit(guard.isPrimary() ? 1 : 0);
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
    // Nothing that fails in a start-up step reaches the user as a crash: the
    // steps report through their results and the program keeps running.
    auto started = run(app, engine, guard);
    Q_UNUSED(started);
    return app.exec();
}
