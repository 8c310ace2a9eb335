// The records readers over any JSON a server may answer: chats, members,
// users and messages, and the conversation's rows made from them.
#include "core/api_client.h"
#include "core/records.h"
#include "features/chat/message_list_model.h"
#include "fuzz_target.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

void readChat(const QJsonObject &chat)
{
    Records::chatType(chat);
    Records::unreadCount(chat);
    Records::otherMember(chat, QStringLiteral("me"));
    Records::partnerId(chat, QStringLiteral("me"));
    for (const QJsonValue &member : Records::members(chat)) {
        Records::memberId(member);
        Records::memberRole(member);
        Records::userStatus(Records::memberUser(member));
    }
    const QJsonArray messages = Records::messages(chat);
    if (!messages.isEmpty())
        Records::previewText(messages.first().toObject(), Records::content(messages.first().toObject()));
}

void readMessage(MessageListModel &model, const QJsonObject &message)
{
    Records::messageType(message);
    Records::senderId(message);
    Records::isFrom(message, QStringLiteral("me"));
    Records::caption(message);
    Records::isDeleted(message);
    Records::createdAt(message);
    Records::kindToDraw(Records::messageType(message), Records::content(message));
    Records::kindLabel(Records::messageType(message));
    // A row hands its record on whole: every key comes back with its value.
    const MessageRow row = model.decode(message);
    FUZZ_CHECK(row.record() == message);
}

bool sameRow(const MessageRow &a, const MessageRow &b)
{
    return a.record() == b.record() && a.keys == b.keys && a.id == b.id
        && a.senderId == b.senderId && a.tempId == b.tempId && a.createdAtMs == b.createdAtMs
        && a.timeParsed == b.timeParsed && a.deleted == b.deleted && a.uploading == b.uploading
        && a.uploadError == b.uploadError;
}

// The history read straight into rows gives the rows of the whole parse, or
// leaves the text to it.
void readRows(MessageListModel &model, const QByteArray &json)
{
    const QString chatId = QStringLiteral("chat");
    const auto rows = model.readRows(json, chatId);
    if (!rows)
        return;
    const QJsonValue parsed = decodeBody(json, QStringLiteral("application/json"));
    FUZZ_CHECK(parsed.isArray());
    const QJsonArray list = parsed.toArray();
    FUZZ_CHECK(list.size() == rows->size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const MessageRow row = model.decode(Records::withPlainContent(list.at(i).toObject(), chatId));
        FUZZ_CHECK(sameRow(rows->at(i), row));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MessageListModel reader;
    readRows(reader, fuzzBytes(data, size));
    const QJsonDocument document = QJsonDocument::fromJson(fuzzBytes(data, size));
    QJsonArray items = document.isArray() ? document.array() : QJsonArray{document.object()};
    MessageListModel model;
    model.setContext(QStringLiteral("me"), QStringLiteral("PRIVATE"));
    QList<QJsonObject> page;
    for (const QJsonValue &item : std::as_const(items)) {
        const QJsonObject record = item.toObject();
        readChat(record);
        readMessage(model, record);
        page.append(record);
    }
    // The rows the model shows, and a merge of the same page into them.
    model.setMessages(page);
    model.mergePage(page);
    for (int i = 0; i < model.rowCount(); ++i) {
        for (int role = MessageListModel::RecordRole; role <= MessageListModel::SendFailedRole; ++role)
            model.data(model.index(i), role);
    }
    return 0;
}
