/*
 * Feeds the emoji grid and the saved stickers list of the picker panel. Category and search
 * changes first set the state fields and then call showCategory(), which refills the grid from the
 * search, the recent emoji or one catalog group and emits emojiChanged. Saved stickers take a
 * separate, asynchronous path: start() and a confirmed deletion both end in _loadSaved(), which
 * replaces the list and emits savedChanged.
 */
#include "sticker_emoji_picker.h"

#include "core/emoji/emoji_catalog.h"
#include "core/upload_service.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <cmath>

namespace {

// Material icon names of the catalog's groups (the recent emoji first).
QString iconOfGroup(const QString &group)
{
    // Keys must match the catalog's group names exactly; any other name gets the fallback icon
    // below.
    static const QHash<QString, QString> icons{
        {QStringLiteral("Smileys & Emotion"), QStringLiteral("emoji_emotions")},
        {QStringLiteral("People & Body"), QStringLiteral("emoji_people")},
        {QStringLiteral("Animals & Nature"), QStringLiteral("emoji_nature")},
        {QStringLiteral("Food & Drink"), QStringLiteral("emoji_food_beverage")},
        {QStringLiteral("Travel & Places"), QStringLiteral("emoji_transportation")},
        {QStringLiteral("Activities"), QStringLiteral("emoji_events")},
        {QStringLiteral("Objects"), QStringLiteral("emoji_objects")},
        {QStringLiteral("Symbols"), QStringLiteral("emoji_symbols")},
        {QStringLiteral("Flags"), QStringLiteral("emoji_flags")},
    };
    return icons.value(group, QStringLiteral("category"));
}

} // namespace

void EmojiGridModel::setEmoji(const QStringList &emoji, const EmojiCatalog &catalog)
{
    // Both lists change inside one reset, so a view never sees them out of step. Row i of
    // m_hasTones describes row i of m_emoji, which spares data() a catalog lookup.
    beginResetModel();
    m_emoji = emoji;
    m_hasTones.clear();
    m_hasTones.reserve(emoji.size());
    for (const QString &e : emoji)
        m_hasTones.append(catalog.hasTones(e));
    endResetModel();
}

int EmojiGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_emoji.size());
}

