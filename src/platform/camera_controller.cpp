/*
 * Builds a GStreamer pipeline from a text description, runs it for one recording and takes it down
 * again. A tee splits the video: one branch is encoded and muxed with the sound into the file, the
 * other ends in an appsink whose frames are copied and posted to the UI thread. Streaming threads
 * touch the controller only through shared state: the atomic frame counter and m_self, a shared
 * pointer that is tested on the UI thread. Stopping sends an end-of-stream, waits for finished,
 * then tears down, in that order.
 */
#include "platform/camera_controller.h"

#include "core/config.h"
#include "platform/webrtc/gst_support.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QFile>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#include <QCoro/QCoroSignal>

Q_LOGGING_CATEGORY(lcCamera, "nimbo.camera")

namespace Gst = WebRtc::Gst;

namespace {

// Video into the tee: scaled and converted for the encoder and the preview.
constexpr const char *kVideoChain
    = "videoconvert ! videoscale ! videorate ! "
      "video/x-raw,format=I420,width=640,height=480,framerate=30/1,pixel-aspect-ratio=1/1 ! "
      "tee name=split "
      "split. ! queue ! openh264enc bitrate=1500000 ! h264parse name=parse ! queue ! "
      "mp4mux name=mux faststart=true ! filesink name=file "
      "split. ! queue leaky=downstream max-size-buffers=2 ! videoconvert ! "
      "video/x-raw,format=RGBA ! appsink name=preview max-buffers=1 drop=true sync=false";
// Begins with a link so that it can follow an audio source directly, and ends at the muxer that
// kVideoChain names "mux".
constexpr const char *kAudioChain
    = " ! audioconvert ! audioresample ! queue ! avenc_aac ! queue ! mux.";

// An RGBA sample as a frame the view can draw.
QVideoFrame frameOf(GstSample *sample)
{
    GstVideoInfo info;
    // A sample that cannot be read gives an invalid frame, which showFrame() drops.
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return {};
    GstVideoFrame source;
    if (!gst_video_frame_map(&source, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return {};
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_RGBA8888));
    if (frame.map(QVideoFrame::WriteOnly)) {
        const auto *from = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&source, 0));
        const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&source, 0);
        // Copied row by row because the two strides may differ: at 640 pixels, 2560 bytes are
        // taken from each row and any padding is left out.
        for (int y = 0; y < height; ++y)
            memcpy(frame.bits(0) + y * frame.bytesPerLine(0), from + y * fromStride, width * 4);
        frame.unmap();
    }
    gst_video_frame_unmap(&source);
    return frame;
}

} // namespace

std::optional<CameraController::Source> CameraController::chooseSource()
{
    // The empty device path is the mark of the test source; initialize() and buildPipeline() both
    // branch on it. The system's cameras are not asked for in this case.
    if (Config::instance().testMedia())
        return Source{{}, QStringLiteral("test source")};
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty())
        return std::nullopt;
    // The first camera stands unless one reports that it faces the front.
    QCameraDevice chosen = cameras.first();
    for (const QCameraDevice &camera : cameras) {
        if (camera.position() == QCameraDevice::FrontFace) {
            chosen = camera;
            break;
        }
    }
    return Source{QString::fromUtf8(chosen.id()), chosen.description()};
}

CameraController::CameraController(Source source, QObject *parent)
    : QObject(parent), m_source(std::move(source)),
      m_self(std::make_shared<QPointer<CameraController>>(this))
{
    Gst::ensureInitialized();
}

CameraController::~CameraController()
{
    *m_self = nullptr;
    // A pipeline still here means that stopRecording() did not complete, so the partial file is
    // removed. m_self is cleared before this, and tasks already queued for the UI thread then find
    // null.
    if (m_pipeline) {
        tearDown();
        QFile::remove(m_path);
    }
}

