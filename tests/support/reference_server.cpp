#include "reference_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslCertificate>
#include <QTest>

#include "core/encryption_service.h"

ReferenceServer::ReferenceServer() = default;

ReferenceServer::~ReferenceServer()
{
    stop();
}

bool ReferenceServer::start(const Options &options)
{
    m_options = options;
    // The certificates must exist first, because launch() passes their paths to the server.
    if (options.tls && !makeCertificates())
        return false;
    return launch();
}

bool ReferenceServer::makeCertificates()
{
    // A throwaway CA and a server certificate for 127.0.0.1 and localhost.
    const QString dir = m_data.path();
    m_caFile = dir + QStringLiteral("/ca.pem");
    m_certFile = dir + QStringLiteral("/server.pem");
    m_keyFile = dir + QStringLiteral("/server.key");
    const QString script
        = QStringLiteral(
              "set -e; cd '%1';"
              "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=NimboTestCA "
              "  -keyout ca.key -out ca.pem 2>/dev/null;"
              "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key "
              "  -out server.csr 2>/dev/null;"
              "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf;"
              "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
              "  -extfile ext.cnf -out server.pem 2>/dev/null")
              .arg(dir);
    QProcess openssl;
    openssl.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    // With set -e the script ends at the first failing openssl step with a nonzero code, so the
    // exit code stands for all steps.
    return openssl.waitForFinished(60000) && openssl.exitCode() == 0;
}

bool ReferenceServer::launch()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NIMBO_TEST_HOOKS"), QStringLiteral("1"));
    // The local stand-ins of the two outside services, the AI one with a key
    // of the deployed form made for this server.
    env.insert(QStringLiteral("NIMBO_AI_STANDIN"), QStringLiteral("1"));
    env.insert(QStringLiteral("NIMBO_TRANSLATE_STANDIN"), QStringLiteral("1"));
    // Made once and kept, so a restarted server gets the same key. Padding restores leading zeros
    // that the hex conversion drops: 0xab becomes 00000000000000ab, and four copies always give 64
    // digits.
    if (m_aiKey.isEmpty()) {
        m_aiKey = QStringLiteral("sk-test-")
            + QString::fromLatin1(QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                                      .rightJustified(16, '0')
                                      .repeated(4));
    }
    env.insert(QStringLiteral("NIMBO_AI_API_KEY"), m_aiKey);
    // Inserted last, so an option with the same name replaces a value set above.
    for (const QString &key : m_options.environment.keys())
        env.insert(key, m_options.environment.value(key));

    QStringList args{QStringLiteral(NIMBO_SOURCE_DIR "/server/src/main.js"),
                     QStringLiteral("--host"),
                     QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"),
                     QString::number(m_port),
                     QStringLiteral("--data"),
                     m_data.path()};
    if (m_options.tls) {
        args << QStringLiteral("--tls-cert") << m_certFile << QStringLiteral("--tls-key")
             << m_keyFile;
    }
    args << m_options.arguments;
    if (!m_node.start(args, env))
        return false;
    // Keeping the printed port makes the next launch() ask for that same port, so clients can
    // reconnect to an unchanged URL.
    m_port = m_node.port();
    m_url = QUrl(QStringLiteral("%1://127.0.0.1:%2")
                     .arg(m_options.tls ? QStringLiteral("https") : QStringLiteral("http"))
                     .arg(m_port));
    return true;
}

void ReferenceServer::stop()
{
    m_node.stop();
}

void ReferenceServer::pause()
{
    m_node.pause();
}

void ReferenceServer::resume()
{
    m_node.resume();
}

bool ReferenceServer::restart()
{
    // No stop() is needed here: NodeProcess::start() first shuts down a program that is still
    // running.
    return launch();
}

bool ReferenceServer::crashAndRestart()
{
    // Killing first leaves start() no process to stop, so the server gets no chance for an orderly
    // shutdown.
    m_node.kill();
    return launch();
}

