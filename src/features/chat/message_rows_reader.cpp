// The conversation's history read from the server's answer straight into
// rows: one pass over the text, no document, content decrypted as it is met.

#include "message_list_model.h"

#include "core/encryption_service.h"
#include "core/json_reader.h"

namespace {

// The keys a row keeps in a field when their value is text.
struct TextKey
{
    QByteArrayView name;
    MessageRow::Key key;
    QString MessageRow::*field;
    // Few distinct values over many rows: one copy for all.
    bool shared;
};

const TextKey kTextKeys[] = {
    {"id", MessageRow::Id, &MessageRow::id, false},
    {"chatId", MessageRow::ChatId, &MessageRow::chatId, true},
    {"senderId", MessageRow::SenderId, &MessageRow::senderId, true},
    {"type", MessageRow::Type, &MessageRow::type, true},
    {"content", MessageRow::Content, &MessageRow::content, false},
    {"caption", MessageRow::Caption, &MessageRow::caption, false},
    {"createdAt", MessageRow::CreatedAt, &MessageRow::createdAt, false},
    {"tempId", MessageRow::TempId, &MessageRow::tempId, false},
};

const TextKey *textKey(QByteArrayView name)
{
    for (const TextKey &key : kTextKeys) {
        if (key.name == name)
            return &key;
    }
    return nullptr;
}

constexpr QByteArrayView kSender = "sender";
// At most this many distinct spellings of the other keys are kept for sharing.
constexpr qsizetype kSharedRests = 1024;

} // namespace

std::optional<QList<MessageRow>> MessageListModel::readRows(QByteArrayView json,
                                                            const QString &chatId)
{
    JsonReader reader(json);
    if (!reader.beginArray())
        return std::nullopt;
    QList<MessageRow> rows;
    // The shared keys' texts as written, and their one copy.
    QHash<QByteArray, QString> sharedTexts;
    // The other keys of a row, by how they were written: rows that wrote them
    // alike share one object.
    QHash<QByteArray, QJsonObject> rests;
    QByteArray spelling;
    QList<std::pair<QByteArrayView, QJsonValue>> others;

    const auto readText = [&](const TextKey &key, QString *out) {
        if (const auto plain = reader.plainString()) {
            if (key.key == MessageRow::Content) {
                *out = EncryptionService::decryptMessage(QLatin1StringView(*plain), chatId);
            } else if (key.shared) {
                const QByteArray raw = QByteArray::fromRawData(plain->data(), plain->size());
                auto found = sharedTexts.constFind(raw);
                if (found == sharedTexts.constEnd())
                    found = sharedTexts.insert(plain->toByteArray(),
                                               intern(QString::fromLatin1(*plain)));
                *out = found.value();
            } else {
                *out = QString::fromLatin1(*plain);
            }
            return true;
        }
        QString text;
        if (!reader.readString(&text))
            return false;
        if (key.key == MessageRow::Content)
            *out = EncryptionService::decryptMessage(text, chatId);
        else
            *out = key.shared ? intern(text) : text;
        return true;
    };

    while (reader.nextElement()) {
        if (reader.peek() != '{') {
            // Not a record: the empty row decode() makes of it.
            QJsonValue ignored;
            if (!reader.readValue(&ignored))
                return std::nullopt;
            rows.append(decode(QJsonObject()));
            continue;
        }
        reader.beginObject();
        MessageRow row;
        others.clear();
        spelling.clear();
        // A key that comes twice counts as it came last (as QJsonDocument
        // reads it); such a row keeps its other keys to itself.
        bool sharable = true;
        const auto dropOther = [&](QByteArrayView name) {
            const qsizetype before = others.size();
            others.removeIf([&](const auto &other) { return other.first == name; });
            if (others.size() != before)
                sharable = false;
        };
        QByteArrayView name;
        while (reader.nextMember(&name)) {
            const TextKey *text = textKey(name);
            const char next = reader.peek();
            if (text && next == '"') {
                if (!readText(*text, &(row.*(text->field))))
                    return std::nullopt;
                row.keys |= text->key;
                dropOther(name);
                continue;
            }
            if (name == kSender && next == '{') {
                QJsonValue sender;
                if (!reader.readValue(&sender))
                    return std::nullopt;
                row.sender = sender.toObject();
                row.keys |= MessageRow::Sender;
                dropOther(name);
                continue;
            }
            // Any other value stays as it came.
            const char *start = reader.position();
            QJsonValue value;
            if (!reader.readValue(&value))
                return std::nullopt;
            if (text) {
                row.keys &= ~text->key;
                (row.*(text->field)).clear();
            } else if (name == kSender) {
                row.keys &= ~MessageRow::Sender;
                row.sender = QJsonObject();
            }
            dropOther(name);
            others.append({name, value});
            spelling.append(name).append('\0');
            spelling.append(start, reader.position() - start).append('\0');
        }
        if (reader.failed())
            return std::nullopt;
        if (!others.isEmpty()) {
            const auto found = sharable ? rests.constFind(spelling) : rests.constEnd();
            if (found != rests.constEnd()) {
                row.rest = found.value();
            } else {
                for (const auto &[key, value] : std::as_const(others))
                    row.rest.insert(QString::fromLatin1(key), value);
                if (sharable && rests.size() < kSharedRests)
                    rests.insert(spelling, row.rest);
            }
        }
        finishRow(row);
        rows.append(std::move(row));
    }
    if (!reader.atEnd())
        return std::nullopt;
    rows.squeeze();
    return rows;
}
