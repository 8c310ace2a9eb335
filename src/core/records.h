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
QString content(const QJsonObject &message);     // "" when missing
// "senderId", else "sender"."id", else "".
QString senderId(const QJsonObject &message);
// The caption, absent when null or empty.
std::optional<QString> caption(const QJsonObject &message);
// Deleted for everyone: "isDeleted" true or 1, or the deleted-content text.
bool isDeleted(const QJsonObject &message);
// "createdAt" parsed, absent when it does not parse (callers use the current
// time for grouping and "--:--" as the label).
std::optional<QDateTime> createdAt(const QJsonObject &message);
// The message with "content" decrypted with the chat's key; every other key kept.
QJsonObject withPlainContent(QJsonObject message, const QString &chatId);

// Chats.
QString chatType(const QJsonObject &chat); // "PRIVATE" when missing
QJsonArray members(const QJsonObject &chat);
QJsonArray messages(const QJsonObject &chat); // newest first
int unreadCount(const QJsonObject &chat);     // 0 when missing

// Chat members: an entry may nest its user under "user" or be flat.
QJsonObject memberUser(const QJsonValue &entry);
// The member's user id: the entry's "userId", else its user's "userId" or "id".
QString memberId(const QJsonValue &entry);
QString memberRole(const QJsonValue &entry); // "MEMBER" when missing
// The user of the first member whose id is not myId; empty when there is none.
QJsonObject otherMember(const QJsonObject &chat, const QString &myId);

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
