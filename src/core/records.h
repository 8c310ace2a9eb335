#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Readers and builders for the JSON records the client exchanges with the server:
// messages, chats, chat members and users. Records stay whole QJsonObjects, so
// keys this client does not know survive every step; readers look a key up by
// name and apply its default when it is missing or null.
namespace Records {

// Ids are compared as text: a string is itself, a number its decimal text
// (5 and 5.0 both give "5"); anything else gives "".
QString idText(const QJsonValue &value);
// Both ids present and equal as text.
bool sameId(const QJsonValue &a, const QJsonValue &b);

// A scalar as text: strings as they are, numbers as in idText, booleans as
// "true"/"false". Missing, null, objects and arrays give the fallback.
QString text(const QJsonObject &record, const QString &key, const QString &fallback = {});
// As text(), but absent instead of a fallback.
std::optional<QString> optionalText(const QJsonObject &record, const QString &key);
QJsonObject object(const QJsonObject &record, const QString &key);
QJsonArray array(const QJsonObject &record, const QString &key);

// ISO-8601 with "Z" or an offset, or local time without one; fractional
// seconds of any length (kept to the millisecond). Absent for anything else.
// The result keeps the zone it was written in; callers convert to local time.
std::optional<QDateTime> parseTime(const QJsonValue &value);

// Messages.
inline constexpr QStringView kDeletedContent = u"Сообщение удалено";
QString messageType(const QJsonObject &message); // "TEXT" when missing
QString content(const QJsonObject &message); // "" when missing
// "senderId", else "sender"."id", else "" (the author as the delete dialog
// reads it).
QString senderId(const QJsonObject &message);
// The message's "senderId" is userId, both present: "mine" compares only the
// plain key, and never matches an unknown user.
bool isFrom(const QJsonObject &message, const QString &userId);
// The caption, absent when null or empty.
std::optional<QString> caption(const QJsonObject &message);
// Deleted for everyone: "isDeleted" true or 1, or the deleted-content text.
bool isDeleted(const QJsonObject &message);
// The same from the two values ("isDeleted" and the content).
bool isDeleted(const QJsonValue &flag, const QJsonValue &content);
// "createdAt" parsed, absent when it does not parse (callers use the current
// time for grouping and "--:--" as the label).
std::optional<QDateTime> createdAt(const QJsonObject &message);
// The message with "content" decrypted with the chat's key; every other key kept.
QJsonObject withPlainContent(QJsonObject message, const QString &chatId);

// Message kinds and media files.
//
// A file reference's name is what follows its last "/"; its extension what
// follows the name's last ".", lower-cased ("" without a dot).
QString fileNameOf(const QString &reference);
QString extensionOf(const QString &name);
// The kind a media file is drawn and sent as, by extension: "IMAGE", "VIDEO",
// "VOICE", or "" for any other file.
QString mediaKindOf(const QString &extension);
// A local file's name: what follows the last "/" or "\\", whichever the
// platform wrote.
QString localFileName(const QString &path);
// The kind a file is sent as, by its name's extension: "IMAGE" (jpg, jpeg,
// png, gif), "VIDEO" (mp4, mov, avi, mkv), else "FILE" (webp and names
// without an extension included).
QString attachmentKindOf(const QString &fileName);
// A file the attachment strip shows as its picture (jpg, jpeg, png, webp, gif).
bool isPictureFile(const QString &fileName);
// The kind a message is drawn as: the media kinds follow the content's
// extension ("VIDEO_NOTE" stays a note); other kinds as they are.
QString kindToDraw(const QString &type, const QString &content);
// A video sticker (it plays in the bare video player).
bool isVideoStickerExtension(const QString &extension);
// The one-line label of a message kind ("IMAGE" → "🖼️ Картинка"), compared
// upper-cased; "" for kinds without one (text).
QString kindLabel(const QString &type);
// The chat list's preview of its latest message, given the decrypted content:
// the caption, else the kind's label, else the label of the content's
// extension (the whole content when it has no dot), else the content.
QString previewText(const QJsonObject &message, const QString &plainContent);

// Chats.
QString chatType(const QJsonObject &chat); // "PRIVATE" when missing
QJsonArray members(const QJsonObject &chat);
QJsonArray messages(const QJsonObject &chat); // newest first
int unreadCount(const QJsonObject &chat); // 0 when missing

// Chat members: an entry may nest its user under "user" or be flat.
QJsonObject memberUser(const QJsonValue &entry);
// The member's user id: the entry's "userId", else its user's "userId" or "id".
QString memberId(const QJsonValue &entry);
QString memberRole(const QJsonValue &entry); // "MEMBER" when missing
// The user of the first member with an id that is not myId (entries without
// an id are nobody); empty when there is none.
QJsonObject otherMember(const QJsonObject &chat, const QString &myId);
// The other user's id, for private chats only: groups, families and channels
// have no single partner.
QString partnerId(const QJsonObject &chat, const QString &myId);

// Users.
QString userStatus(const QJsonObject &user); // "offline" when missing

// Temporary messages shown while sending. Ids are "temp_" and the time in
// microseconds since the epoch, plus "_" and the index within a batch of files.
qint64 nowMicros();
QString tempId(qint64 micros);
QString tempId(qint64 micros, int index);
// Local clock without an offset, with microseconds: 2024-05-01T12:34:56.123456.
QString localIsoTime(qint64 micros);

QJsonObject tempTextMessage(const QString &tempId, const QString &senderId, const QString &text,
                            const QString &createdAt);
// "content" and "localFile" hold the local path until the upload is done.
QJsonObject tempAttachmentMessage(const QString &tempId, const QString &senderId,
                                  const QString &type, const QString &localPath,
                                  const std::optional<QString> &caption, const QString &createdAt);

} // namespace Records
