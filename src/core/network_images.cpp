#include "core/network_images.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextureFactory>
#include <QStandardPaths>
#include <QThread>

Q_LOGGING_CATEGORY(lcImages, "nimbo.images")

namespace {

constexpr qint64 kCacheBytes = 200LL * 1024 * 1024;
constexpr int kInactivityTimeoutMs = 30000;

// One plain client per loading thread: replies must live in the thread that
// made them, and the provider may be asked from the engine's loader thread.
QNetworkAccessManager *threadNetwork()
{
    // Each thread sees its own pointer, null until that thread's first load.
    static thread_local QNetworkAccessManager *network = nullptr;
    if (network)
        return network;
    network = new QNetworkAccessManager;
    auto *cache = new QNetworkDiskCache(network);
    cache->setCacheDirectory(NetworkImages::cacheDirectory());
    cache->setMaximumCacheSize(kCacheBytes);
    network->setCache(cache);
    network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QThread *thread = QThread::currentThread();
    // The main thread's client is parented to the application object and is deleted with it.
    if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread()) {
        network->setParent(QCoreApplication::instance());
    } else {
        QNetworkAccessManager *owned = network;
        // The QThread object usually lives in another thread than the one it runs, so an automatic
        // connection would queue this call there. The direct one runs in the ending thread, where
        // the client belongs and where the uncaptured name "network" means that thread's own
        // pointer.
        QObject::connect(
            thread, &QThread::finished, thread,
            [owned] {
                delete owned;
                network = nullptr;
            },
            Qt::DirectConnection);
    }
    return network;
}

// The picture scaled down (never up) to the requested size, keeping its
// aspect ratio; a zero side follows the other one.
QImage decode(const QByteArray &bytes, const QSize &requested, QString *error)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size is asked for before decoding, so that the reader can scale while it reads; when it
    // is unknown, the picture is read at full size.
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty() && (requested.width() > 0 || requested.height() > 0)) {
        QSize scaled;
        // A 4000x3000 picture becomes 400x300 for a request of 400x400, and 200x150 for a width of
        // 200 alone.
        if (requested.width() > 0 && requested.height() > 0)
            scaled = full.scaled(requested, Qt::KeepAspectRatio);
        else if (requested.width() > 0)
            scaled = QSize(requested.width(),
                           qRound(qreal(full.height()) * requested.width() / full.width()));
        else
            scaled = QSize(qRound(qreal(full.width()) * requested.height() / full.height()),
                           requested.height());
        // A 100x50 picture asked for at width 400 would grow to 400x200, so it is read as it is.
        // The empty check covers very flat pictures: 1000x1 at width 100 rounds to a height of 0.
        if (scaled.width() < full.width() && !scaled.isEmpty())
            reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        *error = reader.errorString();
    return image;
}

// One load of one picture. m_reply is set only while a download is pending: onFinished() and
// cancel() clear it, so the destructor aborts nothing that has already been handed to
// deleteLater().
class NetworkImageResponse : public QQuickImageResponse
{
public:
    NetworkImageResponse(const QString &address, const QSize &requestedSize)
        : m_address(address), m_requestedSize(requestedSize)
    {
        const QUrl url(address);
        const QString scheme = url.scheme().toLower();
        // This return leaves m_reply null, so a later cancel() does nothing and finished() comes
        // only from fail().
        if (!url.isValid()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            fail(QStringLiteral("неверный адрес"));
            return;
        }
        QNetworkRequest request(url);
        // Files are immutable under their key: a cached copy is always good.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::PreferCache);
        // The limit counts time without any data moving, not the whole download, so a slow but
        // steady transfer goes on.
        request.setTransferTimeout(kInactivityTimeoutMs);
        m_reply = threadNetwork()->get(request);
        QObject::connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    }

