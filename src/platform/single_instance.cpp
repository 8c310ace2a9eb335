#include "platform/single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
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

Q_LOGGING_CATEGORY(lcInstance, "nimbo.instance")

namespace {

constexpr char kAck[] = "ok\n";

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
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine();
            socket->write(kAck);
            socket->flush();
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            QStringList arguments;
            for (const auto &v : doc.array())
                arguments << v.toString();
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
