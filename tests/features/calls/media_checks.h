#pragma once

#include <QVideoFrame>
#include <QtGlobal>

// What the call suites measure in the media that arrives.
namespace MediaChecks {

// Mean luma (Y, 0-255) of a frame, over every fourth pixel of every fourth
// row; -1 when the frame cannot be read. Black video is about 16, the colour
// bars of the test pattern well above 60.
inline double meanLuma(QVideoFrame frame)
{
    if (!frame.isValid() || !frame.map(QVideoFrame::ReadOnly))
        return -1;
    double sum = 0;
    qint64 count = 0;
    const int stride = frame.bytesPerLine(0);
    const uchar *y = frame.bits(0);
    for (int row = 0; row < frame.height(); row += 4) {
        for (int column = 0; column < frame.width(); column += 4) {
            sum += y[row * stride + column];
            ++count;
        }
    }
    frame.unmap();
    return count ? sum / double(count) : -1;
}

// Levels in dB that tell sound from silence with room on both sides: the
// test tone arrives at about -13 dB, a muted track as digital silence.
constexpr double kHeard = -35;
constexpr double kSilent = -60;

} // namespace MediaChecks
