// A bare Qt Quick window with one Text item: what start-up, memory and idle
// CPU cost on this machine before any application code. Reports its first
// frame the way the client does when NIMBO_BENCH_FIRST_FRAME is set.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <atomic>
#include <chrono>
#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/bench/BareWindow.qml")));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    if (qEnvironmentVariableIsSet("NIMBO_BENCH_FIRST_FRAME")) {
        // Emitted on the render thread.
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [] {
                static std::atomic_bool done = false;
                if (done.exchange(true))
                    return;
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::printf("NIMBO_FIRST_FRAME %.3f\n",
                            std::chrono::duration<double, std::milli>(now).count());
                std::fflush(stdout);
            },
            Qt::DirectConnection);
    }
    return app.exec();
}
