#pragma once

// GStreamer for the WebRTC adapter's own sources only: its headers use
// "signals" as a name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#pragma pop_macro("signals")

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <functional>
#include <optional>

namespace WebRtc::Gst {

// Initialises GStreamer once per process.
void ensureInitialized();

// Runs fn on the UI thread, after whatever it is doing now. GStreamer calls
// the adapter on its streaming threads; everything they report is handed over
// this way, never handled where it arrives.
inline void postToUi(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// An element of the given factory, or null (logged) when the plugin is missing.
GstElement *make(const char *factory, const char *name = nullptr);

// Adds the elements to the bin and links them in order; false when a link fails.
bool addAndLink(GstBin *bin, std::initializer_list<GstElement *> elements);

// Throws away elements of a failed build: those in the bin leave it, loose
// ones are freed.
void discard(GstBin *bin, std::initializer_list<GstElement *> elements);

// Brings the elements to the state of their parent, last first (downstream
// before upstream), so no data reaches an element that is not ready.
bool syncWithParent(std::initializer_list<GstElement *> elements);

QString toQString(const gchar *text);

} // namespace WebRtc::Gst

#include <QPointer>

namespace WebRtc {
class MediaStreamTrack;
}

namespace WebRtc::Gst {

// An appsink (I420) whose frames reach the track on the UI thread. Only the
// newest frame waits: a busy UI thread skips frames instead of queueing them.
void deliverFramesTo(GstElement *appsink, MediaStreamTrack *track);

// A level element whose measurements reach the track on the UI thread.
void deliverLevelsTo(GstElement *level, MediaStreamTrack *track);
// The level a "level" element message carries (the loudest channel's RMS
// in dB), or nothing for any other message.
std::optional<double> levelOf(GstMessage *message);
// Hands a level message to the track its element reports to.
void routeLevelMessage(GstMessage *message);

} // namespace WebRtc::Gst
