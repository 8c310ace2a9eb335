#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Sends local files to the server's file store and turns the keys it returns
// into public addresses. Stateless.
class UploadService
{
public:
    // The file at filePath, streamed from disk, under the name fileName (its
    // extension decides the content type). The key, or absent on any failure.
    static QCoro::Task<std::optional<QString>> uploadFile(QString filePath, QString fileName);
    // A reference that begins with "http" as it is, else base URL + "/files/" + key.
    static QString getPublicUrl(const QString &reference);
};
