/*
 * Runs one call over GStreamer's webrtcbin: local tracks are encoded to Opus or VP8 and sent, and
 * remote media is decoded for the speaker or the frame receiver. Offers, answers and descriptions
 * are coroutines that hand webrtcbin a promise and resume on the UI thread. webrtcbin's callbacks
 * run on streaming threads, so they hold a shared record with a guarded pointer to the connection
 * and post their results to the UI thread, where that pointer is checked. Tracks have to be added
 * before an offer or answer that should include them, and closing is final.
 */
#include "gst_support.h"

#include "platform/webrtc/peer_connection.h"

#include "core/config.h"

#include <QAudioDevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QPointer>
#include <QUrl>
#include <QCoro/QCoroSignal>
#include <atomic>
#include <chrono>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcGst)

namespace WebRtc {

namespace {

// Raised when build() creates a pipeline and lowered by a weak reference when GStreamer frees it,
// so a forgotten reference shows as a count that stays above zero. Atomic because the last
// reference may be dropped on a streaming thread.
std::atomic<int> pipelinesAlive{0};

// How long a webrtcbin operation may take before it counts as failed.
constexpr std::chrono::seconds kOperationTimeout{10};

// Payload types and formats of what we send: Opus and VP8, as browsers
// number them by default.
constexpr int kOpusPayload = 111;
constexpr int kVp8Payload = 96;

// The caller owns the returned caps and must unref them.
GstCaps *senderCaps(MediaStreamTrack::Kind kind)
{
    if (kind == MediaStreamTrack::Kind::Audio) {
        // Two channels, as browsers insist ("opus/48000/2"): without it an
        // offer made before the first packet leaves the "/2" out, and a
        // browser refuses the whole audio line.
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio",
                                   "encoding-name", G_TYPE_STRING, "OPUS", "clock-rate", G_TYPE_INT,
                                   48000, "encoding-params", G_TYPE_STRING, "2", "payload",
                                   G_TYPE_INT, kOpusPayload, nullptr);
    }
    // RTP video runs on a 90000 Hz clock whatever the frame rate.
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video",
                               "encoding-name", G_TYPE_STRING, "VP8", "clock-rate", G_TYPE_INT,
                               90000, "payload", G_TYPE_INT, kVp8Payload, nullptr);
}

// What a receive-only transceiver accepts: the same codecs, any payload type.
GstCaps *receiverCaps(MediaStreamTrack::Kind kind)
{
    const bool audio = kind == MediaStreamTrack::Kind::Audio;
    // No "payload" field here: the offering side picks the number, and a fixed one would fail to
    // match an offer that numbers the codec differently.
    GstCaps *caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING,
                                        audio ? "audio" : "video", "encoding-name", G_TYPE_STRING,
                                        audio ? "OPUS" : "VP8", "clock-rate", G_TYPE_INT,
                                        audio ? 48000 : 90000, nullptr);
    if (audio)
        gst_caps_set_simple(caps, "encoding-params", G_TYPE_STRING, "2", nullptr);
    return caps;
}

// "stun:host:port" as webrtcbin wants it: "stun://host:port". Anything else
// is no STUN server at all.
QString stunServerOf(const QVariantMap &configuration)
{
    // Only the first entry of iceServers counts, and of its urls only the first; later servers are
    // ignored.
    const QVariantList servers = configuration.value(QStringLiteral("iceServers")).toList();
    if (servers.isEmpty())
        return {};
    const QVariant urls = servers.first().toMap().value(QStringLiteral("urls"));
    // "urls" may be a single string or a list of them. The type check keeps a plain string out of
    // the list branch, and an empty list ends as an empty string, which the prefix check below
    // turns away.
    const QString url = urls.canConvert<QVariantList>() && urls.userType() != QMetaType::QString
        ? urls.toList().value(0).toString()
        : urls.toString();
    if (!url.startsWith(QLatin1String("stun:")) || url.startsWith(QLatin1String("stun://")))
        return {};
    const QUrl parsed(QStringLiteral("stun://") + url.mid(5));
    // A missing port reads as -1 and is refused: "stun:host" gives no server, as no default port
    // is filled in.
    if (!parsed.isValid() || parsed.host().isEmpty() || parsed.port() <= 0)
        return {};
    // Rebuilt from host and port alone, so a path or query in the given URL does not reach
    // webrtcbin.
    return QStringLiteral("stun://%1:%2").arg(parsed.host()).arg(parsed.port());
}

QString signalingStateName(GstWebRTCSignalingState state)
{
    // No default label, so a compiler can warn when an enumerator has no case; a value outside the
    // enum falls through to "closed".
    switch (state) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE:
        return QStringLiteral("stable");
    case GST_WEBRTC_SIGNALING_STATE_CLOSED:
        return QStringLiteral("closed");
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
        return QStringLiteral("have-local-offer");
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
        return QStringLiteral("have-remote-offer");
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
        return QStringLiteral("have-local-pranswer");
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
        return QStringLiteral("have-remote-pranswer");
    }
    return QStringLiteral("closed");
}

