/*
 * Keeps a chat's messages as decoded rows and serves them to a Qt view, whole or narrowed by a
 * search. JSON records become rows whose text keys move into fields while the remaining keys stay
 * as they came, and the two are joined again when a record is asked for. Insertions and
 * replacements go through one pair of methods that hand over to filtered twins during a search, so
 * that the rows, the id counts and the shown positions change together. A merged page is first
 * laid out as a target list, then reached step by step. The user's id must be set before merging,
 * because it decides which temporary rows are replaced.
 */
#include "message_list_model.h"

#include "core/records.h"

#include <QLocale>
#include <algorithm>
#include <QSet>
#include <limits>
#include <QVariantMap>

namespace {

// The same names serve decoding and rebuilding, so a key taken out of a record goes back under the
// name it had.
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

// Starts from the untouched keys and adds only the fields whose bit is set. A numeric id 42 is
// held in the row as "42" without the Id bit, so the rebuilt record still carries the number 42
// from `rest`.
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

// Fills the cache on first use, which is why it is not const. Nothing here clears loweredReady:
// new content arrives as a newly decoded row with an empty cache, so code that edits `content` in
// place would have to reset the flag.
const QString &MessageRow::loweredContent()
{
    if (!loweredReady) {
        // A content that is not text (a number) is searched as its text.
        lowered = MessageListModel::lowerCase(has(Content) ? content
                                                           : Records::idText(rest.value(kContent)));
        loweredReady = true;
    }
    return lowered;
}

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) { }

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has children only under the invalid root index.
    if (parent.isValid())
        return 0;
    return static_cast<int>(m_filtering ? m_shown.size() : m_rows.size());
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    // Views that bind by name, as QML delegates do, reach the roles through these strings, so
    // renaming one breaks its bindings without a compile error.
    return {{RecordRole, "record"},
            {IdRole, "messageId"},
            {MineRole, "mine"},
            {KindRole, "kind"},
            {ShownTextRole, "shownText"},
            {TimeLabelRole, "timeLabel"},
            {DayHeaderRole, "dayHeader"},
            {DividerRole, "showDivider"},
            {DeletedRole, "deleted"},
            {UploadingRole, "uploading"},
            {CaptionRole, "caption"},
            {SendFailedRole, "sendFailed"},
            {UploadProgressRole, "uploadProgress"},
            {UploadErrorRole, "uploadError"},
            {TranslationRole, "translation"},
            {TranslatedRole, "translated"},
            {CanTranslateRole, "canTranslate"}};
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // The view's index counts shown rows, so it is translated before m_rows is read; during a
    // search the two differ.
    const MessageRow &m = m_rows.at(sourceRow(index.row()));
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
        // Takes the view's index rather than the row, because the header depends on the neighbour
        // that is shown.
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
    case UploadProgressRole:
        return m.uploadProgress;
    case UploadErrorRole:
        return m.uploadError;
    case TranslationRole:
        // The table is read at each call and not copied, so the pointer must stay valid for as
        // long as it is set. Without a table the text is empty.
        return m_translations ? m_translations->value(m.id) : QString();
    case TranslatedRole:
        return m_translations && m_translations->contains(m.id);
    case CanTranslateRole:
        return canTranslate(m);
    }
    return {};
}

// QString shares its data between copies, so returning the stored value lets rows with equal text
// use one buffer instead of one each.
QString MessageListModel::intern(const QString &text)
{
    auto it = m_interned.constFind(text);
    if (it == m_interned.cend())
        it = m_interned.insert(text, text);
    return it.value();
}

// Moves the known keys from the record into fields, then lets finishRow() derive the rest. The
// bits must be set first, since finishRow() uses them to tell a text key from one left in `rest`.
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
        // Removed so that the value is held once; record() relies on the bit to put it back.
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
    const auto sender = row.rest.constFind(kSender);
    // A sender that is null or not an object stays in `rest` and is handed on unchanged.
    if (sender != row.rest.constEnd() && sender->isObject()) {
        row.sender = sender->toObject();
        row.keys |= MessageRow::Sender;
        row.rest.remove(kSender);
    }
    finishRow(row);
    return row;
}

