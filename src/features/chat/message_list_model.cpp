#include "message_list_model.h"

#include "core/records.h"

#include <QLocale>
#include <QVariantMap>

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) { }

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_messages.size());
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {
        {RecordRole, "record"},       {IdRole, "messageId"},        {MineRole, "mine"},
        {KindRole, "kind"},           {ShownTextRole, "shownText"}, {TimeLabelRole, "timeLabel"},
        {DayHeaderRole, "dayHeader"}, {DividerRole, "showDivider"}, {DeletedRole, "deleted"},
        {UploadingRole, "uploading"}, {CaptionRole, "caption"}};
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const QJsonObject &m = m_messages.at(index.row());
    switch (role) {
    case RecordRole:
        return m.toVariantMap();
    case IdRole:
        return Records::idText(m.value(QStringLiteral("id")));
    case MineRole:
        return isMine(m);
    case KindRole:
        return Records::kindToDraw(Records::messageType(m), Records::content(m));
    case ShownTextRole:
        return Records::content(m);
    case TimeLabelRole:
        return timeLabel(m);
    case DayHeaderRole:
        return dayHeaderAt(index.row());
    case DividerRole:
        return !m_firstUnreadId.isEmpty()
            && Records::idText(m.value(QStringLiteral("id"))) == m_firstUnreadId;
    case DeletedRole:
        return Records::isDeleted(m);
    case UploadingRole:
        return m.value(QStringLiteral("isUploading")).toBool();
    case CaptionRole:
        return Records::caption(m).value_or(QString());
    }
    return {};
}

void MessageListModel::setMessages(QList<QJsonObject> messages)
{
    beginResetModel();
    m_messages = std::move(messages);
    indexIds();
    endResetModel();
}

void MessageListModel::indexIds()
{
    m_idCounts.clear();
    m_idCounts.reserve(m_messages.size());
    for (const QJsonObject &m : std::as_const(m_messages))
        ++m_idCounts[Records::idText(m.value(QStringLiteral("id")))];
}

void MessageListModel::prepend(const QJsonObject &message)
{
    beginInsertRows({}, 0, 0);
    m_messages.prepend(message);
    ++m_idCounts[Records::idText(message.value(QStringLiteral("id")))];
    endInsertRows();
}

void MessageListModel::replace(int row, const QJsonObject &message)
{
    if (row < 0 || row >= m_messages.size())
        return;
    const QString oldId = Records::idText(m_messages.at(row).value(QStringLiteral("id")));
    if (--m_idCounts[oldId] <= 0)
        m_idCounts.remove(oldId);
    m_messages[row] = message;
    ++m_idCounts[Records::idText(message.value(QStringLiteral("id")))];
    emit dataChanged(index(row), index(row));
    // The newer neighbour's header depends on this row's day.
    if (row > 0)
        emit dataChanged(index(row - 1), index(row - 1), {DayHeaderRole});
}

int MessageListModel::indexOfId(const QString &id) const
{
    if (!m_idCounts.contains(id))
        return -1;
    for (int i = 0; i < m_messages.size(); ++i) {
        if (Records::idText(m_messages.at(i).value(QStringLiteral("id"))) == id)
            return i;
    }
    return -1;
}

void MessageListModel::setContext(const QString &currentUserId, const QString &chatType)
{
    m_currentUserId = currentUserId;
    m_chatType = chatType;
    if (!m_messages.isEmpty())
        emit dataChanged(index(0), index(rowCount() - 1), {MineRole});
}

void MessageListModel::setFirstUnreadId(const QString &id)
{
    m_firstUnreadId = id;
    if (!m_messages.isEmpty())
        emit dataChanged(index(0), index(rowCount() - 1), {DividerRole});
}

bool MessageListModel::isMine(const QJsonObject &message) const
{
    // Channel posts are all drawn as incoming.
    if (m_chatType == QLatin1String("CHANNEL"))
        return false;
    return Records::isFrom(message, m_currentUserId);
}

QDateTime MessageListModel::groupingTime(const QJsonObject &message)
{
    const auto time = Records::parseTime(message.value(QStringLiteral("createdAt")));
    return time ? time->toLocalTime() : QDateTime::currentDateTime();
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

QString MessageListModel::dayHeaderAt(int row) const
{
    const QDate date = groupingTime(m_messages.at(row)).date();
    if (row + 1 < m_messages.size() && groupingTime(m_messages.at(row + 1)).date() == date)
        return {};
    return dayHeaderText(date, QDate::currentDate());
}
