/*
 * Owns at most one video controller and relays its state to a view. Starting releases the old
 * controller, wires up a new one and opens the source; the ready signal then sets looping and
 * begins playback. The getters read straight from the controller and fall back to zero, false or
 * an empty size without one. The sink outlasts each controller and is handed to the next.
 */
#include "core/video_binding.h"

#include "core/video_controller.h"

#include <QVideoSink>

VideoBinding::VideoBinding(QObject *parent) : QObject(parent) { }

VideoBinding::~VideoBinding()
{
    // The members are destroyed after this body, so the controller must be cut off first or its
    // last signals could reach a half-destroyed object.
    if (m_controller)
        m_controller->disconnect(this);
}

void VideoBinding::setVideoSink(QVideoSink *sink)
{
    // Remembered even without a controller, so a sink set before start() still takes effect.
    m_sink = sink;
    if (m_controller)
        m_controller->setVideoSink(sink);
}

void VideoBinding::start(const QUrl &source, float volume)
{
    release();
    if (source.isEmpty())
        return;
    m_controller = std::make_unique<VideoController>();
    VideoController *controller = m_controller.get();
    controller->setVideoSink(m_sink);
    controller->setVolume(volume);
    connect(controller, &VideoController::initialized, this, [this] {
        // Set before the signals below, so a listener that reads isInitialized already sees true.
        m_initialized = true;
        m_controller->setLooping(true);
        m_controller->play();
        emit initialized();
        emit playbackChanged();
        emit progressChanged();
    });
    connect(controller, &VideoController::playingChanged, this, &VideoBinding::playbackChanged);
    connect(controller, &VideoController::videoSizeChanged, this, &VideoBinding::playbackChanged);
    connect(controller, &VideoController::positionChanged, this, &VideoBinding::progressChanged);
    connect(controller, &VideoController::durationChanged, this, &VideoBinding::progressChanged);
    // Opened last, so a signal sent during opening already finds its handlers and the sink and
    // volume are in place.
    controller->open(source);
}

void VideoBinding::release()
{
    const bool hadVideo = m_controller || m_initialized;
    // Disconnect first, so no signal of the dying player reaches the view.
    if (m_controller)
        m_controller->disconnect(this);
    m_controller.reset();
    m_initialized = false;
    // The controller is already gone here, so listeners read the empty values. Releasing when
    // nothing was loaded stays silent.
    if (hadVideo) {
        emit playbackChanged();
        emit progressChanged();
    }
}

bool VideoBinding::isPlaying() const
{
    return m_controller && m_controller->isPlaying();
}

QSize VideoBinding::videoSize() const
{
    return m_controller ? m_controller->videoSize() : QSize();
}

qreal VideoBinding::volume() const
{
    return m_controller ? m_controller->volume() : 0.0;
}

qint64 VideoBinding::position() const
{
    return m_controller ? m_controller->position() : 0;
}

qint64 VideoBinding::duration() const
{
    return m_controller ? m_controller->duration() : 0;
}

qint64 VideoBinding::bufferedPosition() const
{
    return m_controller ? m_controller->bufferedPosition() : 0;
}

void VideoBinding::togglePlay()
{
    if (!m_initialized || !m_controller)
        return;
    if (m_controller->isPlaying())
        m_controller->pause();
    else
        m_controller->play();
    emit playbackChanged();
}

void VideoBinding::seek(qint64 positionMs)
{
    if (m_controller && m_initialized)
        m_controller->seek(positionMs);
}

void VideoBinding::setVolume(float volume)
{
    // Unlike togglePlay() and seek(), this works before the media is ready, but without a
    // controller the value is dropped, not kept for the next start().
    if (!m_controller)
        return;
    m_controller->setVolume(volume);
    emit playbackChanged();
}
