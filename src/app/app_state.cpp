/*
 * Sets up link handling and the live connection at start. start() first sets deepLinkHandler,
 * which takes both this process's own link and those forwarded by a second start, then connects
 * the socket if a token and a user id are stored. Until the handler is set, a forwarded link opens
 * nothing, though the window is still raised.
 */
#include "app_state.h"

#include "core/config.h"
#include "core/navigator.h"
#include "core/socket_service.h"
#include "core/token_service.h"
#include "deep_links.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QCoro/QCoroSignal>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcApp, "nimbo.app")

std::function<void(const QUrl &)> deepLinkHandler;

AppState &AppState::instance()
{
    static AppState *state = new AppState();
    return *state;
}

AppState *AppState::create(QQmlEngine *, QJSEngine *)
{
    // Without this the QML engine would own the singleton and delete an object that C++ code still
    // uses.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

void AppState::start()
{
    if (m_started)
        return;
    m_started = true;
    _initDeepLinks();
    _connectSocketIfLoggedIn();
}

void AppState::_initDeepLinks()
{
    deepLinkHandler = [this](const QUrl &uri) {
        emit deepLinkReceived(uri);
        DeepLinks::_handleDeepLink(uri);
    };
    const QString startLink = DeepLinks::linkFromArguments(QCoreApplication::arguments().mid(1),
                                                           Config::instance().serverUrl());
    if (!startLink.isEmpty())
        _handleStartLink(QUrl(startLink));
}

QCoro::Task<> AppState::_handleStartLink(QUrl link)
{
    for (;;) {
        // The coroutine runs up to this wait inside start(), so a page change that comes after
        // start() is not missed. Pages other than Main and Login are passed over.
        const auto [page, properties]
            = co_await qCoro(&Navigator::instance(), &Navigator::replaceAllRequested);
        Q_UNUSED(properties);
        if (page == Navigator::Main || page == Navigator::Login)
            break;
    }
    if (deepLinkHandler)
        deepLinkHandler(link);
}

QCoro::Task<> AppState::_connectSocketIfLoggedIn()
{
    const auto token = co_await TokenService::getToken();
    const auto userId = co_await TokenService::getUserId();
    if (token && userId)
        SocketService::instance().connect(*userId);
}

void AppState::handleForwardedArguments(const QStringList &arguments)
{
    const QString link = DeepLinks::linkFromArguments(arguments, Config::instance().serverUrl());
    if (!link.isEmpty() && deepLinkHandler)
        deepLinkHandler(QUrl(link));
    emit raiseRequested();
}
