/*
 * Reads loosely typed JSON records of messages, chats and members, and builds the temporary
 * messages shown before the server has answered. The functions keep no state: small readers turn a
 * value into text or an id, and the message, chat and member functions are built on them. A
 * missing or wrongly typed field gives a fallback or an empty result instead of an error. File
 * kinds come from one table of extensions, filtered by the rule of the caller.
 */
#include "core/records.h"

#include "core/encryption_service.h"

#include <QHash>
#include <QLocale>
#include <QStringList>
#include <chrono>
#include <cmath>

namespace Records {

namespace {

const QString kId = QStringLiteral("id");
const QString kUserId = QStringLiteral("userId");
const QString kUser = QStringLiteral("user");
const QString kContent = QStringLiteral("content");

QString numberText(double number)
{
    if (std::isfinite(number) && number == std::trunc(number)) {
        // The bound stays below the 64-bit limit of about 9.22e18, beyond which the cast would be
        // undefined. So 42.0 gives "42", while 1e19 takes the branch below.
        if (std::abs(number) < 9.0e18)
            return QString::number(static_cast<qint64>(number));
        // A whole number beyond 64 bits still reads without an exponent.
        return QString::number(number, 'f', 0);
    }
    // Fractions get the fewest digits that read back as the same number, so 0.1 stays "0.1".
    // Infinity and NaN end here too.
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// The fallback stands in for null, missing, array and object values; an empty string is a value
// and is returned as it is.
QString scalarText(const QJsonValue &value, const QString &fallback)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return numberText(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return fallback;
    }
}

} // namespace

// Ids may come as numbers or as texts: 7 and "7" both give "7". Unlike scalarText(), a boolean is
// no id and gives an empty text.
QString idText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return numberText(value.toDouble());
    return {};
}

bool sameId(const QJsonValue &a, const QJsonValue &b)
{
    const QString left = idText(a);
    // Without the empty check, two records that both lack an id would count as the same.
    return !left.isEmpty() && left == idText(b);
}

QString text(const QJsonObject &record, const QString &key, const QString &fallback)
{
    return scalarText(record.value(key), fallback);
}

std::optional<QString> optionalText(const QJsonObject &record, const QString &key)
{
    const QJsonValue value = record.value(key);
    // These are the types scalarText() can convert, so its fallback is not reached below. An empty
    // string still counts as present.
    if (!value.isString() && !value.isDouble() && !value.isBool())
        return std::nullopt;
    return scalarText(value, {});
}

QJsonObject object(const QJsonObject &record, const QString &key)
{
    return record.value(key).toObject();
}

QJsonArray array(const QJsonObject &record, const QString &key)
{
    return record.value(key).toArray();
}

std::optional<QDateTime> parseTime(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString textValue = value.toString().trimmed();
    // A bare date or number is not a time of an event.
    if (!textValue.contains(QLatin1Char(':')))
        return std::nullopt;
    QDateTime time = QDateTime::fromString(textValue, Qt::ISODateWithMs);
    // The colon alone is not enough: "12:30" passes the check above but has no date and fails
    // here.
    if (!time.isValid())
        return std::nullopt;
    return time;
}

QString messageType(const QJsonObject &message)
{
    return text(message, QStringLiteral("type"), QStringLiteral("TEXT"));
}

QString content(const QJsonObject &message)
{
    return text(message, kContent);
}

QString senderId(const QJsonObject &message)
{
    // The flat senderId wins; the nested sender object is read only when that one is missing or
    // empty.
    const QString direct = idText(message.value(QStringLiteral("senderId")));
    if (!direct.isEmpty())
        return direct;
    return idText(object(message, QStringLiteral("sender")).value(kId));
}

bool isFrom(const QJsonObject &message, const QString &userId)
{
    // An empty userId must be refused, since a message without senderId also gives an empty text
    // and would match. Only the flat field is compared, not the nested sender.
    return !userId.isEmpty() && idText(message.value(QStringLiteral("senderId"))) == userId;
}

