/*
 * Builds local microphone and camera tracks as GStreamer bins and groups them, or the tracks
 * received from the other side, into streams. getUserMedia initialises GStreamer and then makes
 * one bin per requested track. Each bin ends in a tee, and the video tee also feeds a preview
 * whose frames come back through deliverFrame. Disabling a track changes one element inside its
 * bin, so data keeps flowing. On disposal a track is stopped first and loses its element pointers
 * afterwards, because stopping still uses them.
 */
#include "gst_support.h"

#include "platform/webrtc/media_stream.h"

#include "core/config.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QUuid>

Q_DECLARE_LOGGING_CATEGORY(lcGst)

namespace WebRtc {

namespace {

// What every local picture is made into before it is encoded or previewed.
constexpr int kVideoWidth = 640;
constexpr int kVideoHeight = 480;
constexpr int kVideoFps = 30;

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The caller owns the returned caps. The format has to stay I420, the only one the frame delivery
// behind the preview accepts.
GstCaps *videoCaps()
{
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                               kVideoWidth, "height", G_TYPE_INT, kVideoHeight, "framerate",
                               GST_TYPE_FRACTION, kVideoFps, 1, nullptr);
}

} // namespace

MediaStreamTrack::MediaStreamTrack(Kind kind, bool remote, QObject *parent)
    : QObject(parent), m_kind(kind), m_remote(remote), m_id(newId())
{ }

// Does not release m_bin; that reference is given back in MediaStream::dispose.
MediaStreamTrack::~MediaStreamTrack() = default;

QString MediaStreamTrack::kind() const
{
    return m_kind == Kind::Audio ? QStringLiteral("audio") : QStringLiteral("video");
}

void MediaStreamTrack::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    // Without a control element, only the flag and the signal change.
    if (m_control) {
        if (m_kind == Kind::Audio) {
            g_object_set(m_control, "mute", gboolean(!enabled), nullptr);
        } else {
            // No contrast and no colour is black; the defaults pass frames through untouched.
            const double amount = enabled ? 1.0 : 0.0;
            // The variadic call reads doubles for these properties, so amount must not become an
            // integer.
            g_object_set(m_control, "contrast", amount, "saturation", amount, nullptr);
        }
    }
    emit enabledChanged(enabled);
}

void MediaStreamTrack::stop()
{
    if (m_ended)
        return;
    // Set before the track is disabled, so that slots of enabledChanged already see it as ended. A
    // second stop returns above, which keeps endedChanged to one emission.
    m_ended = true;
    // Nothing more goes out from now on.
    setEnabled(false);
    // Only a bin outside any pipeline is shut down here; the NULL state makes its source close the
    // device.
    if (m_bin && !GST_OBJECT_PARENT(m_bin)) {
        gst_element_set_state(m_bin, GST_STATE_NULL);
    }
    // A track inside a call's pipeline closes its device with the pipeline:
    // stopping one source alone can wait forever for a stream thread that is
    // held up downstream (a transport that never connected).
    emit endedChanged();
}

void MediaStreamTrack::deliverFrame(const QVideoFrame &frame)
{
    // A frame posted before stop can still arrive after it; it is neither counted nor shown.
    if (m_ended)
        return;
    ++m_frames;
    emit frameArrived(frame);
}

void MediaStreamTrack::deliverLevel(double level)
{
    m_level = level;
    emit levelChanged(level);
}

MediaStream::MediaStream(bool remote) : m_id(newId()), m_remote(remote) { }

MediaStream::~MediaStream()
{
    // Runs before the QObject base deletes the child tracks, so the pointers in m_tracks are still
    // valid.
    dispose();
}

QList<MediaStreamTrack *> MediaStream::getAudioTracks() const
{
    QList<MediaStreamTrack *> tracks;
    for (MediaStreamTrack *track : m_tracks) {
        if (track->kindOf() == MediaStreamTrack::Kind::Audio)
            tracks << track;
    }
    return tracks;
}

QList<MediaStreamTrack *> MediaStream::getVideoTracks() const
{
    QList<MediaStreamTrack *> tracks;
    for (MediaStreamTrack *track : m_tracks) {
        if (track->kindOf() == MediaStreamTrack::Kind::Video)
            tracks << track;
    }
    return tracks;
}

void MediaStream::dispose()
{
    for (MediaStreamTrack *track : std::as_const(m_tracks)) {
        // Must come before the pointers are cleared: stop mutes through m_control and closes the
        // device through m_bin.
        track->stop();
        // The control and tee pointers are borrowed from the bin, so they are cleared without an
        // unref. The exchange below makes a repeated dispose harmless, as the destructor calls it
        // again after an explicit one. The ended tracks stay in m_tracks.
        track->m_control = nullptr;
        track->m_tee = nullptr;
        // A bin in a pipeline stops with it; the pipeline holds its own reference.
        if (GstElement *bin = std::exchange(track->m_bin, nullptr))
            gst_object_unref(bin);
    }
}

std::unique_ptr<MediaStream> MediaStream::createRemote()
{
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<MediaStream>(new MediaStream(true));
}

void MediaStream::addRemoteTrack(MediaStreamTrack *track)
{
    // The stream becomes the owner and deletes the track with itself.
    track->setParent(this);
    m_tracks << track;
    // Emitted after the append, so receivers already find the track in getTracks.
    emit trackAdded(track);
}

