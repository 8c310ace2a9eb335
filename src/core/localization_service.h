#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The interface language and the labels of the navigation and the settings.
// Every start begins in Russian; the language is not stored.
class LocalizationService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString locale READ locale NOTIFY changed)
    // Bumped on every change so that bindings over translate() re-evaluate.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
public:
    static LocalizationService &instance();
    static LocalizationService *create(QQmlEngine *, QJSEngine *);

    QString locale() const { return m_locale; }
    int revision() const { return m_revision; }

    Q_INVOKABLE QString translate(const QString &key) const;
    // Any code is accepted; listeners are notified even when it is the same.
    Q_INVOKABLE void setLocale(const QString &code);

signals:
    void changed();

private:
    explicit LocalizationService(QObject *parent = nullptr);

    QString m_locale = QStringLiteral("ru");
    int m_revision = 0;
    QHash<QString, QHash<QString, QString>> m_table;
};
