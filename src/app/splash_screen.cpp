/*
 * Chooses the first page from the token store and, for a stored session, gives ApiClient the token
 * before the main page opens, so that page's requests can carry it.
 */
#include "splash_screen.h"

#include "core/api_client.h"
#include "core/navigator.h"
#include "core/token_service.h"

#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroTimer>

SplashScreenState::SplashScreenState(QObject *parent) : QObject(parent) { }

void SplashScreenState::start()
{
    _checkAuth();
}

QCoro::Task<> SplashScreenState::_checkAuth()
{
    // The object may be destroyed during any wait below, so self is tested after each one.
    QPointer self(this);
    QTimer pause;
    pause.setSingleShot(true);
    pause.start(kPauseMs);
    co_await pause;
    if (!self)
        co_return;

    const bool stored = co_await TokenService::hasToken();
    if (!self)
        co_return;

    if (stored) {
        const auto token = co_await TokenService::getToken();
        if (!self)
            co_return;
        if (token)
            ApiClient::instance().setToken(*token);
        Navigator::instance().replaceAll(Navigator::Main);
    } else {
        Navigator::instance().replaceAll(Navigator::Login);
    }
}
