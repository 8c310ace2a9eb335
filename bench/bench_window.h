#pragma once

#include "bench_common.h"

#include <QByteArray>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

namespace Bench {

// Loads a QML harness (importing the application's modules) and waits until
// its window is shown; null, with a note naming what did not open, otherwise.
inline QQuickWindow *openHarness(QQmlApplicationEngine &engine, const QByteArray &harness,
                                 const QString &what)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(harness);
    auto *window = engine.rootObjects().isEmpty()
        ? nullptr
        : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window || !QTest::qWaitForWindowExposed(window)) {
        note(what + QStringLiteral(" did not open"));
        return nullptr;
    }
    return window;
}

} // namespace Bench
