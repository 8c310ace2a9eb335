#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>

// A tiny HTTP/1.1 endpoint on 127.0.0.1 for answers the reference server never
// gives (odd bodies, silence). Each route answers with a fixed status and body;
// a route marked silent accepts the request and never answers.
class ScriptedHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool silent = false;
    };
    struct Request
    {
        QByteArray method;
        QByteArray path; // as sent, query included
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };

    explicit ScriptedHttpServer(QObject *parent = nullptr);
    bool listen();
    QString url() const;

    // Key: "METHOD /path" (without the query).
    void setAnswer(const QByteArray &methodAndPath, const Answer &answer);
    void setFallback(const Answer &answer) { m_fallback = answer; }

    QList<Request> requests;

signals:
    void received();

private:
    void handle(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    Answer m_fallback{404, "{\"message\":\"not found\"}", "application/json", false};
};
