#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <functional>

class QQmlEngine;
class QJSEngine;

// Set when the root view starts; forwarded links from a second start and
// links the platform delivers go through it.
extern std::function<void(const QUrl &)> deepLinkHandler;

// The state of the root view (NimboMessengerApp): starts the deep-link
// handling and connects the live socket when a session is stored.
class AppState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static AppState &instance();
    static AppState *create(QQmlEngine *, QJSEngine *);

    // Runs once when the root view starts; nothing here is awaited.
    Q_INVOKABLE void start();

    void _initDeepLinks();
    QCoro::Task<> _connectSocketIfLoggedIn();
    // The link the process was started with, opened once the splash screen
    // has made its choice: the main screen replaces the whole page stack, so
    // a conversation opened before it would go with the splash.
    QCoro::Task<> _handleStartLink(QUrl link);

    // Called on the UI thread with the arguments a second start forwarded.
    void handleForwardedArguments(const QStringList &arguments);

signals:
    // The window comes to the front.
    void raiseRequested();
    void deepLinkReceived(const QUrl &uri);

private:
    explicit AppState(QObject *parent = nullptr) : QObject(parent) { }
    bool m_started = false;
};
