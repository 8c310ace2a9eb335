#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QTimer>

// The open AI chat's messages, oldest first, each kept as the record the
// server gave (or the screen made). An answer that grows, finishes or gets a
// translation changes its own row only; a reset happens only when another
// chat is shown.
class AiMessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        RoleRole, // "user" or "assistant"
        IsUserRole,
        ContentRole,
        ReasoningRole,
        HasReasoningRole,
        IsStreamingRole,
        // A finished answer: its action row is shown.
        ShowActionsRole,
        IsTranslatedRole,
        // The translation when one is shown, else the content.
        ShownTextRole,
        // An answer's shown text as Markdown blocks ({"quote", "html"});
        // empty for questions, which are drawn as typed.
        BlocksRole,
        CanTranslateRole,
    };

    // translations: message id to the translation shown, owned by the screen.
    explicit AiMessageListModel(const QHash<QString, QString> *translations,
                                QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(const QJsonArray &messages);
    void clear() { reset({}); }
    void append(const QJsonObject &message);
    // The answer with that id gets both texts; false when it is not shown.
    // A growing answer is drawn again at most once per kRedrawMs (the first
    // piece at once): each redraw lays out the whole answer, so one per piece
    // would cost the square of its length.
    bool updateAnswer(const QString &id, const QString &content, const QString &reasoning);
    // The answer is complete: its "isStreaming" mark goes.
    bool finishAnswer(const QString &id);
    // The row of that id is to be drawn again (a translation came or went).
    void refresh(const QString &id);

    int indexOf(const QString &id) const;
    bool contains(const QString &id) const { return indexOf(id) >= 0; }
    const QList<QJsonObject> &entries() const { return m_entries; }
    QJsonArray toArray() const;
    QJsonObject at(int row) const { return m_entries.value(row); }

    static bool isForeignLanguage(const QString &text);

    static constexpr int kRedrawMs = 50;

private:
    QString shownText(const QJsonObject &message) const;
    void changedRow(int row);
    void redrawGrown();

    const QHash<QString, QString> *m_translations;
    QList<QJsonObject> m_entries;
    // Answers that grew since they were last drawn, and the pace of redraws.
    QSet<QString> m_grown;
    QTimer m_redraw;
};
