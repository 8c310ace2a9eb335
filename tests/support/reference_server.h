#pragma once

#include <QJsonObject>
#include "node_process.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUrl>

// The reference messaging server on a free port of 127.0.0.1 with a fresh
// data folder, started for one test suite and stopped with it.
class ReferenceServer
{
public:
    struct Options
    {
        QStringList arguments;
        QProcessEnvironment environment;
        bool tls = false;
    };

    ReferenceServer();
    ~ReferenceServer();

    bool start(const Options &options);
    bool start() { return start(Options{}); }
    void stop();
    // SIGSTOP / SIGCONT, for tests of a server that stops answering.
    void pause();
    void resume();
    // Starts again on the same port and data folder; a crash kills the
    // server first (SIGKILL) instead of stopping it.
    bool restart();
    bool crashAndRestart();

    QUrl url() const { return m_url; }
    quint16 port() const { return m_port; }
    QString dataDir() const { return m_data.path(); }
    // With tls: the CA certificate that signed the server's certificate.
    QString caFile() const { return m_caFile; }
    // The key the AI stand-in accepts (overridden by NIMBO_AI_API_KEY in the options).
    QString aiKey() const
    {
        return m_options.environment.value(QStringLiteral("NIMBO_AI_API_KEY"), m_aiKey);
    }
    // The stand-ins' base addresses, as the client is configured for them.
    QUrl aiBaseUrl() const { return QUrl(m_url.toString() + QStringLiteral("/ai-service")); }
    QUrl translateUrl() const
    {
        return QUrl(m_url.toString() + QStringLiteral("/translate-service"));
    }
    QString output() const { return m_node.lines().join(QLatin1Char('\n')); }

    // A user signed in by phone and code through the REST interface.
    struct Account
    {
        QString token;
        QString userId;
        QString phone;
        QJsonObject user;
    };
    Account signUp(const QString &phone, const QString &username = {});
    // A user made through the test route (POST /test/users), with the fields
    // given ("name", "username", "phone", "email"); the phone counts as confirmed.
    Account makeUser(const QJsonObject &fields);
    QString codeFor(const QString &phone);
    // Another member writes into a chat through a plain npm socket.io client,
    // the content encrypted with the chat's key. Returns the stored message.
    // type: "TEXT", or "IMAGE", "FILE", ... with a file key as the text.
    QJsonObject sendMessage(const Account &account, const QString &chatId, const QString &text,
                            const QString &type = QStringLiteral("TEXT"));

    // A blocking JSON request for test set-up (not the client's code path).
    QJsonObject request(const QByteArray &verb, const QString &path, const QJsonObject &body = {},
                        const QString &token = {}, int *status = nullptr);

private:
    bool launch();
    bool makeCertificates();

    NodeProcess m_node{QStringLiteral("NIMBO_SERVER_LISTENING"), QProcess::MergedChannels};
    QTemporaryDir m_data;
    Options m_options;
    QUrl m_url;
    quint16 m_port = 0;
    QString m_caFile;
    QString m_certFile;
    QString m_keyFile;
    QString m_aiKey;
};