QString connectionStateName(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return QStringLiteral("new");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return QStringLiteral("connecting");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return QStringLiteral("connected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return QStringLiteral("disconnected");
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return QStringLiteral("failed");
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return QStringLiteral("closed");
    }
    return QStringLiteral("closed");
}

// A candidate line as ICE writes it: "candidate:" foundation, component,
// transport, priority, address, port, "typ", type, ... Nothing else reaches
// the ICE agent.
bool isCandidateLine(const QString &text)
{
    // The length limit comes before the split, so an oversized text costs no further work.
    if (!text.startsWith(QLatin1String("candidate:")) || text.size() > 4096)
        return false;
    // "candidate:" is ten characters. "candidate:1 1 udp 100 host 5000 typ host" splits into eight
    // fields: component at 1, priority at 3, port at 5, "typ" at 6 and the type at 7.
    const QStringList fields = text.mid(10).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool numbers = fields.size() >= 8;
    if (numbers) {
        // toUInt() reports through the flag, and each check runs only while the previous one held,
        // so one bad number is not overwritten by a later good one.
        fields.at(1).toUInt(&numbers);
        if (numbers)
            fields.at(3).toUInt(&numbers);
        if (numbers)
            fields.at(5).toUInt(&numbers);
    }
    // The flag is true only with at least eight fields, so at(6) is in range whenever it is
    // evaluated.
    return numbers && fields.at(6) == QLatin1String("typ");
}

// One webrtcbin operation in flight. GStreamer answers its promise on its own
// thread, or drops it unanswered when the pipeline stops; either way the
// waiter hears of it on the UI thread.
class PromiseWaiter : public QObject
{
    Q_OBJECT
signals:
    void done();
};

// Shared by the waiting coroutine and the promise's callback data. Whichever lets go last frees
// the reply, so an answer that comes after the timeout still has somewhere to go.
struct PromiseState
{
    std::mutex mutex;
    // Set by the first of the two callbacks to arrive; the second then does nothing.
    bool finished = false;
    bool replied = false;
    // A copy of our own: the promise owns the original and takes it along when it is freed.
    GstStructure *reply = nullptr;
    QPointer<PromiseWaiter> waiter; // UI thread only

    ~PromiseState()
    {
        if (reply)
            gst_structure_free(reply);
    }
    // An answer without any structure counts as success, since setting a description has nothing
    // to return. A timeout or a dropped promise leaves replied false. Callers that need data must
    // therefore check reply for null as well.
    bool ok() const { return replied && !(reply && gst_structure_has_field(reply, "error")); }
};

// Called with the promise when its state changes, and with null when it is destroyed. Only the
// first call records a result and wakes the waiter.
void finishPromise(const std::shared_ptr<PromiseState> &state, GstPromise *promise)
{
    {
        std::lock_guard lock(state->mutex);
        if (state->finished)
            return;
        state->finished = true;
        // The wait does not block here: the change callback runs once the promise has left its
        // pending state. An interrupted or expired promise fails the comparison and leaves replied
        // false.
        if (promise && gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
            state->replied = true;
            if (const GstStructure *reply = gst_promise_get_reply(promise))
                state->reply = gst_structure_copy(reply);
        }
    }
    // Posted after the lock is released. The lambda holds the state itself, so it stays valid even
    // if the promise and the coroutine are gone by then.
    Gst::postToUi([state] {
        if (state->waiter)
            emit state->waiter->done();
    });
}

// The promise carries a heap-allocated shared_ptr as callback data, which keeps the state alive as
// long as the promise exists. The caller owns the returned reference.
GstPromise *newPromise(const std::shared_ptr<PromiseState> &state)
{
    return gst_promise_new_with_change_func(
        [](GstPromise *promise, gpointer data) {
            finishPromise(*static_cast<std::shared_ptr<PromiseState> *>(data), promise);
        },
        new std::shared_ptr<PromiseState>(state),
        [](gpointer data) {
            // Runs when the last reference to the promise goes. If it was already answered,
            // finishPromise() returns at once; if not, this is what wakes the waiter before the
            // timeout.
            auto *holder = static_cast<std::shared_ptr<PromiseState> *>(data);
            finishPromise(*holder, nullptr);
            delete holder;
        });
}

// Starts the operation with a fresh promise and waits for its answer.
QCoro::Task<std::shared_ptr<PromiseState>> runOperation(std::function<void(GstPromise *)> start)
{
    auto state = std::make_shared<PromiseState>();
    PromiseWaiter waiter;
    // The guarded pointer clears itself when waiter leaves scope, so a late answer after the
    // timeout emits nothing.
    state->waiter = &waiter;
    GstPromise *promise = newPromise(state);
    // Called once and before any suspension, so start may capture local variables and free what it
    // passed on.
    start(promise);
    // webrtcbin holds its own reference while it works. Keeping ours would prevent the destroy
    // callback from reporting a dropped promise.
    gst_promise_unref(promise);
    // The answer is posted to the UI thread, so it cannot arrive before this
    // coroutine is suspended here.
    co_await qCoro(&waiter, &PromiseWaiter::done, kOperationTimeout);
    // The outcome of the wait itself is not passed on: after a timeout the state simply has no
    // reply, and ok() is false.
    co_return state;
}

