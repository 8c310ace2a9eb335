#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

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
    // Starts again on the same port and data folder.
    bool restart();

    QUrl url() const { return m_url; }
    quint16 port() const { return m_port; }
    QString dataDir() const { return m_data.path(); }
    // With tls: the CA certificate that signed the server's certificate.
    QString caFile() const { return m_caFile; }
    QString output() const { return m_output; }

    // A user signed in by phone and code through the REST interface.
    struct Account
    {
        QString token;
        QString userId;
        QString phone;
        QJsonObject user;
    };
    Account signUp(const QString &phone, const QString &username = {});
    QString codeFor(const QString &phone);
    // Another member writes into a chat through a plain npm socket.io client,
    // the content encrypted with the chat's key. Returns the stored message.
    QJsonObject sendMessage(const Account &account, const QString &chatId, const QString &text);

    // A blocking JSON request for test set-up (not the client's code path).
    QJsonObject request(const QByteArray &verb, const QString &path, const QJsonObject &body = {},
                        const QString &token = {}, int *status = nullptr);

private:
    bool launch();
    bool makeCertificates();

    std::unique_ptr<QProcess> m_process;
    QTemporaryDir m_data;
    Options m_options;
    QUrl m_url;
    quint16 m_port = 0;
    QString m_caFile;
    QString m_certFile;
    QString m_keyFile;
    QString m_output;
};