QCoro::Task<std::unique_ptr<MediaStream>> MediaStream::getUserMedia(Request request)
{
    Gst::ensureInitialized();
    const bool testMedia = Config::instance().testMedia();
    std::unique_ptr<MediaStream> stream(new MediaStream(false));
    // Each kind may fail alone: with both requested and no camera, the stream holds just the audio
    // track. Only an empty stream turns into null below.
    if (request.audio && !stream->addLocalAudio(testMedia))
        qCDebug(lcGst) << "🎙️ [WEBRTC] No microphone: the call goes on without own sound";
    if (request.video && !stream->addLocalVideo(testMedia))
        qCDebug(lcGst) << "📷 [WEBRTC] No camera: the call goes on without own picture";
    if (stream->m_tracks.isEmpty())
        co_return std::unique_ptr<MediaStream>();
    co_return stream;
}

MediaStreamTrack *MediaStream::addLocalAudio(bool testMedia)
{
    GstElement *source = nullptr;
    if (testMedia) {
        source = Gst::make("audiotestsrc");
        if (source)
            g_object_set(source, "is-live", TRUE, "freq", 440.0, "volume", 0.3, nullptr);
    } else {
        const QAudioDevice microphone = QMediaDevices::defaultAudioInput();
        // Gives up before an element exists, so there is nothing to free.
        if (microphone.isNull())
            return nullptr;
        source = Gst::make("pulsesrc");
        if (source)
            g_object_set(source, "device", microphone.id().constData(), nullptr);
    }
    if (!source)
        return nullptr;
    // These may be null when a plugin is missing; addAndLink checks them all at once.
    GstElement *convert = Gst::make("audioconvert");
    GstElement *resample = Gst::make("audioresample");
    GstElement *volume = Gst::make("volume");
    GstElement *tee = Gst::make("tee");
    // Until a peer connection takes a branch, this tee has no outlet. Without the setting, it
    // would report an error upstream and stop the source.
    if (tee)
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    // Takes a reference of the track's own, apart from the one a pipeline holds later. The bin
    // thus survives leaving the pipeline until dispose lets go.
    GstElement *bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
    if (!Gst::addAndLink(GST_BIN(bin), {source, convert, resample, volume, tee})) {
        // Empties the bin and frees loose elements; the unref after it then frees the bin itself.
        Gst::discard(GST_BIN(bin), {source, convert, resample, volume, tee});
        gst_object_unref(bin);
        return nullptr;
    }
    auto *track = new MediaStreamTrack(MediaStreamTrack::Kind::Audio, false, this);
    track->m_bin = bin;
    track->m_control = volume;
    track->m_tee = tee;
    m_tracks << track;
    return track;
}

MediaStreamTrack *MediaStream::addLocalVideo(bool testMedia)
{
    GstElement *source = nullptr;
    if (testMedia) {
        source = Gst::make("videotestsrc");
        if (source)
            g_object_set(source, "is-live", TRUE, nullptr);
    } else {
        const QCameraDevice camera = QMediaDevices::defaultVideoInput();
        if (camera.isNull())
            return nullptr;
        source = Gst::make("v4l2src");
        if (source)
            g_object_set(source, "device", camera.id().constData(), nullptr);
    }
    if (!source)
        return nullptr;
    // Conversion, scaling and rate change come before the caps filter so that differing camera
    // modes fit it. A 1280x720 picture at 15 frames per second is scaled to 640x480, and its
    // frames are repeated to reach 30.
    GstElement *convert = Gst::make("videoconvert");
    GstElement *scale = Gst::make("videoscale");
    GstElement *rate = Gst::make("videorate");
    GstElement *caps = Gst::make("capsfilter");
    GstElement *balance = Gst::make("videobalance");
    GstElement *tee = Gst::make("tee");
    // The own preview: the newest frame only, never holding up the encoder.
    GstElement *queue = Gst::make("queue");
    GstElement *preview = Gst::make("appsink");
    if (caps) {
        GstCaps *raw = videoCaps();
        g_object_set(caps, "caps", raw, nullptr);
        // The filter keeps its own reference to the caps, so this one has to be released.
        gst_caps_unref(raw);
    }
    if (tee)
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    // With room for one buffer, a full queue drops the waiting one instead of blocking the tee and
    // the other branches.
    if (queue)
        g_object_set(queue, "leaky", 2, "max-size-buffers", 1u, nullptr);
    // Frames are handed out on arrival instead of waiting for the clock, and a newer one replaces
    // a frame not yet taken.
    if (preview)
        g_object_set(preview, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    GstElement *bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
    // The order matters: the tee is linked to the queue only after both chains were added, which
    // also proves that neither pointer is null.
    const bool linked
        = Gst::addAndLink(GST_BIN(bin), {source, convert, scale, rate, caps, balance, tee})
        && Gst::addAndLink(GST_BIN(bin), {queue, preview}) && gst_element_link(tee, queue);
    if (!linked) {
        // Lists all nine elements however far the build came, since discard treats added, loose
        // and null ones differently.
        Gst::discard(GST_BIN(bin),
                     {source, convert, scale, rate, caps, balance, tee, queue, preview});
        gst_object_unref(bin);
        return nullptr;
    }
    auto *track = new MediaStreamTrack(MediaStreamTrack::Kind::Video, false, this);
    track->m_bin = bin;
    track->m_control = balance;
    track->m_tee = tee;
    // Connected while the bin is still stopped, so the first preview frame already has a receiver.
    Gst::deliverFramesTo(preview, track);
    m_tracks << track;
    return track;
}

} // namespace WebRtc
