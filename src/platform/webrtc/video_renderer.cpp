/*
 * Shows one video track's frames in a QVideoSink. Setting a stream looks for its first video track
 * at once and again on each trackAdded signal until one is found. From then on its frames pass
 * through render(), which updates the counter and size, feeds the sink and signals them on.
 * Disposal is final: later streams and sinks are refused.
 */
#include "platform/webrtc/video_renderer.h"

#include "platform/webrtc/media_stream.h"

#include <QVideoSink>

namespace WebRtc {

VideoRenderer::VideoRenderer(QObject *parent) : QObject(parent) { }

VideoRenderer::~VideoRenderer()
{
    dispose();
}

QCoro::Task<> VideoRenderer::initialize()
{
    // Nothing to prepare ahead: frames go straight to the view's sink.
    m_initialized = !m_disposed;
    co_return;
}

void VideoRenderer::setSrcObject(MediaStream *stream)
{
    if (m_disposed || m_stream == stream)
        return;
    QObject::disconnect(m_trackAdded);
    QObject::disconnect(m_frameConnection);
    m_track = nullptr;
    m_stream = stream;
    if (stream) {
        m_trackAdded
            = connect(stream, &MediaStream::trackAdded, this, &VideoRenderer::followTracks);
        followTracks();
    }
    emit srcObjectChanged();
}

void VideoRenderer::followTracks()
{
    // A chosen track is kept, so further trackAdded signals change nothing. m_track is a QPointer:
    // once its track is destroyed, the next signal picks anew.
    if (m_track || !m_stream)
        return;
    const auto video = m_stream->getVideoTracks();
    if (video.isEmpty())
        return;
    m_track = video.first();
    m_frameConnection
        = connect(m_track, &MediaStreamTrack::frameArrived, this, &VideoRenderer::render);
}

void VideoRenderer::render(const QVideoFrame &frame)
{
    ++m_frames;
    if (frame.size() != m_frameSize) {
        m_frameSize = frame.size();
        emit frameSizeChanged();
    }
    if (m_sink)
        m_sink->setVideoFrame(frame);
    emit frameRendered(frame);
}

void VideoRenderer::setVideoSink(QVideoSink *sink)
{
    if (m_disposed || m_sink == sink)
        return;
    m_sink = sink;
    emit videoSinkChanged();
}

void VideoRenderer::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_initialized = false;
    QObject::disconnect(m_trackAdded);
    QObject::disconnect(m_frameConnection);
    const bool hadSource = m_stream != nullptr;
    m_track = nullptr;
    m_stream = nullptr;
    // An empty frame clears the last picture, so this must happen before the sink is let go.
    if (m_sink)
        m_sink->setVideoFrame(QVideoFrame());
    m_sink = nullptr;
    if (hadSource)
        emit srcObjectChanged();
}

} // namespace WebRtc
