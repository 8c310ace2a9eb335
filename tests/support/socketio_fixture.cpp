#include "socketio_fixture.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <csignal>

namespace {
const QString kListening = QStringLiteral("SOCKETIO_FIXTURE_LISTENING ");
}

SocketIoFixture::SocketIoFixture() = default;

SocketIoFixture::~SocketIoFixture()
{
    stop();
}

QUrl SocketIoFixture::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

bool SocketIoFixture::start(const Options &options)
{
    m_options = options;
    m_port = 0;
    return launch();
}

bool SocketIoFixture::launch()
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral(NIMBO_SOURCE_DIR "/tests/support/socketio_fixture.mjs"),
                     QStringLiteral("--port"), QString::number(m_port)};
    if (!m_options.transports.isEmpty())
        args << QStringLiteral("--transports") << m_options.transports.join(QLatin1Char(','));
    if (!m_options.token.isEmpty())
        args << QStringLiteral("--token") << m_options.token;
    if (m_options.pingInterval > 0)
        args << QStringLiteral("--ping-interval") << QString::number(m_options.pingInterval);
    if (m_options.pingTimeout > 0)
        args << QStringLiteral("--ping-timeout") << QString::number(m_options.pingTimeout);
    if (m_options.maxPayload > 0)
        args << QStringLiteral("--max-payload") << QString::number(m_options.maxPayload);
    m_process->start(QStringLiteral("node"), args);
    if (!m_process->waitForStarted(10000))
        return false;

    const qsizetype firstNew = m_lines.size();
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (!m_process->waitForReadyRead(200) && m_process->state() != QProcess::Running)
            break;
        takeOutput();
        for (qsizetype i = firstNew; i < m_lines.size(); ++i) {
            if (m_lines.at(i).startsWith(kListening)) {
                m_port = m_lines.at(i).mid(kListening.size()).toUShort();
                QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, this,
                                 &SocketIoFixture::takeOutput);
                return m_port != 0;
            }
        }
    }
    qWarning().noquote() << "socket.io fixture did not start:" << m_lines.mid(firstNew);
    return false;
}

void SocketIoFixture::takeOutput()
{
    if (!m_process)
        return;
    m_pending += m_process->readAllStandardOutput();
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_pending.left(end)));
        m_pending.remove(0, end + 1);
    }
}

void SocketIoFixture::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_process->processId()), SIGCONT);
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    takeOutput();
    m_process.reset();
}

bool SocketIoFixture::restart()
{
    stop();
    return launch();
}

void SocketIoFixture::pause()
{
    if (m_process)
        ::kill(static_cast<pid_t>(m_process->processId()), SIGSTOP);
}

void SocketIoFixture::resume()
{
    if (m_process)
        ::kill(static_cast<pid_t>(m_process->processId()), SIGCONT);
}

void SocketIoFixture::command(const QString &line)
{
    if (m_process)
        m_process->write(line.toUtf8() + '\n');
}

QStringList SocketIoFixture::linesStartingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : m_lines) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}