// Borrows the description; freeing it stays with the caller.
QString descriptionText(GstWebRTCSessionDescription *description)
{
    gchar *text = gst_sdp_message_as_text(description->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    return sdp;
}

} // namespace

// The GStreamer implementation: one pipeline holding webrtcbin, the local
// tracks' bins with their encoders, and a decoding branch per remote track.
class GstPeerConnection final : public PeerConnection
{
public:
    static std::unique_ptr<PeerConnection> make(const QVariantMap &configuration);
    ~GstPeerConnection() override;

    bool addTrack(MediaStreamTrack *track, MediaStream *stream) override;
    QCoro::Task<std::optional<SessionDescription>> createOffer() override;
    QCoro::Task<std::optional<SessionDescription>> createAnswer() override;
    // Taken by value, so the coroutine frame has its own copy and the caller's may go while the
    // operation is pending.
    QCoro::Task<bool> setLocalDescription(SessionDescription description) override;
    QCoro::Task<bool> setRemoteDescription(SessionDescription description) override;
    // True means the candidate was well formed and handed to webrtcbin, not that the ICE agent
    // could use it.
    bool addIceCandidate(const IceCandidate &candidate) override;
    QString signalingState() const override;
    QString connectionState() const override { return m_connectionState; }
    void close() override;
    QList<AppliedCandidate> appliedCandidates() const override { return m_applied; }

private:
    // What the streaming threads may touch: the connection, if it still exists.
    struct Shared
    {
        // Read and cleared on the UI thread only; streaming threads just carry the record along
        // into what they post.
        QPointer<GstPeerConnection> connection;
        // Written once in build() before the callbacks are connected and only read afterwards, so
        // it needs no lock.
        bool playAudio = false;
    };

    GstPeerConnection() = default;
    bool build(const QVariantMap &configuration);
    // Common body of createOffer() and createAnswer(); field names both the entry in the reply and
    // the type of the resulting description.
    QCoro::Task<std::optional<SessionDescription>> create(const char *action, const char *field);
    void addReceiversFor(const GstSDPMessage *offer);
    void adoptRemoteTrack(MediaStreamTrack *track);
    void stopTrackOf(GstObject *element);

    static void iceCandidateFound(GstElement *webrtc, guint mline, gchar *candidate, gpointer data);
    static void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data);
    static void onConnectionState(GstElement *webrtc, GParamSpec *, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer data);

    GstElement *m_pipeline = nullptr;
    // Borrowed: the pipeline owns webrtcbin once it has been added, so this pointer is good only
    // as long as m_pipeline is.
    GstElement *m_webrtc = nullptr;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    // One stream for the whole connection; every remote track joins it, and onTrack hands out a
    // plain pointer to it.
    std::unique_ptr<MediaStream> m_remote = MediaStream::createRemote();
    // Guarded pointers, because the tracks belong to others and may be deleted while the call
    // runs.
    QList<QPointer<MediaStreamTrack>> m_localTracks;
    // Index 0 is audio and 1 is video, here and in m_receivers. Together they tell
    // addReceiversFor() how many transceivers of each kind exist.
    int m_senders[2] = {0, 0};
    int m_receivers[2] = {0, 0};
    QList<AppliedCandidate> m_applied;
    // The last state announced on the UI thread, which can lag a little behind webrtcbin.
    QString m_connectionState = QStringLiteral("new");
    // Set by close() and never cleared. Coroutines check it again after waiting, and posted
    // callbacks check it before they report.
    bool m_closed = false;
};

std::unique_ptr<PeerConnection> PeerConnection::create(const QVariantMap &configuration)
{
    return GstPeerConnection::make(configuration);
}

// Zero means every pipeline built so far has been freed, not merely closed.
int PeerConnection::livePipelines()
{
    return pipelinesAlive.load();
}

PeerConnection::~PeerConnection() = default;

std::unique_ptr<PeerConnection> GstPeerConnection::make(const QVariantMap &configuration)
{
    Gst::ensureInitialized();
    // The constructor is private, so std::make_unique cannot be used. When build() fails, the
    // destructor cleans up whatever had been set up by then.
    std::unique_ptr<GstPeerConnection> connection(new GstPeerConnection());
    if (!connection->build(configuration))
        return nullptr;
    return connection;
}

