/*
 * Checks the requests TranslationService sends and how it turns answers and failures into text.
 * init() gives each test, and each data row, a fresh profile pointed at the reference server;
 * tests that need exact control of the answer or the recorded request call pointAt() again with
 * the scripted server. Both servers run for the whole test case, and the service is a shared
 * instance, so language, time-out and recorded requests must be reset between uses. Failures come
 * back as ordinary strings that begin with an error text, and several tests also check that
 * message texts stay out of the log.
 */
#include "core/api_client.h"
#include "core/config.h"
#include "core/translation_service.h"
#include "log_capture.h"
#include "reference_server.h"
#include "scripted_http_server.h"
#include "test_profile.h"

#include <QTcpServer>
#include <QtTest>

// Translation through the reference server's stand-in of the endpoint, and
// through scripted answers for the shapes the stand-in never gives.
class TestTranslationService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void translates_data();
    void translates();
    void targetLanguageAppliesToTheNextCall();
    void queryIsEncodedAsOneComponent_data();
    void queryIsEncodedAsOneComponent();
    void emptyTextSendsNothing();
    void answers_data();
    void answers();
    void unreachableOrSilentEndpoint_data();
    void unreachableOrSilentEndpoint();

private:
    void pointAt(const QString &url);

    ReferenceServer m_server;
    ScriptedHttpServer m_scripted;
    // Replaced before every test function and data row, while the two servers above live on.
    std::unique_ptr<TestProfile> m_profile;
};

void TestTranslationService::initTestCase()
{
    QVERIFY(m_server.start());
    QVERIFY(m_scripted.listen());
}

// The profile has to exist before pointAt(), which reads its path. Language and time-out are set
// again because the shared service would otherwise keep what the previous test chose, such as the
// 300 ms time-out.
void TestTranslationService::init()
{
    m_profile = std::make_unique<TestProfile>(m_server.url());
    pointAt(m_server.translateUrl().toString());
    TranslationService::instance().setTargetLanguage(QStringLiteral("ru"));
    TranslationService::instance().setTimeoutForTesting(TranslationService::kTimeoutMs);
}

void TestTranslationService::cleanup()
{
    m_profile.reset();
    qunsetenv("NIMBO_TRANSLATE_URL");
}

// Sets the variable first and then reloads Config with the current profile, so that the new
// address is taken up. Needs m_profile, so it works only between init() and cleanup().
void TestTranslationService::pointAt(const QString &url)
{
    qputenv("NIMBO_TRANSLATE_URL", url.toUtf8());
    Config::instance().load({QStringLiteral("--profile"), m_profile->path()});
}

void TestTranslationService::translates_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("translation");

    QTest::newRow("into Russian") << "ru"
                                  << "Hello world"
                                  << "Привет мир";
    // The language chosen in the settings takes effect with the next request.
    QTest::newRow("into German") << "de"
                                 << "Hello world"
                                 << "Hallo welt";
    // One segment per sentence, joined without separators.
    QTest::newRow("three segments") << "ru"
                                    << "Hello. Good morning! Thanks?"
                                    << "Привет. Хороший утро! Спасибо?";
    // The stand-in cuts after each sentence: two segments, joined.
    QTest::newRow("two sentences") << "ru"
                                   << "Good morning. See you later!"
                                   << "Хороший утро. Увидимся ты позже!";
    // Comes back unchanged only if it arrives whole: a bare & would end the parameter after "a ",
    // and a bare # would cut off the rest of the address.
    QTest::newRow("reserved characters in one text") << "ru"
                                                     << "a & b? c+d = e #1 50% / x"
                                                     << "a & b? c+d = e #1 50% / x";
    QTest::newRow("Cyrillic and emoji into English") << "en"
                                                     << "Привет, друг 👋"
                                                     << "Hello, friend 👋";
}

void TestTranslationService::translates()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, translation);
    // Starts before the request so that everything logged during the call is captured.
    LogCapture log;
    TranslationService::instance().setTargetLanguage(language);
    QCOMPARE(TranslationService::instance().targetLanguage(), language);
    QCOMPARE(awaitTask(TranslationService::instance().translate(text)), translation);
    // The texts are the users' messages: they never reach the log.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(text) && !line.contains(translation), qPrintable(line));
}

// The same text is sent three times on purpose: a result remembered without its language would
// show up as a repeated translation.
void TestTranslationService::targetLanguageAppliesToTheNextCall()
{
    TranslationService &service = TranslationService::instance();
    const QString text = QStringLiteral("Hello world");
    QCOMPARE(awaitTask(service.translate(text)), QStringLiteral("Привет мир"));
    service.setTargetLanguage(QStringLiteral("de"));
    QCOMPARE(awaitTask(service.translate(text)), QStringLiteral("Hallo welt"));
    service.setTargetLanguage(QStringLiteral("fr"));
    QCOMPARE(awaitTask(service.translate(text)), QStringLiteral("Bonjour monde"));
}

