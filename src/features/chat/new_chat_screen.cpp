/*
 * Finds users through a debounced search and creates a private, group or family chat. Typed text
 * goes to a single-shot timer, and its timeout starts the request; the raw answer stays in m_found
 * while the model shows it without the user's own account. Creation runs in a coroutine that ends
 * in finish() or, on an error, in a notice. Each coroutine may find its state changed, or the
 * object gone, after a co_await, hence the QPointer and the generation counter.
 */
#include "new_chat_screen.h"

#include "core/navigator.h"
#include "core/records.h"
#include "core/repositories/chat_repository.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcNewChat, "nimbo.chat.new")

int UserResultsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_users.size());
}

QVariant UserResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_users.size())
        return {};
    const QJsonObject &user = m_users.at(index.row());
    switch (role) {
    case UserIdRole:
        return Records::idText(user.value(QStringLiteral("id")));
    case TitleRole:
        return title(user);
    case SubtitleRole:
        return subtitle(user);
    }
    return {};
}

QHash<int, QByteArray> UserResultsModel::roleNames() const
{
    return {{UserIdRole, "userId"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}};
}

// An empty ownId filters nothing, so results can be shown before the user's id is set. With ids 3,
// 7, 9 and ownId "7", two rows remain. Entries that are not objects are dropped, so row numbers
// count the kept users, not positions in the array.
void UserResultsModel::reset(const QJsonArray &users, const QString &ownId)
{
    beginResetModel();
    m_users.clear();
    for (const QJsonValue &entry : users) {
        if (!entry.isObject())
            continue;
        const QJsonObject user = entry.toObject();
        if (!ownId.isEmpty() && Records::idText(user.value(QStringLiteral("id"))) == ownId)
            continue;
        m_users.append(user);
    }
    endResetModel();
}

QJsonObject UserResultsModel::user(int row) const
{
    return row >= 0 && row < m_users.size() ? m_users.at(row) : QJsonObject();
}

QString UserResultsModel::title(const QJsonObject &user)
{
    const QString name = Records::text(user, QStringLiteral("name"));
    return name.isEmpty() ? NewChatScreenState::kNoName : name;
}

QString UserResultsModel::subtitle(const QJsonObject &user)
{
    const QString email = Records::text(user, QStringLiteral("email"));
    if (!email.isEmpty())
        return email;
    return Records::text(user, QStringLiteral("phone"));
}

NewChatScreenState::NewChatScreenState(QObject *parent) : QObject(parent)
{
    // Each edit restarts the single-shot timer, so only a pause of kDebounceMs sends a request:
    // edits at 0, 200 and 400 ms give one search at about 900 ms. An emptied field sends none and
    // leaves the earlier results in place.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        if (!m_pendingQuery.isEmpty())
            _searchUsers(m_pendingQuery);
    });
}

void NewChatScreenState::setCurrentUserId(const QString &id)
{
    if (m_currentUserId == id)
        return;
    m_currentUserId = id;
    // Filters the stored answer again, so an id that arrives after the search still hides the own
    // account without another request.
    m_results.reset(m_found, m_currentUserId);
    emit currentUserIdChanged();
    emit changed();
}

void NewChatScreenState::setChatType(const QString &type)
{
    if (type == m_chatType || (type != kPrivate && type != kGroup && type != kFamily))
        return;
    m_chatType = type;
    // Stopping the timer only cancels a search not yet sent; the new generation makes one already
    // under way drop its answer.
    ++m_kindGeneration;
    // The field is emptied by the selector, so whatever was pending for it goes.
    m_debounce.stop();
    m_pendingQuery.clear();
    m_searchText.clear();
    // Must be emptied along with the model, or the next setCurrentUserId() would bring the old
    // users back.
    m_found = QJsonArray();
    m_results.reset(m_found, m_currentUserId);
    emit changed();
}

void NewChatScreenState::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit changed();
    _onSearchChanged(text);
}

void NewChatScreenState::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit changed();
}

int NewChatScreenState::resultsView() const
{
    // Rows win over the spinner, so earlier results stay visible while a new search runs.
    if (m_results.rowCount() > 0)
        return List;
    return m_loading ? Spinner : Nothing;
}

