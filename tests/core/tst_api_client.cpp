/*
 * Checks the shared HTTP client against two local servers: a reference server for real routes and
 * TLS, and a scripted one for recorded headers and an endpoint that stays silent. The client and
 * Config live as long as the process, so an address, token or timeout set in one test reaches the
 * next. Tests that change the address therefore point it back to the reference server. Qt Test
 * runs the slots in the order they are declared, and the first real test relies on it, as it needs
 * a client without a token.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "log_capture.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QTcpServer>
#include <QtTest>

class TestApiClient : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void authorizationOnlyAfterSetToken();
    void notFoundIsBadResponseWithStatusAndBody();
    void silentEndpointHitsReceiveTimeout();
    void closedPortIsConnectionError();
    void slashStaysInsideOneSegment();
    void logLinesNeverCarryTheToken();
    void tlsWithConfiguredCaBundle();

private:
    ReferenceServer m_server;
    ScriptedHttpServer m_scripted;
    // Held by pointer because the profile needs the server's address, which is known only once
    // initTestCase() has started the server. Declared last, it is also destroyed before both
    // servers.
    std::unique_ptr<TestProfile> m_profile;
};

void TestApiClient::initTestCase()
{
    QVERIFY(m_server.start());
    QVERIFY(m_scripted.listen());
    m_profile = std::make_unique<TestProfile>(m_server.url());
}

void TestApiClient::authorizationOnlyAfterSetToken()
{
    // This suite is the first to touch the shared client: no header yet.
    m_profile->pointAt(QUrl(m_scripted.url()));
    m_scripted.setAnswer("GET /ping", {200, "{\"ok\":true}"});
    m_scripted.setAnswer("POST /auth/request", {200, "{}"});
    // The record is emptied so that last() can only refer to requests of this test.
    m_scripted.requests.clear();

    auto before = awaitTask(ApiClient::instance().get(QStringLiteral("/ping")));
    QVERIFY(before.ok());
    QCOMPARE(before.response.object().value("ok").toBool(), true);
    QVERIFY(!m_scripted.requests.last().headers.contains("authorization"));
    QCOMPARE(m_scripted.requests.last().headers.value("content-type"),
             QByteArray("application/json"));

    ApiClient::instance().setToken(QStringLiteral("secret-token-123"));
    // The same path as before is asked again, so the token is the only difference between the two
    // requests.
    awaitTask(ApiClient::instance().get(QStringLiteral("/ping")));
    QCOMPARE(m_scripted.requests.last().headers.value("authorization"),
             QByteArray("Bearer secret-token-123"));
    // Also on paths that need no session.
    awaitTask(ApiClient::instance().post(QStringLiteral("/auth/request"), QJsonObject{}));
    QCOMPARE(m_scripted.requests.last().headers.value("authorization"),
             QByteArray("Bearer secret-token-123"));
    m_profile->pointAt(m_server.url());
}

void TestApiClient::notFoundIsBadResponseWithStatusAndBody()
{
    auto result = awaitTask(ApiClient::instance().get(QStringLiteral("/no/such/route")));
    QVERIFY(!result.ok());
    QCOMPARE(result.error->kind, ApiError::Kind::BadResponse);
    QVERIFY(result.error->response.has_value());
    QCOMPARE(result.error->response->status, 404);
    QVERIFY(result.error->response->object().contains("message"));
}

void TestApiClient::silentEndpointHitsReceiveTimeout()
{
    m_profile->pointAt(QUrl(m_scripted.url()));
    m_scripted.setAnswer("GET /silent", {200, {}, {}, true});
    // The limit of 400 ms keeps the test short; the default is put back below.
    ApiClient::instance().setTimeoutsForTesting(2000, 400);
    QElapsedTimer clock;
    clock.start();
    auto result = awaitTask(ApiClient::instance().get(QStringLiteral("/silent")));
    // Timeouts and address are restored before the checks, since a failed check leaves the slot at
    // once and would hand the short limit on to the following tests.
    ApiClient::instance().setTimeoutsForTesting(ApiClient::kDefaultTimeoutMs,
                                                ApiClient::kDefaultTimeoutMs);
    m_profile->pointAt(m_server.url());
    QVERIFY(!result.ok());
    QCOMPARE(result.error->kind, ApiError::Kind::ReceiveTimeout);
    // The lower bound shows that the client really waited for its limit. The upper one is
    // generous, to allow for a slow machine.
    QVERIFY(clock.elapsed() >= 400);
    QVERIFY(clock.elapsed() < 5000);
}

void TestApiClient::closedPortIsConnectionError()
{
    // Port 0 lets the system choose a free port. Closing the probe leaves a port number on which
    // nobody listens, so the connection is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    m_profile->pointAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    auto result = awaitTask(ApiClient::instance().get(QStringLiteral("/health")));
    m_profile->pointAt(m_server.url());
    QVERIFY(!result.ok());
    QCOMPARE(result.error->kind, ApiError::Kind::ConnectionError);
    // No HTTP answer was received, so the error carries no response, unlike the 404 case.
    QVERIFY(!result.error->response.has_value());
}

void TestApiClient::slashStaysInsideOneSegment()
{
    // A bare slash would begin a new path segment and a bare question mark the query, so both are
    // escaped. Dots are ordinary characters and stay.
    QCOMPARE(ApiClient::segment(QStringLiteral("a/b?c")), QStringLiteral("a%2Fb%3Fc"));
    QCOMPARE(ApiClient::segment(QStringLiteral("..")), QStringLiteral(".."));
    QUrlQuery query;
    // The plus sign has to become %2B, as servers commonly read a bare one as a blank. An
    // unescaped & would cut the value short and add a second item, x=1.
    query.addQueryItem(QStringLiteral("query"), QStringLiteral("+7 900&x=1"));
    QVERIFY(ApiClient::instance()
                .resolve(QStringLiteral("/chats/search/users"), query)
                .toString(QUrl::FullyEncoded)
                .endsWith(QLatin1String("/chats/search/users?query=%2B7%20900%26x%3D1")));
    // The escaped slash has to pass through resolve() unchanged: decoded it would split the
    // segment, and escaped again it would turn into %252F.
    const QUrl url = ApiClient::instance().resolve(QStringLiteral("/auth/resolve/")
                                                   + ApiClient::segment(QStringLiteral("a/b")));
    QVERIFY(url.toString(QUrl::FullyEncoded).endsWith(QLatin1String("/auth/resolve/a%2Fb")));

    // The reference server routes it to the same endpoint: an unknown name is a
    // 404 of the resolve route, with its {"error"} body, not the router's.
    const auto account = m_server.signUp(QStringLiteral("+79990000101"));
    ApiClient::instance().setToken(account.token);
    auto result = awaitTask(ApiClient::instance().get(
        QStringLiteral("/auth/resolve/") + ApiClient::segment(QStringLiteral("no/body"))));
    QVERIFY(!result.ok());
    QCOMPARE(result.error->response->status, 404);
    // The unknown route in the earlier test answers with "message", so the "error" key shows that
    // the resolve route itself was reached.
    QVERIFY(result.error->response->object().contains("error"));
}

void TestApiClient::logLinesNeverCarryTheToken()
{
    LogCapture log;
    ApiClient::instance().setToken(QStringLiteral("log-secret-456"));
    awaitTask(ApiClient::instance().get(QStringLiteral("/health")));
    // This request fails on purpose, so that the log holds a failure line beside the request and
    // success lines.
    awaitTask(ApiClient::instance().get(QStringLiteral("/no/such/route")));
    const QString base = m_server.url().toString();
    QVERIFY(log.contains(QStringLiteral("📱 [REMOTE REQ] -> GET ") + base + "/health"));
    QVERIFY(log.contains(QStringLiteral("📱 [REMOTE OK] <- 200")));
    QVERIFY(log.contains(QStringLiteral("❌ [REMOTE FAIL] badResponse: ")));
    // The checks above have shown that lines were captured, so this loop cannot pass on an empty
    // log.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("log-secret-456")), qPrintable(line));
}

void TestApiClient::tlsWithConfiguredCaBundle()
{
    ReferenceServer secure;
    ReferenceServer::Options options;
    options.tls = true;
    QVERIFY(secure.start(options));
    m_profile->pointAt(secure.url());

    // Unknown CA: the certificate is refused.
    auto refused = awaitTask(ApiClient::instance().get(QStringLiteral("/health")));
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error->kind, ApiError::Kind::ConnectionError);

    // The order matters: the variable is set before load(), and the TLS settings are applied from
    // the loaded configuration before the next request.
    qputenv("NIMBO_CA_BUNDLE", secure.caFile().toUtf8());
    Config::instance().load({QStringLiteral("--profile"), m_profile->path()});
    Config::instance().applyTlsConfiguration();
    m_profile->pointAt(secure.url());
    // Drops cached connections, so that the next request makes a new handshake under the new CA
    // settings.
    ApiClient::instance().network()->clearConnectionCache();
    auto accepted = awaitTask(ApiClient::instance().get(QStringLiteral("/health")));
    // Removed before the result is checked, so that even a failure does not leave the variable set
    // for the rest of the process.
    qunsetenv("NIMBO_CA_BUNDLE");
    m_profile->pointAt(m_server.url());
    // The error is read only on failure, because a successful result holds none to dereference.
    QVERIFY2(accepted.ok(), qPrintable(accepted.ok() ? QString() : accepted.error->toString()));
}

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
