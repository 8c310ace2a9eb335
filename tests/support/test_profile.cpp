#include "test_profile.h"

#include "core/api_client.h"
#include "core/config.h"
#include "core/navigator.h"
#include "core/socket_service.h"
#include "core/token_service.h"

namespace {

// The process-wide services as a fresh start has them: no socket, no session
// header, default time-outs, no pages open. Every profile begins and ends so.
void resetServices()
{
    SocketService::instance().disconnect();
    SocketService::instance().setReconnectionForTesting(5000, 10000);
    SocketService::instance().setTransportsForTesting({QStringLiteral("websocket"), QStringLiteral("polling")});
    ApiClient::instance().clearToken();
    ApiClient::instance().setTimeoutsForTesting(ApiClient::kDefaultTimeoutMs,
                                                ApiClient::kDefaultTimeoutMs);
    Navigator::instance().setAttached(false);
}

} // namespace

TestProfile::TestProfile(const QUrl &serverUrl)
{
    resetServices();
    Config::instance().load({QStringLiteral("--profile"), m_dir.path()});
    if (!serverUrl.isEmpty())
        pointAt(serverUrl);
}

TestProfile::~TestProfile()
{
    // Leave no secret behind in the test keyring.
    awaitTask(TokenService::clear());
    resetServices();
}

void TestProfile::pointAt(const QUrl &serverUrl)
{
    Config::instance().setServerUrlForTesting(serverUrl);
}
