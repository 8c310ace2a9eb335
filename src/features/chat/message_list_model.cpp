#include "message_list_model.h"

#include "core/records.h"

#include <QLocale>
#include <QVariantMap>

namespace {

const QString kId = QStringLiteral("id");
const QString kChatId = QStringLiteral("chatId");
const QString kSenderId = QStringLiteral("senderId");
const QString kType = QStringLiteral("type");
const QString kContent = QStringLiteral("content");
const QString kCaption = QStringLiteral("caption");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kTempId = QStringLiteral("tempId");
const QString kSender = QStringLiteral("sender");

} // namespace

QJsonObject MessageRow::record() const
{
    QJsonObject record = rest;
    const auto put = [&](Key key, const QString &name, const QString &value) {
        if (has(key))
            record.insert(name, value);
    };
    put(Id, kId, id);
    put(ChatId, kChatId, chatId);
    put(SenderId, kSenderId, senderId);
    put(Type, kType, type);
    put(Content, kContent, content);
    put(Caption, kCaption, caption);
    put(CreatedAt, kCreatedAt, createdAt);
    put(TempId, kTempId, tempId);
    if (has(Sender))
        record.insert(kSender, sender);
    return record;
}

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) { }

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {
        {RecordRole, "record"},       {IdRole, "messageId"},        {MineRole, "mine"},
        {KindRole, "kind"},           {ShownTextRole, "shownText"}, {TimeLabelRole, "timeLabel"},
        {DayHeaderRole, "dayHeader"}, {DividerRole, "showDivider"}, {DeletedRole, "deleted"},
        {UploadingRole, "uploading"}, {CaptionRole, "caption"},     {SendFailedRole, "sendFailed"}};
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const MessageRow &m = m_rows.at(index.row());
    switch (role) {
    case RecordRole:
        return m.record().toVariantMap();
    case IdRole:
        return m.id;
    case MineRole:
        return isMine(m);
    case KindRole:
        return Records::kindToDraw(m.kind(), m.content);
    case ShownTextRole:
        return m.content;
    case TimeLabelRole:
        return timeLabelOf(m);
    case DayHeaderRole:
        return dayHeaderAt(index.row());
    case DividerRole:
        return !m_firstUnreadId.isEmpty() && m.id == m_firstUnreadId;
    case DeletedRole:
        return m.deleted;
    case UploadingRole:
        return m.uploading;
    case CaptionRole:
        return m.caption;
    case SendFailedRole:
        return m.sendFailed;
    }
    return {};
}

QString MessageListModel::intern(const QString &text)
{
    auto it = m_interned.constFind(text);
    if (it == m_interned.cend())
        it = m_interned.insert(text, text);
    return it.value();
}

MessageRow MessageListModel::decode(const QJsonObject &message)
{
    MessageRow row;
    row.rest = message;
    // A text key moves into its field; any other value stays where it is.
    const auto take = [&](MessageRow::Key key, const QString &name, QString &field, bool shared) {
        const auto it = row.rest.constFind(name);
        if (it == row.rest.constEnd() || !it->isString())
            return;
        field = shared ? intern(it->toString()) : it->toString();
        row.keys |= key;
        row.rest.remove(name);
    };
    take(MessageRow::Id, kId, row.id, false);
    take(MessageRow::ChatId, kChatId, row.chatId, true);
    take(MessageRow::SenderId, kSenderId, row.senderId, true);
    take(MessageRow::Type, kType, row.type, true);
    take(MessageRow::Content, kContent, row.content, false);
    take(MessageRow::Caption, kCaption, row.caption, false);
    take(MessageRow::CreatedAt, kCreatedAt, row.createdAt, false);
    take(MessageRow::TempId, kTempId, row.tempId, false);
    // Numeric ids are compared as their text.
    if (!row.has(MessageRow::Id))
        row.id = Records::idText(message.value(kId));
    if (!row.has(MessageRow::SenderId))
        row.senderId = intern(Records::idText(message.value(kSenderId)));
    if (!row.has(MessageRow::TempId))
        row.tempId = Records::idText(message.value(kTempId));
    const auto sender = row.rest.constFind(kSender);
    if (sender != row.rest.constEnd() && sender->isObject()) {
        row.sender = sender->toObject();
        row.keys |= MessageRow::Sender;
        row.rest.remove(kSender);
    }

    if (const auto time = Records::parseTime(message.value(kCreatedAt))) {
        row.createdAtMs = time->toMSecsSinceEpoch();
        row.timeParsed = true;
    }
    row.deleted = Records::isDeleted(message);
    row.uploading = message.value(QStringLiteral("isUploading")).toBool();
    return row;
}

QList<QJsonObject> MessageListModel::messages() const
{
    QList<QJsonObject> records;
    records.reserve(m_rows.size());
    for (const MessageRow &row : m_rows)
        records.append(row.record());
    return records;
}

void MessageListModel::setMessages(const QList<QJsonObject> &messages)
{
    QList<MessageRow> rows;
    rows.reserve(messages.size());
    for (const QJsonObject &message : messages)
        rows.append(decode(message));
    setRows(std::move(rows));
}

void MessageListModel::setRows(QList<MessageRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_idCounts.clear();
    m_idCounts.reserve(m_rows.size());
    for (const MessageRow &row : std::as_const(m_rows))
        ++m_idCounts[row.id];
    endResetModel();
}

void MessageListModel::countId(const QString &id, int delta)
{
    auto it = m_idCounts.find(id);
    if (it == m_idCounts.end()) {
        if (delta > 0)
            m_idCounts.insert(id, delta);
        return;
    }
    it.value() += delta;
    if (it.value() <= 0)
        m_idCounts.erase(it);
}

