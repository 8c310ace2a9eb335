/*
 * Carries media data from GStreamer's streaming threads to tracks on the UI thread, and helps to
 * build bins. A frame is copied out of its sample into a mailbox shared by both threads, and a
 * queued call delivers whatever is newest there. Level messages are reduced to one number and
 * posted directly. The mailboxes belong to the GStreamer elements and are freed through their
 * destroy callbacks. When addAndLink fails, discard clears up what it left behind.
 */
#include "gst_support.h"

#include "platform/webrtc/media_stream.h"

#include <QLoggingCategory>
#include <cmath>
#include <mutex>

Q_LOGGING_CATEGORY(lcGst, "nimbo.webrtc")

namespace WebRtc::Gst {

namespace {

// The newest frame of one appsink, waiting for the UI thread.
struct FrameMailbox
{
    QPointer<MediaStreamTrack> track; // read on the UI thread only
    // Guards frame and posted, which both threads change.
    std::mutex mutex;
    QVideoFrame frame;
    // True while a queued UI call has yet to fetch the frame, so at most one such call waits per
    // mailbox.
    bool posted = false;
};

// Copies an I420 sample into a frame of its own: the sample's memory goes
// back to the pipeline as soon as this returns.
QVideoFrame toVideoFrame(GstSample *sample)
{
    GstVideoInfo info;
    // Other formats give an invalid frame, which onNewSample skips without stopping the stream.
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
        || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_I420)
        return {};
    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return {};
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_YUV420P));
    if (frame.map(QVideoFrame::WriteOnly)) {
        // I420 has one full-size plane and two of half width and height: 640x480 means 480 rows of
        // 640 bytes, then twice 240 rows of 320. Rows are copied singly because the two sides may
        // pad their lines differently.
        for (int plane = 0; plane < 3; ++plane) {
            const auto *from
                = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, plane));
            const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, plane);
            const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&source, plane);
            const int bytes = GST_VIDEO_FRAME_COMP_WIDTH(&source, plane);
            uchar *to = frame.bits(plane);
            const int toStride = frame.bytesPerLine(plane);
            for (int row = 0; row < rows; ++row)
                memcpy(to + row * toStride, from + row * fromStride, size_t(bytes));
        }
        frame.unmap();
    } else {
        // Falls through instead of returning, as the source still has to be unmapped.
        frame = {};
    }
    gst_video_frame_unmap(&source);
    return frame;
}

GstFlowReturn onNewSample(GstAppSink *sink, gpointer data)
{
    // Copies the shared pointer, so the mailbox outlives the appsink if a posted call is still
    // waiting.
    auto mailbox = *static_cast<std::shared_ptr<FrameMailbox> *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    const QVideoFrame frame = toVideoFrame(sample);
    gst_sample_unref(sample);
    if (!frame.isValid())
        return GST_FLOW_OK;
    {
        std::lock_guard lock(mailbox->mutex);
        mailbox->frame = frame;
        // If three frames arrive while the UI thread is busy, the first posts a call and the other
        // two only replace the stored frame. That one call then delivers the third.
        if (mailbox->posted)
            return GST_FLOW_OK;
        mailbox->posted = true;
    }
    postToUi([mailbox] {
        QVideoFrame newest;
        {
            // Taking the frame and clearing the flag must share one lock. Otherwise a frame stored
            // in between would see posted still set, and no call would come for it.
            std::lock_guard lock(mailbox->mutex);
            newest = std::exchange(mailbox->frame, QVideoFrame());
            mailbox->posted = false;
        }
        // Runs after the lock is released, so slow receivers do not hold up the streaming thread.
        if (mailbox->track && newest.isValid())
            mailbox->track->deliverFrame(newest);
    });
    return GST_FLOW_OK;
}

struct LevelMailbox
{
    QPointer<MediaStreamTrack> track; // read on the UI thread only
};

constexpr const char *kLevelKey = "nimbo-level-mailbox";

} // namespace

void ensureInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

GstElement *make(const char *factory, const char *name)
{
    // The new element has a floating reference, which the bin takes over when the element is
    // added.
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element)
        qCWarning(lcGst) << "⚠️ [WEBRTC] GStreamer element missing:" << factory;
    return element;
}

