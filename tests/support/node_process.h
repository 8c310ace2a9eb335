#pragma once

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <memory>

// A Node.js program in a child process for the fixtures: started with a script
// and its arguments, ready once it prints its "<marker> <port>" line on
// stdout. Every output line is kept. Stopping pumps the test's event loop
// while the program shuts down, so the client side of its connections (a
// socket in this process) can answer a closing handshake instead of making
// the program wait for it.
class NodeProcess : public QObject
{
    Q_OBJECT
public:
    NodeProcess(QString marker, QProcess::ProcessChannelMode channels);
    ~NodeProcess() override;

    // Starts node with the arguments; waits for the marker line. Port 0 in
    // the arguments lets the program pick; the port it printed is kept.
    bool start(const QStringList &arguments, const QProcessEnvironment &environment);
    void stop();
    // SIGKILL: the program dies at once, without closing anything.
    void kill();
    // SIGSTOP / SIGCONT: a program that stops answering without closing anything.
    void pause();
    void resume();
    bool isRunning() const;
    void write(const QByteArray &line);

    quint16 port() const { return m_port; }
    QStringList lines() const { return m_lines; }

private:
    void takeOutput();

    QString m_marker;
    QProcess::ProcessChannelMode m_channels;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QByteArray m_pending;
    QStringList m_lines;
};
