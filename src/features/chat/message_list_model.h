#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <optional>

// One message as the list keeps it: the keys every row is drawn from, decoded
// once (ids and the sender as shared text, the content already decrypted, the
// time as a number), and every other key of the record as it came, so the
// record can be handed on whole.
struct MessageRow
{
    // Which of the text keys the record had as text (the others, and keys of
    // any other type, stay in `rest`).
    enum Key : quint16 {
        Id = 1 << 0,
        ChatId = 1 << 1,
        SenderId = 1 << 2,
        Type = 1 << 3,
        Content = 1 << 4,
        Caption = 1 << 5,
        CreatedAt = 1 << 6,
        TempId = 1 << 7,
        Sender = 1 << 8,
    };

    QString id;
    QString chatId; // interned
    QString senderId; // interned
    QString type; // interned; "TEXT" when missing
    QString content; // plain
    QString caption;
    QString createdAt; // as written
    QString tempId; // the echo's or the temporary row's own
    QJsonObject sender; // shared by the rows of one sender
    QJsonObject rest; // every other key, unchanged
    qint64 createdAtMs = 0; // valid when the time parsed
    quint16 keys = 0;
    bool timeParsed = false;
    bool deleted = false;
    bool uploading = false;
    // A temporary row of this client whose copy has not come back in time.
    bool sendFailed = false;
    // A temporary attachment row: the share of its file sent so far (0..1),
    // and whether its upload failed ("error" in the record).
    bool uploadError = false;
    float uploadProgress = 0;
    // The content in lower case, made the first time a search looks at the
    // row: later keystrokes only scan.
    QString lowered;
    bool loweredReady = false;

    bool has(Key key) const { return keys & key; }
    bool isTemporary() const { return id.startsWith(QLatin1String("temp_")); }
    QString kind() const { return has(Type) ? type : QStringLiteral("TEXT"); }
    // The content as text in lower case ("" when there is none).
    const QString &loweredContent();
    // The record as it came (content plain).
    QJsonObject record() const;
};

