#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QtTest>
#include <functional>

// A Node program beside the test that speaks JSON lines: what it prints is
// kept in order, commands go to its stdin. It ends when the test lets go of it.
class JsonLinePeer
{
public:
    JsonLinePeer() = default;
    JsonLinePeer(const JsonLinePeer &) = delete;
    ~JsonLinePeer() { stop(); }

    bool start(const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_buffer += m_process.readAllStandardOutput();
            qsizetype newline;
            while ((newline = m_buffer.indexOf('\n')) >= 0) {
                const QByteArray line = m_buffer.left(newline);
                m_buffer.remove(0, newline + 1);
                const QJsonDocument document = QJsonDocument::fromJson(line);
                if (document.isObject())
                    lines.append(document.object());
            }
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
            // Kept for failure messages; a busy program must never block on it.
            errors += QString::fromUtf8(m_process.readAllStandardError());
        });
        m_process.start(QStringLiteral("node"), arguments);
        return m_process.waitForStarted(10000);
    }

    void send(const QJsonObject &command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    // The first line with this key (and, given, this value), or an empty object.
    QJsonObject find(const QString &key, const QJsonValue &value = QJsonValue::Undefined) const
    {
        for (const QJsonObject &line : lines) {
            if (line.contains(key) && (value.isUndefined() || line.value(key) == value))
                return line;
        }
        return {};
    }
    QList<QJsonObject> matching(const std::function<bool(const QJsonObject &)> &test) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &line : lines) {
            if (test(line))
                found << line;
        }
        return found;
    }
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000)
    {
        return QTest::qWaitFor(condition, timeoutMs);
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    QList<QJsonObject> lines;
    QString errors;

private:
    QProcess m_process;
    QByteArray m_buffer;
};
