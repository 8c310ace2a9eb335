#include "widgets/video_player_state.h"

#include "core/video_controller.h"

#include <QVideoSink>

VideoPlayerState::VideoPlayerState(QObject *parent) : QObject(parent)
{
    m_iconTimer.setSingleShot(true);
    m_iconTimer.setInterval(kIconFlashMs);
    connect(&m_iconTimer, &QTimer::timeout, this, [this] {
        m_showIcon = false;
        emit changed();
    });
}

VideoPlayerState::~VideoPlayerState()
{
    dropController();
}

qreal VideoPlayerState::clampedAspect(const QSize &size)
{
    if (!size.isValid() || size.isEmpty())
        return 1.0;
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
    if (m_controller)
        m_controller->setVideoSink(sink);
    emit videoSinkChanged();
}

QUrl VideoPlayerState::source() const
{
    if (!m_videoFile.isEmpty()) {
        const QUrl asUrl(m_videoFile);
        return asUrl.isLocalFile() ? asUrl : QUrl::fromLocalFile(m_videoFile);
    }
    if (!m_videoUrl.isEmpty())
        return QUrl(m_videoUrl);
    return {};
}

bool VideoPlayerState::isPlaying() const
{
    return m_controller && m_controller->isPlaying();
}

qreal VideoPlayerState::volume() const
{
    return m_controller ? m_controller->volume() : 0.0;
}

QSize VideoPlayerState::videoSize() const
{
    return m_controller ? m_controller->videoSize() : QSize();
}

qint64 VideoPlayerState::position() const
{
    return m_controller ? m_controller->position() : 0;
}

qint64 VideoPlayerState::duration() const
{
    return m_controller ? m_controller->duration() : 0;
}

qint64 VideoPlayerState::bufferedPosition() const
{
    return m_controller ? m_controller->bufferedPosition() : 0;
}

void VideoPlayerState::componentComplete()
{
    m_complete = true;
    start();
}

void VideoPlayerState::start()
{
    m_complete = true;
    release();
    const QUrl url = source();
    if (url.isEmpty())
        return; // no source: the loading box stays
    m_controller = std::make_unique<VideoController>();
    VideoController *controller = m_controller.get();
    controller->setVideoSink(m_sink);
    connect(controller, &VideoController::initialized, this, &VideoPlayerState::onInitialized);
    connect(controller, &VideoController::playingChanged, this, &VideoPlayerState::changed);
    connect(controller, &VideoController::videoSizeChanged, this, &VideoPlayerState::changed);
    connect(controller, &VideoController::positionChanged, this,
            &VideoPlayerState::progressChanged);
    connect(controller, &VideoController::durationChanged, this,
            &VideoPlayerState::progressChanged);
    controller->setVolume(0);
    controller->open(url);
}

void VideoPlayerState::onInitialized()
{
    m_isInitialized = true;
    m_isMuted = true;
    m_controller->setLooping(true);
    m_controller->setVolume(0);
    m_controller->play();
    emit changed();
}

void VideoPlayerState::_togglePlay()
{
    if (!m_isInitialized || !m_controller)
        return;
    if (m_stickerMode)
        return;
    if (m_isMuted) {
        m_isMuted = false;
        m_controller->setVolume(1);
    }
    if (m_controller->isPlaying())
        m_controller->pause();
    else
        m_controller->play();
    if (m_flashesIcon) {
        m_showIcon = true;
        m_iconTimer.start();
    }
    emit changed();
}

void VideoPlayerState::seek(qint64 positionMs)
{
    if (m_controller && m_isInitialized)
        m_controller->seek(positionMs);
}

void VideoPlayerState::release()
{
    const bool wasActive = m_controller || m_isInitialized || m_showIcon;
    dropController();
    if (wasActive) {
        emit changed();
        emit progressChanged();
    }
}

void VideoPlayerState::dropController()
{
    m_iconTimer.stop();
    // Disconnect first, so no signal of the dying player reaches the view.
    if (m_controller)
        m_controller->disconnect(this);
    m_controller.reset();
    m_isInitialized = false;
    m_isMuted = true;
    m_showIcon = false;
}