// Fills in ids that were not text without setting their bits, so that comparisons work on text
// while record() keeps the original type.
void MessageListModel::finishRow(MessageRow &row)
{
    // Numeric ids are compared as their text.
    if (!row.has(MessageRow::Id))
        row.id = Records::idText(row.rest.value(kId));
    if (!row.has(MessageRow::SenderId))
        row.senderId = intern(Records::idText(row.rest.value(kSenderId)));
    if (!row.has(MessageRow::TempId))
        row.tempId = Records::idText(row.rest.value(kTempId));
    // Only a text time is parsed. A number or a missing key leaves timeParsed false and
    // createdAtMs at 0, so createdAtMs must not be compared without checking the flag.
    if (row.has(MessageRow::CreatedAt)) {
        if (const auto time = Records::parseTime(QJsonValue(row.createdAt))) {
            row.createdAtMs = time->toMSecsSinceEpoch();
            row.timeParsed = true;
        }
    }
    const QJsonValue content
        = row.has(MessageRow::Content) ? QJsonValue(row.content) : row.rest.value(kContent);
    // These flags are read but not taken out of `rest`, so the record keeps them; whoever changes
    // such a flag later must change `rest` too, as setUploadError() does.
    row.deleted = Records::isDeleted(row.rest.value(QStringLiteral("isDeleted")), content);
    row.uploading = row.rest.value(QStringLiteral("isUploading")).toBool();
    row.uploadError = row.uploading && row.rest.value(QStringLiteral("error")).toBool();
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
    // Decoding is finished before the reset begins, so the view's reset covers only the exchange
    // of rows.
    QList<MessageRow> rows;
    rows.reserve(messages.size());
    for (const QJsonObject &message : messages)
        rows.append(decode(message));
    setRows(std::move(rows));
}

// Replaces everything under one model reset. The id counts are rebuilt from nothing, and an active
// search stays on: its shown positions are worked out again for the new rows.
void MessageListModel::setRows(QList<MessageRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_idCounts.clear();
    m_idCounts.reserve(m_rows.size());
    for (const MessageRow &row : std::as_const(m_rows))
        ++m_idCounts[row.id];
    if (m_filtering) {
        m_shown.clear();
        for (int i = 0; i < m_rows.size(); ++i) {
            if (matches(m_rows[i]))
                m_shown.append(i);
        }
    }
    endResetModel();
}

// Keeps the rule that an id has an entry exactly while at least one row carries it: an entry that
// falls to 0 is erased. That is what lets contains() answer whether an id is present.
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

// `at` counts all rows and must lie in 0..m_rows.size(); it is not checked here. Without a search
// it is also the view's index, so it goes into the signals as it is.
void MessageListModel::insertAt(int at, MessageRow row)
{
    if (m_filtering) {
        insertFiltered(at, std::move(row));
        return;
    }
    beginInsertRows({}, at, at);
    // The id is read before the row is moved away in the next step.
    countId(row.id, 1);
    m_rows.insert(at, std::move(row));
    endInsertRows();
    // The older neighbour keeps its header; the newer one's depends on this row.
    if (at > 0)
        emit dataChanged(index(at - 1), index(at - 1), {DayHeaderRole});
}

