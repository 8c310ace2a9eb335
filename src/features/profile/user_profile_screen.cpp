/*
 * Loads another user's profile, opens the private chat with that user and sorts the chat's media
 * messages into three tab models. _loadProfile() fetches the record and, if it is usable, starts
 * _fetchChatAndMedia(), which gets the own id, then the chat, then the media, each step needing
 * the one before. Until the record arrives, and for texts it lacks, getters fall back to the given
 * user name, the id or fixed texts. Once the chat id is known, write() can open the conversation,
 * even if the media list failed to load.
 */
#include "user_profile_screen.h"

#include "core/config.h"
#include "core/desktop_share.h"
#include "core/encryption_service.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/repositories/auth_repository.h"
#include "core/repositories/chat_repository.h"
#include "core/token_service.h"
#include "core/upload_service.h"
#include "profile_screen.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcUserProfile, "nimbo.profile.user")

namespace {

// Media messages carry their file reference encrypted like any content;
// one that is not in the stored form (an older plain key or an address) is
// used as it is.
QString plainReference(const QString &content, const QString &chatId)
{
    // Decryption reports failure through a marker text, not an error, so the result is compared
    // with it; otherwise the marker itself would be taken for a file reference.
    const QString plain = EncryptionService::decryptMessage(content, chatId);
    return plain == EncryptionService::kUnreadableMarker ? content : plain;
}

} // namespace

int ProfileMediaModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of its rows, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant ProfileMediaModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const Item &item = m_items.at(index.row());
    switch (role) {
    case TypeRole:
        return item.type;
    case ReferenceRole:
        return item.reference;
    case UrlRole:
        // An empty reference gives an empty address, so no public address is built from nothing.
        return item.reference.isEmpty() ? QString() : UploadService::getPublicUrl(item.reference);
    case IsVideoRole:
        return item.type == QLatin1String("VIDEO");
    }
    return {};
}

QHash<int, QByteArray> ProfileMediaModel::roleNames() const
{
    // QML delegates use these names, so renaming one here means changing the views too.
    return {{TypeRole, "type"},
            {ReferenceRole, "reference"},
            {UrlRole, "url"},
            {IsVideoRole, "isVideo"}};
}

