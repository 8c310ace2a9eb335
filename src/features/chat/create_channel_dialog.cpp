/*
 * Holds what is typed into the channel dialog and turns it into a channel on request. Setters
 * signal only real changes; _create then uploads the avatar, if one was picked, and asks the
 * repository for the channel with the returned reference. Both steps suspend, so after each one
 * the code checks that the object still exists and that the dialog has not been closed. The flag
 * m_finished is never reset, so one object reports one closing.
 */
#include "create_channel_dialog.h"

#include "core/navigator.h"
#include "core/repositories/chat_repository.h"
#include "core/upload_service.h"

#include <QDateTime>
#include <QPointer>

CreateChannelDialogState::CreateChannelDialogState(QObject *parent) : QObject(parent) { }

void CreateChannelDialogState::setCurrentUserId(const QString &id)
{
    if (m_currentUserId == id)
        return;
    m_currentUserId = id;
    emit currentUserIdChanged();
}

void CreateChannelDialogState::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit changed();
}

void CreateChannelDialogState::setDescription(const QString &description)
{
    if (m_description == description)
        return;
    m_description = description;
    emit changed();
}

void CreateChannelDialogState::setLink(const QString &link)
{
    if (m_link == link)
        return;
    m_link = link;
    emit changed();
}

void CreateChannelDialogState::setCommentsEnabled(bool enabled)
{
    if (m_commentsEnabled == enabled)
        return;
    m_commentsEnabled = enabled;
    emit changed();
}

void CreateChannelDialogState::setLoading(bool loading)
{
    m_loading = loading;
    emit changed();
}

void CreateChannelDialogState::finish(bool created)
{
    // Once closed, a later outcome is nobody's business.
    if (m_finished)
        return;
    m_finished = true;
    emit finished(created);
}

void CreateChannelDialogState::_pickAvatar()
{
    emit avatarPickRequested();
}

void CreateChannelDialogState::finishAvatarPick(const QUrl &file)
{
    if (file.isEmpty())
        return;
    m_avatarFile = file;
    emit changed();
}

// The check for a creation already running sits in create(), so a direct call bypasses it. Loading
// is switched on before the first suspension, which lets create() refuse a second click.
QCoro::Task<> CreateChannelDialogState::_create()
{
    const QString name = m_name.trimmed();
    if (name.isEmpty() || m_finished)
        co_return;
    QPointer self(this);
    setLoading(true);

    std::optional<QString> avatarUrl;
    if (!m_avatarFile.isEmpty()) {
        const QString path
            = m_avatarFile.isLocalFile() ? m_avatarFile.toLocalFile() : m_avatarFile.toString();
        // Any picture goes up under a ".jpg" name; no reference means no avatar.
        const QString fileName
            = QStringLiteral("avatar_%1.jpg").arg(QDateTime::currentMSecsSinceEpoch());
        avatarUrl = co_await UploadService::uploadFile(path, fileName);
        // Cancelling during the avatar upload ends the work here, before the channel is requested.
        if (!self || m_finished)
            co_return;
    }

    const ChatRepository repository;
    const QString creatorId = m_currentUserId;
    // Blank description and link are passed as present but empty strings; only the avatar can be
    // absent.
    const std::optional<QString> description = m_description.trimmed();
    const std::optional<QString> link = m_link.trimmed();
    const bool comments = m_commentsEnabled;
    const ApiResult result = co_await repository.createChannel(creatorId, name, description, link,
                                                               avatarUrl, comments);
    // Cancelling this late does not recall the request: the channel may still come into being, but
    // neither notice nor signal follows.
    if (!self || m_finished)
        co_return;
    if (!result.ok()) {
        // The dialog stays open with everything typed.
        Notices::instance().show(kFailed.toString() + result.error->reason(), Notices::Failure);
        setLoading(false);
        co_return;
    }
    // Loading is cleared before finished(true), so a listener sees the idle state.
    setLoading(false);
    finish(true);
}