void MessageListModel::replaceAt(int at, MessageRow row)
{
    if (m_filtering) {
        replaceFiltered(at, std::move(row));
        return;
    }
    // The old id is counted out and the new one in, because a replacement may change the id, as
    // when a server copy takes a temporary row's place. With equal ids the count ends where it
    // began.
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

// The new row is decoded from nothing, so sendFailed and uploadProgress return to their defaults.
void MessageListModel::replace(int row, const QJsonObject &message)
{
    if (row < 0 || row >= m_rows.size())
        return;
    replaceAt(row, decode(message));
}

// Sorts the current rows around the page. With page times 100 to 200, a row at 250 goes above, one
// at 50 goes below, and one at 150 that the page does not hold is dropped, as is one at exactly
// 100 or 200. Temporary rows go above whatever their time. An empty page changes nothing.
int MessageListModel::mergePage(const QList<QJsonObject> &newestFirst)
{
    if (newestFirst.isEmpty())
        return 0;
    // The page is the server's own order: its rows take it, copies replacing
    // the rows they stand for (the same id, or this user's temporary row of
    // the same temporary id).
    QList<MessageRow> page;
    page.reserve(newestFirst.size());
    QSet<QString> taken;
    // With no readable time in the page these limits stay as they are: stored rows with a parsed
    // time then count as newer and go above, the others below.
    qint64 newest = std::numeric_limits<qint64>::min();
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (const QJsonObject &message : newestFirst) {
        MessageRow row = decode(message);
        taken.insert(row.id);
        // A temporary row's id is looked up among these ids, so adding the copy's tempId drops the
        // row it stands for. Another user's tempId is not added, so it cannot remove a row of this
        // client.
        if (!row.tempId.isEmpty() && isMine(row))
            taken.insert(row.tempId);
        if (row.timeParsed) {
            newest = std::max(newest, row.createdAtMs);
            oldest = std::min(oldest, row.createdAtMs);
        }
        page.append(std::move(row));
    }
    // Around it: this client's rows still waiting for their copies and what
    // arrived after the page was read stay the newest; what is older than the
    // page stays below it.
    QList<MessageRow> above;
    QList<MessageRow> below;
    for (const MessageRow &row : std::as_const(m_rows)) {
        if (taken.contains(row.id))
            continue;
        if (row.isTemporary() || (row.timeParsed && row.createdAtMs > newest))
            above.append(row);
        else if (!row.timeParsed || row.createdAtMs < oldest)
            below.append(row);
        // Rows inside the page's time that it does not hold are gone there.
    }
    QList<MessageRow> target = above + page + below;
    // Measured in shown rows on both sides of the change. The result is the net growth, so rows
    // dropped offset rows added, and a search counts only matches; it does not go below 0.
    const int before = rowCount();
    applyRows(std::move(target));
    return std::max(0, rowCount() - before);
}

// After step i, rows 0..i are the target's. From [A,B,C] to [C,A,D]: C moves from 2 to 0 giving
// [C,A,B], A is replaced where it stands, D is inserted giving [C,A,D,B], and the surplus B is cut
// off at the end.
void MessageListModel::applyRows(QList<MessageRow> target)
{
    // Move, insert and replace row by row, so that the view keeps its place
    // and only what changed is drawn again.
    for (int i = 0; i < target.size(); ++i) {
        // A reference into target[i], so it must not be read once that row has been moved away.
        const QString &id = target.at(i).id;
        if (i < m_rows.size() && m_rows.at(i).id == id) {
            replaceAt(i, std::move(target[i]));
            continue;
        }
        int from = -1;
        // The count spares a scan of the whole list for an id that is new. The scan starts after i
        // because earlier rows are already placed and must not be taken again when an id occurs
        // twice.
        if (m_idCounts.contains(id)) {
            for (int j = i + 1; j < m_rows.size(); ++j) {
                if (m_rows.at(j).id == id) {
                    from = j;
                    break;
                }
            }
        }
        if (from >= 0) {
            if (m_filtering) {
                moveFiltered(from, i);
            } else {
                beginMoveRows({}, from, from, {}, i);
                m_rows.move(from, i);
                endMoveRows();
            }
            // The move brings only the old row into place; the replacement then stores the new
            // data and announces it.
            replaceAt(i, std::move(target[i]));
        } else {
            insertAt(i, std::move(target[i]));
        }
    }
    if (m_filtering) {
        truncateFiltered(int(target.size()));
    } else if (m_rows.size() > target.size()) {
        beginRemoveRows({}, int(target.size()), int(m_rows.size()) - 1);
        // The ids are counted out before the resize destroys the rows that hold them. `target` has
        // been emptied row by row, but its size is still right.
        for (int i = int(target.size()); i < m_rows.size(); ++i)
            countId(m_rows.at(i).id, -1);
        m_rows.resize(target.size());
        endRemoveRows();
    }
}

void MessageListModel::settle(int row)
{
    // A copy that took a temporary row's place goes where the server's time
    // puts it among the stored rows (a copy of a message sent again may be
    // newer than rows that were sent after it).
    if (row < 0 || row >= m_rows.size() || !m_rows.at(row).timeParsed)
        return;
    // Finds the first stored row that is not newer, passing over the row itself, temporary rows
    // and rows without a time. With times [250,400,300,200] and row 0, the search stops at 3 and
    // the destination is 2, giving [400,300,250,200]. Among equal times the row lands above the
    // others.
    const qint64 at = m_rows.at(row).createdAtMs;
    int target = 0;
    while (target < m_rows.size()
           && (target == row || m_rows.at(target).isTemporary() || !m_rows.at(target).timeParsed
               || m_rows.at(target).createdAtMs > at))
        ++target;
    // Moving down past itself lands one place higher.
    const int destination = target > row ? target - 1 : target;
    // beginMoveRows() refuses a move that leaves a row where it is, so this case must return
    // first.
    if (destination == row)
        return;
    if (m_filtering) {
        moveFiltered(row, destination);
        // moveFiltered() reports only the move, so the day headers are announced separately.
        headersChanged();
        return;
    }
    // Qt wants the position before which the row lands, counted before it leaves, while
    // QList::move() wants its final index; hence `target` here and `destination` below.
    beginMoveRows({}, row, row, {}, target);
    m_rows.move(row, destination);
    endMoveRows();
    emit dataChanged(index(0), index(rowCount() - 1), {DayHeaderRole});
}

// The counts answer for an absent id at once; otherwise the scan runs from the newest row, so the
// newest of several equal ids is returned.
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

// The flag lives only in the row and not in its record, so RecordRole is not announced.
void MessageListModel::setSendFailed(int row, bool failed)
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).sendFailed == failed)
        return;
    m_rows[row].sendFailed = failed;
    rowChanged(row, {SendFailedRole});
}

