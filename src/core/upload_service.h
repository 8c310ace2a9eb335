#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// Sends local files to the server's file store and turns the keys it returns
// into public addresses. Stateless.
class UploadService
{
public:
    // Bytes of the file handed to the connection so far, and the file's size.
    using Progress = std::function<void(qint64 sent, qint64 total)>;

    // The file at filePath, streamed from disk, under the name fileName (its
    // extension decides the content type). The key, or absent on any failure.
    // progress, when given, hears how far the file has gone out; it is called
    // on this thread and never after the task has ended.
    static QCoro::Task<std::optional<QString>> uploadFile(QString filePath, QString fileName,
                                                          Progress progress = {});
    // A reference that begins with "http" as it is, else base URL + "/files/" + key.
    static QString getPublicUrl(const QString &reference);
};