bool CameraController::initialize()
{
    // The test source has no device to open.
    if (m_source.device.isEmpty()) {
        m_initialized = true;
        return true;
    }
    // The device opens on the way to READY; it is let go at once.
    GstElement *probe = Gst::make("v4l2src");
    if (!probe) {
        m_error = QStringLiteral("no camera source element");
        return false;
    }
    g_object_set(probe, "device", m_source.device.toUtf8().constData(), nullptr);
    const bool opened = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    // GStreamer requires an element to be back in NULL before its last reference is dropped, also
    // after a failed change.
    gst_element_set_state(probe, GST_STATE_NULL);
    gst_object_unref(probe);
    if (!opened) {
        m_error = QStringLiteral("the camera %1 cannot be opened").arg(m_source.description);
        return false;
    }
    m_initialized = true;
    return true;
}

// Only builds: m_pipeline is set on success alone, and startRecording() sets the pipeline playing.
// On failure m_error holds the parser's message.
bool CameraController::buildPipeline(const QString &path)
{
    const bool testMedia = m_source.device.isEmpty();
    QByteArray description
        = testMedia ? "videotestsrc is-live=true pattern=smpte ! " : "v4l2src name=camera ! ";
    description += kVideoChain;
    // The leading space starts a second chain in the same description. Without a microphone the
    // chain is left out, and the muxer gets video alone.
    if (testMedia) {
        description += " audiotestsrc is-live=true wave=sine freq=440";
        description += kAudioChain;
    } else if (!QMediaDevices::defaultAudioInput().isNull()) {
        description += " pulsesrc";
        description += kAudioChain;
    } else {
        qCDebug(lcCamera) << "No microphone: the video note has no sound";
    }
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.constData(), &error);
    // The parser can return a pipeline together with an error; any error counts as failure, and
    // what was built is released.
    if (error) {
        m_error = Gst::toQString(error->message);
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        return false;
    }
    // Device and file names go in as properties, never through the
    // description's syntax.
    if (GstElement *camera = gst_bin_get_by_name(GST_BIN(pipeline), "camera")) {
        g_object_set(camera, "device", m_source.device.toUtf8().constData(), nullptr);
        gst_object_unref(camera);
    }
    // gst_bin_get_by_name returns a new reference, so each lookup in this method is paired with an
    // unref.
    GstElement *file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(file, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(file);

    // Encoded frames, counted: a file without one is not a video.
    GstElement *parse = gst_bin_get_by_name(GST_BIN(pipeline), "parse");
    GstPad *pad = gst_element_get_static_pad(parse, "src");
    // The probe gets its own heap-allocated shared_ptr, freed by the destroy callback below. The
    // counter thus lives as long as the probe, whatever happens to the controller.
    auto *counter = new std::shared_ptr<std::atomic<qint64>>(m_encodedFrames);
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            ++**static_cast<std::shared_ptr<std::atomic<qint64>> *>(data);
            return GST_PAD_PROBE_OK;
        },
        counter,
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<qint64>> *>(data); });
    gst_object_unref(pad);
    gst_object_unref(parse);

    // The preview: only the newest frame goes to the UI thread.
    GstElement *preview = gst_bin_get_by_name(GST_BIN(pipeline), "preview");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *sink, gpointer data) {
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        // The pixels are copied here, on the streaming thread, so the sample can be released
        // before the UI thread draws the frame.
        const QVideoFrame frame = frameOf(sample);
        gst_sample_unref(sample);
        // The shared_ptr is copied into the task, which may run after the pipeline and its
        // callback data are gone. The QPointer inside is looked at only in the task.
        const auto self = *static_cast<std::shared_ptr<QPointer<CameraController>> *>(data);
        Gst::postToUi([self, frame] {
            if (*self)
                (*self)->showFrame(frame);
        });
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(
        GST_APP_SINK(preview), &callbacks, new std::shared_ptr<QPointer<CameraController>>(m_self),
        [](gpointer data) {
            delete static_cast<std::shared_ptr<QPointer<CameraController>> *>(data);
        });
    gst_object_unref(preview);

    // The end of the file and failures reach the UI thread.
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    // The handler runs on whichever thread posts the message, so it does no more than pass the
    // outcome on to the UI thread.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) {
            const auto self = *static_cast<std::shared_ptr<QPointer<CameraController>> *>(data);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
                Gst::postToUi([self] {
                    if (*self)
                        emit(*self)->finished(true);
                });
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError *error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                const QString text = Gst::toQString(error ? error->message : nullptr);
                g_clear_error(&error);
                // The text is stored before the signal, so a slot on finished(false) can read
                // error(). The pipeline itself stays until stopRecording() or the destructor takes
                // it down.
                Gst::postToUi([self, text] {
                    if (!*self)
                        return;
                    (*self)->m_error = text;
                    emit(*self)->finished(false);
                });
            }
            return GST_BUS_DROP;
        },
        new std::shared_ptr<QPointer<CameraController>>(m_self),
        [](gpointer data) {
            delete static_cast<std::shared_ptr<QPointer<CameraController>> *>(data);
        });
    gst_object_unref(bus);
    m_pipeline = pipeline;
    return true;
}

