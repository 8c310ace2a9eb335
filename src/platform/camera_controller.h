#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <atomic>
#include <memory>
#include <optional>

class QVideoSink;
class QVideoFrame;
typedef struct _GstElement GstElement;

// Records round video notes: H.264 640x480 at 30 frames per second with AAC
// sound into an MP4 file, with a live preview for the view while recording.
// It runs its own GStreamer pipeline, made when a recording starts and taken
// down when it ends, so the camera is held only while recording (a call may
// need it at any other time). The source is the camera the system lists
// first facing the user (else the first), or GStreamer's test sources when
// the test-media setting is on.
class CameraController : public QObject
{
    Q_OBJECT
public:
    struct Source
    {
        // The camera's device path; empty for the test sources.
        QString device;
        QString description;
    };

    // The camera video notes use, or absent when there is none.
    static std::optional<Source> chooseSource();

    explicit CameraController(Source source, QObject *parent = nullptr);
    ~CameraController() override;

    // Opens the device once and lets it go again; false (see error()) when it
    // cannot be opened.
    bool initialize();
    bool isInitialized() const { return m_initialized; }

    // Starts recording into the file; false (see error()) when the pipeline
    // does not start.
    bool startRecording(const QString &path);
    // Ends the recording: the muxer finishes the file (5 s at most). The
    // file, or absent (see error(); the file is removed) when no frame was
    // recorded or the file could not be finished.
    QCoro::Task<std::optional<QString>> stopRecording();
    bool isRecording() const { return m_pipeline != nullptr; }
    QString error() const { return m_error; }

    // The view the preview is drawn into while recording.
    void setPreviewSink(QVideoSink *sink);
    // Frames shown in the preview and frames encoded, since this controller
    // was made.
    qint64 previewFrames() const { return m_previewFrames; }
    qint64 encodedFrames() const { return *m_encodedFrames; }

    static constexpr int kStopTimeoutMs = 5000;

signals:
    // The pipeline reached its end (true) or failed (false).
    void finished(bool ok);

private:
    bool buildPipeline(const QString &path);
    void tearDown();
    void showFrame(const QVideoFrame &frame);

    Source m_source;
    bool m_initialized = false;
    QString m_error;
    QString m_path;
    GstElement *m_pipeline = nullptr;
    QPointer<QVideoSink> m_sink;
    qint64 m_previewFrames = 0;
    // Counted on a streaming thread.
    std::shared_ptr<std::atomic<qint64>> m_encodedFrames = std::make_shared<std::atomic<qint64>>(0);
    // What the streaming threads may still reach; cleared when this goes.
    std::shared_ptr<QPointer<CameraController>> m_self;
};
