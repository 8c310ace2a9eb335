#pragma once

#include <QObject>
#include "node_process.h"

#include <QStringList>
#include <QUrl>

// The plain npm socket.io server of socketio_fixture.mjs on a free port of
// 127.0.0.1, for tests of the Socket.IO client against the real thing.
class SocketIoFixture : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QStringList transports; // empty: the server's default (websocket, polling)
        QString token; // non-empty: CONNECT must carry {"token": token}
        int pingInterval = 0; // 0: the server's default
        int pingTimeout = 0;
        qint64 maxPayload = 0;
    };

    SocketIoFixture();
    ~SocketIoFixture() override;

    bool start(const Options &options);
    bool start() { return start(Options{}); }
    void stop();
    // Starts again on the same port; output lines are kept.
    bool restart();
    // SIGSTOP / SIGCONT: a server that stops answering without closing anything.
    void pause();
    void resume();
    // One stdin command ("emit EVENT JSON", "count", "kick").
    void command(const QString &line);

    quint16 port() const { return m_port; }
    QUrl url() const;
    QStringList lines() const { return m_node.lines(); }
    // Lines that start with prefix.
    QStringList linesStartingWith(const QString &prefix) const;

private:
    bool launch();

    NodeProcess m_node{QStringLiteral("SOCKETIO_FIXTURE_LISTENING"),
                       QProcess::ForwardedErrorChannel};
    Options m_options;
    quint16 m_port = 0;
};