std::optional<QString> caption(const QJsonObject &message)
{
    const QString value = text(message, QStringLiteral("caption"));
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

bool isDeleted(const QJsonObject &message)
{
    return isDeleted(message.value(QStringLiteral("isDeleted")), message.value(kContent));
}

// The flag may be a boolean or the number 1. Otherwise the content decides, when it equals the
// marker text of deleted messages.
bool isDeleted(const QJsonValue &flag, const QJsonValue &content)
{
    if (flag.isBool() && flag.toBool())
        return true;
    if (flag.isDouble() && flag.toDouble() == 1.0)
        return true;
    return content.toString() == kDeletedContent;
}

std::optional<QDateTime> createdAt(const QJsonObject &message)
{
    return parseTime(message.value(QStringLiteral("createdAt")));
}

// The message is taken by value, so the caller's record keeps its encrypted content. Content that
// is not a string is left alone.
QJsonObject withPlainContent(QJsonObject message, const QString &chatId)
{
    const QJsonValue value = message.value(kContent);
    if (value.isString())
        message.insert(kContent, EncryptionService::decryptMessage(value.toString(), chatId));
    return message;
}

namespace {

// Which rule knows an extension: the conversation draws and sends by it, the
// chat list's preview names it, a sticker plays it as video. The two video
// lists differ on purpose: previews know m4v, drawing knows mkv.
enum ExtensionRule { Drawn = 1, Previewed = 2, StickerVideo = 4, Sent = 8 };

// The extension is lower case and without a dot, the form extensionOf() returns, because the
// comparison is exact. The rules field is a sum of ExtensionRule bits.
struct MediaExtension
{
    QLatin1StringView extension;
    QLatin1StringView kind;
    int rules;
};

constexpr MediaExtension kMediaExtensions[] = {
    {QLatin1StringView("jpg"), QLatin1StringView("IMAGE"), Drawn | Previewed | Sent},
    {QLatin1StringView("jpeg"), QLatin1StringView("IMAGE"), Drawn | Previewed | Sent},
    {QLatin1StringView("png"), QLatin1StringView("IMAGE"), Drawn | Previewed | Sent},
    {QLatin1StringView("gif"), QLatin1StringView("IMAGE"), Drawn | Previewed | Sent},
    {QLatin1StringView("mp4"), QLatin1StringView("VIDEO"), Drawn | Previewed | StickerVideo | Sent},
    {QLatin1StringView("mov"), QLatin1StringView("VIDEO"), Drawn | Previewed | StickerVideo | Sent},
    {QLatin1StringView("avi"), QLatin1StringView("VIDEO"), Drawn | Previewed | StickerVideo | Sent},
    {QLatin1StringView("mkv"), QLatin1StringView("VIDEO"), Drawn | Sent},
    {QLatin1StringView("m4v"), QLatin1StringView("VIDEO"), Previewed},
    {QLatin1StringView("wav"), QLatin1StringView("VOICE"), Drawn | Previewed},
    {QLatin1StringView("mp3"), QLatin1StringView("VOICE"), Drawn | Previewed},
    {QLatin1StringView("m4a"), QLatin1StringView("VOICE"), Drawn | Previewed},
};

QString kindByRule(const QString &extension, int rule)
{
    for (const MediaExtension &entry : kMediaExtensions) {
        // For m4v the rules are Previewed, 2; asked with Drawn, 1, the bits share nothing, so the
        // entry is skipped and the kind stays empty.
        if ((entry.rules & rule) && entry.extension == extension)
            return entry.kind;
    }
    return {};
}

} // namespace

QString fileNameOf(const QString &reference)
{
    // Without a slash lastIndexOf() gives -1, so the cut starts at 0 and the whole text is
    // returned.
    return reference.mid(reference.lastIndexOf(QLatin1Char('/')) + 1);
}

QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "Photo.JPG" gives "jpg"; a name without a dot, or ending in one, gives an empty text.
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString mediaKindOf(const QString &extension)
{
    return kindByRule(extension, Drawn);
}

QString localFileName(const QString &path)
{
    // Both separators are looked for, and the later one wins; with neither, both searches give -1
    // and the whole path is the name.
    const qsizetype slash
        = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

QString attachmentKindOf(const QString &fileName)
{
    const QString kind = kindByRule(extensionOf(fileName), Sent);
    // An extension without the Sent bit goes out as a plain file: "a.wav" gives FILE, though
    // kindToDraw() then draws it as VOICE.
    return kind.isEmpty() ? QStringLiteral("FILE") : kind;
}

// Keeps its own list, because webp is a picture here but is not in the extension table.
bool isPictureFile(const QString &fileName)
{
    static const QStringList pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                      QStringLiteral("png"), QStringLiteral("webp"),
                                      QStringLiteral("gif")};
    return pictures.contains(extensionOf(fileName));
}

QString kindToDraw(const QString &type, const QString &content)
{
    static const QStringList media{QStringLiteral("FILE"), QStringLiteral("IMAGE"),
                                   QStringLiteral("VIDEO"), QStringLiteral("VOICE"),
                                   QStringLiteral("VIDEO_NOTE")};
    if (!media.contains(type))
        return type;
    const QString kind = mediaKindOf(extensionOf(content));
    // A VIDEO_NOTE whose file is an mp4 must stay a VIDEO_NOTE, or it would be drawn as an
    // ordinary video. For other media types the extension wins: FILE with "a.png" becomes IMAGE.
    if (kind.isEmpty() || (type == QLatin1String("VIDEO_NOTE") && kind == QLatin1String("VIDEO")))
        return type;
    return kind;
}

bool isVideoStickerExtension(const QString &extension)
{
    return !kindByRule(extension, StickerVideo).isEmpty();
}

// Unknown types, TEXT among them, give an empty label, and previewText() relies on that to go on
// to its next step.
QString kindLabel(const QString &type)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("IMAGE"), QStringLiteral("🖼️ Картинка")},
        {QStringLiteral("VIDEO"), QStringLiteral("🎥 Видео")},
        {QStringLiteral("CIRCLE"), QStringLiteral("⭕ Видео-сообщение")},
        {QStringLiteral("VOICE"), QStringLiteral("🎤 Голосовое сообщение")},
        {QStringLiteral("FILE"), QStringLiteral("📁 Файл")},
        {QStringLiteral("STICKER"), QStringLiteral("🦄 Стикер")},
    };
    return labels.value(type.toUpper());
}