void MessageListModel::setUploadProgress(int row, float fraction)
{
    if (row < 0 || row >= m_rows.size() || !m_rows.at(row).uploading)
        return;
    // Clamped before the comparison, so repeated reports beyond the end, such as 1.2 and 1.3, both
    // become 1.0 and the second sends no signal.
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    if (m_rows.at(row).uploadProgress == fraction)
        return;
    m_rows[row].uploadProgress = fraction;
    rowChanged(row, {UploadProgressRole});
}

void MessageListModel::setUploadError(int row, bool failed)
{
    if (row < 0 || row >= m_rows.size() || !m_rows.at(row).uploading
        || m_rows.at(row).uploadError == failed)
        return;
    MessageRow &m = m_rows[row];
    m.uploadError = failed;
    // record() is rebuilt from `rest`, so the key has to follow the field or the record would tell
    // another story. That is also why RecordRole is announced.
    if (failed)
        m.rest.insert(QStringLiteral("error"), true);
    else
        m.rest.remove(QStringLiteral("error"));
    // Reset both on failure and on a new attempt, so an old share is not shown for the next
    // upload.
    m.uploadProgress = 0;
    rowChanged(row, {UploadErrorRole, UploadProgressRole, RecordRole});
}

void MessageListModel::setContext(const QString &currentUserId, const QString &chatType)
{
    m_currentUserId = currentUserId;
    m_chatType = chatType;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {MineRole});
}

void MessageListModel::setFirstUnreadId(const QString &id)
{
    m_firstUnreadId = id;
    // The whole range is announced because the divider leaves one row and appears at another.
    if (rowCount() > 0)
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
    // The day is the local one: 22:30 UTC on the 5th belongs to the 6th in a UTC+3 zone.
    return QDateTime::fromMSecsSinceEpoch(row.createdAtMs, Qt::LocalTime).date();
}

