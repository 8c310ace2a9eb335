// Start-up: the process-wide services in a fixed order, one instance per
// desktop, then the root view.

#include "startup.h"
#include "core/config.h"
#include "platform/scheme_registration.h"
#include "platform/single_instance.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <cstdio>

namespace {

QCoro::Task<> run(QGuiApplication &app, QQmlApplicationEngine &engine, SingleInstance &guard)
{
    const bool running = co_await startApplication(app, engine, guard);
    if (running)
        co_return;
    // The start-up may finish before the event loop runs, and an exit asked
    // for then would be ignored, leaving a windowless primary that swallows
    // every later start: the exit is queued into the loop instead.
    const int code = guard.isPrimary() ? 1 : 0;
    QMetaObject::invokeMethod(
        &app, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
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
    if (!Config::instance().error().isEmpty()) {
        std::fprintf(stderr, "nimbo-messenger: %s\n", qPrintable(Config::instance().error()));
        return 2;
    }
    Config::instance().applyTlsConfiguration();

    // Registers this program as the handler of "nimbomessenger:" links (for
    // this profile) and ends.
    if (app.arguments().contains(QStringLiteral("--register-scheme"))) {
        const auto registered = SchemeRegistration::registerScheme(
            QCoreApplication::applicationFilePath(), Config::instance().profile());
        std::fprintf(registered.ok ? stdout : stderr, "nimbo-messenger: %s\n",
                     qPrintable(registered.ok ? QStringLiteral("registered ") + registered.message
                                              : registered.message));
        return registered.ok ? 0 : 1;
    }

    QQmlApplicationEngine engine;
    SingleInstance guard(Config::instance().instanceName());
    // Nothing that fails in a start-up step reaches the user as a crash: the
    // steps report through their results and the program keeps running.
    auto started = run(app, engine, guard);
    Q_UNUSED(started);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &engine,
                     [&engine] { releaseFocusBeforeTeardown(engine); });
    return app.exec();
}