bool addAndLink(GstBin *bin, std::initializer_list<GstElement *> elements)
{
    // Checks every pointer before adding one, so a missing plugin leaves the bin untouched.
    for (GstElement *element : elements) {
        if (!element)
            return false;
    }
    GstElement *previous = nullptr;
    for (GstElement *element : elements) {
        gst_bin_add(bin, element);
        if (previous && !gst_element_link(previous, element)) {
            qCWarning(lcGst) << "⚠️ [WEBRTC] Cannot link" << GST_ELEMENT_NAME(previous) << "to"
                             << GST_ELEMENT_NAME(element);
            // Elements added so far stay in the bin and later ones remain loose; discard handles
            // both cases.
            return false;
        }
        previous = element;
    }
    return true;
}

void discard(GstBin *bin, std::initializer_list<GstElement *> elements)
{
    for (GstElement *element : elements) {
        if (!element)
            continue;
        if (GST_OBJECT_PARENT(element) == GST_OBJECT(bin)) {
            // An element must be in the NULL state before its last reference goes, and removal may
            // drop that reference.
            gst_element_set_state(element, GST_STATE_NULL);
            gst_bin_remove(bin, element);
        } else if (!GST_OBJECT_PARENT(element)) {
            // Sinking turns the floating reference into a real one, which the unref then releases.
            gst_object_unref(gst_object_ref_sink(element));
        }
    }
}

bool syncWithParent(std::initializer_list<GstElement *> elements)
{
    bool ok = true;
    // The call stands before && so that one failure does not skip the remaining elements.
    for (auto it = std::rbegin(elements); it != std::rend(elements); ++it)
        ok = gst_element_sync_state_with_parent(*it) && ok;
    return ok;
}

QString toQString(const gchar *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

void deliverFramesTo(GstElement *appsink, MediaStreamTrack *track)
{
    auto *mailbox = new std::shared_ptr<FrameMailbox>(std::make_shared<FrameMailbox>());
    (*mailbox)->track = track;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    // The appsink owns this heap-allocated pointer and deletes it through the callback; queued
    // calls hold their own copies.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, mailbox, [](gpointer data) {
        delete static_cast<std::shared_ptr<FrameMailbox> *>(data);
    });
}

void deliverLevelsTo(GstElement *level, MediaStreamTrack *track)
{
    auto *mailbox = new LevelMailbox{track};
    g_object_set_data_full(G_OBJECT(level), kLevelKey, mailbox,
                           [](gpointer data) { delete static_cast<LevelMailbox *>(data); });
}

std::optional<double> levelOf(GstMessage *message)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT)
        return std::nullopt;
    const GstStructure *s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "level"))
        return std::nullopt;
    const GValue *rms = gst_structure_get_value(s, "rms");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!rms || !G_VALUE_HOLDS(rms, g_value_array_get_type()))
        return std::nullopt;
    auto *channels = static_cast<GValueArray *>(g_value_get_boxed(rms));
    // Silent channels report minus infinity, which the finite check ignores. Channels at -inf and
    // -35.5 give -35.5, and all silent gives -200.
    double loudest = -200;
    for (guint i = 0; channels && i < channels->n_values; ++i) {
        const double db = g_value_get_double(g_value_array_get_nth(channels, i));
        if (std::isfinite(db))
            loudest = std::max(loudest, db);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return loudest;
}

void routeLevelMessage(GstMessage *message)
{
    const auto level = levelOf(message);
    if (!level)
        return;
    // Only elements prepared by deliverLevelsTo carry a mailbox; messages from other level
    // elements are dropped.
    auto *mailbox = static_cast<LevelMailbox *>(
        g_object_get_data(G_OBJECT(GST_MESSAGE_SRC(message)), kLevelKey));
    if (!mailbox)
        return;
    // The element (and its mailbox) may be gone by the time the UI thread
    // runs: hand over the track pointer, not the mailbox.
    QPointer<MediaStreamTrack> track = mailbox->track;
    const double value = *level;
    postToUi([track, value] {
        if (track)
            track->deliverLevel(value);
    });
}

} // namespace WebRtc::Gst
