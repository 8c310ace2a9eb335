#pragma once

#include "platform/webrtc/media_stream.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoFrame>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include <QVideoSink>

namespace WebRtc {

// Shows the first video track of a stream in a view's video sink (a
// VideoOutput's). The stream's tracks may arrive after it is set as the
// source (the other side's video comes some time after its sound).
class VideoRenderer : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(bool hasSource READ hasSource NOTIFY srcObjectChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)
public:
    explicit VideoRenderer(QObject *parent = nullptr);
    ~VideoRenderer() override;

    QCoro::Task<> initialize();
    bool isInitialized() const { return m_initialized; }

    void setSrcObject(MediaStream *stream);
    MediaStream *srcObject() const { return m_stream; }
    bool hasSource() const { return m_stream != nullptr; }

    QVideoSink *videoSink() const { return m_sink; }
    void setVideoSink(QVideoSink *sink);

    QSize frameSize() const { return m_frameSize; }
    qint64 framesRendered() const { return m_frames; }

    // Lets go of the stream and the sink; nothing is drawn afterwards.
    void dispose();

signals:
    void videoSinkChanged();
    void srcObjectChanged();
    void frameSizeChanged();
    void frameRendered(const QVideoFrame &frame);

private:
    void followTracks();
    void render(const QVideoFrame &frame);

    bool m_initialized = false;
    bool m_disposed = false;
    QPointer<MediaStream> m_stream;
    QPointer<MediaStreamTrack> m_track;
    QPointer<QVideoSink> m_sink;
    QMetaObject::Connection m_trackAdded;
    QMetaObject::Connection m_frameConnection;
    QSize m_frameSize;
    qint64 m_frames = 0;
};

} // namespace WebRtc
