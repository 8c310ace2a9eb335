#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// Downloads of public file addresses to disk. They go through a plain client
// of their own: no base URL and no authorisation header, so the session token
// never travels to a file address, wherever it points.
namespace FileDownload {

struct Result
{
    bool ok = false;
    QString error; // set when !ok
    qint64 bytes = 0;
};

// The address's body into the file at path. The file appears whole or not at
// all: a failed or refused download leaves no partial file behind.
QCoro::Task<Result> toFile(QUrl url, QString path);

// The system's temporary folder joined with the sanitised name.
QString temporaryPath(const QString &fileName);

// Where a save dialog opens: the first of the standard folders that exists,
// else the home folder.
QString saveFolder(const QList<QStandardPaths::StandardLocation> &preferred);

// The plain client (GUI thread).
QNetworkAccessManager &network();

} // namespace FileDownload
