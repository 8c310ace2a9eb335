/*
 * Runs node as a child process and cuts its stdout into lines, one of which announces the port.
 * start() reads in a blocking loop until that line appears, then leaves reading to the
 * readyReadStandardOutput signal. stop() and kill() read what is left and drop the process object,
 * while the collected lines stay across restarts.
 */
#include "node_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <csignal>

// The added space ends the marker word, so with the marker READY a line "READYING 1" does not
// match.
NodeProcess::NodeProcess(QString marker, QProcess::ProcessChannelMode channels)
    : m_marker(std::move(marker) + QLatin1Char(' ')), m_channels(channels)
{ }

NodeProcess::~NodeProcess()
{
    stop();
}

bool NodeProcess::start(const QStringList &arguments, const QProcessEnvironment &environment)
{
    stop();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(m_channels);
    m_process->setProcessEnvironment(environment);
    m_process->start(QStringLiteral("node"), arguments);
    if (!m_process->waitForStarted(10000))
        return false;

    // Lines of earlier runs stay in the list; searching from here keeps an old marker line from
    // supplying a stale port.
    const qsizetype firstNew = m_lines.size();
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!m_process->waitForReadyRead(200) && m_process->state() != QProcess::Running)
            break;
        takeOutput();
        for (qsizetype i = firstNew; i < m_lines.size(); ++i) {
            if (!m_lines.at(i).startsWith(m_marker))
                continue;
            // "READY 8080" gives 8080. Text that is no number, or one above 65535, gives 0, which
            // counts as a failed start.
            m_port = m_lines.at(i).mid(m_marker.size()).trimmed().toUShort();
            // Keep draining the output so the pipe never fills up.
            connect(m_process.get(), &QProcess::readyReadStandardOutput, this,
                    &NodeProcess::takeOutput);
            return m_port != 0;
        }
    }
    qWarning().noquote() << "node program did not start:" << m_lines.mid(firstNew).join('\n');
    return false;
}

void NodeProcess::takeOutput()
{
    if (!m_process)
        return;
    // A read may end inside a line: "ab\ncd" yields "ab" and keeps "cd" for the next read.
    // Decoding whole lines also keeps split UTF-8 characters intact.
    m_pending += m_process->readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_pending.left(end)));
        m_pending.remove(0, end + 1);
    }
}

void NodeProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // A program stopped by pause() would not act on the terminate request until continued, and
        // would use up the whole deadline.
        const auto pid = static_cast<pid_t>(m_process->processId());
        ::kill(pid, SIGCONT);
        m_process->terminate();
        QDeadlineTimer deadline(5000);
        while (m_process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            m_process->waitForFinished(20);
        }
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    takeOutput();
    m_process->disconnect(this);
    m_process.reset();
}

void NodeProcess::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    takeOutput();
    m_process->disconnect(this);
    m_process.reset();
}

void NodeProcess::pause()
{
    if (isRunning())
        ::kill(static_cast<pid_t>(m_process->processId()), SIGSTOP);
}

void NodeProcess::resume()
{
    if (isRunning())
        ::kill(static_cast<pid_t>(m_process->processId()), SIGCONT);
}

bool NodeProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void NodeProcess::write(const QByteArray &line)
{
    if (isRunning())
        m_process->write(line + '\n');
}