bool GstPeerConnection::build(const QVariantMap &configuration)
{
    m_shared->connection = this;
    // Heard through the speaker when the system has one; measured and
    // dropped otherwise, so a machine without sound still takes calls.
    m_shared->playAudio = !QMediaDevices::audioOutputs().isEmpty();

    // Made before the pipeline, so without the plugin there is nothing to undo and the count is
    // untouched.
    m_webrtc = Gst::make("webrtcbin");
    if (!m_webrtc)
        return false;
    // Taking the floating reference makes it ours; the destructor gives it back.
    m_pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("nimbo-call")));
    ++pipelinesAlive;
    g_object_weak_ref(
        G_OBJECT(m_pipeline), [](gpointer, GObject *) { --pipelinesAlive; }, nullptr);
    // One clock for every branch: a sound card's clock (or a null sink's,
    // which ticks in bursts) would pace the whole call.
    GstClock *clock = gst_system_clock_obtain();
    // A clock set this way stays, where a pipeline would otherwise choose one from among its
    // elements.
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
    gst_object_unref(clock);

    // Max-bundle sends all media over a single transport, so there is one set of ports to
    // negotiate.
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    const QString stun = stunServerOf(configuration);
    if (!stun.isEmpty())
        g_object_set(m_webrtc, "stun-server", stun.toUtf8().constData(), nullptr);
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);

    if (Config::instance().iceLoopback()) {
        // libnice leaves loopback out unless it is given as an address of
        // its own; then it uses that address only.
        GstObject *ice = nullptr;
        // Reading an object property returns a new reference, hence the unref below.
        g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
        gboolean added = FALSE;
        if (ice) {
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
            gst_object_unref(ice);
        }
        if (!added)
            qCWarning(lcGst) << "⚠️ [WEBRTC] Loopback address not taken by the ICE agent";
    }

    // Each callback gets a shared_ptr of its own on the heap, deleted when its handler is
    // disconnected. A callback still running while the connection goes away thus keeps a valid
    // record.
    auto *holder = new std::shared_ptr<Shared>(m_shared);
    auto release
        = [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<Shared> *>(data); };
    g_signal_connect_data(m_webrtc, "on-ice-candidate", G_CALLBACK(iceCandidateFound), holder,
                          release, GConnectFlags(0));
    g_signal_connect_data(m_webrtc, "pad-added", G_CALLBACK(onPadAdded),
                          new std::shared_ptr<Shared>(m_shared), release, GConnectFlags(0));
    g_signal_connect_data(m_webrtc, "notify::connection-state", G_CALLBACK(onConnectionState),
                          new std::shared_ptr<Shared>(m_shared), release, GConnectFlags(0));
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    // A sync handler runs on the thread that posts the message, so errors and sound levels arrive
    // without a GLib main loop.
    gst_bus_set_sync_handler(
        bus, onBusMessage, new std::shared_ptr<Shared>(m_shared),
        [](gpointer data) { delete static_cast<std::shared_ptr<Shared> *>(data); });
    gst_object_unref(bus);

    // Started last, with the handlers in place, so nothing announced during start-up is missed.
    // The pipeline then runs without tracks, and addTrack() joins branches to it live.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qCWarning(lcGst) << "⚠️ [WEBRTC] The call pipeline does not start";
        return false;
    }
    return true;
}

GstPeerConnection::~GstPeerConnection()
{
    // First, because it stops the streaming threads before the things they use are taken apart.
    close();
    if (!m_pipeline)
        return;
    // Whatever the streaming threads still post finds no connection.
    m_shared->connection = nullptr;
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    // Removing the handler also deletes the shared_ptr it was given.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    m_webrtc = nullptr;
}

