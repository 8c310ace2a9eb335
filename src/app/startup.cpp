#include "startup.h"

#include "app_state.h"
#include "core/notification_service.h"
#include "core/theme_service.h"
#include "platform/single_instance.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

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

namespace {

// For the start-up benchmark only (NIMBO_BENCH_FIRST_FRAME set): on the first
// frame of the root window, one line "NIMBO_FIRST_FRAME <steady clock in ms>";
// the launcher subtracts its own steady clock reading at process start.
void reportFirstFrame(QQmlApplicationEngine &engine)
{
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return;
    auto done = std::make_shared<std::atomic_bool>(false);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [done] {
            if (done->exchange(true))
                return;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("NIMBO_FIRST_FRAME %.3f\n",
                        std::chrono::duration<double, std::milli>(now).count());
            std::fflush(stdout);
        },
        Qt::DirectConnection);
}

} // namespace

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
    if (qEnvironmentVariableIsSet("NIMBO_BENCH_FIRST_FRAME"))
        reportFirstFrame(engine);
    co_return !engine.rootObjects().isEmpty();
}
