/*
 * Holds a conversation as a list of JSON objects and derives what a view shows from them on
 * request. reset and append fill the list; while an answer arrives, updateAnswer stores each new
 * text at once but limits how often the view is told, using the m_redraw timer and the ids
 * gathered in m_grown. finishAnswer ends the streaming state. Translations are looked up by
 * message id in a table owned elsewhere, so refresh must be called for a message when its entry
 * there changes.
 */
#include "ai_message_model.h"

#include "core/markdown_text.h"
#include "core/records.h"
#include "core/theme_service.h"

namespace {

const QString kId = QStringLiteral("id");
const QString kRole = QStringLiteral("role");
const QString kContent = QStringLiteral("content");
const QString kReasoning = QStringLiteral("reasoning");
const QString kStreaming = QStringLiteral("isStreaming");

bool isUser(const QJsonObject &message)
{
    return Records::text(message, kRole) == QLatin1String("user");
}

// Answers are drawn on the always-dark assistant screen.
MarkdownText::Style answerStyle()
{
    const ThemeService &theme = ThemeService::instance();
    MarkdownText::Style style;
    style.text = theme.textOnDark();
    style.link = theme.link();
    style.quote = ThemeService::withAlpha(theme.textOnDark(), 0.7);
    style.pixelSize = ThemeService::kFontMessage;
    return style;
}

QVariantList blocksOf(const QString &markdown)
{
    QVariantList list;
    for (const MarkdownText::Block &block : MarkdownText::toBlocks(markdown, answerStyle()))
        list.append(QVariantMap{{QStringLiteral("quote"), block.quote},
                                {QStringLiteral("html"), block.html}});
    return list;
}

} // namespace

// The table is kept by pointer and read without a null check, so it must exist and outlive the
// model.
AiMessageListModel::AiMessageListModel(const QHash<QString, QString> *translations, QObject *parent)
    : QAbstractListModel(parent), m_translations(translations)
{
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(kRedrawMs);
    connect(&m_redraw, &QTimer::timeout, this, &AiMessageListModel::redrawGrown);
}

int AiMessageListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QString AiMessageListModel::shownText(const QJsonObject &message) const
{
    // A translation takes the place of the content for display, while ContentRole keeps giving the
    // original.
    const auto translation = m_translations->constFind(Records::idText(message.value(kId)));
    if (translation != m_translations->constEnd())
        return *translation;
    return Records::text(message, kContent);
}

QVariant AiMessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const QJsonObject &message = m_entries.at(index.row());
    switch (role) {
    case IdRole:
        return Records::idText(message.value(kId));
    case RoleRole:
        return Records::text(message, kRole);
    case IsUserRole:
        return isUser(message);
    case ContentRole:
        return Records::text(message, kContent);
    case ReasoningRole:
        return Records::text(message, kReasoning);
    case HasReasoningRole:
        return !isUser(message) && !Records::text(message, kReasoning).isEmpty();
    case IsStreamingRole:
        return message.contains(kStreaming);
    case ShowActionsRole:
        return !isUser(message) && !message.contains(kStreaming);
    case IsTranslatedRole:
        return m_translations->contains(Records::idText(message.value(kId)));
    case ShownTextRole:
        return shownText(message);
    case BlocksRole:
        // Drawn again from the whole text on every update: Markdown that is
        // still half-written shows as the text it is so far.
        return isUser(message) ? QVariantList() : blocksOf(shownText(message));
    case CanTranslateRole:
        // Judged on the original content, so the result stays the same once a translation is
        // shown.
        return !isUser(message) && isForeignLanguage(Records::text(message, kContent));
    }
    return {};
}

QHash<int, QByteArray> AiMessageListModel::roleNames() const
{
    return {{IdRole, "messageId"},
            {RoleRole, "role"},
            {IsUserRole, "isUser"},
            {ContentRole, "content"},
            {ReasoningRole, "reasoning"},
            {HasReasoningRole, "hasReasoning"},
            {IsStreamingRole, "isStreaming"},
            {ShowActionsRole, "showActions"},
            {IsTranslatedRole, "isTranslated"},
            {ShownTextRole, "shownText"},
            {BlocksRole, "blocks"},
            {CanTranslateRole, "canTranslate"}};
}

void AiMessageListModel::reset(const QJsonArray &messages)
{
    // Ids waiting for a redraw belong to the old list. The timer may still be running; it then
    // finds nothing to redraw.
    m_grown.clear();
    beginResetModel();
    m_entries.clear();
    m_entries.reserve(messages.size());
    for (const QJsonValue &value : messages)
        m_entries.append(value.toObject());
    endResetModel();
}

void AiMessageListModel::append(const QJsonObject &message)
{
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.append(message);
    endInsertRows();
}

// Takes the whole texts so far, not the new piece. The first update is shown at once and starts
// the timer; those that come while it runs are stored and marked. Three updates within one
// interval thus cause two redraws: one at the start and one at the end, with the latest text.
bool AiMessageListModel::updateAnswer(const QString &id, const QString &content,
                                      const QString &reasoning)
{
    const int row = indexOf(id);
    if (row < 0)
        return false;
    QJsonObject &message = m_entries[row];
    message.insert(kContent, content);
    message.insert(kReasoning, reasoning);
    if (m_redraw.isActive()) {
        m_grown.insert(id);
        return true;
    }
    changedRow(row);
    m_redraw.start();
    return true;
}

void AiMessageListModel::redrawGrown()
{
    // The set is emptied before any signal goes out, so an id added by a listener is kept for
    // later and does not disturb the loop. Rows are looked up again by id because the list may
    // have changed since.
    const QSet<QString> grown = std::exchange(m_grown, {});
    for (const QString &id : grown) {
        const int row = indexOf(id);
        if (row >= 0)
            changedRow(row);
    }
}

bool AiMessageListModel::finishAnswer(const QString &id)
{
    const int row = indexOf(id);
    if (row < 0)
        return false;
    // The key is removed, not set to false, because data() and AiCompletionClient::requestBody
    // test for its presence.
    m_entries[row].remove(kStreaming);
    // The row is redrawn right below, so a pending redraw would be a repeat.
    m_grown.remove(id);
    changedRow(row);
    return true;
}

void AiMessageListModel::refresh(const QString &id)
{
    const int row = indexOf(id);
    if (row >= 0)
        changedRow(row);
}

void AiMessageListModel::changedRow(int row)
{
    const QModelIndex changed = index(row);
    // No roles are named, so views treat all of them as changed. That is needed because one new
    // text affects several, such as the blocks and canTranslate.
    emit dataChanged(changed, changed);
}

int AiMessageListModel::indexOf(const QString &id) const
{
    // From the end: the answers that change are the newest rows.
    for (int row = int(m_entries.size()) - 1; row >= 0; --row) {
        if (Records::idText(m_entries.at(row).value(kId)) == id)
            return row;
    }
    return -1;
}

// Entries still streaming are included with their marker.
QJsonArray AiMessageListModel::toArray() const
{
    QJsonArray array;
    for (const QJsonObject &message : m_entries)
        array.append(message);
    return array;
}

// One Russian letter is enough for false: "Hello, мир" gives false, while "Hello" and even "123"
// give true.
bool AiMessageListModel::isForeignLanguage(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        // ё and Ё lie outside the two ranges in Unicode, hence their own tests.
        const char16_t u = c.unicode();
        // а–я, А–Я, ё and Ё; other Cyrillic letters do not count.
        if ((u >= u'а' && u <= u'я') || (u >= u'А' && u <= u'Я') || u == u'ё' || u == u'Ё')
            return false;
    }
    return true;
}
