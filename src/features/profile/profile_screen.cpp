/*
 * Keeps the signed-in user's profile twice, as the values the view shows and as editing buffers,
 * and moves data between them and the server. A load fills both from one record; a save sends the
 * trimmed buffers and copies them into the shown values once the server has accepted them. The
 * network steps are coroutines, and those that use members check after waiting that the screen
 * still exists. Picking an avatar and logging out first emit a signal, and the view answers with a
 * second call that does the work.
 */
#include "profile_screen.h"

#include "core/config.h"
#include "core/desktop_share.h"
#include "core/navigator.h"
#include "core/records.h"
#include "core/repositories/auth_repository.h"
#include "core/token_service.h"
#include "core/upload_service.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcProfile, "nimbo.profile")

ProfileScreenState::ProfileScreenState(QObject *parent) : QObject(parent) { }

ProfileScreenState::~ProfileScreenState()
{
    // Leaving while editing saves what was typed; nothing is shown for it.
    if (m_editing) {
        // fieldsToSave() copies the buffers while the members still exist, and putProfile() is
        // static, so the request can go on after this object is gone. Dropping a QCoro task does
        // not cancel its coroutine.
        auto leaving = putProfile(fieldsToSave());
        Q_UNUSED(leaving);
    }
}

QString ProfileScreenState::avatarSource() const
{
    return m_avatar && !m_avatar->isEmpty() ? UploadService::getPublicUrl(*m_avatar) : QString();
}

void ProfileScreenState::setEditing(bool editing)
{
    if (m_editing == editing)
        return;
    // Just the flag changes here: the buffers are neither refilled nor sent.
    m_editing = editing;
    emit changed();
}

void ProfileScreenState::setNameField(const QString &text)
{
    // The early return keeps a text field bound in both directions from signalling again when it
    // writes back the value it was just given.
    if (m_nameField == text)
        return;
    m_nameField = text;
    emit fieldsChanged();
}

void ProfileScreenState::setBioField(const QString &text)
{
    if (m_bioField == text)
        return;
    m_bioField = text;
    emit fieldsChanged();
}

void ProfileScreenState::setUserNameField(const QString &text)
{
    if (m_userNameField == text)
        return;
    m_userNameField = text;
    emit fieldsChanged();
}

void ProfileScreenState::setPhoneField(const QString &text)
{
    if (m_phoneField == text)
        return;
    m_phoneField = text;
    emit fieldsChanged();
}

QString ProfileScreenState::shownBio() const
{
    return m_bio.isEmpty() ? kDefaultBio.toString() : m_bio;
}

QString ProfileScreenState::shownPhone() const
{
    // The placeholder is only shown; the phone field never receives it.
    return m_phone.isEmpty() ? kPlaceholderPhone.toString() : m_phone;
}

QString ProfileScreenState::shownUserName() const
{
    return QLatin1Char('@') + (m_userName.isEmpty() ? kDefaultUserName.toString() : m_userName);
}

QString ProfileScreenState::linkTo(const QString &name)
{
    return Config::instance().serverUrl().toString(QUrl::StripTrailingSlash) + QStringLiteral("/@")
        + name;
}

QString ProfileScreenState::profileLink() const
{
    // The link uses the shown nickname, not the editing buffer, so it does not change while the
    // user types.
    return linkTo(m_userName.isEmpty() ? kDefaultUserName.toString() : m_userName);
}

QVariantList ProfileScreenState::showcase()
{
    struct Tile
    {
        const char *icon;
        int colorIndex;
    };
    static const Tile tiles[] = {
        {"image", 0}, {"play_arrow", 1}, {"image", 2}, {"videocam", 3}, {"add", -1},
    };
    const QString source = Config::instance().placeholderImages();
    QVariantList list;
    int number = 0;
    for (const Tile &tile : tiles) {
        // Counted up before use, so the five tiles ask for random=1 to random=5, the "add" tile
        // included.
        ++number;
        list.append(QVariantMap{
            {QStringLiteral("icon"), QString::fromLatin1(tile.icon)},
            {QStringLiteral("colorIndex"), tile.colorIndex},
            // A different picture per tile.
            {QStringLiteral("url"), source + QStringLiteral("/500/500?random=%1").arg(number)},
        });
    }
    return list;
}