void GstPeerConnection::close()
{
    if (m_closed)
        return;
    // Set before the pipeline stops and before the signal is emitted, so a nested call to close()
    // returns at once and late results from webrtcbin are ignored.
    m_closed = true;
    // Only stopped here: the pipeline stays allocated until the destructor, because operations in
    // flight may still refer to webrtcbin.
    if (m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
    // "closed" is announced once at most, even if webrtcbin reported that state by itself earlier.
    if (m_connectionState != QLatin1String("closed")) {
        m_connectionState = QStringLiteral("closed");
        emit connectionStateChanged(m_connectionState);
    }
}

// Builds the sending branch from webrtcbin's side backwards: queue, encoder, payloader and filter
// first, the track's own bin last. The source therefore starts only when its data has somewhere to
// go.
bool GstPeerConnection::addTrack(MediaStreamTrack *track, MediaStream *stream)
{
    if (m_closed || !track || !stream || track->isRemote() || track->isEnded() || !track->m_bin
        || !stream->getTracks().contains(track))
        return false;
    GstElement *bin = track->m_bin;
    // An element has at most one parent, so the bin's parent tells whether the track is already in
    // use, and a track can be sent on one connection at a time.
    if (GST_OBJECT_PARENT(bin) == GST_OBJECT(m_pipeline))
        return false; // already sent on this connection
    if (GST_OBJECT_PARENT(bin))
        return false; // taken by another connection

    const bool audio = track->kindOf() == MediaStreamTrack::Kind::Audio;
    // The queue also gives the encoder a thread of its own, apart from the capturing one.
    GstElement *queue = Gst::make("queue");
    GstElement *encoder = Gst::make(audio ? "opusenc" : "vp8enc");
    GstElement *payloader = Gst::make(audio ? "rtpopuspay" : "rtpvp8pay");
    GstElement *filter = Gst::make("capsfilter");
    if (!queue || !encoder || !payloader || !filter) {
        Gst::discard(GST_BIN(m_pipeline), {queue, encoder, payloader, filter});
        return false;
    }
    // A live call drops what it cannot send in time instead of holding up
    // the source: a blocked source thread could never be stopped.
    g_object_set(queue, "leaky", 2, "max-size-buffers", 5u, "max-size-bytes", 0u, "max-size-time",
                 guint64(0), nullptr);
    // Variadic calls carry no types, so the 64-bit "deadline" needs the explicit gint64; a plain
    // int could be misread. "keyframe-max-dist" lets at most 60 frames pass between keyframes,
    // which bounds how long a viewer without one waits.
    if (!audio) {
        // Real-time encoding; the same settings as the benchmark's reference pipeline.
        g_object_set(encoder, "deadline", gint64(1), "cpu-used", 4, "threads", 2,
                     "keyframe-max-dist", 60, nullptr);
        // "end-usage" is an enum property; this helper takes the value by its name.
        gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
        // In bits per second, so 1 Mbit/s.
        g_object_set(encoder, "target-bitrate", 1000000, nullptr);
    }
    GstCaps *caps = senderCaps(track->kindOf());
    // Must be the same number as "payload" in the caps, or payloader and filter cannot agree on a
    // format; both use the same constants.
    g_object_set(payloader, "pt", audio ? kOpusPayload : kVp8Payload, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    if (!Gst::addAndLink(GST_BIN(m_pipeline), {queue, encoder, payloader, filter})) {
        Gst::discard(GST_BIN(m_pipeline), {queue, encoder, payloader, filter});
        return false;
    }
    // Asking for a sink pad makes webrtcbin create a transceiver for this medium, which is why an
    // offer made earlier does not contain the track.
    GstPad *sink = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    GstPad *filterSrc = gst_element_get_static_pad(filter, "src");
    const bool sinkLinked = sink && gst_pad_link(filterSrc, sink) == GST_PAD_LINK_OK;
    gst_object_unref(filterSrc);
    if (sink)
        gst_object_unref(sink);
    if (!sinkLinked) {
        Gst::discard(GST_BIN(m_pipeline), {queue, encoder, payloader, filter});
        return false;
    }
    // The pipeline is already playing while new elements start out stopped, so they have to be
    // brought up to its state.
    Gst::syncWithParent({queue, encoder, payloader, filter});

    // The track's copy leaves its bin through a ghost of a new tee branch.
    gst_bin_add(GST_BIN(m_pipeline), bin);
    // A pad inside a bin cannot be linked to an element outside it, hence the ghost pad on the
    // bin's edge.
    GstPad *teeSrc = gst_element_request_pad_simple(track->m_tee, "src_%u");
    GstPad *ghost = gst_ghost_pad_new(nullptr, teeSrc);
    gst_object_unref(teeSrc);
    // The bin may already be running, and then a pad has to be activated before it is added; an
    // inactive one would refuse data.
    gst_pad_set_active(ghost, TRUE);
    // The bin takes ownership of the ghost pad, so there is no unref for it.
    gst_element_add_pad(bin, ghost);
    GstPad *queueSink = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(ghost, queueSink);
    gst_object_unref(queueSink);

    m_localTracks << track;
    // Counted before the source starts and kept if it fails, because webrtcbin has the sending
    // transceiver either way.
    ++m_senders[audio ? 0 : 1];
    if (!gst_element_sync_state_with_parent(bin)) {
        // The device would not start: the call goes on without this track.
        qCWarning(lcGst) << "⚠️ [WEBRTC] Local" << track->kind() << "source does not start";
        track->stop();
        return false;
    }
    return true;
}

QCoro::Task<std::optional<SessionDescription>> GstPeerConnection::create(const char *action,
                                                                         const char *field)
{
    if (m_closed)
        co_return std::nullopt;
    // The connection may be deleted during the wait. After it, self has to be tested before any
    // member is read, and the order of the conditions below does that.
    QPointer<GstPeerConnection> self(this);
    GstElement *webrtc = m_webrtc;
    auto start = [webrtc, action](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, action, nullptr, promise);
    };
    const auto state = co_await runOperation(start);
    // ok() accepts an answer without a structure, but a description has to come from one, so reply
    // is checked too.
    if (!self || m_closed || !state->ok() || !state->reply)
        co_return std::nullopt;
    GstWebRTCSessionDescription *description = nullptr;
    // Hands out a copy that is ours to free; the pointer stays null if the field is missing.
    gst_structure_get(state->reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                      nullptr);
    if (!description)
        co_return std::nullopt;
    SessionDescription result{QString::fromUtf8(field), descriptionText(description)};
    gst_webrtc_session_description_free(description);
    co_return result;
}

QCoro::Task<std::optional<SessionDescription>> GstPeerConnection::createOffer()
{
    return create("create-offer", "offer");
}

QCoro::Task<std::optional<SessionDescription>> GstPeerConnection::createAnswer()
{
    // Needs the remote offer to be set first; without it webrtcbin replies with an error and the
    // result is empty.
    return create("create-answer", "answer");
}

namespace {

// The description as webrtcbin takes it, or null when it is not SDP of an
// offer or answer.
GstWebRTCSessionDescription *parseDescription(const SessionDescription &description)
{
    // Other types, such as "pranswer" or "rollback", are refused.
    GstWebRTCSDPType type;
    if (description.type == QLatin1String("offer"))
        type = GST_WEBRTC_SDP_TYPE_OFFER;
    else if (description.type == QLatin1String("answer"))
        type = GST_WEBRTC_SDP_TYPE_ANSWER;
    else
        return nullptr;
    // The parser takes nearly anything; a description starts with its version.
    if (!description.sdp.startsWith(QLatin1String("v=0")))
        return nullptr;
    GstSDPMessage *sdp = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &sdp) != GST_SDP_OK)
        return nullptr;
    // The session id comes from the "o=" line and stays null when the text has none, so such a
    // description stops here.
    if (!gst_sdp_message_get_origin(sdp) || !gst_sdp_message_get_origin(sdp)->sess_id) {
        gst_sdp_message_free(sdp);
        return nullptr;
    }
    // The new description takes over the message, which is why only the refusal above frees it.
    // The caller frees the description.
    return gst_webrtc_session_description_new(type, sdp);
}

} // namespace

