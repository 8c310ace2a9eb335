#include "test_profile.h"

#include "core/config.h"
#include "core/token_service.h"

TestProfile::TestProfile(const QUrl &serverUrl)
{
    Config::instance().load({QStringLiteral("--profile"), m_dir.path()});
    if (!serverUrl.isEmpty())
        pointAt(serverUrl);
}

TestProfile::~TestProfile()
{
    // Leave no secret behind in the test keyring.
    awaitTask(TokenService::clear());
}

void TestProfile::pointAt(const QUrl &serverUrl)
{
    Config::instance().setServerUrlForTesting(serverUrl);
}
