#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The state of the settings: the language picker (interface language and
// translation target in one choice) and two switches that live only here.
// The labels follow the interface language.
class SettingsScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool notificationsOn READ notificationsOn WRITE setNotificationsOn NOTIFY changed)
    Q_PROPERTY(bool translationOn READ translationOn WRITE setTranslationOn NOTIFY changed)
    Q_PROPERTY(QString selectedLanguageName READ selectedLanguageName NOTIFY changed)
    // [{"name", "code", "selected"}], in the picker's order.
    Q_PROPERTY(QVariantList languages READ languages NOTIFY changed)
    // The labels of the screen, in the interface language.
    Q_PROPERTY(QVariantMap labels READ labels NOTIFY changed)
public:
    explicit SettingsScreenState(QObject *parent = nullptr);

    struct Language
    {
        const char *name; // UTF-8
        const char *code;
    };
    // The picker's rows, name and code, in order.
    static const QList<Language> &languageTable();
    static constexpr QStringView kInitialLanguage = u"Русский (Russian)";

    bool notificationsOn() const { return m_notificationsOn; }
    void setNotificationsOn(bool on);
    bool translationOn() const { return m_translationOn; }
    void setTranslationOn(bool on);
    QString selectedLanguageName() const { return m_selectedLanguageName; }
    QVariantList languages() const;
    QVariantMap labels() const;

    // A row of the language picker: its name becomes the chosen one, its
    // code the translation target and the interface language.
    Q_INVOKABLE void chooseLanguage(int row);

signals:
    void changed();

private:
    bool m_notificationsOn = true;
    bool m_translationOn = true;
    QString m_selectedLanguageName = kInitialLanguage.toString();
};
