#include "platform/single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QCoro/QCoroLocalSocket>
#include <QCoro/QCoroTimer>
#include <optional>

Q_LOGGING_CATEGORY(lcInstance, "nimbo.instance")

namespace {

constexpr char kAck[] = "ok\n";
// The longest line a second start may send: its arguments as JSON. Anything
// longer is not a start of this program, and is not buffered.
constexpr qint64 kMaxLine = 64 * 1024;

// The arguments of a line, or absent when it is not a JSON array of strings.
std::optional<QStringList> argumentsOf(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QStringList arguments;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isString())
            return std::nullopt;
        arguments << v.toString();
    }
    return arguments;
}

QString runtimeDir()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
#endif
}

// Lives in the worker thread: accepts connections, reads one JSON line from
// each, acknowledges it and hands the list to the UI thread.
class Listener : public QObject
{
public:
    Listener(QString name, SingleInstance *owner) : m_name(std::move(name)), m_owner(owner) { }

    void start()
    {
        m_server = new QLocalServer(this);
        QLocalServer::removeServer(m_name);
        if (!m_server->listen(m_name)) {
            qCWarning(lcInstance) << "single-instance listener failed:" << m_server->errorString();
            return;
        }
        QObject::connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server->nextPendingConnection())
                accept(socket);
        });
    }

private:
    void accept(QLocalSocket *socket)
    {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // One line and its newline at most; reading pauses beyond that.
        socket->setReadBufferSize(kMaxLine + 1);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLine) {
                    qCWarning(lcInstance) << "single-instance: a line over 64 KiB was dropped";
                    socket->abort();
                    socket->deleteLater();
                }
                return;
            }
            const QByteArray line = socket->readLine(kMaxLine + 2);
            const std::optional<QStringList> parsed = argumentsOf(line);
            if (!parsed) {
                qCWarning(lcInstance) << "single-instance: a line that is not a list of "
                                         "arguments was dropped";
                socket->abort();
                socket->deleteLater();
                return;
            }
            socket->write(kAck);
            socket->flush();
            const QStringList arguments = *parsed;
            QMetaObject::invokeMethod(
                m_owner, [owner = m_owner, arguments] { emit owner->argumentsReceived(arguments); },
                Qt::QueuedConnection);
        });
    }

    QString m_name;
    SingleInstance *m_owner;
    QLocalServer *m_server = nullptr;
};

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    m_serverName = name; // Qt maps it to \\.\pipe\<name>
#else
    // An absolute path: a different TMPDIR must not make a second primary.
    m_serverName = runtimeDir() + QLatin1Char('/') + name;
#endif
    m_lockPath = runtimeDir() + QLatin1Char('/') + name + QStringLiteral(".lock");
}

SingleInstance::~SingleInstance()
{
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

bool SingleInstance::tryBecomePrimary()
{
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // A lock whose owner is gone is stale; take it over.
        if (m_lock->error() == QLockFile::LockFailedError && m_lock->removeStaleLockFile()
            && m_lock->tryLock(0)) {
            // fall through
        } else {
            m_lock.reset();
            return false;
        }
    }
    m_thread = new QThread(this);
    auto *listener = new Listener(m_serverName, this);
    listener->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, listener, &QObject::deleteLater);
    m_thread->start();
    QMetaObject::invokeMethod(
        listener, [listener] { listener->start(); }, Qt::QueuedConnection);
    return true;
}

QCoro::Task<bool> SingleInstance::forward(QStringList arguments)
{
    QJsonArray array;
    for (const QString &a : arguments)
        array.append(a);
    const QByteArray message = QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n';

    // The primary may still be starting its listener: retry for about 2 s.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        const bool connected = co_await qCoro(socket).waitForConnected(200);
        if (!connected) {
            QTimer timer;
            timer.start(100);
            co_await timer;
            continue;
        }
        socket.write(message);
        socket.flush();
        // A stopped primary still accepts the connection: wait for its answer.
        QByteArray answer;
        while (!answer.contains('\n')) {
            const bool ready = co_await qCoro(socket).waitForReadyRead(2000);
            if (!ready)
                break;
            answer += socket.readAll();
        }
        co_return answer.startsWith("ok");
    }
    co_return false;
}

QString SingleInstance::firstDeepLink(const QStringList &arguments)
{
    for (const QString &a : arguments) {
        if (a.startsWith(QLatin1String("nimbomessenger://")))
            return a;
    }
    return {};
}
