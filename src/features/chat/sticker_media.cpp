/*
 * Sorts files by extension and reads a video's length by opening it in a player. The length reader
 * turns the player's signals and a time-out into a single awaited timer, so its caller gets either
 * a length or an error text.
 */
#include "sticker_media.h"

#include "core/records.h"
#include "core/video_controller.h"

#include <QCoro/QCoroSignal>
#include <QTimer>
#include <QUrl>

namespace StickerMedia {

QString extensionOf(const QString &path)
{
    return Records::extensionOf(Records::localFileName(path));
}

Kind kindOf(const QString &path)
{
    const QString extension = extensionOf(path);
    static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                      QStringLiteral("png"), QStringLiteral("webp")};
    static const QStringList videos{QStringLiteral("mp4"), QStringLiteral("mov"),
                                    QStringLiteral("avi")};
    if (pictures.contains(extension))
        return Kind::Picture;
    if (videos.contains(extension))
        return Kind::Video;
    if (extension == QLatin1String("gif"))
        return Kind::Animation;
    return Kind::Other;
}

bool isPackFile(const QString &path)
{
    const Kind kind = kindOf(path);
    // Of the video extensions only mp4 passes, so mov and avi are of Kind::Video and yet not pack
    // files.
    return kind == Kind::Picture || kind == Kind::Animation
        || extensionOf(path) == QLatin1String("mp4");
}

bool isPreviewVideo(const QString &path)
{
    return kindOf(path) == Kind::Video;
}

qint64 wholeSeconds(qint64 milliseconds)
{
    return milliseconds / 1000;
}

bool fitsVideoLength(qint64 milliseconds)
{
    // The limit applies after the fraction is dropped: 10999 ms gives 10 and fits, 11000 ms gives
    // 11 and does not.
    return wholeSeconds(milliseconds) <= kMaxVideoSeconds;
}

QCoro::Task<Length> readVideoLength(QString path)
{
    VideoController video;
    Length length;
    bool settled = false;
    // One timer ends the wait: at once when the player answers, or at the
    // time-out when it never does.
    QTimer done;
    done.setSingleShot(true);
    const auto settle = [&] {
        settled = true;
        // Restarting replaces the time-out with a zero delay. The coroutine then resumes from the
        // event loop, not inside the player's signal, where leaving would destroy the player while
        // it is still emitting.
        done.start(0);
    };
    const auto takeDuration = [&] {
        // Connected to both signals because the duration may still be zero when the player
        // initializes; the first positive one counts.
        if (!settled && video.isInitialized() && video.duration() > 0) {
            length.milliseconds = video.duration();
            settle();
        }
    };
    QObject::connect(&video, &VideoController::initialized, &done, takeDuration);
    QObject::connect(&video, &VideoController::durationChanged, &done, takeDuration);
    QObject::connect(&video, &VideoController::failed, &done, [&](const QString &error) {
        if (settled)
            return;
        length.error = error;
        settle();
    });
    // Started before open(), so an answer given during that call replaces the time-out instead of
    // being overwritten by it.
    done.start(kLengthTimeoutMs);
    video.open(QUrl::fromLocalFile(path));
    co_await qCoro(&done, &QTimer::timeout);
    // Covers the time-out as well as a failure that came with an empty text.
    if (!length.milliseconds && length.error.isEmpty())
        length.error = kUnreadableLength.toString();
    co_return length;
}

} // namespace StickerMedia