bool CameraController::startRecording(const QString &path)
{
    if (m_pipeline) {
        m_error = QStringLiteral("already recording");
        return false;
    }
    // Error and encoded count start afresh, so that stopRecording() judges this recording alone.
    m_error.clear();
    m_path = path;
    *m_encodedFrames = 0;
    if (!buildPipeline(path))
        return false;
    // Catches only an immediate failure; a later one arrives through finished(false). The file
    // sink may have created the file by now, hence the removal.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_error = QStringLiteral("the recording pipeline did not start");
        tearDown();
        QFile::remove(path);
        return false;
    }
    return true;
}

QCoro::Task<std::optional<QString>> CameraController::stopRecording()
{
    if (!m_pipeline)
        co_return std::nullopt;
    // The controller can be destroyed while this coroutine is suspended. The guard and the local
    // copy of the path are what may still be used afterwards.
    QPointer self(this);
    const QString path = m_path;
    bool ok = false;
    if (*m_encodedFrames > 0) {
        // The muxer writes its index when the end reaches it.
        gst_element_send_event(m_pipeline, gst_event_new_eos());
        const auto ended = co_await qCoro(this, &CameraController::finished,
                                          std::chrono::milliseconds(kStopTimeoutMs));
        if (!self) {
            QFile::remove(path);
            co_return std::nullopt;
        }
        // Three outcomes: true keeps the file, false leaves the error text stored by the bus
        // handler, and an empty value means that 5000 ms passed without the signal.
        ok = ended.has_value() && *ended;
        if (!ended)
            m_error = QStringLiteral("the file was not finished in time");
    } else {
        m_error = QStringLiteral("no frame was recorded");
    }
    // Taken down before the removal or the return, so that the file sink has closed the file by
    // then.
    tearDown();
    if (!ok) {
        QFile::remove(path);
        co_return std::nullopt;
    }
    co_return path;
}

void CameraController::tearDown()
{
    if (!m_pipeline)
        return;
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    // Removing the handler also frees its share of m_self through the destroy callback.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    // Going to NULL stops the streaming threads and releases the camera; it has to come before the
    // unref.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    // An empty frame clears the last picture from the view.
    if (m_sink)
        m_sink->setVideoFrame(QVideoFrame());
}

void CameraController::setPreviewSink(QVideoSink *sink)
{
    // Held as a QPointer, so a sink destroyed with its view turns into null and drawing is
    // skipped. The sink can be set or changed during a recording.
    m_sink = sink;
}

void CameraController::showFrame(const QVideoFrame &frame)
{
    // A frame still on its way after the end is not shown.
    if (!m_pipeline || !frame.isValid())
        return;
    // Counts on without a sink too, and is not reset between recordings.
    ++m_previewFrames;
    if (m_sink)
        m_sink->setVideoFrame(frame);
}
