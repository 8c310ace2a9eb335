/*
 * Plays one inline video and tracks its mute state and flashed icon. Source changes made while QML
 * still builds the object are only stored; componentComplete() then does a single load, and later
 * changes reload at once. Taps work only once the video is initialized and outside sticker mode.
 * Both start() and release() first put the tap state back to muted with no icon.
 */
#include "video_player_state.h"

VideoPlayerState::VideoPlayerState(QObject *parent) : QObject(parent)
{
    m_iconTimer.setSingleShot(true);
    m_iconTimer.setInterval(kIconFlashMs);
    connect(&m_iconTimer, &QTimer::timeout, this, [this] {
        m_showIcon = false;
        emit changed();
    });
    // A new video starts silent; its size gives the frame's ratio.
    connect(&m_video, &VideoBinding::initialized, this, [this] {
        m_isMuted = true;
        m_video.setVolume(0);
        emit changed();
    });
    connect(&m_video, &VideoBinding::playbackChanged, this, &VideoPlayerState::changed);
}

qreal VideoPlayerState::clampedAspect(const QSize &size)
{
    if (!size.isValid() || size.isEmpty())
        return 1.0;
    // 1920x1080 gives about 1.78 unchanged, while a tall 1080x2400 (0.45) is raised to 0.5.
    return qBound(kMinAspect, qreal(size.width()) / qreal(size.height()), kMaxAspect);
}

void VideoPlayerState::setVideoUrl(const QString &url)
{
    if (url == m_videoUrl)
        return;
    m_videoUrl = url;
    emit sourceChanged();
    if (m_complete)
        start();
}

void VideoPlayerState::setVideoFile(const QString &file)
{
    if (file == m_videoFile)
        return;
    m_videoFile = file;
    emit sourceChanged();
    if (m_complete)
        start();
}

void VideoPlayerState::setStickerMode(bool on)
{
    if (on == m_stickerMode)
        return;
    m_stickerMode = on;
    emit stickerModeChanged();
}

void VideoPlayerState::setVideoSink(QVideoSink *sink)
{
    if (sink == m_sink)
        return;
    m_sink = sink;
    m_video.setVideoSink(sink);
    emit videoSinkChanged();
}

QUrl VideoPlayerState::source() const
{
    if (!m_videoFile.isEmpty()) {
        // A plain path has no file scheme, so isLocalFile() is false and the path is converted; a
        // "file:" address is used as it is.
        const QUrl asUrl(m_videoFile);
        return asUrl.isLocalFile() ? asUrl : QUrl::fromLocalFile(m_videoFile);
    }
    if (!m_videoUrl.isEmpty())
        return QUrl(m_videoUrl);
    return {};
}

void VideoPlayerState::componentComplete()
{
    m_complete = true;
    start();
}

void VideoPlayerState::start()
{
    m_complete = true;
    resetTapState();
    // No source: the loading box stays.
    m_video.start(source(), 0);
}

void VideoPlayerState::_togglePlay()
{
    if (!m_video.isInitialized() || m_stickerMode)
        return;
    if (m_isMuted) {
        m_isMuted = false;
        m_video.setVolume(1);
    }
    m_video.togglePlay();
    if (m_flashesIcon) {
        m_showIcon = true;
        // Starting a running timer restarts it, so a quick second tap shows the icon for the full
        // time again.
        m_iconTimer.start();
    }
    emit changed();
}

void VideoPlayerState::release()
{
    resetTapState();
    m_video.release();
}

void VideoPlayerState::resetTapState()
{
    m_iconTimer.stop();
    // Read before the fields are overwritten, so that changed() is sent only when a shown value
    // really changes.
    const bool wasTapped = !m_isMuted || m_showIcon;
    m_isMuted = true;
    m_showIcon = false;
    if (wasTapped)
        emit changed();
}
