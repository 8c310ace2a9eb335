#include "app_state.h"

#include "core/socket_service.h"
#include "core/token_service.h"
#include "platform/single_instance.h"

#include <QLoggingCategory>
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
    deepLinkHandler = [this](const QUrl &uri) { emit deepLinkReceived(uri); };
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
    const QString link = SingleInstance::firstDeepLink(arguments);
    if (!link.isEmpty() && deepLinkHandler)
        deepLinkHandler(QUrl(link));
    emit raiseRequested();
}
