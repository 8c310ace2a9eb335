/*
 * Records by letting QAudioSource write raw samples straight into an open file, behind a 44-byte
 * header. start() writes that header with a data size of zero, and stop() derives the real size
 * from the file's length and overwrites it. A non-null m_source is what marks a recording as
 * running, and the source has to be stopped before the file is closed.
 */
#include "platform/audio_recorder.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QtEndian>

Q_LOGGING_CATEGORY(lcRecorder, "nimbo.recorder")

namespace {

// RIFF numbers are little-endian on any host. The bytes from at onwards have to exist already, as
// nothing here grows the array.
void put32(QByteArray &bytes, int at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void put16(QByteArray &bytes, int at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

} // namespace

AudioRecorder::AudioRecorder(QObject *parent) : QObject(parent) { }

AudioRecorder::~AudioRecorder()
{
    // A recording still running when its owner goes is not kept.
    if (m_source)
        abandon();
}

bool AudioRecorder::hasInput()
{
    return !QMediaDevices::defaultAudioInput().isNull();
}

QByteArray AudioRecorder::wavHeader(quint32 dataBytes)
{
    QByteArray header(kHeaderSize, '\0');
    header.replace(0, 4, "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the samples. One second
    // is 44100 * 4 = 176400 bytes, giving 176436 here.
    put32(header, 4, 36 + dataBytes);
    header.replace(8, 8, "WAVEfmt ");
    put32(header, 16, 16); // the format chunk's size
    put16(header, 20, 1); // PCM
    put16(header, 22, kChannels);
    put32(header, 24, kSampleRate);
    put32(header, 28, kSampleRate * kBytesPerFrame); // bytes per second
    put16(header, 32, kBytesPerFrame);
    put16(header, 34, 16); // bits per sample
    header.replace(36, 4, "data");
    put32(header, 40, dataBytes);
    return header;
}

bool AudioRecorder::start(const QString &path)
{
    if (m_source)
        return false;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
        qCDebug(lcRecorder) << "No microphone: nothing is recorded";
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Int16);

    m_file.setFileName(path);
    // The header goes in first so that the samples land from byte 44 onwards.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || m_file.write(wavHeader(0)) != kHeaderSize) {
        qCWarning(lcRecorder).noquote()
            << QStringLiteral("Cannot write the recording: ") + m_file.errorString();
        m_file.close();
        m_file.remove();
        return false;
    }
    m_source = std::make_unique<QAudioSource>(device, format);
    // Small pieces: what was said up to the release is in the file, not
    // waiting in a large buffer when the recording stops.
    m_source->setBufferSize(kSampleRate * kBytesPerFrame / 20);
    m_source->start(&m_file);
    if (m_source->error() != QAudio::NoError) {
        qCWarning(lcRecorder) << "The microphone did not start:" << m_source->error();
        abandon();
        return false;
    }
    return true;
}

std::optional<QString> AudioRecorder::stop()
{
    if (!m_source)
        return std::nullopt;
    // The source writes into m_file, so it ends before the length is taken and the position moves
    // back to 0.
    m_source->stop();
    m_source.reset();
    const qint64 data = m_file.size() - kHeaderSize;
    const bool patched = data >= 0 && m_file.seek(0)
        && m_file.write(wavHeader(quint32(data))) == kHeaderSize && m_file.flush();
    m_file.close();
    if (!patched) {
        qCWarning(lcRecorder).noquote()
            << QStringLiteral("Cannot finish the recording: ") + m_file.errorString();
        m_file.remove();
        return std::nullopt;
    }
    return m_file.fileName();
}

qint64 AudioRecorder::recordedMs() const
{
    if (!m_source)
        return 0;
    // Worked out from the file's length: 352844 bytes less the header are 352800, at 176400 a
    // second 2000 ms.
    const qint64 data = std::max<qint64>(0, m_file.size() - kHeaderSize);
    return data * 1000 / (qint64(kSampleRate) * kBytesPerFrame);
}

void AudioRecorder::abandon()
{
    // Also reached from a failed start(). The source goes first because it still holds a pointer
    // to m_file.
    if (m_source) {
        m_source->stop();
        m_source.reset();
    }
    m_file.close();
    m_file.remove();
}
