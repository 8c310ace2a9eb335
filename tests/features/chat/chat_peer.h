#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

// The other member of a conversation, written without any of the client's
// code (tests/e2e/foreign_peer.mjs): it signs in by phone, decrypts what
// arrives with its own copy of the cipher, and fetches files as anyone can.
class ChatPeer
{
public:
    // The peer's encryption salt must be the client's: both read it from
    // NIMBO_ENCRYPTION_SALT in this process's environment.
    bool start(const QUrl &server, const QString &phone)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_buffer += m_process.readAllStandardOutput();
            for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0; m_buffer.remove(0, end + 1))
                lines.append(QJsonDocument::fromJson(m_buffer.left(end)).object());
        });
        m_process.start(QStringLiteral("node"),
                        {QStringLiteral(NIMBO_SOURCE_DIR "/tests/e2e/foreign_peer.mjs"),
                         server.toString(), phone, QStringLiteral("Peer"),
                         QStringLiteral("peer_") + phone.right(4)});
        if (!m_process.waitForStarted(10000))
            return false;
        if (!QTest::qWaitFor([this] { return !first(QStringLiteral("ready")).isEmpty(); }, 15000))
            return false;
        userId = first(QStringLiteral("ready")).value(QStringLiteral("userId")).toString();
        return !userId.isEmpty();
    }
    ~ChatPeer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    void send(const QJsonObject &command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }
    QJsonObject first(const QString &key) const
    {
        for (const QJsonObject &line : lines) {
            if (line.contains(key))
                return line;
        }
        return {};
    }
    // The messages of others that arrived in the chat, oldest first.
    QList<QJsonObject> received(const QString &chatId) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &line : lines) {
            if (line.contains(QStringLiteral("received"))
                && line.value(QStringLiteral("chatId")).toString() == chatId)
                found.append(line);
        }
        return found;
    }
    // The SHA-256 (hex) of the file stored under the key, as fetched by the
    // peer; empty when it could not be fetched.
    QString fetchedSha256(const QString &key)
    {
        send({{QStringLiteral("fetch"), key}});
        QJsonObject answer;
        const auto fetched = [&] {
            for (const QJsonObject &line : std::as_const(lines)) {
                if (line.value(QStringLiteral("fetched")).toString() == key) {
                    answer = line;
                    return true;
                }
            }
            return false;
        };
        if (!QTest::qWaitFor(fetched, 10000))
            return {};
        if (answer.value(QStringLiteral("status")).toInt() != 200)
            return {};
        return answer.value(QStringLiteral("sha256")).toString();
    }

    QString userId;
    QList<QJsonObject> lines;

private:
    QProcess m_process;
    QByteArray m_buffer;
};
