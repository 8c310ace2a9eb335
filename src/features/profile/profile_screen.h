#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

// The state of the own profile: the signed-in user's name, about-me text,
// phone, nickname and avatar, their editing, the profile link and the logout.
// The lower half of the screen is fixed showcase content.
//
// Leaving the screen while editing still saves: the state's end sends the
// edited fields through a task that holds no pointer to the screen.
class ProfileScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString phone READ phone NOTIFY changed)
    Q_PROPERTY(QString bio READ bio NOTIFY changed)
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(QString avatarReference READ avatarReference NOTIFY changed)
    // The avatar's public address, or empty.
    Q_PROPERTY(QString avatarSource READ avatarSource NOTIFY changed)
    Q_PROPERTY(bool editing READ editing WRITE setEditing NOTIFY changed)
    // The editing buffers, filled by every load.
    Q_PROPERTY(QString nameField READ nameField WRITE setNameField NOTIFY fieldsChanged)
    Q_PROPERTY(QString bioField READ bioField WRITE setBioField NOTIFY fieldsChanged)
    Q_PROPERTY(QString userNameField READ userNameField WRITE setUserNameField NOTIFY fieldsChanged)
    Q_PROPERTY(QString phoneField READ phoneField WRITE setPhoneField NOTIFY fieldsChanged)
    // What the view mode shows.
    Q_PROPERTY(QString shownBio READ shownBio NOTIFY changed)
    Q_PROPERTY(QString shownPhone READ shownPhone NOTIFY changed)
    Q_PROPERTY(QString shownUserName READ shownUserName NOTIFY changed)
    Q_PROPERTY(QString profileLink READ profileLink NOTIFY changed)
    // The media strip: [{"icon", "colorIndex" (-1: none), "url"}].
    Q_PROPERTY(QVariantList showcase READ showcase CONSTANT)
    // The sample account rows: [{"name", "initial", "colorIndex", "starred"}].
    Q_PROPERTY(QVariantList sampleAccounts READ sampleAccounts CONSTANT)
public:
    explicit ProfileScreenState(QObject *parent = nullptr);
    ~ProfileScreenState() override;

    static constexpr QStringView kDefaultName = u"Пользователь Нимбо";
    static constexpr QStringView kDefaultBio = u"Я вайб кодер делаю приложения для удобства";
    static constexpr QStringView kPlaceholderPhone = u"+7 900 000-00-00";
    static constexpr QStringView kDefaultUserName = u"nimboai";
    static constexpr QStringView kSaved = u"✅ Профиль обновлён";
    static constexpr QStringView kSaveFailed = u"Ошибка: ";
    static constexpr QStringView kAvatarUploaded = u"✅ Аватар успешно загружен";
    static constexpr QStringView kAvatarFailed = u"❌ Ошибка загрузки аватара: ";
    static constexpr QStringView kLinkCopied = u"✅ Ссылка на профиль скопирована";

    QString name() const { return m_name; }
    QString phone() const { return m_phone; }
    QString bio() const { return m_bio; }
    QString userName() const { return m_userName; }
    QString avatarReference() const { return m_avatar.value_or(QString()); }
    QString avatarSource() const;
    bool editing() const { return m_editing; }
    void setEditing(bool editing);
    QString nameField() const { return m_nameField; }
    void setNameField(const QString &text);
    QString bioField() const { return m_bioField; }
    void setBioField(const QString &text);
    QString userNameField() const { return m_userNameField; }
    void setUserNameField(const QString &text);
    QString phoneField() const { return m_phoneField; }
    void setPhoneField(const QString &text);
    QString shownBio() const;
    QString shownPhone() const;
    QString shownUserName() const;
    QString profileLink() const;
    static QVariantList showcase();
    static QVariantList sampleAccounts();

    Q_INVOKABLE void start() { _loadProfile(); }
    // "Готово" and "Сохранить изменения".
    Q_INVOKABLE void save() { _saveProfile(); }
    // The nickname entry: the link onto the clipboard.
    Q_INVOKABLE void copyProfileLink();
    // The camera badge: asks the view for a picture (avatarPickRequested);
    // the view answers with finishAvatarPick.
    Q_INVOKABLE void pickAvatar() { _pickAndUploadAvatar(); }
    Q_INVOKABLE void finishAvatarPick(const QUrl &file);
    // "Выйти из всех устройств": asks the view to confirm
    // (logoutConfirmationRequested); the view answers with finishLogout.
    Q_INVOKABLE void logout() { _logout(); }
    Q_INVOKABLE void finishLogout(bool confirmed) { _finishLogout(confirmed); }

    QCoro::Task<> _loadProfile();
    QCoro::Task<> _saveProfile();
    void _pickAndUploadAvatar();
    QCoro::Task<> _uploadAvatar(QString path);
    void _logout();
    QCoro::Task<> _finishLogout(bool confirmed);

    // The fields a save sends: trimmed, the nickname without its first "@".
    QJsonObject fieldsToSave() const;
    // The link to a profile: the server's address, "/@" and the name.
    static QString linkTo(const QString &name);

signals:
    void changed();
    void fieldsChanged();
    void avatarPickRequested();
    void logoutConfirmationRequested();

private:
    // Sends the fields for the stored user. Absent when there is no stored
    // user (nothing was sent), else the error text, empty on success. Holds
    // nothing of the screen, so it also serves the save on leaving.
    static QCoro::Task<std::optional<QString>> putProfile(QJsonObject fields);
    void applyProfile(const QJsonObject &profile);

    QString m_name = kDefaultName.toString();
    QString m_phone;
    QString m_bio;
    QString m_userName;
    std::optional<QString> m_avatar;
    bool m_editing = false;
    QString m_nameField;
    QString m_bioField;
    QString m_userNameField;
    QString m_phoneField;
};
