/*
 * Wraps one media player and its audio output behind a small interface with a ready and a failed
 * state. open() clears both flags and sets the source; the player's status signals then reach
 * onStatus(), which announces either readiness or failure. play(), pause() and seek() do nothing
 * before readiness. The video's size can come from the metadata, the first video track or the
 * frames reaching the sink, and setVideoSize() merges these into one value.
 */
#include "core/video_controller.h"

#include <QLoggingCategory>
#include <QMediaMetaData>
#include <QVideoFrame>
#include <QVideoSink>

Q_LOGGING_CATEGORY(lcVideo, "nimbo.video")

VideoController::VideoController(QObject *parent) : QObject(parent)
{
    m_player.setAudioOutput(&m_audio);
    connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, &VideoController::onStatus);
    connect(&m_player, &QMediaPlayer::playbackStateChanged, this, &VideoController::playingChanged);
    connect(&m_player, &QMediaPlayer::positionChanged, this, &VideoController::positionChanged);
    connect(&m_player, &QMediaPlayer::durationChanged, this, &VideoController::durationChanged);
    connect(&m_player, &QMediaPlayer::metaDataChanged, this, &VideoController::updateVideoSize);
    connect(&m_player, &QMediaPlayer::tracksChanged, this, &VideoController::updateVideoSize);
    connect(&m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &error) {
                // m_failed is shared with onStatus(): a broken file can raise both an error and
                // InvalidMedia, and whichever comes first reports it, so failed() is emitted once
                // per open().
                if (m_failed)
                    return;
                m_failed = true;
                qCWarning(lcVideo).noquote() << QStringLiteral("🎬 [VIDEO] Ошибка: ") + error;
                emit failed(error);
            });
}

// Members are destroyed in reverse order of declaration, so m_audio goes before m_player. The
// player therefore has to be stopped here, while both still exist.
VideoController::~VideoController()
{
    // Stop the pipeline before the sink or the audio output go away.
    m_player.stop();
    m_player.setVideoOutput(nullptr);
    m_player.setSource(QUrl());
}

void VideoController::open(const QUrl &source)
{
    // Both flags are cleared before setSource(), because the player may report a status from
    // inside that call and onStatus() would judge it by the previous media's flags.
    m_initialized = false;
    m_failed = false;
    m_player.setSource(source);
}

bool VideoController::isPlaying() const
{
    return m_player.playbackState() == QMediaPlayer::PlayingState;
}

void VideoController::play()
{
    // A call made too early is dropped, not remembered: the caller waits for initialized() and
    // calls again.
    if (m_initialized)
        m_player.play();
}

void VideoController::pause()
{
    if (m_initialized)
        m_player.pause();
}

void VideoController::setLooping(bool looping)
{
    m_player.setLoops(looping ? QMediaPlayer::Infinite : QMediaPlayer::Once);
}

void VideoController::setVolume(float volume)
{
    m_audio.setVolume(qBound(0.0f, volume, 1.0f));
}

qint64 VideoController::bufferedPosition() const
{
    // The whole length counts once everything is buffered or played. Otherwise the play position
    // stands in: at 3000 ms of a 10000 ms clip still buffering, the result is 3000.
    switch (m_player.mediaStatus()) {
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::EndOfMedia:
        return m_player.duration();
    default:
        return m_player.position();
    }
}

void VideoController::seek(qint64 positionMs)
{
    if (!m_initialized)
        return;
    const qint64 length = m_player.duration();
    // In a 10000 ms clip a seek to 12000 lands on 10000 and one to -5 on 0. While the length is
    // unknown, the target is 0.
    m_player.setPosition(qBound<qint64>(0, positionMs, length > 0 ? length : 0));
}

void VideoController::setVideoSink(QVideoSink *sink)
{
    if (m_sink == sink)
        return;
    disconnect(m_sinkSizeConnection);
    m_sink = sink;
    m_player.setVideoSink(sink);
    if (sink) {
        // The frames tell the true size when the container did not. Queued:
        // the sink holds its lock while it announces the change.
        m_sinkSizeConnection = connect(
            sink, &QVideoSink::videoSizeChanged, this,
            [this] {
                // The call is queued, so the sink may be gone or replaced when it runs; m_sink is
                // a QPointer and gives the current sink or null.
                const QSize size = m_sink ? m_sink->videoSize() : QSize();
                if (size.isValid() && !size.isEmpty())
                    setVideoSize(size);
            },
            Qt::QueuedConnection);
        // A sink that goes away first must not be fed any more.
        connect(sink, &QObject::destroyed, this, [this, sink] {
            // This connection outlives a change of sink, so an old sink's end must not detach the
            // one now in use.
            if (m_player.videoSink() == sink)
                m_player.setVideoSink(nullptr);
        });
    }
}

void VideoController::onStatus(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
        // Buffering can come and go during playback, so these statuses repeat; the first one after
        // open() announces readiness.
        if (!m_initialized && !m_failed) {
            m_initialized = true;
            updateVideoSize();
            emit initialized();
        }
        break;
    case QMediaPlayer::InvalidMedia:
        if (!m_failed) {
            m_failed = true;
            const QString error = m_player.errorString().isEmpty()
                ? QStringLiteral("неподдерживаемое видео")
                : m_player.errorString();
            qCWarning(lcVideo).noquote() << QStringLiteral("🎬 [VIDEO] Ошибка: ") + error;
            emit failed(error);
        }
        break;
    default:
        break;
    }
}

void VideoController::updateVideoSize()
{
    // The container's own size is preferred, then the first track's. With neither, the size is
    // left alone until a frame reports one.
    const QSize fromMetaData = m_player.metaData().value(QMediaMetaData::Resolution).toSize();
    if (fromMetaData.isValid() && !fromMetaData.isEmpty()) {
        setVideoSize(fromMetaData);
        return;
    }
    const auto tracks = m_player.videoTracks();
    const QSize fromTrack
        = tracks.isEmpty() ? QSize() : tracks.first().value(QMediaMetaData::Resolution).toSize();
    if (fromTrack.isValid() && !fromTrack.isEmpty())
        setVideoSize(fromTrack);
}

void VideoController::setVideoSize(const QSize &size)
{
    if (size == m_videoSize)
        return;
    m_videoSize = size;
    emit videoSizeChanged();
}
