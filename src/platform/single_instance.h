#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <memory>

class QLockFile;
class QThread;

// One instance per desktop (and per profile). The lock file decides who is the
// primary; the primary listens on a local socket in a worker thread, and later
// starts hand their arguments over as a JSON array of strings in UTF-8.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process holds the guard; it then listens for forwarded
    // arguments. A lock left by a killed instance is taken over.
    bool tryBecomePrimary();

    // Sends the arguments to the running instance and waits for its
    // acknowledgement. False when no instance took them in time.
    QCoro::Task<bool> forward(QStringList arguments);

    QString serverName() const { return m_serverName; }
    bool isPrimary() const { return m_thread != nullptr; }

    // The first "nimbomessenger://" argument, or an empty text.
    static QString firstDeepLink(const QStringList &arguments);

signals:
    // Delivered on the thread that owns this object (the UI thread).
    void argumentsReceived(const QStringList &arguments);

private:
    QString m_serverName;
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    QThread *m_thread = nullptr;
};
