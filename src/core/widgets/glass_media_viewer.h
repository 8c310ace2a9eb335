#pragma once

#include "core/desktop_share.h"
#include "core/video_binding.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSize>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include <QVideoSink>

// The state of the full-screen viewer of one picture or video: the video's
// playback (sound on, looping), and the save, copy and share actions. While
// one action runs (isBusy) the others are ignored. Notices are shown only
// while the viewer is still there.
//
// Saving asks the view for a path: _downloadMedia() emits saveDialogRequested,
// the view opens its save-file dialog and hands the result to
// finishSaveDialog() (an empty address when cancelled).
class GlassMediaViewerState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString mediaUrl READ mediaUrl WRITE setMediaUrl NOTIFY mediaUrlChanged)
    Q_PROPERTY(bool isVideo READ isVideo WRITE setIsVideo NOTIFY mediaUrlChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY mediaUrlChanged)
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY mediaUrlChanged)
    Q_PROPERTY(QString saveDialogTitle READ saveDialogTitle NOTIFY mediaUrlChanged)
    Q_PROPERTY(QUrl suggestedSaveUrl READ suggestedSaveUrl NOTIFY mediaUrlChanged)
    Q_PROPERTY(QUrl suggestedSaveFolder READ suggestedSaveFolder NOTIFY mediaUrlChanged)
    Q_PROPERTY(QString saveDialogAcceptLabel READ saveDialogAcceptLabel CONSTANT)
    Q_PROPERTY(QString saveDialogRejectLabel READ saveDialogRejectLabel CONSTANT)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    // The video's playback: readiness, playing, position, ...
    Q_PROPERTY(VideoBinding *video READ video CONSTANT)
    Q_PROPERTY(qreal aspectRatio READ aspectRatio NOTIFY playbackChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY progressChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY progressChanged)
    Q_PROPERTY(QVariantList shareOptions READ shareOptions CONSTANT)
public:
    enum ShareMethod {
        CopyLink = int(DesktopShare::Method::CopyLink),
        EmailDraft = int(DesktopShare::Method::EmailDraft),
        OpenWith = int(DesktopShare::Method::OpenWith),
    };
    Q_ENUM(ShareMethod)

    explicit GlassMediaViewerState(QObject *parent = nullptr);
    ~GlassMediaViewerState() override;

    static constexpr QStringView kSaved = u"Файл сохранен!";
    static constexpr QStringView kCopied = u"Изображение скопировано в буфер!";
    static constexpr QStringView kLinkCopied = u"Ссылка скопирована в буфер!";
    static constexpr QStringView kSaveFailed = u"Ошибка при скачивании: ";
    static constexpr QStringView kCopyFailed = u"Ошибка при копировании: ";
    static constexpr QStringView kShareFailed = u"Ошибка при отправке: ";

    // Minutes within the hour, ":", seconds with two digits: 75 s is "1:15".
    Q_INVOKABLE static QString _formatDuration(qint64 milliseconds);
    // The name for saving and for temporary copies: the address's last path
    // segment, made safe for a file system.
    static QString fileNameFor(const QString &mediaUrl);

    QString mediaUrl() const { return m_mediaUrl; }
    void setMediaUrl(const QString &url);
    bool isVideo() const { return m_isVideo; }
    void setIsVideo(bool isVideo);
    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);

    QString fileName() const { return fileNameFor(m_mediaUrl); }
    QUrl imageSource() const;
    QString saveDialogTitle() const;
    // The file name in the first existing of: pictures (or videos),
    // downloads, home.
    QUrl suggestedSaveUrl() const;
    QUrl suggestedSaveFolder() const;
    QString saveDialogAcceptLabel() const { return QStringLiteral("Сохранить"); }
    QString saveDialogRejectLabel() const { return QStringLiteral("Отмена"); }
    bool isBusy() const { return m_isBusy; }
    VideoBinding *video() { return &m_video; }
    qreal aspectRatio() const;
    QString positionText() const { return _formatDuration(m_video.position()); }
    QString durationText() const { return _formatDuration(m_video.duration()); }
    // The share menu: [{"method", "label", "icon"}].
    static QVariantList shareOptions();

    Q_INVOKABLE void _downloadMedia();
    Q_INVOKABLE void finishSaveDialog(const QUrl &chosen);
    Q_INVOKABLE void _copyImageToClipboard();
    Q_INVOKABLE void _shareMedia(int method);
    // Stops and releases the video: a video that becomes ready afterwards is
    // neither shown nor played.
    Q_INVOKABLE void release();

    void classBegin() override;
    void componentComplete() override;

    // The running action's task, for tests that wait for it.
    QCoro::Task<> saveTo(QString path);
    QCoro::Task<> copyImage();
    QCoro::Task<> share(int method);

signals:
    void mediaUrlChanged();
    void videoSinkChanged();
    void isBusyChanged();
    void playbackChanged();
    void progressChanged();
    // The view opens its save-file dialog with these.
    void saveDialogRequested(const QString &title, const QUrl &suggestedUrl);

private:
    void startVideo();
    void setBusy(bool busy);

    QString m_mediaUrl;
    bool m_isVideo = false;
    bool m_complete = false;
    QPointer<QVideoSink> m_sink;
    VideoBinding m_video;
    bool m_isBusy = false;
    bool m_awaitingDialog = false;
};
