#pragma once

#include <QCoro/QCoroTask>

class QGuiApplication;
class QQmlApplicationEngine;
class SingleInstance;

// The start-up sequence after the toolkit is bound: push service, date data,
// theme, notifications, single instance, then the root view. Returns false
// when another instance took the arguments or the root view failed to load.
QCoro::Task<bool> startApplication(QGuiApplication &app, QQmlApplicationEngine &engine,
                                   SingleInstance &guard);

// Inter with the colour emoji fonts as fallbacks, and the bundled icon font.
void applyTypeface(QGuiApplication &app);

// Clears the focus of every item of the root windows. Qt 6.4 destroys a root
// window's items after the window itself, and an item still holding focus in
// its scope then reaches the window's event delivery, already gone (a page
// that got the focus back from the call window crashed the exit). Called
// before the engine is destroyed.
void releaseFocusBeforeTeardown(QQmlApplicationEngine &engine);