QString MessageListModel::dayHeaderText(const QDate &date, const QDate &today)
{
    if (date == today)
        return QStringLiteral("Сегодня");
    // "Yesterday" is the date of now minus 86,400 seconds.
    if (date == QDateTime(today, QTime::currentTime()).addSecs(-86400).date())
        return QStringLiteral("Вчера");
    // The locale is fixed, so the month name does not follow the system language; 5 March gives "5
    // марта". An invalid date formats to nothing and takes the numeric form below.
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

// Follows the rules of timeLabel() for a decoded row. A missing or null time shows the present
// time, while one that is there but was not parsed shows dashes, even though dayOf() counts both
// as today.
QString MessageListModel::timeLabelOf(const MessageRow &row) const
{
    if (row.timeParsed)
        return QDateTime::fromMSecsSinceEpoch(row.createdAtMs, Qt::LocalTime)
            .toString(QStringLiteral("HH:mm"));
    const QJsonValue raw
        = row.has(MessageRow::CreatedAt) ? QJsonValue(row.createdAt) : row.rest.value(kCreatedAt);
    if (raw.isUndefined() || raw.isNull())
        return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm"));
    return QStringLiteral("--:--");
}

// A header belongs to the oldest shown row of its day. For shown days [7,7,6], row 0 gets none
// because row 1 has the same day, row 1 gets the 7th, and the last row gets the 6th because
// nothing older follows.
QString MessageListModel::dayHeaderAt(int shown) const
{
    // The older neighbour is the next row the view shows (among the results
    // while searching).
    const QDate date = dayOf(m_rows.at(sourceRow(shown)));
    if (shown + 1 < rowCount() && dayOf(m_rows.at(sourceRow(shown + 1))) == date)
        return {};
    return dayHeaderText(date, QDate::currentDate());
}

// The search. While it filters, m_shown holds the rows it shows (ascending
// positions in m_rows); every change of the rows is told to the view in
// those terms, so a message arriving during a search does not reset the view.

QString MessageListModel::lowerCase(const QString &text)
{
    // QString::toLower() looks every character up in the Unicode tables; the
    // first search of a long chat lowers all of it at once, so the common
    // ranges are mapped here and only other text takes the general way.
    const auto *in = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype size = text.size();
    QString lowered;
    // Stays null until a character really changes, so text already in lower case is returned as a
    // shared copy without a new buffer.
    char16_t *out = nullptr;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i];
        char16_t lower = c;
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z')
                lower = c + 0x20;
        } else if (c < 0xC0 || (c >= 0xDF && c <= 0xFF) || (c >= 0x430 && c <= 0x45F)
                   || (c >= 0x2000 && c <= 0x206F)) {
            // Latin-1 signs and small letters, Russian small letters and
            // punctuation have no other case.
        } else if (c <= 0xDE) {
            if (c != 0xD7) // the multiplication sign
                lower = c + 0x20;
        } else if (c >= 0x410 && c <= 0x42F) {
            // А (U+0410) becomes а (U+0430).
            lower = c + 0x20;
        } else if (c >= 0x400 && c <= 0x40F) {
            // Ё (U+0401) becomes ё (U+0451); this block lies 0x50 below its small letters, not
            // 0x20.
            lower = c + 0x50;
        } else if (c >= 0xD83C && c <= 0xD83E && i + 1 < size && in[i + 1] >= 0xDC00
                   && in[i + 1] <= 0xDFFF) {
            // Pictographs and emoji (U+1F000..U+1FBFF) have no case.
            ++i;
            continue;
        } else {
            // Starts over from the untouched original, so a partly filled `lowered` is simply
            // dropped. This also covers a lone surrogate.
            return text.toLower();
        }
        if (lower == c)
            continue;
        // The copy has the same length and each mapping replaces one unit by one, so index i fits
        // both buffers. `in` still points at the original text, which the writes do not touch.
        if (!out) {
            lowered = text;
            out = reinterpret_cast<char16_t *>(lowered.data());
        }
        out[i] = lower;
    }
    return out ? lowered : text;
}

// The empty needle is ruled out because contains() is true for an empty string. The row is not
// const, since its lower-case copy may be made here.
bool MessageListModel::matches(MessageRow &row) const
{
    return !m_needle.isEmpty() && row.loweredContent().contains(m_needle);
}