void ProfileMediaModel::reset(QList<Item> items)
{
    // The replacement has to stay between the two reset calls, so that attached views drop their
    // old rows and read the new ones.
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

UserProfileScreenState::UserProfileScreenState(QObject *parent) : QObject(parent) { }

void UserProfileScreenState::setUserId(const QString &id)
{
    if (m_userId == id)
        return;
    // Both signals are needed: userId and notFoundId notify through argumentsChanged(), while
    // shownUserName and profileLink also depend on the id but notify through changed(). Setting
    // the id does not load anything; start() does.
    m_userId = id;
    emit argumentsChanged();
    emit changed();
}

void UserProfileScreenState::setUserName(const QString &name)
{
    if (m_userName == name)
        return;
    // name() falls back to this text, so changed() has to follow as well.
    m_userName = name;
    emit argumentsChanged();
    emit changed();
}

QString UserProfileScreenState::name() const
{
    // An empty name counts as none: the server sends "" for a user without one.
    const QString name = m_profile ? Records::text(*m_profile, QStringLiteral("name")) : QString();
    return name.isEmpty() ? m_userName : name;
}

QString UserProfileScreenState::avatarSource() const
{
    const QString avatar
        = m_profile ? Records::text(*m_profile, QStringLiteral("avatarUrl")) : QString();
    return avatar.isEmpty() ? QString() : UploadService::getPublicUrl(avatar);
}

QString UserProfileScreenState::lastSeenText() const
{
    const QJsonValue lastSeen
        = m_profile ? m_profile->value(QStringLiteral("lastSeen")) : QJsonValue();
    if (lastSeen.isUndefined() || lastSeen.isNull())
        return QStringLiteral("был(а) недавно");
    // An absent or invalid parsed time gives "недавно" from _formatLastSeen(), so the whole text
    // then reads the same as for a missing value.
    return QStringLiteral("был(а) ")
        + _formatLastSeen(Records::parseTime(lastSeen), QDateTime::currentDateTimeUtc());
}

QString UserProfileScreenState::bioText() const
{
    const QString bio = m_profile ? Records::text(*m_profile, QStringLiteral("bio")) : QString();
    return bio.isEmpty() ? kNoBio.toString() : bio;
}

bool UserProfileScreenState::hasPhone() const
{
    return m_profile && Records::optionalText(*m_profile, QStringLiteral("phone")).has_value();
}

QString UserProfileScreenState::phone() const
{
    return m_profile ? Records::text(*m_profile, QStringLiteral("phone")) : QString();
}

QString UserProfileScreenState::shownUserName() const
{
    const QString userName
        = m_profile ? Records::text(*m_profile, QStringLiteral("username")) : QString();
    if (!userName.isEmpty())
        return QLatin1Char('@') + userName;
    // The first eight characters of the id stand in for the nickname: "1234567890" gives
    // "@user_12345678", and a shorter id is used whole.
    return QStringLiteral("@user_") + m_userId.left(8);
}

QString UserProfileScreenState::profileLink() const
{
    const QString userName
        = m_profile ? Records::text(*m_profile, QStringLiteral("username")) : QString();
    // Without a nickname the link names the whole id, not the shown short form.
    return ProfileScreenState::linkTo(userName.isEmpty() ? m_userId : userName);
}

QStringList UserProfileScreenState::tabTitles() const
{
    // The counts are read from the models on each call, so changed() must follow a refill for the
    // titles to update.
    return {QStringLiteral("МЕДИА (%1)").arg(m_media.rowCount()),
            QStringLiteral("ФАЙЛЫ (%1)").arg(m_files.rowCount()),
            QStringLiteral("АУДИО (%1)").arg(m_audio.rowCount())};
}

QString UserProfileScreenState::_formatLastSeen(const std::optional<QDateTime> &time,
                                                const QDateTime &now)
{
    if (!time || !time->isValid())
        return QStringLiteral("недавно");
    const qint64 seconds = time->secsTo(now);
    // A time ahead of the local clock gives a negative difference and also ends up here.
    if (seconds < 60)
        return QStringLiteral("только что");
    // Each division rounds down, so units count full elapsed time, not calendar days. 169200
    // seconds are 2820 minutes, 47 hours and 1 day, which reads "вчера"; the relative form ends
    // after 6 days.
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1 мин. назад").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1 ч. назад").arg(hours);
    const qint64 days = hours / 24;
    if (days < 7)
        return days == 1 ? QStringLiteral("вчера") : QStringLiteral("%1 дн. назад").arg(days);
    // The date as written in the timestamp's own zone, not converted.
    return time->toString(QStringLiteral("d.M.yyyy"));
}

QCoro::Task<> UserProfileScreenState::_loadProfile()
{
    QPointer self(this);
    // The copy lives in the coroutine's frame, so it outlasts the wait even if the screen and its
    // member are gone.
    const QString userId = m_userId;
    const AuthRepository repository;
    const ApiResult result = co_await repository.getUser(userId);
    if (!self)
        co_return;
    if (result.ok() && result.response.data.isObject()) {
        const QJsonObject profile = result.response.object();
        // An answer with a non-null "error" is treated like a failed request: m_profile stays
        // empty and found() remains false.
        const QJsonValue error = profile.value(QStringLiteral("error"));
        if (error.isUndefined() || error.isNull()) {
            m_profile = profile;
            emit changed();
            // Started without waiting, so loading ends as soon as the profile is there, while the
            // chat and media follow later through changed().
            _fetchChatAndMedia();
        }
    }
    m_loading = false;
    emit changed();
}