void TestTranslationService::queryIsEncodedAsOneComponent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("query");

    // A space has to become %20 and a plus %2B, since many servers read a bare plus in a query as
    // a space. In the next row ü becomes its two UTF-8 bytes, %C3%BC, and the percent sign itself
    // %25.
    QTest::newRow("a & b? c+d") << "a & b? c+d" << QByteArray("a%20%26%20b%3F%20c%2Bd");
    QTest::newRow("every reserved character")
        << "a+b & c?d=e/f #g 100% ü"
        << QByteArray("a%2Bb%20%26%20c%3Fd%3De%2Ff%20%23g%20100%25%20%C3%BC");
}

void TestTranslationService::queryIsEncodedAsOneComponent()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, query);
    // The base address has a path and a trailing slash here, and the request must still have a
    // single slash: /t/translate_a/single. The other tests pass the address without one.
    pointAt(m_scripted.url() + QStringLiteral("/t/"));
    // Answers are keyed by method and path, without the query.
    m_scripted.setAnswer("GET /t/translate_a/single", {200, R"([[["ok","x"]]])"});
    // The server is shared and keeps earlier requests, which would upset the count below.
    m_scripted.requests.clear();
    // With a session token set, the missing authorization header below shows that translation does
    // not go through the session's client.
    ApiClient::instance().setToken(QStringLiteral("session-token"));
    TranslationService::instance().setTargetLanguage(QStringLiteral("de"));

    QCOMPARE(awaitTask(TranslationService::instance().translate(text)), QStringLiteral("ok"));
    // A failed comparison leaves the function, so first() is not reached on an empty list.
    QCOMPARE(m_scripted.requests.size(), 1);
    const ScriptedHttpServer::Request &request = m_scripted.requests.first();
    // Compared byte for byte, so the order of the parameters counts as well as their encoding.
    QCOMPARE(request.path,
             QByteArray("/t/translate_a/single?client=gtx&sl=auto&tl=de&dt=t&q=") + query);
    // A plain client: no session, no JSON content type.
    QVERIFY(!request.headers.contains("authorization"));
    QVERIFY(!request.headers.contains("content-type"));
    ApiClient::instance().clearToken();
}

void TestTranslationService::emptyTextSendsNothing()
{
    // Pointed at the recording server so that a request, if one were sent, would be seen.
    pointAt(m_scripted.url());
    m_scripted.requests.clear();
    QCOMPARE(awaitTask(TranslationService::instance().translate(QString())), QString());
    QVERIFY(m_scripted.requests.isEmpty());
}