// Sends one request and waits for its end. The body is ignored for GET, status becomes 0 when no
// HTTP answer came, and an answer that is not JSON gives an empty object.
QJsonObject ReferenceServer::request(const QByteArray &verb, const QString &path,
                                     const QJsonObject &body, const QString &token, int *status)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(m_url.toString() + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (m_options.tls) {
        // The test CA is added to the default ones, so certificate checks stay on and still accept
        // the server made by makeCertificates().
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_caFile);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply = verb == "GET"
        ? network.get(request)
        : network.sendCustomRequest(request, verb,
                                    QJsonDocument(body).toJson(QJsonDocument::Compact));
    // This loop also delivers other events of the thread, so slots and timers of the test may run
    // before request() returns.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    reply->deleteLater();
    // Callers get an object in either case: an array answer [1,2] comes back as {"items":[1,2]}.
    if (doc.isArray())
        return QJsonObject{{QStringLiteral("items"), doc.array()}};
    return doc.object();
}

QString ReferenceServer::codeFor(const QString &phone)
{
    // Encoding keeps a leading plus literal in the path: "+49" is sent as "%2B49".
    return request("GET",
                   QStringLiteral("/test/code/")
                       + QString::fromLatin1(QUrl::toPercentEncoding(phone)))
        .value(QStringLiteral("code"))
        .toString();
}

ReferenceServer::Account ReferenceServer::signUp(const QString &phone, const QString &username)
{
    // The code is asked for before codeFor() looks it up for the verify step. If verifying yields
    // no session, the token stays empty, which callers can test.
    request("POST", QStringLiteral("/auth/request"), {{QStringLiteral("phone"), phone}});
    const QJsonObject session
        = request("POST", QStringLiteral("/auth/verify"),
                  {{QStringLiteral("phone"), phone}, {QStringLiteral("code"), codeFor(phone)}});
    Account account;
    account.token = session.value(QStringLiteral("accessToken")).toString();
    account.user = session.value(QStringLiteral("user")).toObject();
    // Going through QVariant accepts a numeric id too: 7 becomes "7", where QJsonValue::toString()
    // would give an empty string.
    account.userId = account.user.value(QStringLiteral("id")).toVariant().toString();
    account.phone = phone;
    // The profile path needs the id and token from above. account.user keeps the record from the
    // verify answer and is not refreshed by this update.
    if (!username.isEmpty()) {
        request("PUT", QStringLiteral("/auth/profile/") + account.userId,
                {{QStringLiteral("username"), username}, {QStringLiteral("name"), username}},
                account.token);
    }
    return account;
}

QJsonObject ReferenceServer::sendMessage(const Account &account, const QString &chatId,
                                         const QString &text, const QString &type)
{
    // With -e there is no script file, so process.argv[1] is already the first extra argument, the
    // client module's path. The first newMessage event received is printed as the result.
    const QString script = QStringLiteral(R"(
const { io } = require(process.argv[1]);
const s = io(process.argv[2], { auth: { token: process.argv[3] }, query: { userId: process.argv[4] }, transports: ['websocket'] });
s.on('connect', () => s.emit('sendMessage', JSON.parse(process.argv[5])));
s.on('newMessage', (m) => { console.log(JSON.stringify(m)); s.close(); process.exit(0); });
setTimeout(() => process.exit(2), 8000);
)");
    const QJsonObject payload{
        {QStringLiteral("chatId"), chatId},
        {QStringLiteral("senderId"), account.userId},
        {QStringLiteral("type"), type},
        {QStringLiteral("content"), EncryptionService::encryptMessage(text, chatId)}};
    QProcess node;
    node.start(QStringLiteral("node"),
               {QStringLiteral("-e"), script,
                QStringLiteral(NIMBO_SOURCE_DIR "/server/node_modules/socket.io-client"),
                m_url.toString(), account.token, account.userId,
                QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact))});
    // The script gives up by itself after 8 seconds with code 2, well within these 15 seconds.
    // Either way the caller gets an empty object.
    if (!node.waitForFinished(15000) || node.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
}

ReferenceServer::Account ReferenceServer::makeUser(const QJsonObject &fields)
{
    // One call to the test route replaces the phone and code exchange of signUp(), and the phone
    // field of the account is not filled in.
    const QJsonObject answer = request("POST", QStringLiteral("/test/users"), fields);
    Account account;
    account.token = answer.value(QStringLiteral("accessToken")).toString();
    account.user = answer.value(QStringLiteral("user")).toObject();
    account.userId = account.user.value(QStringLiteral("id")).toString();
    return account;
}