// The messages of one open chat, newest first (index 0 is drawn at the
// bottom). Rows are decoded once when they arrive; the derived roles (kind to
// draw, labels, day headers, divider) are computed on demand.
//
// While a search filters the list, the view sees only the matching rows (in
// the same order): rowCount(), index() and every signal speak of the shown
// rows, and day headers and the divider are worked out among them. row(),
// indexOfId() and the editing calls keep speaking of all rows.
class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        RecordRole = Qt::UserRole + 1,
        IdRole,
        MineRole,
        KindRole,
        ShownTextRole,
        TimeLabelRole,
        DayHeaderRole,
        DividerRole,
        DeletedRole,
        UploadingRole,
        CaptionRole,
        SendFailedRole,
        UploadProgressRole,
        UploadErrorRole,
        // The translation shown instead of the content ("" when none), and
        // whether there is one; whether the bubble offers the translate button.
        TranslationRole,
        TranslatedRole,
        CanTranslateRole,
    };

    explicit MessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A record (content already plain) as a row; ids and kinds are interned.
    MessageRow decode(const QJsonObject &message);
    // The server's answer, a JSON array of records (newest first), read
    // straight into rows, each content that is text decrypted for the chat on
    // the way: no document is built, and rows of one sender share its record.
    // The same rows as decode() makes of the parsed records with their content
    // decrypted. nullopt when JsonReader does not take the text: the caller
    // then parses it whole (and QJsonDocument decides).
    std::optional<QList<MessageRow>> readRows(QByteArrayView json, const QString &chatId);

    // The records as they stand, newest first (rebuilt: for tests and tools).
    QList<QJsonObject> messages() const;
    const MessageRow &row(int index) const { return m_rows.at(index); }
    void setMessages(const QList<QJsonObject> &messages);
    void setRows(QList<MessageRow> rows);
    void prepend(const QJsonObject &message);
    void replace(int row, const QJsonObject &message);
    // A page of the server's history (newest first) merged into the list: its
    // rows take the server's order, copies replacing the rows they stand for
    // (the same id, or this user's temporary row of the same temporary id);
    // temporary rows and newer rows stay above it, older rows below it.
    // Returns how many rows came in.
    int mergePage(const QList<QJsonObject> &newestFirst);
    // A row that took a temporary row's place moves where its creation time
    // puts it among the stored rows.
    void settle(int row);
    // Row of the message whose id, as text, is the given one; -1 if none.
    int indexOfId(const QString &id) const;
    void setSendFailed(int row, bool failed);
    void setUploadProgress(int row, float fraction);
    // Marks a temporary attachment row failed ("error": true) or uploading again.
    void setUploadError(int row, bool failed);

    // Every row, whatever a search shows.
    int count() const { return int(m_rows.size()); }

    // Shows only the rows whose content, in lower case, holds the query in
    // lower case; the query is matched as typed (not trimmed), and a blank
    // one shows every row again. Rows without content never match.
    void setFilter(const QString &query);
    bool isFiltering() const { return m_filtering; }
    // Makes every row's lower-case copy now (the search opens), so that even
    // the first keystroke only scans.
    void prepareSearch();
    // The row (among all) that the view's index shows.
    int sourceRow(int shown) const { return m_filtering ? m_shown.at(shown) : shown; }

    // The screen's translations by message id; the model only reads them.
    void setTranslations(const QHash<QString, QString> *translations);
    // The rows of the id are drawn again (a translation came or went).
    void refreshTranslation(const QString &id);
    // A text message whose content is not empty and holds no Cyrillic letter.
    static bool canTranslate(const MessageRow &row);
    // The text in lower case, exactly as QString::toLower() gives it, but
    // quicker for what chats mostly hold (ASCII, Latin-1, Russian, emoji).
    static QString lowerCase(const QString &text);

    void setContext(const QString &currentUserId, const QString &chatType);
    void setFirstUnreadId(const QString &id);

    // The creation time used for grouping: local, "now" when missing or broken.
    static QDateTime groupingTime(const QJsonObject &message);
    // "Сегодня", "Вчера", else "d MMMM" in Russian.
    static QString dayHeaderText(const QDate &date, const QDate &today);
    // Local "HH:mm"; now when missing; "--:--" when it does not parse.
    static QString timeLabel(const QJsonObject &message);
    bool isMine(const MessageRow &row) const;

private:
    // What decode() and readRows() work out from the keys once they are in
    // place: ids that were numbers, the time, the flags.
    void finishRow(MessageRow &row);
    QString dayHeaderAt(int shown) const;
    bool matches(MessageRow &row) const;
    // Where the row (among all) stands among the shown rows, or would stand.
    int shownPosition(int source) const;
    // The view's index of the row (among all); -1 when it is not shown.
    int shownIndexOf(int source) const;
    void rowChanged(int source, const QList<int> &roles = {});
    void headersChanged();
    void insertFiltered(int at, MessageRow row);
    void replaceFiltered(int at, MessageRow row);
    // QList::move(from, to) of the rows, told to the view in shown rows.
    void moveFiltered(int from, int to);
    void truncateFiltered(int size);
    QDate dayOf(const MessageRow &row) const;
    QString timeLabelOf(const MessageRow &row) const;
    void insertAt(int at, MessageRow row);
    // Makes the rows the target's, with moves, insertions and removals.
    void applyRows(QList<MessageRow> target);
    void replaceAt(int at, MessageRow row);
    void countId(const QString &id, int delta);
    QString intern(const QString &text);

    QList<MessageRow> m_rows;
    // How many rows carry each id: lookups of an id that is not there are O(1).
    QHash<QString, int> m_idCounts;
    // One copy of each sender id and kind for all rows.
    QHash<QString, QString> m_interned;
    QString m_currentUserId;
    QString m_chatType;
    QString m_firstUnreadId;
    // The search: the query in lower case and the rows it shows, ascending.
    bool m_filtering = false;
    QString m_needle;
    QList<int> m_shown;
    const QHash<QString, QString> *m_translations = nullptr;
};