// A good answer is a list whose first element is a list of segments, each with the translated
// piece first. A status other than 200, or a missing or null segment list, gives the fixed "Ошибка
// перевода". A body that is not JSON or has the wrong shape gives "Ошибка: " followed by a detail.
void TestTranslationService::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("prefixOnly"); // the result only begins so

    // Bare literals in a row become QString, so values for the QByteArray columns are wrapped
    // explicitly.
    const QByteArray json = "application/json";
    QTest::newRow("three pieces") << 200 << json
                                  << QByteArray(R"([[["A","a"],["B","b"],["C","c"]],null,"en"])")
                                  << "ABC" << false;
    QTest::newRow("a null piece is skipped")
        << 200 << json << QByteArray(R"([[["A","a"],[null,"b"],["C","c"]]])") << "AC" << false;
    // 5 and 1.5 become "5" and "1.5", joined to "51.5". The second segment also shows that the
    // source text may be absent.
    QTest::newRow("a number is taken as text")
        << 200 << json << QByteArray(R"([[[5,"x"],[1.5]]])") << "51.5" << false;
    // An empty segment list is a valid, empty translation, whereas the "empty array" row below has
    // no list at all and is an error.
    QTest::newRow("no segments") << 200 << json << QByteArray(R"([[]])") << "" << false;
    QTest::newRow("status 500") << 500 << json << QByteArray(R"([[["A"]]])") << "Ошибка перевода"
                                << false;
    // The body is well formed, so only the status can cause the error: other 2xx codes do not
    // count as success.
    QTest::newRow("status 201") << 201 << json << QByteArray(R"([[["A"]]])") << "Ошибка перевода"
                                << false;
    QTest::newRow("empty array") << 200 << json << QByteArray("[]") << "Ошибка перевода" << false;
    QTest::newRow("null first element")
        << 200 << json << QByteArray(R"([null,null,"en"])") << "Ошибка перевода" << false;
    QTest::newRow("[null]") << 200 << json << QByteArray("[null]") << "Ошибка перевода" << false;
    QTest::newRow("not JSON") << 200 << QByteArray("text/html") << QByteArray("<html>busy</html>")
                              << "Ошибка: " << true;
    QTest::newRow("an object") << 200 << json << QByteArray(R"({"error":"x"})")
                               << "Ошибка: " << true;
    QTest::newRow("first element not a list")
        << 200 << json << QByteArray(R"(["Hallo"])") << "Ошибка: " << true;
    QTest::newRow("a segment not a list")
        << 200 << json << QByteArray(R"([["Hallo"]])") << "Ошибка: " << true;
    // Differs from the null piece above: a null first element is skipped, but a segment without a
    // first element is an error.
    QTest::newRow("an empty segment")
        << 200 << json << QByteArray(R"([[[]]])") << "Ошибка: " << true;
    // The body is read by the charset its content type names.
    QTest::newRow("JSON without a charset is UTF-8")
        << 200 << json << QByteArray("[[[\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\"]]]")
        << "Привет" << false;
    // The single byte E9 is é in Latin-1 but not valid UTF-8 on its own, so the row fails if the
    // named charset is ignored.
    QTest::newRow("Latin-1 named") << 200 << QByteArray("application/json; charset=ISO-8859-1")
                                   << QByteArray("[[[\"caf\xe9\"]]]") << "café" << false;
    QTest::newRow("windows-1251 named")
        << 200 << QByteArray("application/json; charset=windows-1251")
        << QByteArray("[[[\"\xcf\xf0\xe8\xe2\xe5\xf2\"]]]") << "Привет" << false;
    QTest::newRow("an unknown charset is read as Latin-1")
        << 200 << QByteArray("application/json; charset=x-nonesuch")
        << QByteArray("[[[\"caf\xe9\"]]]") << "café" << false;
    // The quotes around the charset name must be removed before it is looked up.
    QTest::newRow("UTF-8 named, quoted") << 200 << QByteArray("text/javascript; charset=\"utf-8\"")
                                         << QByteArray("[[[\"\xc3\xbc\"]]]") << "ü" << false;
}

void TestTranslationService::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(bool, prefixOnly);
    pointAt(m_scripted.url());
    // The last field keeps the server silent when true; here it always answers.
    m_scripted.setAnswer("GET /translate_a/single", {status, body, contentType, false});
    LogCapture log;
    const QString translated
        = awaitTask(TranslationService::instance().translate(QStringLiteral("Hallo")));
    // Neither the text nor what came back reaches the log, failures included.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QStringLiteral("Hallo")) && !line.contains(QString::fromUtf8(body)),
                 qPrintable(line));
    // The detail after the prefix is not fixed, but there must be some: a result equal to the bare
    // prefix fails.
    if (prefixOnly)
        QVERIFY2(translated.startsWith(result) && translated.size() > result.size(),
                 qPrintable(translated));
    else
        QCOMPARE(translated, result);
}

void TestTranslationService::unreachableOrSilentEndpoint_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("refused") << false;
    QTest::newRow("silent past the time-out") << true;
}

void TestTranslationService::unreachableOrSilentEndpoint()
{
    QFETCH(bool, silent);
    if (silent) {
        pointAt(m_scripted.url());
        m_scripted.setAnswer("GET /translate_a/single", {200, {}, "application/json", true});
        // Shortened so that the test does not wait for the full time-out; init() restores it for
        // the next row.
        TranslationService::instance().setTimeoutForTesting(300);
    } else {
        // Listening without a port number lets the system pick a free one. Closing the server then
        // leaves a port where nothing listens, so the connection is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // Read before close(), after which serverPort() returns 0.
        const quint16 port = closed.serverPort();
        closed.close();
        pointAt(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }
    LogCapture log;
    const QString result
        = awaitTask(TranslationService::instance().translate(QStringLiteral("Hallo")));
    QVERIFY(!log.contains(QStringLiteral("Hallo")));
    // "Ошибка: " is 8 characters long, so a longer result carries a reason after it.
    QVERIFY2(result.startsWith(QStringLiteral("Ошибка: ")) && result.size() > 8,
             qPrintable(result));
    // The message names the time-out in seconds: 300 ms reads as 0.3 s. The wording for a refused
    // connection is left open.
    if (silent)
        QCOMPARE(result, QStringLiteral("Ошибка: no answer within 0.3 s"));
}

// No GUI is needed, but the core application it creates supplies the event loop that the servers
// and requests in this process run on.
QTEST_GUILESS_MAIN(TestTranslationService)
#include "tst_translation_service.moc"
