#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The state of the channel dialog: name, description, link, avatar and the
// comments switch. The dialog closes (finished) with true once the channel
// exists; "Отмена" closes it at once, and a creation still running then is
// not reported.
class CreateChannelDialogState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        QString currentUserId READ currentUserId WRITE setCurrentUserId NOTIFY currentUserIdChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    // The text typed after the shown "domain=" prefix.
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY changed)
    Q_PROPERTY(QUrl avatarFile READ avatarFile NOTIFY changed)
    Q_PROPERTY(bool commentsEnabled READ commentsEnabled WRITE setCommentsEnabled NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
public:
    explicit CreateChannelDialogState(QObject *parent = nullptr);

    static constexpr QStringView kFailed = u"Error: ";

    QString currentUserId() const { return m_currentUserId; }
    void setCurrentUserId(const QString &id);
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString description() const { return m_description; }
    void setDescription(const QString &description);
    QString link() const { return m_link; }
    void setLink(const QString &link);
    QUrl avatarFile() const { return m_avatarFile; }
    bool commentsEnabled() const { return m_commentsEnabled; }
    void setCommentsEnabled(bool enabled);
    bool loading() const { return m_loading; }

    // The avatar: asks the view for a picture (avatarPickRequested); the view
    // answers with finishAvatarPick.
    Q_INVOKABLE void pickAvatar() { _pickAvatar(); }
    Q_INVOKABLE void finishAvatarPick(const QUrl &file);
    // "Создать": disabled while a creation runs.
    Q_INVOKABLE void create()
    {
        if (!m_loading)
            _create();
    }
    // "Отмена", or the dialog dismissed.
    Q_INVOKABLE void cancel() { finish(false); }

    void _pickAvatar();
    QCoro::Task<> _create();

signals:
    void changed();
    void currentUserIdChanged();
    void avatarPickRequested();
    // The dialog closes; created is true when the channel was made.
    void finished(bool created);

private:
    void setLoading(bool loading);
    void finish(bool created);

    QString m_currentUserId;
    QString m_name;
    QString m_description;
    QString m_link;
    QUrl m_avatarFile;
    bool m_commentsEnabled = false;
    bool m_loading = false;
    bool m_finished = false;
};
