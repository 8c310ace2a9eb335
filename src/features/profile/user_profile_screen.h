#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>

// One tab of a user profile: media messages of the private chat, their file
// reference already decrypted.
class ProfileMediaModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        TypeRole = Qt::UserRole + 1,
        ReferenceRole, // the file reference, decrypted
        UrlRole, // its public address
        IsVideoRole,
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct Item
    {
        QString type;
        QString reference;
    };
    void reset(QList<Item> items);
    const QList<Item> &items() const { return m_items; }

private:
    QList<Item> m_items;
};

// The state of another user's profile: the profile record, the private chat
// with that user (made on opening) and the pictures, files and audio
// exchanged in it.
class UserProfileScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY argumentsChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY argumentsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString notFoundId READ notFoundId NOTIFY argumentsChanged)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString avatarSource READ avatarSource NOTIFY changed)
    Q_PROPERTY(QString lastSeenText READ lastSeenText NOTIFY changed)
    Q_PROPERTY(QString bioText READ bioText NOTIFY changed)
    Q_PROPERTY(bool hasPhone READ hasPhone NOTIFY changed)
    Q_PROPERTY(QString phone READ phone NOTIFY changed)
    Q_PROPERTY(QString shownUserName READ shownUserName NOTIFY changed)
    Q_PROPERTY(QString profileLink READ profileLink NOTIFY changed)
    Q_PROPERTY(QString chatId READ chatId NOTIFY changed)
    Q_PROPERTY(ProfileMediaModel *media READ media CONSTANT)
    Q_PROPERTY(ProfileMediaModel *files READ files CONSTANT)
    Q_PROPERTY(ProfileMediaModel *audio READ audio CONSTANT)
    // "МЕДИА (n)", "ФАЙЛЫ (n)", "АУДИО (n)".
    Q_PROPERTY(QStringList tabTitles READ tabTitles NOTIFY changed)
public:
    explicit UserProfileScreenState(QObject *parent = nullptr);

    static constexpr QStringView kNotFound = u"Пользователь не найден";
    static constexpr QStringView kNoBio = u"Пользователь не добавил описание";
    static constexpr QStringView kPhoneCopied = u"Номер скопирован";
    static constexpr QStringView kLinkCopied = u"✅ Ссылка на профиль скопирована";
    static constexpr QStringView kNoChatYet = u"Чат еще не создан";

    QString userId() const { return m_userId; }
    void setUserId(const QString &id);
    QString userName() const { return m_userName; }
    void setUserName(const QString &name);
    bool loading() const { return m_loading; }
    bool found() const { return m_profile.has_value(); }
    QString notFoundId() const { return QStringLiteral("ID: ") + m_userId; }
    QString name() const;
    QString avatarSource() const;
    QString lastSeenText() const;
    QString bioText() const;
    bool hasPhone() const;
    QString phone() const;
    QString shownUserName() const;
    QString profileLink() const;
    QString chatId() const { return m_chatId.value_or(QString()); }
    ProfileMediaModel *media() { return &m_media; }
    ProfileMediaModel *files() { return &m_files; }
    ProfileMediaModel *audio() { return &m_audio; }
    QStringList tabTitles() const;

    Q_INVOKABLE void start() { _loadProfile(); }
    Q_INVOKABLE void copyPhone();
    Q_INVOKABLE void copyProfileLink();
    // "Написать": the conversation replaces this screen once the chat is known.
    Q_INVOKABLE void write();

    QCoro::Task<> _loadProfile();
    QCoro::Task<> _fetchChatAndMedia();
    // "недавно", "только что", "5 мин. назад", "3 ч. назад", "вчера",
    // "3 дн. назад", or the date as d.M.yyyy in the timestamp's own zone.
    static QString _formatLastSeen(const std::optional<QDateTime> &time, const QDateTime &now);

signals:
    void changed();
    void argumentsChanged();
    // The chat-and-media step ended, whatever its outcome.
    void chatAndMediaFetched();

private:
    QString m_userId;
    QString m_userName;
    bool m_loading = true;
    std::optional<QJsonObject> m_profile;
    std::optional<QString> m_chatId;
    std::optional<QString> m_ownUserId;
    ProfileMediaModel m_media;
    ProfileMediaModel m_files;
    ProfileMediaModel m_audio;
};