void MessageListModel::setFilter(const QString &query)
{
    // A blank query filters nothing; any other is matched as typed.
    const bool filtering = !query.trimmed().isEmpty();
    const QString needle = filtering ? query.toLower() : QString();
    // A repeated query returns before the reset, so the view keeps its place.
    if (filtering == m_filtering && needle == m_needle)
        return;
    QList<int> shown;
    if (filtering) {
        const QString previous = m_needle;
        // Set before the scan because matches() reads it; the previous needle is kept for the
        // comparison below.
        m_needle = needle;
        // A longer query only narrows what the shorter one showed.
        if (m_filtering && needle.contains(previous)) {
            // Any text holding "hello" also holds "ell", so only rows already shown need a look.
            // Filtering must already be on: otherwise the previous needle is empty, which every
            // text contains, while m_shown is empty too.
            for (const int source : std::as_const(m_shown)) {
                if (matches(m_rows[source]))
                    shown.append(source);
            }
        } else {
            for (int i = 0; i < m_rows.size(); ++i) {
                if (matches(m_rows[i]))
                    shown.append(i);
            }
        }
    }
    // The scan is done by now; the flag and the positions, which together decide what an index
    // means, change inside one reset.
    beginResetModel();
    m_filtering = filtering;
    m_needle = needle;
    m_shown = std::move(shown);
    endResetModel();
}

void MessageListModel::prepareSearch()
{
    // Rows already prepared cost only a check, and rows that arrive later are lowered when
    // matches() first sees them.
    for (MessageRow &row : m_rows)
        row.loweredContent();
}

int MessageListModel::shownPosition(int source) const
{
    // Relies on m_shown being ascending. With {2,5,9}, source 5 gives 1, 6 gives 2 and 10 gives 3,
    // which equals the size; a caller must therefore compare before reading.
    return int(std::lower_bound(m_shown.cbegin(), m_shown.cend(), source) - m_shown.cbegin());
}

int MessageListModel::shownIndexOf(int source) const
{
    if (!m_filtering)
        return source;
    const int at = shownPosition(source);
    return at < m_shown.size() && m_shown.at(at) == source ? at : -1;
}

void MessageListModel::rowChanged(int source, const QList<int> &roles)
{
    // A row hidden by the search changes silently, since the view has no index for it. An empty
    // role list tells Qt that any role may have changed.
    const int shown = shownIndexOf(source);
    if (shown >= 0)
        emit dataChanged(index(shown), index(shown), roles);
}

void MessageListModel::headersChanged()
{
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {DayHeaderRole});
}

// Positions from `at` on shift by one whether or not the new row is shown. With {2,5,9} and an
// insertion at 5, they become {2,6,10}; a matching row then adds its own 5, giving {2,5,6,10}.
void MessageListModel::insertFiltered(int at, MessageRow row)
{
    const int position = shownPosition(at);
    // Asked before the row is moved into the list, and before the signal that depends on the
    // answer.
    const bool shown = matches(row);
    if (shown)
        beginInsertRows({}, position, position);
    for (qsizetype k = position; k < m_shown.size(); ++k)
        ++m_shown[k];
    countId(row.id, 1);
    m_rows.insert(at, std::move(row));
    if (!shown)
        return;
    m_shown.insert(position, at);
    endInsertRows();
    if (position > 0)
        emit dataChanged(index(position - 1), index(position - 1), {DayHeaderRole});
}

// A replacement may enter or leave the search results, so the view is told of an insertion, a
// removal, a change or nothing. The number of rows stays the same, so no other shown position
// shifts.
void MessageListModel::replaceFiltered(int at, MessageRow row)
{
    const int position = shownPosition(at);
    const bool was = position < m_shown.size() && m_shown.at(position) == at;
    const bool now = matches(row);
    countId(m_rows.at(at).id, -1);
    countId(row.id, 1);
    if (was && !now) {
        beginRemoveRows({}, position, position);
        m_rows[at] = std::move(row);
        m_shown.removeAt(position);
        endRemoveRows();
    } else if (!was && now) {
        beginInsertRows({}, position, position);
        m_rows[at] = std::move(row);
        m_shown.insert(position, at);
        endInsertRows();
    } else {
        m_rows[at] = std::move(row);
        if (now)
            emit dataChanged(index(position), index(position));
    }
    if ((was || now) && position > 0)
        emit dataChanged(index(position - 1), index(position - 1), {DayHeaderRole});
}

