#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include <QVideoSink>
class VideoController;

// The state behind both inline players: the round video note
// (CircleVideoPlayer) and the framed video or bare video sticker
// (RectangleVideoPlayer). The video starts by itself once ready, silent and
// looping; the first tap turns the sound on and pauses, later taps alternate
// play and pause. The round player flashes its play/pause icon for a moment
// after each tap. Opening the full viewer is the caller's business.
class VideoPlayerState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString videoUrl READ videoUrl WRITE setVideoUrl NOTIFY sourceChanged)
    Q_PROPERTY(QString videoFile READ videoFile WRITE setVideoFile NOTIFY sourceChanged)
    Q_PROPERTY(bool stickerMode READ stickerMode WRITE setStickerMode NOTIFY stickerModeChanged)
    Q_PROPERTY(bool flashesIcon MEMBER m_flashesIcon NOTIFY flashesIconChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY changed)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY changed)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY changed)
    Q_PROPERTY(bool showIcon READ showIcon NOTIFY changed)
    Q_PROPERTY(qreal volume READ volume NOTIFY changed)
    Q_PROPERTY(qreal aspectRatio READ aspectRatio NOTIFY changed)
    Q_PROPERTY(QSize videoSize READ videoSize NOTIFY changed)
    Q_PROPERTY(qint64 position READ position NOTIFY progressChanged)
    Q_PROPERTY(qint64 duration READ duration NOTIFY progressChanged)
    Q_PROPERTY(qint64 bufferedPosition READ bufferedPosition NOTIFY progressChanged)
public:
    explicit VideoPlayerState(QObject *parent = nullptr);
    ~VideoPlayerState() override;

    static constexpr int kIconFlashMs = 500;
    static constexpr qreal kMinAspect = 0.5;
    static constexpr qreal kMaxAspect = 2.0;

    // Width over height, limited to 0.5..2.0; 1 while the size is unknown.
    static qreal clampedAspect(const QSize &size);

    QString videoUrl() const { return m_videoUrl; }
    void setVideoUrl(const QString &url);
    QString videoFile() const { return m_videoFile; }
    void setVideoFile(const QString &file);
    bool stickerMode() const { return m_stickerMode; }
    void setStickerMode(bool on);
    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);

    // A local file wins over the address; nothing when neither is given.
    QUrl source() const;
    bool isInitialized() const { return m_isInitialized; }
    bool isMuted() const { return m_isMuted; }
    bool isPlaying() const;
    bool showIcon() const { return m_showIcon; }
    qreal volume() const;
    qreal aspectRatio() const { return clampedAspect(videoSize()); }
    QSize videoSize() const;
    qint64 position() const;
    qint64 duration() const;
    qint64 bufferedPosition() const;

    // Creates the controller for the source and starts loading; called when
    // the view is complete and again whenever the source changes.
    Q_INVOKABLE void start();
    Q_INVOKABLE void _togglePlay();
    Q_INVOKABLE void seek(qint64 positionMs);
    // Releases the controller: nothing is played afterwards.
    Q_INVOKABLE void release();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void changed();
    void progressChanged();
    void sourceChanged();
    void stickerModeChanged();
    void flashesIconChanged();
    void videoSinkChanged();

private:
    void onInitialized();
    void dropController();

    QString m_videoUrl;
    QString m_videoFile;
    bool m_stickerMode = false;
    bool m_flashesIcon = false;
    bool m_complete = false;
    QPointer<QVideoSink> m_sink;
    std::unique_ptr<VideoController> m_controller;
    bool m_isInitialized = false;
    bool m_isMuted = true;
    bool m_showIcon = false;
    QTimer m_iconTimer;
};
