#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVideoFrame>
#include <QCoro/QCoroTask>
#include <memory>
#include <mutex>

typedef struct _GstElement GstElement;

namespace WebRtc {

class MediaStream;

// One audio or video track of a stream: a local one (camera, microphone or a
// test source) or one the other side sends. A disabled local track keeps
// sending, silence for audio and black frames for video, so the other side
// sees the call go on. Stopping releases the device for good.
class MediaStreamTrack : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Audio, Video };

    ~MediaStreamTrack() override;

    Kind kindOf() const { return m_kind; }
    // "audio" or "video".
    QString kind() const;
    QString id() const { return m_id; }
    bool isRemote() const { return m_remote; }

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isEnded() const { return m_ended; }
    void stop();

    // A remote audio track's level over the last tenth of a second: the
    // loudest channel's RMS in dB (-200 before anything was heard).
    double level() const { return m_level; }
    // Video frames delivered so far (local preview or remote picture).
    qint64 frameCount() const { return m_frames; }

    // Adapter side: hands over what the streaming threads produced.
    void deliverFrame(const QVideoFrame &frame);
    void deliverLevel(double level);

signals:
    void frameArrived(const QVideoFrame &frame);
    void levelChanged(double level);
    void enabledChanged(bool enabled);
    void endedChanged();

private:
    friend class MediaStream;
    friend class GstPeerConnection;
    MediaStreamTrack(Kind kind, bool remote, QObject *parent);

    Kind m_kind;
    bool m_remote;
    QString m_id;
    bool m_enabled = true;
    bool m_ended = false;
    double m_level = -200;
    qint64 m_frames = 0;
    // Local tracks: their own bin (so a failing device takes down only its
    // track), the element that silences or blackens, and the tee
    // each peer connection takes its copy from.
    GstElement *m_bin = nullptr;
    GstElement *m_control = nullptr;
    GstElement *m_tee = nullptr;
};

// The tracks that belong together: the local camera and microphone of one
// call, or what the other side sends. A local stream's elements join the peer
// connection's pipeline when its tracks are added to it.
class MediaStream : public QObject
{
    Q_OBJECT
public:
    ~MediaStream() override;

    QString id() const { return m_id; }
    QList<MediaStreamTrack *> getTracks() const { return m_tracks; }
    QList<MediaStreamTrack *> getAudioTracks() const;
    QList<MediaStreamTrack *> getVideoTracks() const;
    bool isRemote() const { return m_remote; }

    // Stops every track and lets go of the elements. The stream stays a
    // harmless empty shell until it is deleted.
    void dispose();

    // Local streams: a request's media and where they come from.
    struct Request
    {
        bool audio = true;
        bool video = false;
    };
    // The local media for the request: the default microphone and camera when
    // the system lists them (test sources with NIMBO_TEST_MEDIA=1). A
    // requested device that is missing leaves its track out; null when no
    // track could be made at all.
    static QCoro::Task<std::unique_ptr<MediaStream>> getUserMedia(Request request);

    // The empty stream the other side's tracks are collected in.
    static std::unique_ptr<MediaStream> createRemote();
    void addRemoteTrack(MediaStreamTrack *track);

signals:
    void trackAdded(WebRtc::MediaStreamTrack *track);

private:
    friend class GstPeerConnection;
    explicit MediaStream(bool remote);
    MediaStreamTrack *addLocalAudio(bool testMedia);
    MediaStreamTrack *addLocalVideo(bool testMedia);

    QString m_id;
    bool m_remote;
    QList<MediaStreamTrack *> m_tracks;
};

} // namespace WebRtc
