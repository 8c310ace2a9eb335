#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QVideoSink;
class VideoController;

// One video bound to a view: a controller for its source, the sink the view
// draws into, and the playback the view shows. Once the media is ready it
// plays by itself, looping, at the volume it was started with. Starting again
// replaces the controller; after release() nothing of the old one plays or
// reaches the view. The viewer, the inline players and the voice player share
// it, each adding its own rules (mute on first tap, icon flashes, ...).
class VideoBinding : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY playbackChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playbackChanged)
    Q_PROPERTY(QSize videoSize READ videoSize NOTIFY playbackChanged)
    Q_PROPERTY(qreal volume READ volume NOTIFY playbackChanged)
    Q_PROPERTY(qint64 position READ position NOTIFY progressChanged)
    Q_PROPERTY(qint64 duration READ duration NOTIFY progressChanged)
    Q_PROPERTY(qint64 bufferedPosition READ bufferedPosition NOTIFY progressChanged)
public:
    explicit VideoBinding(QObject *parent = nullptr);
    ~VideoBinding() override;

    void setVideoSink(QVideoSink *sink);
    // Loads the source; an empty source only releases.
    void start(const QUrl &source, float volume);
    void release();

    bool isActive() const { return m_controller != nullptr; }
    bool isInitialized() const { return m_initialized; }
    bool isPlaying() const;
    QSize videoSize() const;
    qreal volume() const;
    qint64 position() const;
    qint64 duration() const;
    qint64 bufferedPosition() const;

    // Nothing happens before the media is ready.
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void seek(qint64 positionMs);
    void setVolume(float volume);

signals:
    // The media is ready and has started playing.
    void initialized();
    void playbackChanged();
    void progressChanged();

private:
    QPointer<QVideoSink> m_sink;
    std::unique_ptr<VideoController> m_controller;
    bool m_initialized = false;
};
