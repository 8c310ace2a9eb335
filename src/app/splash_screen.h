#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

// The first screen: waits a moment, then opens the main screen when a session
// is stored and the login screen otherwise.
class SplashScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit SplashScreenState(QObject *parent = nullptr);

    static constexpr int kPauseMs = 800;

    Q_INVOKABLE void start();
    QCoro::Task<> _checkAuth();
};