// The first match wins: the caption, then the label of the message type, then the label of the
// extension, and last the content itself. A TEXT message holding "photo.jpg" therefore shows the
// picture label.
QString previewText(const QJsonObject &message, const QString &plainContent)
{
    if (const auto text = caption(message))
        return *text;
    const QString byType = kindLabel(messageType(message));
    if (!byType.isEmpty())
        return byType;
    const qsizetype dot = plainContent.lastIndexOf(QLatin1Char('.'));
    // With no dot the whole content is tested, so a bare "mp3" gets the voice label too.
    const QString extension = (dot >= 0 ? plainContent.mid(dot + 1) : plainContent).toLower();
    const QString byExtension = kindLabel(kindByRule(extension, Previewed));
    return byExtension.isEmpty() ? plainContent : byExtension;
}

QString chatType(const QJsonObject &chat)
{
    return text(chat, QStringLiteral("type"), QStringLiteral("PRIVATE"));
}

QJsonArray members(const QJsonObject &chat)
{
    return array(chat, QStringLiteral("members"));
}

QJsonArray messages(const QJsonObject &chat)
{
    return array(chat, QStringLiteral("messages"));
}

int unreadCount(const QJsonObject &chat)
{
    // Anything but a whole number counts as 0, a count sent as text included.
    return chat.value(QStringLiteral("unreadCount")).toInt(0);
}

// A member entry either wraps the user in a "user" object or is the user record itself; both forms
// come out as the user.
QJsonObject memberUser(const QJsonValue &entry)
{
    const QJsonObject member = entry.toObject();
    const QJsonValue nested = member.value(kUser);
    return nested.isObject() ? nested.toObject() : member;
}