QCoro::Task<bool> GstPeerConnection::setLocalDescription(SessionDescription description)
{
    if (m_closed)
        co_return false;
    GstWebRTCSessionDescription *parsed = parseDescription(description);
    if (!parsed) {
        qCWarning(lcGst) << "⚠️ [WEBRTC] Local description is not usable SDP";
        co_return false;
    }
    QPointer<GstPeerConnection> self(this);
    GstElement *webrtc = m_webrtc;
    // The signal does not take ownership, so parsed is freed right after it. runOperation() calls
    // this exactly once, so it is neither leaked nor freed twice.
    auto start = [webrtc, parsed](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-local-description", parsed, promise);
        gst_webrtc_session_description_free(parsed);
    };
    const auto state = co_await runOperation(start);
    // self comes first so that m_closed is not read from a deleted connection.
    co_return self && !m_closed && state->ok();
}

QCoro::Task<bool> GstPeerConnection::setRemoteDescription(SessionDescription description)
{
    if (m_closed)
        co_return false;
    GstWebRTCSessionDescription *parsed = parseDescription(description);
    if (!parsed) {
        qCWarning(lcGst) << "⚠️ [WEBRTC] Remote description is not usable SDP";
        co_return false;
    }
    // Before the offer is applied, because webrtcbin matches its media lines against the
    // transceivers that exist at that moment. An answer needs none: its lines follow our own
    // offer.
    if (parsed->type == GST_WEBRTC_SDP_TYPE_OFFER)
        addReceiversFor(parsed->sdp);
    QPointer<GstPeerConnection> self(this);
    GstElement *webrtc = m_webrtc;
    auto start = [webrtc, parsed](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, "set-remote-description", parsed, promise);
        gst_webrtc_session_description_free(parsed);
    };
    const auto state = co_await runOperation(start);
    if (!self || m_closed)
        co_return false;
    if (!state->ok())
        qCWarning(lcGst) << "⚠️ [WEBRTC] Remote description refused";
    co_return state->ok();
}

void GstPeerConnection::addReceiversFor(const GstSDPMessage *offer)
{
    // Media the other side offers and we do not send still get a
    // transceiver of our codecs, so we receive it in a format we decode.
    int offered[2] = {0, 0};
    // Media other than audio and video, such as a data channel, are not counted.
    for (guint i = 0; i < gst_sdp_message_medias_len(offer); ++i) {
        const char *media = gst_sdp_media_get_media(gst_sdp_message_get_media(offer, i));
        if (g_strcmp0(media, "audio") == 0)
            ++offered[0];
        else if (g_strcmp0(media, "video") == 0)
            ++offered[1];
    }
    for (int kind = 0; kind < 2; ++kind) {
        const auto trackKind
            = kind == 0 ? MediaStreamTrack::Kind::Audio : MediaStreamTrack::Kind::Video;
        // Adds only the shortfall. With one audio and one video line offered while we send audio,
        // audio needs nothing (1 + 0 < 1 fails) and video gets one receiver (0 + 0 < 1). The same
        // offer again adds none, since 0 + 1 < 1 fails.
        while (m_senders[kind] + m_receivers[kind] < offered[kind]) {
            GstCaps *caps = receiverCaps(trackKind);
            GstWebRTCRTPTransceiver *transceiver = nullptr;
            g_signal_emit_by_name(m_webrtc, "add-transceiver",
                                  GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                                  &transceiver);
            gst_caps_unref(caps);
            // The signal returns a reference of our own, while webrtcbin keeps the transceiver.
            if (transceiver)
                gst_object_unref(transceiver);
            // Counted even if no transceiver came back; otherwise the loop would never end.
            ++m_receivers[kind];
        }
    }
}

