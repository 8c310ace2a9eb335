#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// What a file becomes when it is made into a sticker, and how long a video
// lasts, read by opening it in a player.
namespace StickerMedia {

// A video sticker may last this many whole seconds at most.
inline constexpr int kMaxVideoSeconds = 10;
// A local file that the player neither opens nor refuses within this time
// counts as unreadable.
inline constexpr int kLengthTimeoutMs = 10000;
inline constexpr QStringView kUnreadableLength = u"не удалось определить длину видео";

enum class Kind {
    Picture, // jpg, jpeg, png, webp: through the picture editor
    Video, // mp4, mov, avi: length checked, then sent as it is
    Animation, // gif: sent as it is
    Other, // nothing happens
};

// By the extension of the file's name (after its last ".", lower case).
Kind kindOf(const QString &path);
QString extensionOf(const QString &path);
// Files a pack may hold: jpg, jpeg, png, webp, gif, mp4.
bool isPackFile(const QString &path);
// Files whose pack preview plays: names ending in .mp4, .mov, .avi.
bool isPreviewVideo(const QString &path);

// Fractions of a second dropped: 10.9 s is 10.
qint64 wholeSeconds(qint64 milliseconds);
bool fitsVideoLength(qint64 milliseconds);

struct Length
{
    // Present when the player told the length.
    std::optional<qint64> milliseconds;
    // Why it could not be read, otherwise.
    QString error;
};
// Opens the local file in a video player only to read its length; the
// player is released before the answer.
QCoro::Task<Length> readVideoLength(QString path);

} // namespace StickerMedia
