/*
 * Runs AuthRepository's four sign-in operations and checks their effects: the returned object, the
 * stored token, user id and phone, and the bearer header that later requests carry. Tests use
 * either a reference server with real accounts and codes, or a scripted HTTP server that replays a
 * fixed answer and records what it was sent. Each test function or data row starts with a new
 * TestProfile pointed at the reference server, and tests that need fixed answers repoint it. The
 * repository, the token store and the tests meet in the shared ApiClient and Config instances, so
 * a session saved by one call is visible to the next.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "core/token_service.h"
#include "core/repositories/auth_repository.h"
#include "log_capture.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

namespace {

// Malformed text, or a JSON list, gives an empty object rather than an error, so a typing slip in
// a test literal shows up as a mismatch against {}.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// An outcome as comparable, readable text.
QString json(const std::optional<QJsonObject> &result)
{
    // The word is not valid JSON, so a missing outcome can't be confused with any object, not even
    // an empty one.
    if (!result)
        return QStringLiteral("absent");
    // QJsonObject keeps its keys sorted, so equal objects print the same text whatever order their
    // keys were written in.
    return QString::fromUtf8(QJsonDocument(*result).toJson(QJsonDocument::Compact));
}

// The form in which the repository reports a refusal or a failed request: a present value whose
// single key is "error". A present result therefore doesn't mean success; an absent one stands for
// a 200 answer that held no usable session.
QJsonObject errorOf(const QString &text)
{
    return QJsonObject{{"error", text}};
}

// Reads what was persisted, not what the repository returned, so that the two can be compared.
// Empty when no token is stored.
std::optional<QString> storedToken()
{
    return awaitTask(TokenService::getToken());
}

std::optional<QString> storedUserId()
{
    return awaitTask(TokenService::getUserId());
}

// Kept as a QVariant so that callers can tell a key that was never written (invalid) from one
// holding an empty string.
QVariant storedPhone()
{
    return Config::instance().settings().value(QLatin1String(TokenService::kPhoneKey));
}

// Runs one of the four operations by name.
std::optional<QJsonObject> call(const QString &op, const QString &first, const QString &second)
{
    // A new repository for each call, so a session that outlives the call has to live in the token
    // store or in ApiClient, not in this object.
    AuthRepository repository;
    if (op == QLatin1String("requestSms"))
        return awaitTask(repository.requestSms(first));
    if (op == QLatin1String("verifyCode"))
        return awaitTask(repository.verifyCode(first, second));
    if (op == QLatin1String("loginEmail"))
        return awaitTask(repository.loginEmail(first, second));
    // Any name not matched above ends up here, so a misspelled operation in a data row runs a
    // registration instead of failing.
    return awaitTask(repository.registerEmail(first, second));
}

// Adds one modulo 10000 and pads to four digits, so the result keeps the right length and differs
// from any four-digit code: "0042" gives "0043" and "9999" gives "0000".
QString wrongCode(const QString &code)
{
    return QStringLiteral("%1").arg((code.toInt() + 1) % 10000, 4, 10, QLatin1Char('0'));
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row,
// with init() and cleanup() around every row. Both servers live for the whole run and only the
// profile is rebuilt. Accounts made on the reference server therefore outlast the test that made
// them, which is why the tests use different phones and addresses.
class TestAuthRepository : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void verifyWithGoodCodeStoresSessionAndSetsBearer();
    void wrongCodeReturnsServerMessage();
    void requestSms_data();
    void requestSms();
    void emailSignIn_data();
    void emailSignIn();

    void bodiesAreJsonAsGiven_data();
    void bodiesAreJsonAsGiven();
    void sessionAnswers_data();
    void sessionAnswers();
    void failures_data();
    void failures();
    void secretsNeverReachTheLog();

private:
    // Only the address changes: values already stored in the profile stay, which sessionAnswers()
    // relies on. The next init() points back at the reference server.
    void useScripted() { m_profile->pointAt(QUrl(m_scripted.url())); }
    // The same answer on the four sign-in paths.
    void answerAll(const ScriptedHttpServer::Answer &answer)
    {
        // Routes are keyed by method, space and path. Setting all four lets a data row pick any
        // operation without naming its route.
        for (const char *route :
             {"POST /auth/request", "POST /auth/verify", "POST /auth/login", "POST /auth/register"})
            m_scripted.setAnswer(route, answer);
    }

    ReferenceServer m_server;
    ScriptedHttpServer m_scripted;
    // Declared after the servers, so it is destroyed before them.
    std::unique_ptr<TestProfile> m_profile;
};

void TestAuthRepository::initTestCase()
{
    // Has to come first: init() builds the profile from this server's address.
    QVERIFY(m_server.start());
    QVERIFY(m_scripted.listen());
    int status = 0;
    // Registered by a direct request, so the set-up doesn't depend on the repository under test.
    // The successful login, the wrong password and the "taken" rows all need this account.
    m_server.request("POST", "/auth/register",
                     {{"email", "known@nimbo.test"}, {"password", "known-password"}}, {}, &status);
    QCOMPARE(status, 201);
}

void TestAuthRepository::init()
{
    // A fresh key-value store and keychain entry for every test.
    m_profile.reset();
    // The old profile is already gone at this point. Assigning over a live one would build the new
    // profile first and destroy the old one after it, letting the old clean-up run on top of the
    // new set-up.
    m_profile = std::make_unique<TestProfile>(m_server.url());
    // Tests count the recorded requests, so those of earlier rows must not remain.
    m_scripted.requests.clear();
}

void TestAuthRepository::cleanup()
{
    // Also runs after a failed check, so a test that stops halfway still gives up its profile.
    m_profile.reset();
}

void TestAuthRepository::verifyWithGoodCodeStoresSessionAndSetsBearer()
{
    const QString phone = QStringLiteral("+79990003001");
    // A wrong token is planted on purpose. The authenticated call at the end can succeed only if
    // verifyCode replaced it in ApiClient.
    ApiClient::instance().setToken(QStringLiteral("stale-token"));
    AuthRepository repository;

    QCOMPARE(json(awaitTask(repository.requestSms(phone))), json(parse(R"({"success":true})")));
    // The server issues the code when the SMS is requested, so this lookup has to follow
    // requestSms.
    const QString code = m_server.codeFor(phone);
    QCOMPARE(code.size(), 4);

    const auto body = awaitTask(repository.verifyCode(phone, code));
    QVERIFY(body.has_value());
    const QString token = body->value("accessToken").toString();
    const QJsonObject user = body->value("user").toObject();
    const QString userId = user.value("id").toString();
    QVERIFY(!token.isEmpty());
    QVERIFY(!userId.isEmpty());
    QCOMPARE(user.value("phone").toString(), phone);

    // With value_or a missing entry is reported as a readable mismatch instead of dereferencing an
    // empty optional.
    QCOMPARE(storedToken().value_or("absent"), token);
    QCOMPARE(storedUserId().value_or("absent"), userId);
    QCOMPARE(storedPhone().toString(), phone);

    // The stale header is gone: an authenticated call goes through.
    const ApiResult me = awaitTask(ApiClient::instance().get("/auth/me/" + userId));
    // The message may be built even when the check passes, so the error is read only when there is
    // one.
    QVERIFY2(me.ok(), qPrintable(me.ok() ? QString() : me.error->toString()));
    QCOMPARE(me.response.object().value("id").toString(), userId);
}

void TestAuthRepository::wrongCodeReturnsServerMessage()
{
    const QString phone = QStringLiteral("+79990003002");
    AuthRepository repository;
    QVERIFY(awaitTask(repository.requestSms(phone)).has_value());
    // The code was really requested for this phone, so the digits are the only thing wrong with
    // the call.
    const auto result = awaitTask(repository.verifyCode(phone, wrongCode(m_server.codeFor(phone))));
    QCOMPARE(json(result), json(errorOf("Неверный код")));
    // The profile started empty, so any value found here would have been written by the refused
    // call.
    QVERIFY(!storedToken().has_value());
    QVERIFY(!storedUserId().has_value());
}

// The rows run against the reference server. Blanks and hyphens in a number are accepted, while
// "12" comes back as the server's own message under "error".
void TestAuthRepository::requestSms_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QJsonObject>("expected");
    QTest::newRow("valid") << "+79990003003" << parse(R"({"success":true})");
    QTest::newRow("with blanks") << "+7 999 000-30-04" << parse(R"({"success":true})");
    QTest::newRow("malformed") << "12" << errorOf("Неверный формат номера телефона");
}

void TestAuthRepository::requestSms()
{
    QFETCH(QString, phone);
    QFETCH(QJsonObject, expected);
    QCOMPARE(json(call("requestSms", phone, {})), json(expected));
}

void TestAuthRepository::emailSignIn_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error"); // null: success

    // QString() is a null string and marks success. An empty literal "" would not be null and
    // would be taken as an expected error text.
    QTest::newRow("register") << "registerEmail"
                              << "new@nimbo.test"
                              << "new-password" << QString();
    QTest::newRow("login") << "loginEmail"
                           << "known@nimbo.test"
                           << "known-password" << QString();
    QTest::newRow("login, wrong password (401)") << "loginEmail"
                                                 << "known@nimbo.test"
                                                 << "not-the-password"
                                                 << "Неверная почта или пароль";
    // The same text as for a wrong password, so the answer doesn't tell whether the address is
    // registered.
    QTest::newRow("login, unknown e-mail (401)") << "loginEmail"
                                                 << "nobody@nimbo.test"
                                                 << "whatever-1"
                                                 << "Неверная почта или пароль";
    QTest::newRow("register, taken (409)") << "registerEmail"
                                           << "known@nimbo.test"
                                           << "another-password"
                                           << "Пользователь с такой почтой уже существует";
    QTest::newRow("register, short password (400)") << "registerEmail"
                                                    << "short@nimbo.test"
                                                    << "123"
                                                    << "Пароль должен быть не короче 6 символов";
}

void TestAuthRepository::emailSignIn()
{
    QFETCH(QString, op);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, error);

    const auto result = call(op, email, password);
    QVERIFY(result.has_value());
    if (!error.isNull()) {
        QCOMPARE(json(result), json(errorOf(error)));
        // A refusal must leave no partial session behind, neither token nor user id.
        QVERIFY(!storedToken().has_value());
        QVERIFY(!storedUserId().has_value());
        return;
    }
    const QString token = result->value("accessToken").toString();
    const QJsonObject user = result->value("user").toObject();
    QCOMPARE(user.value("email").toString(), email);
    QCOMPARE(storedToken().value_or("absent"), token);
    QCOMPARE(storedUserId().value_or("absent"), user.value("id").toString());
    // E-mail accounts have no phone: nothing is written for it.
    QVERIFY(!storedPhone().isValid());
    // The test never calls setToken itself, so the bearer for this request has to come from the
    // sign-in just made.
    const ApiResult me = awaitTask(ApiClient::instance().get("/auth/me/" + *storedUserId()));
    QVERIFY(me.ok());
}

// The first argument has a leading blank, brackets and quotes, which shows that it is neither
// trimmed nor normalised and that quotes are escaped. "0042" has to stay a string, since as a
// number it would lose its zeros.
void TestAuthRepository::bodiesAreJsonAsGiven_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::newRow("requestSms") << "requestSms"
                                << "/auth/request" << parse(R"({"phone":" +7 (999) \"1\""})");
    QTest::newRow("verifyCode") << "verifyCode"
                                << "/auth/verify"
                                << parse(R"({"phone":" +7 (999) \"1\"","code":"0042"})");
    QTest::newRow("loginEmail") << "loginEmail"
                                << "/auth/login"
                                << parse(R"({"email":" +7 (999) \"1\"","password":"0042"})");
    QTest::newRow("registerEmail")
        << "registerEmail"
        << "/auth/register" << parse(R"({"email":" +7 (999) \"1\"","password":"0042"})");
}

void TestAuthRepository::bodiesAreJsonAsGiven()
{
    QFETCH(QString, op);
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    useScripted();
    // An empty object is enough, because only the outgoing request is examined and the result of
    // call() is dropped.
    answerAll({200, "{}"});
    call(op, QStringLiteral(" +7 (999) \"1\""), QStringLiteral("0042"));

    QCOMPARE(m_scripted.requests.size(), 1);
    const auto &request = m_scripted.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, path.toUtf8());
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    // Compared as parsed objects: key order and spacing don't matter, but a missing, extra or
    // differently typed value fails.
    QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
}

void TestAuthRepository::sessionAnswers_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("phone");

    // Must equal the phone that sessionAnswers() stores beforehand. Rejected rows expect the whole
    // old session, this number included, to survive.
    const QString oldPhone = QStringLiteral("+70000000000");
    QTest::newRow("user null") << "verifyCode" << QByteArray(R"({"accessToken":"t1","user":null})")
                               << false << "old-token"
                               << "old-id" << oldPhone;
    QTest::newRow("no token") << "loginEmail" << QByteArray(R"({"user":{"id":"9"}})") << false
                              << "old-token"
                              << "old-id" << oldPhone;
    QTest::newRow("empty token") << "verifyCode"
                                 << QByteArray(R"({"accessToken":"","user":{"id":"9"}})") << false
                                 << "old-token"
                                 << "old-id" << oldPhone;
    QTest::newRow("user is text") << "registerEmail"
                                  << QByteArray(R"({"accessToken":"t1","user":"9"})") << false
                                  << "old-token"
                                  << "old-id" << oldPhone;
    QTest::newRow("body is a list")
        << "verifyCode" << QByteArray(R"([{"accessToken":"t1"}])") << false << "old-token"
        << "old-id" << oldPhone;
    // The numeric id becomes the text "5". Token and id are replaced, but with no phone in the
    // answer the earlier one stays.
    QTest::newRow("id the number 5, no phone")
        << "verifyCode" << QByteArray(R"({"accessToken":"tok-5","user":{"id":5}})") << true
        << "tok-5"
        << "5" << oldPhone;
    // Numbers for token and phone are stored as their digits, 12345 as "12345". Keys the session
    // doesn't need are still returned to the caller.
    QTest::newRow("scalars as text, extra keys")
        << "loginEmail"
        << QByteArray(
               R"({"accessToken":12345,"user":{"id":"u7","phone":79990001122,"username":""},"refresh":"r"})")
        << true << "12345"
        << "u7"
        << "79990001122";
}

void TestAuthRepository::sessionAnswers()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, answer);
    QFETCH(bool, accepted);
    QFETCH(QString, token);
    QFETCH(QString, userId);
    QFETCH(QString, phone);

    QVERIFY(awaitTask(TokenService::saveToken("old-token", QStringLiteral("old-id"),
                                              QStringLiteral("+70000000000"))));
    // The old session is placed in the client as well as in the store, because both are checked
    // below and a rejected answer must change neither.
    ApiClient::instance().setToken(QStringLiteral("old-token"));
    useScripted();
    answerAll({200, answer});
    // This route exists only to provoke one more request, whose header shows which token the
    // client now holds.
    m_scripted.setAnswer("GET /ping", {200, "{}"});

    const auto result = call(op, QStringLiteral("a"), QStringLiteral("b"));
    QCOMPARE(result.has_value(), accepted);
    if (accepted)
        QCOMPARE(json(result), json(QJsonDocument::fromJson(answer).object()));
    QCOMPARE(storedToken().value_or("absent"), token);
    QCOMPARE(storedUserId().value_or("absent"), userId);
    QCOMPARE(storedPhone().toString(), phone);

    awaitTask(ApiClient::instance().get("/ping"));
    // The sign-in request was recorded first, so the last one is the ping. Accepted rows expect
    // the new token here and rejected rows "old-token".
    QCOMPARE(m_scripted.requests.last().headers.value("authorization"), "Bearer " + token.toUtf8());
}

void TestAuthRepository::failures_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status"); // 0: nobody listens
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("error");

    // This local hides the json() helper inside the function.
    const QByteArray json = "application/json";
    const QString network = QStringLiteral("Ошибка сети или сервера");
    // Only "message" is looked at: another key, a null, an empty text or a body that isn't JSON
    // all lead to the general network text.
    QTest::newRow("500 without message")
        << "verifyCode" << 500 << QByteArray(R"({"error":"x"})") << json << network;
    QTest::newRow("500 empty body") << "loginEmail" << 500 << QByteArray() << json << network;
    QTest::newRow("502 html") << "registerEmail" << 502 << QByteArray("<html>Bad gateway</html>")
                              << QByteArray("text/html") << network;
    QTest::newRow("message null") << "requestSms" << 422 << QByteArray(R"({"message":null})")
                                  << json << network;
    QTest::newRow("message empty")
        << "verifyCode" << 400 << QByteArray(R"({"message":""})") << json << network;
    QTest::newRow("message text") << "requestSms" << 429
                                  << QByteArray(R"({"message":"Слишком часто"})") << json
                                  << "Слишком часто";
    // A number counts as a message too and is turned into text, so 42 becomes "42".
    QTest::newRow("message number")
        << "loginEmail" << 401 << QByteArray(R"({"message":42})") << json << "42";
    QTest::newRow("no connection") << "verifyCode" << 0 << QByteArray() << json << network;
}

void TestAuthRepository::failures()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, error);

    if (status == 0) {
        QTcpServer probe;
        // Port 0 lets the system choose a free port. Closing the probe leaves an address where
        // nothing is listening, so the connection fails without any HTTP answer.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        m_profile->pointAt(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    } else {
        useScripted();
        answerAll({status, body, contentType});
    }
    const auto result = call(op, QStringLiteral("+79990003009"), QStringLiteral("pass-or-code"));
    QCOMPARE(json(result), json(errorOf(error)));
    QVERIFY(!storedToken().has_value());
    QVERIFY(!storedUserId().has_value());
}

void TestAuthRepository::secretsNeverReachTheLog()
{
    // Created before the first call so that the log output of all of them is captured.
    LogCapture log;
    const QString password = QStringLiteral("Pa55-very-secret-word");
    AuthRepository repository;
    const auto registered
        = awaitTask(repository.registerEmail(QStringLiteral("secret@nimbo.test"), password));
    QVERIFY(registered.has_value());
    const QString firstToken = registered->value("accessToken").toString();
    // Needed for the search below: every string contains the empty string, so an empty token would
    // match every line.
    QVERIFY(!firstToken.isEmpty());
    const auto loggedIn
        = awaitTask(repository.loginEmail(QStringLiteral("secret@nimbo.test"), password));
    QVERIFY(loggedIn.has_value());
    // The rejected password contains the real one, so logging it on the failure path would be
    // noticed as well.
    awaitTask(repository.loginEmail(QStringLiteral("secret@nimbo.test"), password + "x"));

    // A code long enough that it cannot turn up in a port number or a time.
    useScripted();
    const QString code = QStringLiteral("code-739184");
    m_scripted.setAnswer("POST /auth/verify",
                         {200, R"({"accessToken":"scripted-token-8841","user":{"id":"1"}})"});
    QVERIFY(awaitTask(repository.verifyCode(QStringLiteral("+79990003010"), code)).has_value());

    // Proves that requests were logged and captured. With an empty log the loop below would pass
    // without checking anything.
    QVERIFY(log.contains(QStringLiteral("📱 [REMOTE REQ] -> POST ")));
    const QStringList secrets{password, code, firstToken, loggedIn->value("accessToken").toString(),
                              QStringLiteral("scripted-token-8841")};
    for (const QString &line : log.lines()) {
        for (const QString &secret : secrets)
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

// Runs the tests under QCoreApplication, which gives the asynchronous calls an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestAuthRepository)
#include "tst_auth_repository.moc"