// Sends no dataChanged itself; applyRows() and settle() announce what must be redrawn. With
// {1,3,5}, moving 5 to 1 turns the others into {2,4}, and the moved row goes first, giving
// {1,2,4}.
void MessageListModel::moveFiltered(int from, int to)
{
    // Where a row (among all) stands once the moved one has left `from` for `to`.
    const auto moved = [from, to](int source) {
        if (source == from)
            return to;
        if (from < to && source > from && source <= to)
            return source - 1;
        if (from > to && source >= to && source < from)
            return source + 1;
        return source;
    };
    const int shownFrom = shownIndexOf(from);
    // Each index of the view still stands for the same message, so no signal is due.
    if (shownFrom < 0) {
        // The shown rows keep their order: only their positions change.
        m_rows.move(from, to);
        for (int &source : m_shown)
            source = moved(source);
        return;
    }
    QList<int> others;
    others.reserve(m_shown.size());
    for (qsizetype k = 0; k < m_shown.size(); ++k) {
        if (k != shownFrom)
            others.append(moved(m_shown.at(k)));
    }
    // The remaining positions are still ascending, because the shift keeps the order of the rows
    // that did not move, so a binary search is valid.
    const int shownTo = int(std::lower_bound(others.cbegin(), others.cend(), to) - others.cbegin());
    const bool reorders = shownTo != shownFrom;
    // Going down, Qt counts the destination with the row still in place, hence the added 1. When
    // the shown index stays the same the move is not announced, but m_shown still has to take the
    // new positions.
    if (reorders)
        beginMoveRows({}, shownFrom, shownFrom, {}, shownTo > shownFrom ? shownTo + 1 : shownTo);
    m_rows.move(from, to);
    others.insert(shownTo, to);
    m_shown = std::move(others);
    if (reorders)
        endMoveRows();
}

void MessageListModel::truncateFiltered(int size)
{
    if (m_rows.size() <= size)
        return;
    // As m_shown is ascending, the rows to go form its tail: {2,5,9} cut to 5 rows gives firstGone
    // 1 and leaves {2}. If only hidden rows go, the view is told nothing.
    const int firstGone = shownPosition(size);
    const bool shownGo = firstGone < m_shown.size();
    if (shownGo)
        beginRemoveRows({}, firstGone, int(m_shown.size()) - 1);
    for (qsizetype i = size; i < m_rows.size(); ++i)
        countId(m_rows.at(i).id, -1);
    m_rows.resize(size);
    m_shown.resize(firstGone);
    if (shownGo)
        endRemoveRows();
}

// Translations.

void MessageListModel::setTranslations(const QHash<QString, QString> *translations)
{
    // Only the pointer is kept and no signal is sent; refreshTranslation() announces a changed
    // entry.
    m_translations = translations;
}

void MessageListModel::refreshTranslation(const QString &id)
{
    if (!m_idCounts.contains(id))
        return;
    // Does not stop at the first hit, because several rows may carry the id.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == id)
            rowChanged(i, {TranslationRole, TranslatedRole});
    }
}

bool MessageListModel::canTranslate(const MessageRow &row)
{
    if (row.kind() != QLatin1String("TEXT") || row.content.isEmpty())
        return false;
    // Text with any Russian letter is taken as already readable.
    for (const QChar c : row.content) {
        const char16_t u = c.unicode();
        // ё and Ё lie outside the а..я and А..Я ranges and need their own test. "ok, да" is
        // refused for its Russian letters, while "Hello" and "123" pass.
        if ((u >= u'а' && u <= u'я') || (u >= u'А' && u <= u'Я') || u == u'ё' || u == u'Ё')
            return false;
    }
    return true;
}