QVariantList ProfileScreenState::sampleAccounts()
{
    const auto row = [](const QString &name, int colorIndex, bool starred) {
        return QVariantMap{{QStringLiteral("name"), name},
                           {QStringLiteral("initial"), name.left(1)},
                           {QStringLiteral("colorIndex"), colorIndex},
                           {QStringLiteral("starred"), starred}};
    };
    return {row(QStringLiteral("Nimbo Team"), 0, true),
            row(QStringLiteral("Алиса Нимбо"), 1, false)};
}

void ProfileScreenState::applyProfile(const QJsonObject &profile)
{
    // An empty text counts as missing: the server sends "" for a user
    // without a name, which would leave the name blank.
    QString name = Records::text(profile, QStringLiteral("name"));
    // The name falls back to the nickname and then to kDefaultName. With name "" and username
    // "user1" the screen shows "user1"; with both empty it shows the default.
    if (name.isEmpty())
        name = Records::text(profile, QStringLiteral("username"));
    m_name = name.isEmpty() ? kDefaultName.toString() : name;
    m_phone = Records::text(profile, QStringLiteral("phone"));
    m_bio = Records::text(profile, QStringLiteral("bio"));
    m_avatar = Records::optionalText(profile, QStringLiteral("avatarUrl"));
    m_userName = Records::text(profile, QStringLiteral("username"));
    // The name buffer receives the resolved name, fallback included. The other three get the
    // stored values as they are, so the substitutes from shownBio(), shownPhone() and
    // shownUserName() do not end up in a save.
    m_nameField = m_name;
    m_bioField = m_bio;
    m_userNameField = m_userName;
    m_phoneField = m_phone;
    emit changed();
    emit fieldsChanged();
}

QCoro::Task<> ProfileScreenState::_loadProfile()
{
    // The pointer becomes null if the screen is destroyed while the coroutine is suspended, so it
    // has to be checked after a co_await before any member is touched.
    QPointer self(this);
    const auto userId = co_await TokenService::getUserId();
    if (!self || !userId)
        co_return;
    const AuthRepository repository;
    const ApiResult result = co_await repository.getUser(*userId);
    if (!self)
        co_return;
    // Any failure leaves the defaults, silently.
    if (!result.ok() || !result.response.data.isObject())
        co_return;
    applyProfile(result.response.object());
}

QJsonObject ProfileScreenState::fieldsToSave() const
{
    // Trimming comes first, then the first "@" is removed wherever it stands: " @nimbo " becomes
    // "nimbo", and "a@b@c" becomes "ab@c".
    QString userName = m_userNameField.trimmed();
    const qsizetype at = userName.indexOf(QLatin1Char('@'));
    if (at >= 0)
        userName.remove(at, 1);
    return {
        {QStringLiteral("name"), m_nameField.trimmed()},
        {QStringLiteral("bio"), m_bioField.trimmed()},
        {QStringLiteral("username"), userName},
        {QStringLiteral("phone"), m_phoneField.trimmed()},
    };
}

// The fields are taken by value so that the coroutine owns its copy while suspended; a reference
// to the temporary passed by the destructor would dangle.
QCoro::Task<std::optional<QString>> ProfileScreenState::putProfile(QJsonObject fields)
{
    const auto userId = co_await TokenService::getUserId();
    if (!userId)
        co_return std::nullopt;
    const AuthRepository repository;
    const ApiResult result = co_await repository.updateProfile(*userId, fields);
    if (!result.ok())
        co_return result.error->reason();
    // A request that went through can still carry a refusal in its body. A missing or null "error"
    // counts as success.
    const QJsonValue error = result.response.object().value(QStringLiteral("error"));
    if (!error.isUndefined() && !error.isNull())
        co_return error.toVariant().toString();
    co_return QString();
}