QString NewChatScreenState::nameLabel() const
{
    return m_chatType == kFamily ? QStringLiteral("Название семьи")
                                 : QStringLiteral("Название группы");
}

QVariantList NewChatScreenState::kinds()
{
    const auto kind = [](const QString &value, const QString &label, const QString &icon) {
        return QVariantMap{{QStringLiteral("value"), value},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("icon"), icon}};
    };
    return {kind(kPrivate, QStringLiteral("Личный"), QStringLiteral("person")),
            kind(kGroup, QStringLiteral("Групповой"), QStringLiteral("group")),
            kind(kFamily, QStringLiteral("Семейный"), QStringLiteral("family_restroom"))};
}

void NewChatScreenState::setLoading(bool loading)
{
    m_loading = loading;
    emit changed();
}

void NewChatScreenState::finish(bool created)
{
    // Stopped even on a repeated call, so no delayed search starts once the page is closing.
    m_debounce.stop();
    // Result rows stay tappable during a creation, so a second one may
    // succeed too: the page closes only once.
    if (m_finished)
        return;
    // Set before the signal, so a handler that calls close() cannot make it fire twice.
    m_finished = true;
    emit finished(created);
}

void NewChatScreenState::_onSearchChanged(const QString &text)
{
    m_debounce.stop();
    m_pendingQuery = text;
    m_debounce.start();
}

// The query is taken by value: m_pendingQuery may be edited while the request is suspended, and a
// reference would follow it.
QCoro::Task<> NewChatScreenState::_searchUsers(QString query)
{
    QPointer self(this);
    setLoading(true);
    // Read before the suspension, to be compared with the counter afterwards. If it is 2 here and
    // the selector makes it 3 meanwhile, the answer is dropped, but loading is still cleared.
    const quint64 generation = m_kindGeneration;
    // The text goes out exactly as typed (the client encodes "+" as a plus).
    const ChatRepository repository;
    const ApiResult result = co_await repository.searchUsers(query);
    if (!self)
        co_return;
    if (!result.ok() || !result.response.data.isArray()) {
        // Silent: the earlier results stay.
        if (!result.ok())
            qCDebug(lcNewChat).noquote()
                << QStringLiteral("Search error: ") + result.error->toString();
        setLoading(false);
        co_return;
    }
    if (generation == m_kindGeneration) {
        m_found = result.response.data.toArray();
        m_results.reset(m_found, m_currentUserId);
    }
    setLoading(false);
}

void NewChatScreenState::startChat(int row)
{
    if (row < 0 || row >= m_results.rowCount())
        return;
    _startChat(m_results.user(row));
}

// Holds its own copy of the record, since a new search may replace the model's rows during the
// request. Loading is cleared only on failure; after a success it stays set while the page closes,
// which keeps createGroup() blocked.
QCoro::Task<> NewChatScreenState::_startChat(QJsonObject user)
{
    QPointer self(this);
    setLoading(true);
    // Passed on as the JSON value the server sent, not as the text the model uses for its rows.
    const QJsonValue otherId = user.value(QStringLiteral("id"));
    const ChatRepository repository;
    const ApiResult result = co_await repository.createPrivateChat(m_currentUserId, otherId);
    if (!self)
        co_return;
    if (!result.ok()) {
        setLoading(false);
        Notices::instance().show(kStartFailed + result.error->toString(), Notices::Failure);
        co_return;
    }
    finish(true);
}

QCoro::Task<> NewChatScreenState::_createGroup()
{
    // A name of spaces alone counts as missing, and this check comes before loading is set, so the
    // warning leaves the form usable.
    const QString name = m_name.trimmed();
    if (name.isEmpty()) {
        Notices::instance().show(kNameMissing, Notices::Warning);
        co_return;
    }
    QPointer self(this);
    // The coroutine runs up to its first suspension inside the caller's call, so m_loading is
    // already true when createGroup() returns and a second tap is ignored.
    setLoading(true);
    const ChatRepository repository;
    const ApiResult result = co_await repository.createGroup(m_chatType, name, m_currentUserId);
    if (!self)
        co_return;
    if (!result.ok()) {
        setLoading(false);
        Notices::instance().show(kCreateFailed + result.error->toString(), Notices::Failure);
        co_return;
    }
    finish(true);
}
