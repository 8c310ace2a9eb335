#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Network pictures for the views, through one disk cache: a picture seen once
// is not downloaded again when it scrolls back into view. Views ask for
// NetworkImages.source(address); the provider behind it loads with a plain
// client (never the session token), scales to the requested size off the GUI
// thread, logs each failure and keeps its text for the failure drawing.
class NetworkImages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static NetworkImages &instance();
    // Also registers the provider with the engine that asks.
    static NetworkImages *create(QQmlEngine *engine, QJSEngine *);
    static void registerProvider(QQmlEngine &engine);

    static constexpr const char *kProviderId = "net";

    // The image source for an address; an empty source for an empty address.
    Q_INVOKABLE static QUrl source(const QString &address);
    // The provider id back to the address.
    static QString addressOf(const QString &providerId);
    // Why the last load of the address failed; empty when it did not.
    Q_INVOKABLE QString errorFor(const QString &address) const;

    void setError(const QString &address, const QString &error);
    static QString cacheDirectory();

private:
    explicit NetworkImages(QObject *parent = nullptr) : QObject(parent) { }
    mutable QMutex m_mutex;
    QHash<QString, QString> m_errors;
};

class NetworkImageProvider : public QQuickAsyncImageProvider
{
public:
    QQuickImageResponse *requestImageResponse(const QString &id,
                                              const QSize &requestedSize) override;
};
