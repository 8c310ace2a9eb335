#include "core/upload_service.h"

#include "core/api_client.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPointer>
#include <memory>

Q_LOGGING_CATEGORY(lcUpload, "nimbo.upload")

namespace {

const QString kUploadPath = QStringLiteral("/files/upload");

// The body as the log shows it: JSON compactly, text as it is. The upload
// answer holds only the key, so it is safe to log.
QString bodyText(const QJsonValue &data)
{
    switch (data.type()) {
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::String:
        return data.toString();
    case QJsonValue::Bool:
        return data.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(data.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return QStringLiteral("null");
    }
}

// The name goes out as UTF-8 with quotes and line breaks percent-escaped, the
// way browsers write form-data names, so no name can break the header.
QByteArray contentDisposition(const QString &fileName)
{
    QByteArray name = fileName.toUtf8();
    name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return QByteArray("form-data; name=\"file\"; filename=\"") + name + '"';
}

// Only the extension counts: whole-name patterns such as "README" do not.
QByteArray contentType(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == fileName.size() - 1)
        return QByteArrayLiteral("application/octet-stream");
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QByteArrayLiteral("application/octet-stream");
    return type.name().toLatin1();
}

// The file as the request body reads it: every read is counted, so the
// caller sees how much of the file the connection has taken. The network
// reads a few small chunks ahead of the socket at most, so this follows what
// has been sent.
class CountingFile : public QIODevice
{
public:
    CountingFile(std::unique_ptr<QFile> file, UploadService::Progress progress)
        : m_file(std::move(file)), m_progress(std::move(progress))
    { }
    bool open(OpenMode mode) override { return QIODevice::open(mode | Unbuffered); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file->size(); }
    bool seek(qint64 position) override
    {
        return QIODevice::seek(position) && m_file->seek(position);
    }
    bool reset() override { return QIODevice::reset() && m_file->seek(0); }
    bool atEnd() const override { return m_file->atEnd(); }
    // Stops reporting: the task that asked has ended.
    void detach() { m_progress = {}; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 read = m_file->read(data, maxSize);
        if (read > 0 && m_progress) {
            const qint64 sent = m_file->pos();
            // Report on a fresh step of the event loop: the network must not
            // run the caller's code from inside its own write.
            QMetaObject::invokeMethod(
                this,
                [this, sent] {
                    if (m_progress)
                        m_progress(sent, m_file->size());
                },
                Qt::QueuedConnection);
        }
        return read;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<QFile> m_file;
    UploadService::Progress m_progress;
};

void logOtherFailure(const QString &reason)
{
    qCWarning(lcUpload).noquote() << QStringLiteral("❌ [UPLOAD FAIL] Ошибка: ") + reason;
}

} // namespace

QCoro::Task<std::optional<QString>> UploadService::uploadFile(QString filePath, QString fileName,
                                                              Progress progress)
{
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        logOtherFailure(file->errorString());
        co_return std::nullopt;
    }
    qCDebug(lcUpload).noquote()
        << QStringLiteral(
               "📸 [UPLOAD] Отправка файла: %1 (Размер: %2 байт)")
               .arg(fileName, QString::number(file->size()));
    qCDebug(lcUpload).noquote() << QStringLiteral("🌐 [UPLOAD] URL: ")
            + ApiClient::instance().resolve(kUploadPath).toString();

    // The part reads the open file as the request goes out; the file is never
    // held in memory as a whole. The body owns the file, the reply the body.
    auto *body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", contentDisposition(fileName));
    part.setRawHeader("Content-Type", contentType(fileName));
    QPointer<CountingFile> counted;
    if (progress) {
        auto *device = new CountingFile(std::move(file), std::move(progress));
        device->open(QIODevice::ReadOnly);
        device->setParent(body);
        counted = device;
        part.setBodyDevice(device);
    } else {
        part.setBodyDevice(file.get());
        file.release()->setParent(body);
    }
    body->append(part);

    const ApiResult result = co_await ApiClient::instance().postMultipart(kUploadPath, body);
    // The reply (and the body with it) may outlive this step by a little.
    if (counted)
        counted->detach();
    if (!result.ok()) {
        const ApiError &error = *result.error;
        const QString status
            = error.response ? QString::number(error.response->status) : QStringLiteral("null");
        qCWarning(lcUpload).noquote() << QStringLiteral("❌ [UPLOAD FAIL] ApiError(%1): %2 | %3")
                                             .arg(error.kindName(), status, error.message);
        qCWarning(lcUpload).noquote() << QStringLiteral("❌ [UPLOAD FAIL] Response Data: ")
                + (error.response ? bodyText(error.response->data) : QStringLiteral("null"));
        co_return std::nullopt;
    }

    const int status = result.response.status;
    qCDebug(lcUpload).noquote() << QStringLiteral("📥 [UPLOAD] Получен ответ: %1 | Data: %2")
                                       .arg(QString::number(status),
                                            bodyText(result.response.data));
    if (status != 200 && status != 201)
        co_return std::nullopt;

    const QJsonValue key = result.response.object().value(QStringLiteral("key"));
    if (!key.isString() || key.toString().isEmpty()) {
        logOtherFailure(QStringLiteral("в ответе нет ключа файла"));
        co_return std::nullopt;
    }
    qCDebug(lcUpload).noquote() << QStringLiteral("✅ [UPLOAD OK] Ключ: ") + key.toString();
    co_return key.toString();
}

QString UploadService::getPublicUrl(const QString &reference)
{
    if (reference.startsWith(QLatin1String("http")))
        return reference;
    QString base = ApiClient::instance().baseUrl().toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/files/") + reference;
}