// The entry's own id is used only when no user object is nested, since it may number the
// membership and not the user. {id: 5, userId: 9} and {id: 5, user: {id: 9}} both give "9".
QString memberId(const QJsonValue &entry)
{
    const QString own = idText(entry.toObject().value(kUserId));
    if (!own.isEmpty())
        return own;
    const QJsonObject user = memberUser(entry);
    const QString nested = idText(user.value(kUserId));
    return nested.isEmpty() ? idText(user.value(kId)) : nested;
}

QString memberRole(const QJsonValue &entry)
{
    return text(entry.toObject(), QStringLiteral("role"), QStringLiteral("MEMBER"));
}

QJsonObject otherMember(const QJsonObject &chat, const QString &myId)
{
    for (const QJsonValue &entry : members(chat)) {
        // Entries without an id are skipped, as they cannot be told apart from the caller. In a
        // group this yields the first other member in list order.
        const QString id = memberId(entry);
        if (!id.isEmpty() && id != myId)
            return memberUser(entry);
    }
    return {};
}

QString partnerId(const QJsonObject &chat, const QString &myId)
{
    if (chatType(chat) != QLatin1String("PRIVATE"))
        return {};
    // otherMember() returns the bare user, which memberId() reads through its userId or id; an
    // empty object gives an empty id.
    return memberId(otherMember(chat, myId));
}

QString userStatus(const QJsonObject &user)
{
    return text(user, QStringLiteral("status"), QStringLiteral("offline"));
}

// Wall-clock time since the epoch: it can step back when the system clock is set, so it does not
// prove order.
qint64 nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QString tempId(qint64 micros)
{
    return QStringLiteral("temp_") + QString::number(micros);
}

// The index keeps apart messages made from one time value: temp_1000_0 and temp_1000_1.
QString tempId(qint64 micros, int index)
{
    return tempId(micros) + QLatin1Char('_') + QString::number(index);
}

QString localIsoTime(qint64 micros)
{
    qint64 millis = micros / 1000;
    qint64 rest = micros % 1000;
    // Division rounds toward zero, so times before the epoch need a borrow: -1 gives millis 0 and
    // rest -1, corrected to millis -1 and rest 999.
    if (rest < 0) {
        rest += 1000;
        --millis;
    }
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis, Qt::LocalTime);
    // Joins the milliseconds and the rest into six digits: 1234567 splits into 1234 and 567, the
    // clock shows 234 ms, and the fraction is 234567. No zone offset is written, so the text means
    // local time.
    const qint64 fraction = local.time().msec() * 1000 + rest;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss."))
        + QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0'));
}

// The temporary id is stored twice, as id and as tempId, so it can still be found if the id is
// replaced.
QJsonObject tempTextMessage(const QString &tempId, const QString &senderId, const QString &text,
                            const QString &createdAt)
{
    return QJsonObject{
        {kId, tempId},
        {QStringLiteral("senderId"), senderId},
        {QStringLiteral("type"), QStringLiteral("TEXT")},
        {kContent, text},
        {QStringLiteral("tempId"), tempId},
        {QStringLiteral("createdAt"), createdAt},
    };
}

// Until the upload is done, the content is the local path, so kindToDraw() can judge it by its
// extension as it does a sent file. A missing caption is written as null, not left out.
QJsonObject tempAttachmentMessage(const QString &tempId, const QString &senderId,
                                  const QString &type, const QString &localPath,
                                  const std::optional<QString> &caption, const QString &createdAt)
{
    return QJsonObject{
        {kId, tempId},
        {QStringLiteral("senderId"), senderId},
        {QStringLiteral("type"), type},
        {kContent, localPath},
        {QStringLiteral("caption"), caption ? QJsonValue(*caption) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("createdAt"), createdAt},
        {QStringLiteral("isUploading"), true},
        {QStringLiteral("localFile"), localPath},
    };
}

} // namespace Records