QVariant EmojiGridModel::data(const QModelIndex &index, int role) const
{
    // Also rejects rows past the end, which the at() calls below would not tolerate.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    switch (role) {
    case EmojiRole:
        return m_emoji.at(index.row());
    case HasTonesRole:
        return m_hasTones.at(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> EmojiGridModel::roleNames() const
{
    return {{EmojiRole, "emoji"}, {HasTonesRole, "hasTones"}};
}

StickerEmojiPickerState::StickerEmojiPickerState(QObject *parent) : QObject(parent)
{
    // Neither searching nor past category 0 yet, so this fills the grid with the recent emoji.
    showCategory();
}

QVariantMap StickerEmojiPickerState::texts()
{
    return {
        {QStringLiteral("emojiTab"), kEmojiTab.toString()},
        {QStringLiteral("savedTab"), kSavedTab.toString()},
        {QStringLiteral("noRecents"), kNoRecents.toString()},
        {QStringLiteral("searchHint"), kSearchHint.toString()},
        {QStringLiteral("noSaved"), kNoSaved.toString()},
        {QStringLiteral("deleteQuestion"), kDeleteQuestion.toString()},
        {QStringLiteral("cancel"), kCancel.toString()},
        {QStringLiteral("delete"), kDelete.toString()},
    };
}

QVariantMap StickerEmojiPickerState::sizes()
{
    return {
        {QStringLiteral("panelHeight"), kPanelHeight},
        {QStringLiteral("tabBarHeight"), kTabBarHeight},
        {QStringLiteral("columns"), kColumns},
        {QStringLiteral("categoryBarHeight"), kCategoryBarHeight},
        {QStringLiteral("savedColumns"), kSavedColumns},
        {QStringLiteral("savedSpacing"), kSavedSpacing},
    };
}

QString StickerEmojiPickerState::emojiFont()
{
    return EmojiCatalog::colourFontFamily();
}

int StickerEmojiPickerState::emojiSize(qreal gridWidth)
{
    // The glyph takes 70 % of its cell; the cells touch.
    const int fits = int(std::floor(gridWidth / kColumns * 0.7));
    // A 200 px grid gives 200 / 8 * 0.7 = 17.5, so 17; a 400 px one gives 35, cut to 28. The lower
    // bound keeps the size positive while the grid has no width.
    return std::clamp(fits, 1, kMaxEmojiSize);
}

void StickerEmojiPickerState::setCurrentTab(int tab)
{
    if (tab == m_currentTab)
        return;
    m_currentTab = tab;
    emit tabChanged();
}

QVariantList StickerEmojiPickerState::categories() const
{
    // This extra first entry shifts the groups by one: category n is catalog group n - 1, and
    // showCategory() subtracts accordingly.
    QVariantList list{QVariantMap{{QStringLiteral("name"), QStringLiteral("Recent")},
                                  {QStringLiteral("icon"), QStringLiteral("access_time")}}};
    for (const EmojiCatalog::Group &group : EmojiCatalog::instance().groups()) {
        list.append(QVariantMap{{QStringLiteral("name"), group.name},
                                {QStringLiteral("icon"), iconOfGroup(group.name)}});
    }
    return list;
}

bool StickerEmojiPickerState::showNoRecents() const
{
    return !m_isSearching && m_currentCategory == 0 && m_grid.rowCount() == 0;
}

void StickerEmojiPickerState::showCategory()
{
    const EmojiCatalog &catalog = EmojiCatalog::instance();
    // Search wins over the category, which stays stored, so closeSearch() returns to the grid that
    // was open before.
    if (m_isSearching)
        m_grid.setEmoji(catalog.search(m_searchQuery), catalog);
    else if (m_currentCategory == 0)
        m_grid.setEmoji(EmojiRecents::list(), catalog);
    else
        m_grid.setEmoji(catalog.emojiOfGroup(m_currentCategory - 1), catalog);
    // Emitted after the refill because showNoRecents reads the grid's row count.
    emit emojiChanged();
}

void StickerEmojiPickerState::selectCategory(int category)
{
    // One more than the groups, for the recent emoji: with 9 groups, 0 to 9 are valid.
    const qsizetype count = EmojiCatalog::instance().groups().size() + 1;
    if (category < 0 || category >= count)
        return;
    // There is no check for an unchanged category: choosing the recent emoji again reloads them in
    // their new order.
    m_currentCategory = category;
    m_isSearching = false;
    m_searchQuery.clear();
    showCategory();
}

void StickerEmojiPickerState::openSearch()
{
    m_isSearching = true;
    m_searchQuery.clear();
    showCategory();
}

void StickerEmojiPickerState::closeSearch()
{
    m_isSearching = false;
    m_searchQuery.clear();
    showCategory();
}

void StickerEmojiPickerState::setSearchQuery(const QString &query)
{
    if (!m_isSearching || query == m_searchQuery)
        return;
    m_searchQuery = query;
    showCategory();
}

void StickerEmojiPickerState::chooseEmoji(const QString &emoji)
{
    if (emoji.isEmpty())
        return;
    // The recent grid is not redrawn under the pointer: it shows the new
    // order the next time it is opened.
    EmojiRecents::add(emoji);
    emit emojiSelected(emoji);
}

QStringList StickerEmojiPickerState::tonesOf(const QString &emoji) const
{
    return EmojiCatalog::instance().tonesOf(emoji);
}

void StickerEmojiPickerState::start()
{
    _loadSaved();
}

QCoro::Task<> StickerEmojiPickerState::_loadSaved()
{
    // The picker may be destroyed while the request is pending, so self must be tested before any
    // member is touched after co_await.
    QPointer self(this);
    const QString userId = m_userId;
    const QJsonArray list = co_await m_repository.getSavedStickers(userId);
    if (!self)
        co_return;
    QVariantList saved;
    for (const QJsonValue &value : list) {
        const QString key = value.toObject().value(QStringLiteral("s3Key")).toString();
        if (key.isEmpty())
            continue; // nothing to draw or send
        saved.append(QVariantMap{{QStringLiteral("key"), key},
                                 {QStringLiteral("url"), UploadService::getPublicUrl(key)}});
    }
    // Both fields are set before the one signal that covers them; otherwise showNoSaved could be
    // read from a half-updated state. During a reload the old list stays visible.
    m_saved = saved;
    m_isLoading = false;
    emit savedChanged();
}

// The key is taken by value because confirmDelete() does not wait, and its reference may be gone
// when the coroutine resumes.
QCoro::Task<> StickerEmojiPickerState::_confirmDelete(QString key)
{
    QPointer self(this);
    const QString userId = m_userId;
    co_await m_repository.unsaveSticker(userId, key);
    if (!self)
        co_return;
    // The sticker leaves the panel through this fresh load, not by a local removal.
    co_await _loadSaved();
}