QCoro::Task<> ProfileScreenState::_saveProfile()
{
    QPointer self(this);
    // Taken once, before the wait: text typed while the request is under way is not part of it,
    // and the values stored below are exactly those sent.
    const QJsonObject fields = fieldsToSave();
    const std::optional<QString> error = co_await putProfile(fields);
    // An absent result means there was no stored user and nothing was sent, so edit mode stays and
    // no notice appears.
    if (!self || !error)
        co_return;
    if (!error->isEmpty()) {
        // Edit mode stays, and the fields keep what was typed.
        Notices::instance().show(kSaveFailed.toString() + *error, Notices::Failure);
        co_return;
    }
    // The shown values take the cleaned text, for example the nickname without its "@", while the
    // buffers stay as typed.
    m_name = fields.value(QStringLiteral("name")).toString();
    m_bio = fields.value(QStringLiteral("bio")).toString();
    m_userName = fields.value(QStringLiteral("username")).toString();
    m_phone = fields.value(QStringLiteral("phone")).toString();
    // Clearing the flag also keeps the destructor from sending the same fields again.
    m_editing = false;
    emit changed();
    Notices::instance().show(kSaved.toString(), Notices::Success);
}

void ProfileScreenState::copyProfileLink()
{
    DesktopShare::copyText(profileLink());
    Notices::instance().show(kLinkCopied.toString(), Notices::Highlight);
}

void ProfileScreenState::_pickAndUploadAvatar()
{
    emit avatarPickRequested();
}

void ProfileScreenState::finishAvatarPick(const QUrl &file)
{
    // Nothing chosen: nothing happens.
    if (file.isEmpty())
        return;
    // A local file becomes a plain path without its scheme; any other address is passed on as its
    // full text.
    _uploadAvatar(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

QCoro::Task<> ProfileScreenState::_uploadAvatar(QString path)
{
    QPointer self(this);
    const auto userId = co_await TokenService::getUserId();
    if (!self)
        co_return;
    // Whatever the picture's real type, it goes up under a ".jpg" name.
    const QString fileName
        = QStringLiteral("avatar_%1.jpg").arg(QDateTime::currentMSecsSinceEpoch());
    const std::optional<QString> reference = co_await UploadService::uploadFile(path, fileName);
    // An absent reference or user ends the step here without a notice and leaves the current
    // avatar in place.
    if (!self || !reference || !userId)
        co_return;
    // The request carries the avatar alone, so unsaved text in the editing buffers is not sent
    // along with it.
    QJsonObject fields;
    fields.insert(QStringLiteral("avatarUrl"), *reference);
    const AuthRepository repository;
    const ApiResult result = co_await repository.updateProfile(*userId, fields);
    if (!self)
        co_return;
    if (!result.ok()) {
        Notices::instance().show(kAvatarFailed.toString() + result.error->reason(),
                                 Notices::Failure);
        co_return;
    }
    // Set after the server has accepted the reference, so a failed update keeps showing the
    // previous picture.
    m_avatar = *reference;
    emit changed();
    Notices::instance().show(kAvatarUploaded.toString(), Notices::Success);
}

void ProfileScreenState::_logout()
{
    emit logoutConfirmationRequested();
}

QCoro::Task<> ProfileScreenState::_finishLogout(bool confirmed)
{
    if (!confirmed)
        co_return;
    QPointer self(this);
    qCDebug(lcProfile).noquote() << QStringLiteral("🚪 [PROFILE] Выход из аккаунта");
    const AuthRepository repository;
    co_await repository.logout();
    if (!self)
        co_return;
    // Reached after the logout call has finished, and skipped if the screen went away in the
    // meantime.
    Navigator::instance().replaceAll(Navigator::Login);
}
