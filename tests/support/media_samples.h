#pragma once

#include "core/api_client.h"
#include "core/upload_service.h"
#include "reference_server.h"
#include "test_profile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// Small real media for the media suites: pictures drawn with QPainter, short
// H.264 clips made by GStreamer's test source, uploaded to the reference
// server through the client's own upload.
namespace MediaSamples {

// A landscape-like picture with a gradient sky, a sun and hills.
inline QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(0x2C, 0x7B, 0xD6));
    sky.setColorAt(1, QColor(0xF6, 0xB2, 0x6B));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(0xFF, 0xE0, 0x82));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(width * 0.72, height * 0.35), height * 0.12, height * 0.12);
    p.setBrush(QColor(0x2E, 0x6B, 0x3A));
    p.drawEllipse(QPointF(width * 0.25, height * 1.05), width * 0.55, height * 0.4);
    p.setBrush(QColor(0x3F, 0x8A, 0x4C));
    p.drawEllipse(QPointF(width * 0.85, height * 1.1), width * 0.5, height * 0.42);
    return image;
}

// A round, transparent sticker: a yellow face.
inline QImage sticker(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xC7, 0x8B, 0x00), size * 0.03));
    p.setBrush(QColor(0xFF, 0xC8, 0x2E));
    const qreal r = size * 0.45;
    const QPointF c(size / 2.0, size / 2.0);
    p.drawEllipse(c, r, r);
    p.setBrush(QColor(0x4A, 0x32, 0x00));
    p.setPen(Qt::NoPen);
    p.drawEllipse(c + QPointF(-r * 0.35, -r * 0.2), r * 0.1, r * 0.16);
    p.drawEllipse(c + QPointF(r * 0.35, -r * 0.2), r * 0.1, r * 0.16);
    p.setPen(QPen(QColor(0x4A, 0x32, 0x00), size * 0.04, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - r * 0.5, c.y() - r * 0.35, r, r * 0.9), -20 * 16, -140 * 16);
    return image;
}

inline QByteArray encoded(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An H.264 mp4 of the given size: `frames` frames at `fps` per second of a
// moving test pattern (its length is frames / fps exactly). Empty on failure.
inline QString makeVideo(const QString &folder, const QString &name, int width, int height,
                         int frames = 30, const QString &pattern = QStringLiteral("ball"),
                         int fps = 15)
{
    const QString path = folder + QLatin1Char('/') + name;
    const QString caps = QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,"
                                        "framerate=%3/1")
                             .arg(width)
                             .arg(height)
                             .arg(fps);
    QProcess gst;
    gst.start(QStringLiteral("gst-launch-1.0"),
              {QStringLiteral("-q"), QStringLiteral("videotestsrc"),
               QStringLiteral("num-buffers=%1").arg(frames),
               QStringLiteral("pattern=%1").arg(pattern), QStringLiteral("!"), caps,
               QStringLiteral("!"), QStringLiteral("openh264enc"), QStringLiteral("bitrate=400000"),
               QStringLiteral("!"), QStringLiteral("h264parse"), QStringLiteral("!"),
               QStringLiteral("mp4mux"), QStringLiteral("!"), QStringLiteral("filesink"),
               QStringLiteral("location=%1").arg(path)});
    if (!gst.waitForFinished(30000) || gst.exitStatus() != QProcess::NormalExit
        || gst.exitCode() != 0 || QFile(path).size() < 1000)
        return {};
    return path;
}

// Uploads a local file and returns its key; empty on failure.
inline QString upload(const QString &path, const QString &name)
{
    const auto key = awaitTask(UploadService::uploadFile(path, name));
    return key.value_or(QString());
}

// Signs a fresh user in so that uploads carry a token.
inline bool signIn(ReferenceServer &server, const QString &phone)
{
    const auto account = server.signUp(phone);
    if (account.token.isEmpty())
        return false;
    ApiClient::instance().setToken(account.token);
    return true;
}

} // namespace MediaSamples
