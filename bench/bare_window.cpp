// A bare Qt Quick window with one Text item: what start-up, memory and idle
// CPU cost on this machine before any application code. Reports its frames
// the way the client does when NIMBO_BENCH_FIRST_FRAME is set.

#include "core/frame_probe.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/bench/BareWindow.qml")));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    FrameProbe::attach(window);
    return app.exec();
}