void MessageListModel::insertAt(int at, MessageRow row)
{
    beginInsertRows({}, at, at);
    countId(row.id, 1);
    m_rows.insert(at, std::move(row));
    endInsertRows();
    // The older neighbour keeps its header; the newer one's depends on this row.
    if (at > 0)
        emit dataChanged(index(at - 1), index(at - 1), {DayHeaderRole});
}

void MessageListModel::replaceAt(int at, MessageRow row)
{
    countId(m_rows.at(at).id, -1);
    countId(row.id, 1);
    m_rows[at] = std::move(row);
    emit dataChanged(index(at), index(at));
    // The newer neighbour's header depends on this row's day.
    if (at > 0)
        emit dataChanged(index(at - 1), index(at - 1), {DayHeaderRole});
}

void MessageListModel::prepend(const QJsonObject &message)
{
    insertAt(0, decode(message));
}

void MessageListModel::replace(int row, const QJsonObject &message)
{
    if (row < 0 || row >= m_rows.size())
        return;
    replaceAt(row, decode(message));
}

int MessageListModel::mergePage(const QList<QJsonObject> &newestFirst)
{
    int added = 0;
    // Oldest first, so that each insertion finds its older neighbours in place.
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it) {
        MessageRow incoming = decode(*it);
        const int known = indexOfId(incoming.id);
        if (known >= 0) {
            // A row the list shows already: the server's copy wins, its send
            // state (failed mark) goes.
            replaceAt(known, std::move(incoming));
            continue;
        }
        if (!incoming.tempId.isEmpty() && isMine(incoming)) {
            const int temporary = indexOfId(incoming.tempId);
            if (temporary >= 0 && m_rows.at(temporary).isTemporary()) {
                replaceAt(temporary, std::move(incoming));
                continue;
            }
        }
        // Newest first: before the first row it is not older than. Rows of
        // this client still waiting for their copy stay the newest.
        const qint64 at = incoming.timeParsed ? incoming.createdAtMs : 0;
        int position = 0;
        while (position < m_rows.size()
               && (m_rows.at(position).isTemporary()
                   || (m_rows.at(position).timeParsed && m_rows.at(position).createdAtMs > at)))
            ++position;
        insertAt(position, std::move(incoming));
        ++added;
    }
    return added;
}

int MessageListModel::indexOfId(const QString &id) const
{
    if (!m_idCounts.contains(id))
        return -1;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            return i;
    }
    return -1;
}

void MessageListModel::setSendFailed(int row, bool failed)
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).sendFailed == failed)
        return;
    m_rows[row].sendFailed = failed;
    emit dataChanged(index(row), index(row), {SendFailedRole});
}

void MessageListModel::setContext(const QString &currentUserId, const QString &chatType)
{
    m_currentUserId = currentUserId;
    m_chatType = chatType;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(rowCount() - 1), {MineRole});
}

void MessageListModel::setFirstUnreadId(const QString &id)
{
    m_firstUnreadId = id;
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(rowCount() - 1), {DividerRole});
}

bool MessageListModel::isMine(const MessageRow &row) const
{
    // Channel posts are all drawn as incoming; never mine without both ids.
    if (m_chatType == QLatin1String("CHANNEL"))
        return false;
    return !m_currentUserId.isEmpty() && row.senderId == m_currentUserId;
}

QDateTime MessageListModel::groupingTime(const QJsonObject &message)
{
    const auto time = Records::parseTime(message.value(QStringLiteral("createdAt")));
    return time ? time->toLocalTime() : QDateTime::currentDateTime();
}

QDate MessageListModel::dayOf(const MessageRow &row) const
{
    // Missing or broken times count as now.
    if (!row.timeParsed)
        return QDate::currentDate();
    return QDateTime::fromMSecsSinceEpoch(row.createdAtMs, Qt::LocalTime).date();
}

QString MessageListModel::dayHeaderText(const QDate &date, const QDate &today)
{
    if (date == today)
        return QStringLiteral("Сегодня");
    // "Yesterday" is the date of now minus 86,400 seconds.
    if (date == QDateTime(today, QTime::currentTime()).addSecs(-86400).date())
        return QStringLiteral("Вчера");
    const QString formatted
        = QLocale(QLocale::Russian, QLocale::Russia).toString(date, QStringLiteral("d MMMM"));
    if (!formatted.isEmpty())
        return formatted;
    return QStringLiteral("%1.%2.%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString MessageListModel::timeLabel(const QJsonObject &message)
{
    const QJsonValue value = message.value(QStringLiteral("createdAt"));
    if (value.isUndefined() || value.isNull())
        return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
    const auto time = Records::parseTime(value);
    if (!time)
        return QStringLiteral("--:--");
    return time->toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString MessageListModel::timeLabelOf(const MessageRow &row) const
{
    if (row.timeParsed)
        return QDateTime::fromMSecsSinceEpoch(row.createdAtMs, Qt::LocalTime)
            .toString(QStringLiteral("HH:mm"));
    const QJsonValue raw = row.has(MessageRow::CreatedAt) ? QJsonValue(row.createdAt)
                                                          : row.rest.value(kCreatedAt);
    if (raw.isUndefined() || raw.isNull())
        return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
    return QStringLiteral("--:--");
}

QString MessageListModel::dayHeaderAt(int row) const
{
    const QDate date = dayOf(m_rows.at(row));
    if (row + 1 < m_rows.size() && dayOf(m_rows.at(row + 1)) == date)
        return {};
    return dayHeaderText(date, QDate::currentDate());
}
