#pragma once

// Runs seed.mjs against a reference server: one user with a realistic list of
// chats. Returns the seed's JSON line ({"userId", "token", "phone", "chats"}),
// or an empty object when the seed failed.

#include "bench_common.h"
#include "core/config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>

namespace Bench {

inline QJsonObject seedServer(const QUrl &server, int chats, const QString &recordFile = {})
{
    QStringList arguments{QStringLiteral(BENCH_SOURCE_DIR "/seed.mjs"),
                          QStringLiteral("--server"),
                          server.toString(),
                          QStringLiteral("--salt"),
                          Config::instance().encryptionSalt(),
                          QStringLiteral("--chats"),
                          QString::number(chats)};
    if (!recordFile.isEmpty())
        arguments << QStringLiteral("--record") << recordFile;
    QProcess node;
    node.setProcessChannelMode(QProcess::SeparateChannels);
    const double start = nowMs();
    node.start(QStringLiteral("node"), arguments);
    if (!node.waitForFinished(300000) || node.exitCode() != 0) {
        note(QStringLiteral("seed.mjs failed: %1")
                 .arg(QString::fromUtf8(node.readAllStandardError())));
        return {};
    }
    note(QStringLiteral("seeded %1 chats in %2 s")
             .arg(chats)
             .arg(fixed((nowMs() - start) / 1000, 1)));
    return QJsonDocument::fromJson(node.readAllStandardOutput().trimmed()).object();
}

} // namespace Bench
