#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include "core/repositories/chat_repository.h"

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

class EmojiCatalog;

// The cells of the emoji grid: one emoji each, and whether it has skin tones
// (a long press opens them).
class EmojiGridModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The picker's state owns it")
public:
    enum Role { EmojiRole = Qt::UserRole + 1, HasTonesRole };
    using QAbstractListModel::QAbstractListModel;

    void setEmoji(const QStringList &emoji, const EmojiCatalog &catalog);
    QStringList emoji() const { return m_emoji; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QStringList m_emoji;
    QList<bool> m_hasTones;
};

// The emoji and saved-stickers panel of the conversation: two tabs, the
// emoji grid by category (the recent ones first) with its search and skin
// tones, and the user's saved stickers, which a long press removes.
class StickerEmojiPickerState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY userIdChanged)
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY tabChanged)
    // [{"name", "icon"}]: the recent emoji, then the catalog's groups.
    Q_PROPERTY(QVariantList categories READ categories CONSTANT)
    Q_PROPERTY(int currentCategory READ currentCategory NOTIFY emojiChanged)
    Q_PROPERTY(EmojiGridModel *emoji READ emoji CONSTANT)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY emojiChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY emojiChanged)
    Q_PROPERTY(bool showNoRecents READ showNoRecents NOTIFY emojiChanged)
    // [{"key", "url"}], in the server's order.
    Q_PROPERTY(QVariantList savedStickers READ savedStickers NOTIFY savedChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY savedChanged)
    Q_PROPERTY(bool showNoSaved READ showNoSaved NOTIFY savedChanged)
    // The panel's texts and sizes, for the view.
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(QVariantMap sizes READ sizes CONSTANT)
    // The colour emoji font the catalog was checked against.
    Q_PROPERTY(QString emojiFont READ emojiFont CONSTANT)
public:
    explicit StickerEmojiPickerState(QObject *parent = nullptr);

    static constexpr int kPanelHeight = 400;
    static constexpr int kTabBarHeight = 48;
    static constexpr int kColumns = 8;
    static constexpr int kMaxEmojiSize = 28;
    static constexpr int kCategoryBarHeight = 46;
    static constexpr int kSavedColumns = 4;
    static constexpr int kSavedSpacing = 10;
    static constexpr QStringView kEmojiTab = u"Эмодзи";
    static constexpr QStringView kSavedTab = u"Сохраненные";
    static constexpr QStringView kNoRecents = u"No Recents";
    static constexpr QStringView kSearchHint = u"Search";
    static constexpr QStringView kNoSaved = u"Нет сохраненных стикеров";
    static constexpr QStringView kDeleteQuestion = u"Удалить из сохраненных?";
    static constexpr QStringView kCancel = u"ОТМЕНА";
    static constexpr QStringView kDelete = u"УДАЛИТЬ";
    static QVariantMap texts();
    static QVariantMap sizes();
    static QString emojiFont();
    // The emoji's size in a cell of the grid: at most 28, smaller when eight
    // columns do not leave room for it.
    Q_INVOKABLE static int emojiSize(qreal gridWidth);

    int currentTab() const { return m_currentTab; }
    void setCurrentTab(int tab);
    QVariantList categories() const;
    int currentCategory() const { return m_currentCategory; }
    EmojiGridModel *emoji() { return &m_grid; }
    bool isSearching() const { return m_isSearching; }
    QString searchQuery() const { return m_searchQuery; }
    bool showNoRecents() const;
    QVariantList savedStickers() const { return m_saved; }
    bool isLoading() const { return m_isLoading; }
    bool showNoSaved() const { return !m_isLoading && m_saved.isEmpty(); }

    // Loads the saved stickers; the view calls it once it is created.
    Q_INVOKABLE void start();
    QCoro::Task<> _loadSaved();

    Q_INVOKABLE void selectCategory(int category);
    Q_INVOKABLE void openSearch();
    Q_INVOKABLE void closeSearch();
    Q_INVOKABLE void setSearchQuery(const QString &query);
    // A cell or a tone of the popup: remembered among the recent emoji, and
    // handed to the conversation.
    Q_INVOKABLE void chooseEmoji(const QString &emoji);
    Q_INVOKABLE QStringList tonesOf(const QString &emoji) const;
    Q_INVOKABLE void requestBackspace() { emit backspaceRequested(); }
    Q_INVOKABLE void chooseSticker(const QString &key) { emit stickerSelected(key); }
    // The removal dialog's "УДАЛИТЬ".
    Q_INVOKABLE void confirmDelete(const QString &key) { _confirmDelete(key); }
    QCoro::Task<> _confirmDelete(QString key);

signals:
    void userIdChanged();
    void tabChanged();
    void emojiChanged();
    void savedChanged();
    void emojiSelected(const QString &emoji);
    void stickerSelected(const QString &key);
    void backspaceRequested();

private:
    void showCategory();

    QString m_userId;
    int m_currentTab = 0;
    int m_currentCategory = 0; // the recent emoji
    bool m_isSearching = false;
    QString m_searchQuery;
    EmojiGridModel m_grid;
    ChatRepository m_repository;
    QVariantList m_saved;
    bool m_isLoading = true;
};
