#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <memory>

// The plain npm socket.io server of socketio_fixture.mjs on a free port of
// 127.0.0.1, for tests of the Socket.IO client against the real thing.
class SocketIoFixture : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QStringList transports; // empty: the server's default (websocket, polling)
        QString token;          // non-empty: CONNECT must carry {"token": token}
        int pingInterval = 0;   // 0: the server's default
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
    QStringList lines() const { return m_lines; }
    // Lines that start with prefix.
    QStringList linesStartingWith(const QString &prefix) const;

private:
    bool launch();
    void takeOutput();

    std::unique_ptr<QProcess> m_process;
    Options m_options;
    quint16 m_port = 0;
    QByteArray m_pending;
    QStringList m_lines;
};
