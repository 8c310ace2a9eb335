#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QJsonObject>
#include <QHash>
#include <QList>

// The messages of one open chat, newest first (index 0 is drawn at the
// bottom). Each record stays whole; the derived roles are computed on demand.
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
    };

    explicit MessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<QJsonObject> &messages() const { return m_messages; }
    void setMessages(QList<QJsonObject> messages);
    void prepend(const QJsonObject &message);
    void replace(int row, const QJsonObject &message);
    // Row of the message whose id, as text, is the given one; -1 if none.
    int indexOfId(const QString &id) const;

    void setContext(const QString &currentUserId, const QString &chatType);
    void setFirstUnreadId(const QString &id);

    // The creation time used for grouping: local, "now" when missing or broken.
    static QDateTime groupingTime(const QJsonObject &message);
    // "Сегодня", "Вчера", else "d MMMM" in Russian.
    static QString dayHeaderText(const QDate &date, const QDate &today);
    // Local "HH:mm"; now when missing; "--:--" when it does not parse.
    static QString timeLabel(const QJsonObject &message);
    bool isMine(const QJsonObject &message) const;

private:
    QString dayHeaderAt(int row) const;

    void indexIds();

    QList<QJsonObject> m_messages;
    // How many rows carry each id: a new message's lookups stay O(1) for the
    // usual case of an id that is not there.
    QHash<QString, int> m_idCounts;
    QString m_currentUserId;
    QString m_chatType;
    QString m_firstUnreadId;
};