bool GstPeerConnection::addIceCandidate(const IceCandidate &candidate)
{
    if (m_closed)
        return false;
    QString line = candidate.candidate.trimmed();
    // Candidates copied out of SDP carry the "a=" of their attribute line, which is not part of
    // the candidate.
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    if (!isCandidateLine(line) || candidate.sdpMLineIndex < 0)
        return false;
    GstWebRTCSessionDescription *remote = nullptr;
    g_object_get(m_webrtc, "remote-description", &remote, nullptr);
    // Kept for appliedCandidates(), so a caller can tell which candidates arrived ahead of the
    // remote description.
    const bool afterRemote = remote != nullptr;
    bool inRange = true;
    if (remote) {
        // With two media lines, indexes 0 and 1 pass and 2 is refused. Before there is a remote
        // description the range is unknown, so any index from zero up is let through.
        inRange = guint(candidate.sdpMLineIndex) < gst_sdp_message_medias_len(remote->sdp);
        gst_webrtc_session_description_free(remote);
    }
    if (!inRange)
        return false;
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(candidate.sdpMLineIndex),
                          line.toUtf8().constData());
    // Records the candidate as it was given, not the trimmed line.
    m_applied << AppliedCandidate{candidate, afterRemote};
    return true;
}

QString GstPeerConnection::signalingState() const
{
    if (!m_webrtc || m_closed)
        return QStringLiteral("closed");
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_CLOSED;
    // Asked of webrtcbin each time, unlike the connection state, which is remembered from its
    // notifications.
    g_object_get(m_webrtc, "signaling-state", &state, nullptr);
    return signalingStateName(state);
}

void GstPeerConnection::adoptRemoteTrack(MediaStreamTrack *track)
{
    // Added before the callback, so whoever receives the stream finds the new track in it. With
    // audio and video the callback runs twice for the same stream.
    m_remote->addRemoteTrack(track);
    if (onTrack)
        onTrack({m_remote.get()});
}

void GstPeerConnection::stopTrackOf(GstObject *element)
{
    // An error names the element that failed, usually one deep inside a track's bin, so ancestors
    // are searched as well. An error from elsewhere in the pipeline matches no track and is only
    // logged.
    for (const QPointer<MediaStreamTrack> &track : std::as_const(m_localTracks)) {
        if (track && track->m_bin
            && (element == GST_OBJECT(track->m_bin)
                || gst_object_has_as_ancestor(element, GST_OBJECT(track->m_bin)))) {
            qCWarning(lcGst) << "⚠️ [WEBRTC] Local" << track->kind()
                             << "source failed; the call goes on without it";
            track->stop();
        }
    }
}

void GstPeerConnection::iceCandidateFound(GstElement *webrtc, guint mline, gchar *candidate,
                                          gpointer data)
{
    // A copy, not a reference: the posted lambda may run after the handler and its data are gone.
    auto shared = *static_cast<std::shared_ptr<Shared> *>(data);
    // An empty candidate carries no address, so nothing is passed on for it.
    if (!candidate || !*candidate)
        return;
    // The media stream id is the "a=mid" of the candidate's m-line.
    QString mid;
    GstWebRTCSessionDescription *local = nullptr;
    g_object_get(webrtc, "local-description", &local, nullptr);
    if (local) {
        if (mline < gst_sdp_message_medias_len(local->sdp)) {
            mid = Gst::toQString(gst_sdp_media_get_attribute_val(
                gst_sdp_message_get_media(local->sdp, mline), "mid"));
        }
        gst_webrtc_session_description_free(local);
    }
    if (mid.isEmpty())
        mid = QString::number(mline);
    IceCandidate found{QString::fromUtf8(candidate), mid, int(mline)};
    Gst::postToUi([shared, found] {
        // Checked when the lambda runs, because the connection may have been closed or deleted
        // after it was posted.
        if (shared->connection && !shared->connection->m_closed
            && shared->connection->onIceCandidate)
            shared->connection->onIceCandidate(found);
    });
}

