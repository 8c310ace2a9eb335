/*
 * Streams the body of an http or https address into a file on disk, and picks folders for
 * temporary and saved files. Requests go through one shared network manager, made on first use.
 * While toFile is suspended, its readyRead handler moves chunks into a QSaveFile and records a
 * write error in the coroutine's locals. Once the reply finishes, the coroutine checks for errors,
 * writes what is left and commits.
 */
#include "core/file_download.h"

#include "core/file_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <memory>

namespace FileDownload {

namespace {

// Limits the silence between bytes, not the whole transfer, so a large file may take far longer.
constexpr int kInactivityTimeoutMs = 30000;

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        if (reply) {
            // Disconnecting comes first because abort() emits signals, and the handler's captured
            // locals are already destroyed by then.
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
    }
};

QString httpError(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason
        = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
    // HTTP/2 carries no reason phrase, so a 404 there reads "HTTP 404".
    return reason.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                            : QStringLiteral("HTTP %1 %2").arg(QString::number(status), reason);
}

} // namespace

QNetworkAccessManager &network()
{
    // The application object owns the manager; QPointer turns null when it is deleted, so no
    // dangling pointer remains.
    static QPointer<QNetworkAccessManager> plain;
    if (!plain) {
        plain = new QNetworkAccessManager(QCoreApplication::instance());
        plain->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return *plain;
}

QString temporaryPath(const QString &fileName)
{
    // The name "../a.txt" becomes "_a.txt", which stays inside the folder.
    return FileNames::joinSafely(QStandardPaths::writableLocation(QStandardPaths::TempLocation),
                                 fileName);
}

QString saveFolder(const QList<QStandardPaths::StandardLocation> &preferred)
{
    for (const QStandardPaths::StandardLocation location : preferred) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QDir(folder).exists())
            return folder;
    }
    return QDir::homePath();
}

// Both parameters are taken by value, since references could dangle once the coroutine suspends.
QCoro::Task<Result> toFile(QUrl url, QString path)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        co_return Result{false, QStringLiteral("неверный адрес файла"), 0};

    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        co_return Result{false, file->errorString(), 0};

    QNetworkRequest request(url);
    request.setTransferTimeout(kInactivityTimeoutMs);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network().get(request));

    // The body goes to disk as it arrives, so large videos are never held in
    // memory as a whole.
    QString writeError;
    qint64 written = 0;
    QSaveFile *target = file.get();
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(),
                     [&writeError, &written, target, r = reply.get()] {
                         const QByteArray chunk = r->readAll();
                         if (!writeError.isEmpty())
                             return;
                         if (target->write(chunk) != chunk.size()) {
                             writeError = target->errorString();
                             r->abort();
                             return;
                         }
                         written += chunk.size();
                     });

    co_await reply.get();

    // Checked first: the handler's abort() also sets a reply error, which would hide the disk's
    // own message.
    if (!writeError.isEmpty())
        co_return Result{false, writeError, 0};
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400)
        co_return Result{false, httpError(*reply), 0};
    if (reply->error() != QNetworkReply::NoError)
        co_return Result{false, reply->errorString(), 0};
    // Takes bytes still buffered at the end; an empty rest writes 0 and passes.
    const QByteArray rest = reply->readAll();
    if (target->write(rest) != rest.size())
        co_return Result{false, target->errorString(), 0};
    written += rest.size();
    // Every earlier return destroys the QSaveFile uncommitted, leaving an existing file at path
    // untouched.
    if (!file->commit())
        co_return Result{false, file->errorString(), 0};
    co_return Result{true, QString(), written};
}

} // namespace FileDownload
