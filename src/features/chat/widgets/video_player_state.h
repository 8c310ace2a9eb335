#pragma once

#include "core/video_binding.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QVideoSink>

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
    // The playback: readiness, playing, position, ...
    Q_PROPERTY(VideoBinding *video READ video CONSTANT)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY changed)
    Q_PROPERTY(bool showIcon READ showIcon NOTIFY changed)
    Q_PROPERTY(qreal aspectRatio READ aspectRatio NOTIFY changed)
public:
    explicit VideoPlayerState(QObject *parent = nullptr);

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
    VideoBinding *video() { return &m_video; }
    bool isMuted() const { return m_isMuted; }
    bool showIcon() const { return m_showIcon; }
    qreal aspectRatio() const { return clampedAspect(m_video.videoSize()); }

    // Loads the source; called when the view is complete and again whenever
    // the source changes.
    Q_INVOKABLE void start();
    Q_INVOKABLE void _togglePlay();
    // Releases the video: nothing is played afterwards.
    Q_INVOKABLE void release();

    void classBegin() override { }
    void componentComplete() override;

signals:
    void changed();
    void sourceChanged();
    void stickerModeChanged();
    void flashesIconChanged();
    void videoSinkChanged();

private:
    void resetTapState();

    QString m_videoUrl;
    QString m_videoFile;
    bool m_stickerMode = false;
    bool m_flashesIcon = false;
    bool m_complete = false;
    QPointer<QVideoSink> m_sink;
    VideoBinding m_video;
    bool m_isMuted = true;
    bool m_showIcon = false;
    QTimer m_iconTimer;
};
