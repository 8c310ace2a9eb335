#pragma once

#include "platform/webrtc/media_stream.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace WebRtc {

// An offer or an answer as it travels between the two sides.
struct SessionDescription
{
    QString type; // "offer" or "answer"
    QString sdp;
};

struct IceCandidate
{
    QString candidate;
    QString sdpMid;
    int sdpMLineIndex = 0;
};

// One call's peer connection: the operations the call logic uses and nothing
// more. The GStreamer implementation (create()) runs one pipeline per
// connection around webrtcbin with Opus and VP8 and bundles everything on one
// transport. Failures come back as empty results or false, never as
// exceptions; SDP and candidates are never logged.
//
// The class is abstract so that tests of the call logic can stand in for the
// network where the real thing cannot be made to misbehave on cue.
class PeerConnection : public QObject
{
    Q_OBJECT
public:
    // The configuration: {"iceServers": [{"urls": "stun:host:port"}],
    // "sdpSemantics": "unified-plan"}. With NIMBO_ICE_LOOPBACK the ICE agent
    // works on 127.0.0.1 only. Null when GStreamer cannot make the pipeline.
    static std::unique_ptr<PeerConnection> create(const QVariantMap &configuration);
    // Pipelines of the GStreamer implementation that still exist in the process.
    static int livePipelines();

    ~PeerConnection() override;

    // Each local candidate as it is found, and the remote streams each time
    // the other side's media brings a new track.
    std::function<void(const IceCandidate &)> onIceCandidate;
    std::function<void(const QList<MediaStream *> &)> onTrack;

    virtual bool addTrack(MediaStreamTrack *track, MediaStream *stream) = 0;
    virtual QCoro::Task<std::optional<SessionDescription>> createOffer() = 0;
    virtual QCoro::Task<std::optional<SessionDescription>> createAnswer() = 0;
    virtual QCoro::Task<bool> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<bool> setRemoteDescription(SessionDescription description) = 0;
    virtual bool addIceCandidate(const IceCandidate &candidate) = 0;
    // "stable", "have-local-offer", "have-remote-offer", ..., "closed".
    virtual QString signalingState() const = 0;
    // "new", "connecting", "connected", "disconnected", "failed", "closed".
    virtual QString connectionState() const = 0;
    // Ends the media; the connection can only be disposed afterwards.
    virtual void close() = 0;

    // The other side's candidates taken so far, in order, and whether each
    // came after its remote description (diagnostics for tests and logs).
    struct AppliedCandidate
    {
        IceCandidate candidate;
        bool afterRemoteDescription = false;
    };
    virtual QList<AppliedCandidate> appliedCandidates() const = 0;

signals:
    void connectionStateChanged(const QString &state);

protected:
    PeerConnection() = default;
};

} // namespace WebRtc
