#pragma once

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

class QVideoSink;

// One video for a view: a media player with its audio output, opened from an
// address or a local file. "Initialised" means the media is loaded and ready
// to play; until then nothing is played. Destroying the controller stops the
// player and releases the pipeline.
class VideoController : public QObject
{
    Q_OBJECT
public:
    explicit VideoController(QObject *parent = nullptr);
    ~VideoController() override;

    // Starts loading; initialized() or failed() follows.
    void open(const QUrl &source);
    QUrl source() const { return m_player.source(); }

    bool isInitialized() const { return m_initialized; }
    bool isPlaying() const;
    void play();
    void pause();
    void setLooping(bool looping);
    // 0 (silent) to 1.
    void setVolume(float volume);
    float volume() const { return m_audio.volume(); }

    qint64 position() const { return m_player.position(); }
    qint64 duration() const { return m_player.duration(); }
    // How far the media is known to be loaded, for the progress bars.
    qint64 bufferedPosition() const;
    void seek(qint64 positionMs);

    // The video's pixel size; invalid while unknown.
    QSize videoSize() const { return m_videoSize; }
    void setVideoSink(QVideoSink *sink);

signals:
    void initialized();
    void failed(const QString &error);
    void playingChanged();
    void positionChanged();
    void durationChanged();
    void videoSizeChanged();

private:
    void onStatus(QMediaPlayer::MediaStatus status);
    void updateVideoSize();
    void setVideoSize(const QSize &size);

    QMediaPlayer m_player;
    QAudioOutput m_audio;
    QPointer<QVideoSink> m_sink;
    QMetaObject::Connection m_sinkSizeConnection;
    QSize m_videoSize;
    bool m_initialized = false;
    bool m_failed = false;
};
