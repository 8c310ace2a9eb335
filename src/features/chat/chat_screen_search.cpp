// The conversation's in-chat search and the translation of its messages.

#include "chat_screen.h"

#include "core/translation_service.h"

#include <QPointer>

void ChatScreenState::setSearching(bool searching)
{
    if (searching == m_isSearching)
        return;
    m_isSearching = searching;
    if (searching)
        m_messages.prepareSearch();
    // Closing the search empties the query, so the whole list comes back.
    if (!searching) {
        m_searchQuery.clear();
        m_messages.setFilter({});
    }
    emit searchChanged();
}

void ChatScreenState::setSearchQuery(const QString &query)
{
    if (query == m_searchQuery)
        return;
    m_searchQuery = query;
    m_messages.setFilter(query);
    emit searchChanged();
}

QCoro::Task<> ChatScreenState::_translateMessage(QString id)
{
    emit translateTapped();
    // A second click takes the translation away: the content shows again.
    if (m_translations.remove(id) > 0) {
        m_messages.refreshTranslation(id);
        co_return;
    }
    const int row = m_messages.indexOfId(id);
    if (row < 0)
        co_return;
    const QString content = m_messages.row(row).content;
    QPointer self(this);
    const QString translated = co_await TranslationService::instance().translate(content);
    if (!self)
        co_return;
    // Whatever came back is shown, an error text included; of two requests
    // for one message, the answer that arrives last stays.
    m_translations.insert(id, translated);
    m_messages.refreshTranslation(id);
}
