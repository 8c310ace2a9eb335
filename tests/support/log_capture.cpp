/*
 * Installs a Qt message handler that appends each message to one list shared by the whole process,
 * then passes it on to the handler that was installed before.
 */
#include "log_capture.h"

#include <QMutex>

namespace {
QMutex mutex;
QStringList captured;
QtMessageHandler chained = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends before the chained call, so other threads can log or read while that
        // handler runs.
        QMutexLocker lock(&mutex);
        captured.append(message);
    }
    if (chained)
        chained(type, context, message);
}
} // namespace

LogCapture::LogCapture()
{
    m_previous = qInstallMessageHandler(handler);
    chained = m_previous;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

bool LogCapture::contains(const QString &text) const
{
    QMutexLocker lock(&mutex);
    for (const QString &line : captured) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}
