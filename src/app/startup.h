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