    ~NetworkImageResponse() override
    {
        if (m_reply) {
            // abort() emits the reply's finished() at once; without the disconnect, onFinished()
            // would run on an object being destroyed.
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
        }
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

    void cancel() override
    {
        if (m_reply && !m_reply->isFinished()) {
            // Disconnected first for the same reason as in the destructor: onFinished() would
            // otherwise report the abort as a failed load.
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
            m_reply = nullptr;
            m_error = QStringLiteral("отменено");
            // The engine waits for finished() even after a cancel. setError() is not called here,
            // so errorFor() keeps the outcome of the load before.
            emit finished();
        }
    }

private:
    void onFinished()
    {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        // This runs inside the reply's own signal, so the reply must not be deleted directly.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Checked before error() so that the text is short, such as "HTTP 404". Without a response
        // the status reads as 0 and the network error below decides.
        if (status >= 400) {
            fail(QStringLiteral("HTTP %1").arg(status));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            fail(reply->errorString());
            return;
        }
        QString error;
        m_image = decode(reply->readAll(), m_requestedSize, &error);
        if (m_image.isNull()) {
            fail(error.isEmpty() ? QStringLiteral("не удалось прочитать изображение") : error);
            return;
        }
        // An empty text removes what an earlier failed load of this address left behind.
        NetworkImages::instance().setError(m_address, QString());
        emit finished();
    }

    void fail(const QString &error)
    {
        m_error = error;
        qCWarning(lcImages).noquote()
            << QStringLiteral("🖼️ [IMAGE_FAIL] Ошибка загрузки: ") + m_address
                + QStringLiteral(" | Error: ") + error;
        NetworkImages::instance().setError(m_address, error);
        // The engine connects after this constructor returns: report later.
        QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
    }

    QString m_address;
    QSize m_requestedSize;
    QNetworkReply *m_reply = nullptr;
    QImage m_image;
    QString m_error;
};

} // namespace

NetworkImages &NetworkImages::instance()
{
    static NetworkImages *images = new NetworkImages();
    return *images;
}

NetworkImages *NetworkImages::create(QQmlEngine *engine, QJSEngine *)
{
    // Providers belong to an engine while the singleton is shared, so each engine that asks gets
    // its own provider.
    if (engine)
        registerProvider(*engine);
    // Without this the engine could delete an object that the C++ side goes on using.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

void NetworkImages::registerProvider(QQmlEngine &engine)
{
    // The engine owns the provider it is given; the check keeps a second call from replacing the
    // one in use.
    if (!engine.imageProvider(QLatin1String(kProviderId)))
        engine.addImageProvider(QLatin1String(kProviderId), new NetworkImageProvider);
}

QUrl NetworkImages::source(const QString &address)
{
    if (address.isEmpty())
        return {};
    // Base64url keeps every character of the address intact through the
    // engine's own URL handling.
    return QUrl(QStringLiteral("image://%1/%2")
                    .arg(QLatin1String(kProviderId),
                         QString::fromLatin1(address.toUtf8().toBase64(
                             QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))));
}

QString NetworkImages::addressOf(const QString &providerId)
{
    return QString::fromUtf8(QByteArray::fromBase64(
        providerId.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString NetworkImages::errorFor(const QString &address) const
{
    QMutexLocker lock(&m_mutex);
    return m_errors.value(address);
}

void NetworkImages::setError(const QString &address, const QString &error)
{
    // Only the failures of the pictures on screen matter; a long session of
    // broken addresses must not grow without end.
    constexpr qsizetype kMaxRemembered = 500;
    QMutexLocker lock(&m_mutex);
    if (error.isEmpty()) {
        m_errors.remove(address);
        return;
    }
    // With 500 addresses stored, a new one empties the table and is then stored alone; a repeated
    // failure of a known address only overwrites its text.
    if (m_errors.size() >= kMaxRemembered && !m_errors.contains(address))
        m_errors.clear();
    m_errors.insert(address, error);
}

QString NetworkImages::cacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
        + QStringLiteral("/images");
}

QQuickImageResponse *NetworkImageProvider::requestImageResponse(const QString &id,
                                                                const QSize &requestedSize)
{
    return new NetworkImageResponse(NetworkImages::addressOf(id), requestedSize);
}
