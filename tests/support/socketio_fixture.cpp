/*
 * Runs the fixture script as a child process, turning the options into its command-line arguments.
 * start() stores the options and launch() the port the process reports, so restart() can reuse
 * both; commands and output lines pass through the same process object.
 */
#include "socketio_fixture.h"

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
    // Port 0 asks for a free port, even if an earlier run had one; launch() replaces it with the
    // real number.
    m_port = 0;
    return launch();
}

bool SocketIoFixture::launch()
{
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
    if (!m_node.start(args, QProcessEnvironment::systemEnvironment()))
        return false;
    // Stored only on success, so after a failed restart the old port remains and the next
    // restart() asks for it again.
    m_port = m_node.port();
    return true;
}

void SocketIoFixture::stop()
{
    m_node.stop();
}

bool SocketIoFixture::restart()
{
    return launch();
}

void SocketIoFixture::pause()
{
    m_node.pause();
}

void SocketIoFixture::resume()
{
    m_node.resume();
}

void SocketIoFixture::command(const QString &line)
{
    m_node.write(line.toUtf8());
}

QStringList SocketIoFixture::linesStartingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : m_node.lines()) {
        // The match is case-sensitive and keeps output order; an empty prefix returns every line.
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}