void GstPeerConnection::onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data)
{
    // Sink pads requested by addTrack() are announced through this signal too; only source pads
    // carry remote media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto shared = *static_cast<std::shared_ptr<Shared> *>(data);
    // A pad without negotiated caps gives null here; the query then tells what it can produce.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    const QString media = Gst::toQString(gst_structure_get_string(s, "media"));
    const QString encoding = Gst::toQString(gst_structure_get_string(s, "encoding-name")).toUpper();
    gst_caps_unref(caps);

    // Returns a reference, which both the failure path and the normal end have to give back.
    GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    if (!pipeline)
        return;
    GstBin *bin = GST_BIN(pipeline);
    std::vector<GstElement *> chain;
    MediaStreamTrack *track = nullptr;
    if (media == QLatin1String("audio") && encoding == QLatin1String("OPUS")) {
        GstElement *level = Gst::make("level");
        // fakesink discards the sound, but the level element ahead of it still measures it.
        GstElement *sink = Gst::make(shared->playAudio ? "pulsesink" : "fakesink");
        // Posts a reading every 100 ms as a bus message, which onBusMessage() routes onwards.
        if (level)
            g_object_set(level, "interval", guint64(100 * GST_MSECOND), "post-messages", TRUE,
                         nullptr);
        chain = {Gst::make("queue"),
                 Gst::make("rtpopusdepay"),
                 Gst::make("opusdec"),
                 Gst::make("audioconvert"),
                 Gst::make("audioresample"),
                 level,
                 sink};
        track = new MediaStreamTrack(MediaStreamTrack::Kind::Audio, true, nullptr);
        if (level)
            Gst::deliverLevelsTo(level, track);
    } else if (media == QLatin1String("video") && encoding == QLatin1String("VP8")) {
        GstElement *filter = Gst::make("capsfilter");
        GstElement *sink = Gst::make("appsink");
        if (filter) {
            GstCaps *i420
                = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
            g_object_set(filter, "caps", i420, nullptr);
            gst_caps_unref(i420);
        }
        // Frames are handed over as they arrive instead of waiting for their clock time. Only one
        // is held, and a newer one replaces it, so a slow reader sees the latest picture and does
        // not stall the decoder.
        if (sink)
            g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
        chain = {Gst::make("queue"),
                 Gst::make("rtpvp8depay"),
                 Gst::make("vp8dec"),
                 Gst::make("videoconvert"),
                 filter,
                 sink};
        track = new MediaStreamTrack(MediaStreamTrack::Kind::Video, true, nullptr);
        if (sink)
            Gst::deliverFramesTo(sink, track);
    } else {
        // Media we do not decode is taken and dropped, so it holds up nothing.
        chain = {Gst::make("fakesink")};
    }

    // A missing plugin leaves a null in the chain; it is found here, before anything is added to
    // the pipeline.
    bool built = std::all_of(chain.begin(), chain.end(), [](GstElement *e) { return e; });
    GstElement *previous = nullptr;
    for (GstElement *element : chain) {
        if (!built)
            break;
        gst_bin_add(bin, element);
        built = !previous || gst_element_link(previous, element);
        previous = element;
    }
    // A failure can leave some elements in the bin and others not. The bin releases the first
    // kind; the others may still have a floating reference, which is taken and dropped to free
    // them.
    if (!built) {
        for (GstElement *element : chain) {
            if (!element)
                continue;
            if (GST_OBJECT_PARENT(element) == GST_OBJECT(bin))
                gst_bin_remove(bin, element);
            else
                gst_object_unref(gst_object_ref_sink(element));
        }
        // After the elements that deliver to it. For media we do not decode it is null, and
        // deleting null does nothing.
        delete track;
        gst_object_unref(pipeline);
        qCWarning(lcGst) << "⚠️ [WEBRTC] Cannot decode the other side's" << media;
        return;
    }
    if (track) {
        // Made here, owned by the UI thread from now on.
        track->moveToThread(QCoreApplication::instance()->thread());
        Gst::postToUi([shared, track] {
            if (shared->connection && !shared->connection->m_closed)
                shared->connection->adoptRemoteTrack(track);
            else
                delete track;
        });
    }
    // From the sink back to the queue, so each element is ready before the one ahead of it can
    // push data.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        gst_element_sync_state_with_parent(*it);
    GstPad *sinkPad = gst_element_get_static_pad(chain.front(), "sink");
    // Linked last: packets start to flow at this point, and the whole chain is running by then.
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_object_unref(pipeline);
}

void GstPeerConnection::onConnectionState(GstElement *webrtc, GParamSpec *, gpointer data)
{
    auto shared = *static_cast<std::shared_ptr<Shared> *>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    const QString name = connectionStateName(state);
    // The name was read on the notifying thread and is compared on the UI thread, so repeated
    // notifications of one state lead to a single signal.
    Gst::postToUi([shared, name] {
        GstPeerConnection *connection = shared->connection;
        if (!connection || connection->m_closed || connection->m_connectionState == name)
            return;
        connection->m_connectionState = name;
        qCDebug(lcGst).noquote() << QStringLiteral("📡 [WEBRTC] Соединение: ") + name;
        emit connection->connectionStateChanged(name);
    });
}

GstBusSyncReply GstPeerConnection::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    // Runs on whichever thread posted the message, so it must not touch the connection directly.
    auto shared = *static_cast<std::shared_ptr<Shared> *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT:
        Gst::routeLevelMessage(message);
        break;
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        // The element and the error only: the debug text can quote SDP.
        qCWarning(lcGst).noquote() << QStringLiteral("⚠️ [WEBRTC] %1: %2")
                                          .arg(Gst::toQString(GST_OBJECT_NAME(message->src)),
                                               Gst::toQString(error ? error->message : nullptr));
        g_clear_error(&error);
        // The message is released below, before the lambda runs, so the source needs a reference
        // of its own.
        GstObject *source = GST_OBJECT(gst_object_ref(GST_MESSAGE_SRC(message)));
        Gst::postToUi([shared, source] {
            if (shared->connection)
                shared->connection->stopTrackOf(source);
            // Outside the check, so the reference is given back even when the connection no longer
            // exists.
            gst_object_unref(source);
        });
        break;
    }
    default:
        break;
    }
    // Nothing waits on this bus: every message ends here, and a dropped
    // message is ours to release.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace WebRtc

#include "peer_connection.moc"
