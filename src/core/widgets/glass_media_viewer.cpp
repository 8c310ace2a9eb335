/*
 * Drives a viewer for one picture or video, from the properties the view sets to the actions the
 * user picks. Video playback starts when the component is complete and restarts when the address
 * or the kind changes. Saving, copying and sharing share one busy flag: each action sets it, runs
 * as a coroutine where a download is needed, shows a notice and clears it. After each download the
 * coroutine checks that the viewer still exists before touching it.
 */
#include "core/widgets/glass_media_viewer.h"

#include "core/file_download.h"
#include "core/file_names.h"
#include "core/navigator.h"
#include "core/network_images.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcViewer, "nimbo.viewer")

GlassMediaViewerState::GlassMediaViewerState(QObject *parent) : QObject(parent)
{
    // Passed on as this object's own signals, because aspectRatio, positionText and durationText
    // are properties here but take their values from m_video.
    connect(&m_video, &VideoBinding::playbackChanged, this,
            &GlassMediaViewerState::playbackChanged);
    connect(&m_video, &VideoBinding::progressChanged, this,
            &GlassMediaViewerState::progressChanged);
}

GlassMediaViewerState::~GlassMediaViewerState() = default;

QString GlassMediaViewerState::_formatDuration(qint64 milliseconds)
{
    // Negative input counts as 0 and part seconds are cut off, not rounded: 59999 ms gives "0:59".
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2")
        .arg((seconds / 60) % 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString GlassMediaViewerState::fileNameFor(const QString &mediaUrl)
{
    return FileNames::fromUrl(mediaUrl);
}

QVariantList GlassMediaViewerState::shareOptions()
{
    // The number under "method" is what the view hands back to _shareMedia(); ShareMethod takes
    // its values from DesktopShare::Method, so share() can cast it straight back.
    auto option = [](ShareMethod method, const QString &label, const QString &icon) {
        return QVariantMap{{QStringLiteral("method"), int(method)},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("icon"), icon}};
    };
    return {
        option(CopyLink, QStringLiteral("Скопировать ссылку"), QStringLiteral("link")),
        option(EmailDraft, QStringLiteral("Отправить по почте"), QStringLiteral("email")),
        option(OpenWith, QStringLiteral("Открыть в приложении"), QStringLiteral("open_in_new"))};
}

void GlassMediaViewerState::setMediaUrl(const QString &url)
{
    if (url == m_mediaUrl)
        return;
    m_mediaUrl = url;
    emit mediaUrlChanged();
    // While QML is still creating the object, the address may arrive before isVideo or after it.
    // Playback waits for componentComplete(), when both are known.
    if (m_complete)
        startVideo();
}

void GlassMediaViewerState::setIsVideo(bool isVideo)
{
    if (isVideo == m_isVideo)
        return;
    m_isVideo = isVideo;
    // The file dialog's title and folder, the image source and isVideo itself all notify through
    // mediaUrlChanged, so this one signal refreshes them.
    emit mediaUrlChanged();
    if (m_complete)
        startVideo();
}

void GlassMediaViewerState::setVideoSink(QVideoSink *sink)
{
    if (sink == m_sink)
        return;
    m_sink = sink;
    m_video.setVideoSink(sink);
    emit videoSinkChanged();
}

QUrl GlassMediaViewerState::imageSource() const
{
    // Empty for a video, so that the picture element does not try to load the video's address as
    // an image.
    return m_isVideo ? QUrl() : NetworkImages::source(m_mediaUrl);
}

QString GlassMediaViewerState::saveDialogTitle() const
{
    return m_isVideo ? QStringLiteral("Сохранить видео") : QStringLiteral("Сохранить фото");
}

QUrl GlassMediaViewerState::suggestedSaveFolder() const
{
    return QUrl::fromLocalFile(FileDownload::saveFolder(
        {m_isVideo ? QStandardPaths::MoviesLocation : QStandardPaths::PicturesLocation,
         QStandardPaths::DownloadLocation}));
}

QUrl GlassMediaViewerState::suggestedSaveUrl() const
{
    // The name is joined to the folder as a path and only then made into an address, so characters
    // such as "#" or "%" in it are escaped rather than read as address syntax.
    return QUrl::fromLocalFile(QDir(suggestedSaveFolder().toLocalFile()).filePath(fileName()));
}

qreal GlassMediaViewerState::aspectRatio() const
{
    const QSize size = m_video.videoSize();
    // 16:9 holds the layout until the real size is known, and the check also keeps a zero height
    // out of the division.
    if (!size.isValid() || size.isEmpty())
        return 16.0 / 9.0;
    return qreal(size.width()) / qreal(size.height());
}

void GlassMediaViewerState::classBegin()
{
    // The engine that shows the viewer gets the picture provider.
    if (QQmlEngine *engine = qmlEngine(this))
        NetworkImages::registerProvider(*engine);
}

void GlassMediaViewerState::componentComplete()
{
    m_complete = true;
    startVideo();
}

void GlassMediaViewerState::startVideo()
{
    // The viewer plays with sound, looping; a picture has no video.
    m_video.start(m_isVideo ? QUrl(m_mediaUrl) : QUrl(), 1);
}

void GlassMediaViewerState::release()
{
    m_video.release();
}

void GlassMediaViewerState::setBusy(bool busy)
{
    if (busy == m_isBusy)
        return;
    m_isBusy = busy;
    emit isBusyChanged();
}

// Saving ------------------------------------------------------------------

void GlassMediaViewerState::_downloadMedia()
{
    if (m_isBusy)
        return;
    setBusy(true);
    // Busy is set from the moment the dialog is asked for. The view must answer with
    // finishSaveDialog() even when the user cancels, or the other actions stay blocked.
    m_awaitingDialog = true;
    emit saveDialogRequested(saveDialogTitle(), suggestedSaveUrl());
}

void GlassMediaViewerState::finishSaveDialog(const QUrl &chosen)
{
    // An answer nobody asked for, or a second one to the same request, is ignored, so one request
    // starts at most one download.
    if (!m_awaitingDialog)
        return;
    m_awaitingDialog = false;
    // Cancelled: nothing more happens.
    const QString path = chosen.isLocalFile() ? chosen.toLocalFile() : QString();
    // An address that is not a local file ends up here too and is treated like a cancelled dialog.
    if (path.isEmpty()) {
        setBusy(false);
        return;
    }
    saveTo(path);
}

// Expects the busy flag to be set already and clears it at the end. The path is taken by value
// because the coroutine goes on after the caller has returned and its argument is gone.
QCoro::Task<> GlassMediaViewerState::saveTo(QString path)
{
    // The viewer may be closed during the download. The QPointer turns null then, and the
    // coroutine ends without using any member.
    QPointer self(this);
    const QString url = m_mediaUrl;
    const FileDownload::Result result = co_await FileDownload::toFile(QUrl(url), path);
    if (!self)
        co_return;
    if (result.ok) {
        Notices::instance().show(kSaved.toString(), Notices::Success);
    } else {
        qCWarning(lcViewer).noquote() << QStringLiteral("Download Error: ") + result.error;
        Notices::instance().show(kSaveFailed.toString() + result.error, Notices::Failure);
    }
    setBusy(false);
}

// Copying -----------------------------------------------------------------

void GlassMediaViewerState::_copyImageToClipboard()
{
    // A video has no single picture to put on the clipboard, so the request is dropped without a
    // notice.
    if (m_isBusy || m_isVideo)
        return;
    copyImage();
}

QCoro::Task<> GlassMediaViewerState::copyImage()
{
    QPointer self(this);
    setBusy(true);
    const QString path = FileDownload::temporaryPath(fileName());
    const FileDownload::Result result = co_await FileDownload::toFile(QUrl(m_mediaUrl), path);
    if (!self)
        co_return;
    // From here one text carries the outcome: the download's error, or that of reading the image
    // or reaching the clipboard. Whether it is empty decides which notice is shown.
    QString error = result.error;
    if (result.ok) {
        QFile file(path);
        // Decoded from the bytes without naming a format, so Qt recognises the picture by its
        // content even if the file name's extension is wrong.
        const QImage image
            = file.open(QIODevice::ReadOnly) ? QImage::fromData(file.readAll()) : QImage();
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (image.isNull())
            error = QStringLiteral("не удалось прочитать изображение");
        else if (!clipboard)
            error = QStringLiteral("буфер обмена недоступен");
        else
            clipboard->setImage(image);
    }
    if (error.isEmpty()) {
        Notices::instance().show(kCopied.toString(), Notices::Highlight);
    } else {
        qCWarning(lcViewer).noquote() << QStringLiteral("Copy Error: ") + error;
        Notices::instance().show(kCopyFailed.toString() + error, Notices::Failure);
    }
    setBusy(false);
}

// Sharing -----------------------------------------------------------------

void GlassMediaViewerState::_shareMedia(int method)
{
    if (m_isBusy)
        return;
    share(method);
}

QCoro::Task<> GlassMediaViewerState::share(int method)
{
    QPointer self(this);
    setBusy(true);
    QString error;
    // The number comes from QML and may match no method; the default branch turns that into an
    // error notice.
    switch (DesktopShare::Method(method)) {
    case DesktopShare::Method::CopyLink:
        // Copying the link and drafting an email never suspend, so busy is set and cleared again
        // within the same call.
        DesktopShare::copyText(m_mediaUrl);
        Notices::instance().show(kLinkCopied.toString(), Notices::Info);
        break;
    case DesktopShare::Method::EmailDraft:
        if (!DesktopShare::openEmailDraft(fileName(), m_mediaUrl))
            error = QStringLiteral("нет почтовой программы");
        break;
    case DesktopShare::Method::OpenWith: {
        // The file itself: downloaded, then handed to its application.
        const QString path = FileDownload::temporaryPath(fileName());
        const FileDownload::Result result = co_await FileDownload::toFile(QUrl(m_mediaUrl), path);
        if (!self)
            co_return;
        error = result.error;
        if (result.ok && !DesktopShare::openLocalFile(path))
            error = QStringLiteral("нет приложения для этого файла");
        break;
    }
    default:
        error = QStringLiteral("неизвестный способ");
        break;
    }
    if (!error.isEmpty()) {
        qCWarning(lcViewer).noquote() << QStringLiteral("Share Error: ") + error;
        Notices::instance().show(kShareFailed.toString() + error, Notices::Failure);
    }
    // Reached on success and failure alike; an early return added above would have to clear the
    // flag as well.
    setBusy(false);
}
