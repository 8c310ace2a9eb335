#pragma once

#include <QFile>
#include <QObject>
#include <memory>
#include <optional>

class QAudioSource;

// Records the default microphone into a WAV file: 44,100 samples per second,
// 2 channels, 16-bit PCM. The RIFF header is written first with empty sizes
// and patched on stop, so a recording cut short by a crash is still a
// readable (if short-labelled) file.
class AudioRecorder : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerFrame = kChannels * 2;
    static constexpr int kHeaderSize = 44;

    explicit AudioRecorder(QObject *parent = nullptr);
    ~AudioRecorder() override;

    // Whether there is a microphone to record from.
    static bool hasInput();

    // Starts recording into the file (created or truncated). False, with
    // nothing left behind, when there is no microphone or the file cannot be
    // written.
    bool start(const QString &path);
    // Ends the recording; the finished file's path, or absent when nothing
    // was recording or the file could not be completed (then it is removed).
    std::optional<QString> stop();
    bool isRecording() const { return m_source != nullptr; }
    // The length recorded so far.
    qint64 recordedMs() const;

    // The 44-byte header of a PCM WAV file holding dataBytes of samples.
    static QByteArray wavHeader(quint32 dataBytes);

private:
    void abandon();

    std::unique_ptr<QAudioSource> m_source;
    QFile m_file;
};