// Unless the screen is destroyed, every way out emits chatAndMediaFetched(), so whoever waits for
// the end of this step also hears of failures.
QCoro::Task<> UserProfileScreenState::_fetchChatAndMedia()
{
    QPointer self(this);
    const auto ownId = co_await TokenService::getUserId();
    if (!self)
        co_return;
    if (!ownId) {
        emit chatAndMediaFetched();
        co_return;
    }
    // Kept for write(), which passes it on as the current user.
    m_ownUserId = ownId;
    emit changed();

    const ChatRepository repository;
    const QString userId = m_userId;
    const QJsonValue otherId(userId);
    const ApiResult chat = co_await repository.createPrivateChat(*ownId, otherId);
    if (!self)
        co_return;
    if (!chat.ok()) {
        qCDebug(lcUserProfile).noquote()
            << QStringLiteral("Error fetching media: ") + chat.error->toString();
        emit chatAndMediaFetched();
        co_return;
    }
    const QString chatId = Records::idText(chat.response.object().value(QStringLiteral("id")));
    // An empty id must not be stored: write() checks just for presence and would open a
    // conversation without a chat.
    if (chatId.isEmpty()) {
        qCDebug(lcUserProfile).noquote()
            << QStringLiteral("Error fetching media: the answer names no chat");
        emit chatAndMediaFetched();
        co_return;
    }
    // Published before the media request, so write() already works while the list is loading or
    // after it fails.
    m_chatId = chatId;
    emit changed();

    const ApiResult media = co_await repository.getMedia(chatId);
    if (!self)
        co_return;
    // A successful answer that is not a list also counts as a failure. The message reads
    // media.error just when the request itself failed.
    if (!media.ok() || !media.response.data.isArray()) {
        qCDebug(lcUserProfile).noquote() << QStringLiteral("Error fetching media: ")
                + (media.ok() ? QStringLiteral("the answer is not a list")
                              : media.error->toString());
        emit chatAndMediaFetched();
        co_return;
    }
    QList<ProfileMediaModel::Item> pictures;
    QList<ProfileMediaModel::Item> files;
    QList<ProfileMediaModel::Item> audio;
    for (const QJsonValue &entry : media.response.array()) {
        const QJsonObject message = entry.toObject();
        const QString type = Records::text(message, QStringLiteral("type"));
        const ProfileMediaModel::Item item{type, plainReference(Records::content(message), chatId)};
        // Pictures and videos share one tab, where the isVideo role tells them apart, and voice
        // messages join the audio tab. A message of any other type appears in no tab.
        if (type == QLatin1String("IMAGE") || type == QLatin1String("VIDEO"))
            pictures.append(item);
        else if (type == QLatin1String("FILE"))
            files.append(item);
        else if (type == QLatin1String("AUDIO") || type == QLatin1String("VOICE"))
            audio.append(item);
    }
    m_media.reset(pictures);
    m_files.reset(files);
    m_audio.reset(audio);
    // The resets inform the list views, but tabTitles notifies through changed(), so it is emitted
    // after all three models are filled.
    emit changed();
    emit chatAndMediaFetched();
}

void UserProfileScreenState::copyPhone()
{
    DesktopShare::copyText(phone());
    Notices::instance().show(kPhoneCopied.toString(), Notices::Info);
}

void UserProfileScreenState::copyProfileLink()
{
    DesktopShare::copyText(profileLink());
    Notices::instance().show(kLinkCopied.toString(), Notices::Highlight);
}

void UserProfileScreenState::write()
{
    // There is no id while the chat request is still running, and none after it has failed.
    if (!m_chatId) {
        Notices::instance().show(kNoChatYet.toString(), Notices::Info);
        return;
    }
    // The arguments are collected before pop(), so nothing of this screen is read after it may
    // have been closed. _fetchChatAndMedia() stores the own id before the chat id, so the fallback
    // to m_userId is not used once a chat exists.
    const QVariantMap arguments{
        {QStringLiteral("chatId"), *m_chatId},
        {QStringLiteral("chatName"), name()},
        {QStringLiteral("chatType"), QStringLiteral("PRIVATE")},
        {QStringLiteral("currentUserId"), m_ownUserId.value_or(m_userId)},
        {QStringLiteral("otherUserId"), m_userId},
        {QStringLiteral("avatarUrl"), QString()},
    };
    // The conversation takes the place of this screen and its dialog.
    Navigator::instance().pop();
    Navigator::instance().open(Navigator::Chat, arguments);
}
