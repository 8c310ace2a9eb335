#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

class QNetworkAccessManager;
class QQmlEngine;
class QJSEngine;

// Translates texts into the language last chosen in the settings, through the
// free translation endpoint (Config::translateUrl()), without a key or an
// account. Its own plain HTTP client: no session token, no JSON content
// type, and no log lines, since the texts are the users' messages.
class TranslationService : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // A language code such as "ru" or "de"; not kept between runs.
    Q_PROPERTY(QString targetLanguage READ targetLanguage WRITE setTargetLanguage NOTIFY
                   targetLanguageChanged)
public:
    static TranslationService &instance();
    static TranslationService *create(QQmlEngine *, QJSEngine *);

    QString targetLanguage() const { return m_targetLanguage; }
    void setTargetLanguage(const QString &code);

    // The translated text, or a text to show in its place when the
    // translation failed ("Ошибка перевода", or "Ошибка: " and the error).
    // Never throws; an empty text answers empty without a request.
    QCoro::Task<QString> translate(QString text);

    static constexpr const char *kPath = "/translate_a/single";
    static constexpr int kTimeoutMs = 30000;
    static constexpr const char *kDefaultLanguage = "ru";

    void setTimeoutForTesting(int ms) { m_timeoutMs = ms; }

signals:
    void targetLanguageChanged();

private:
    explicit TranslationService(QObject *parent = nullptr);

    QNetworkAccessManager *m_network = nullptr;
    QString m_targetLanguage = QLatin1String(kDefaultLanguage);
    int m_timeoutMs = kTimeoutMs;
};
