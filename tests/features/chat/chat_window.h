#pragma once

#include "features/chat/chat_screen.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtTest>
#include <memory>

// The real conversation page in a window (chat_screen_harness.qml), for the
// suites that look at it under Xvfb, and the screenshots they save.
class ChatWindow
{
public:
    // Shows the chat for the user and waits for its messages; false when the
    // page did not show or did not load.
    bool open(const QString &chatId, const QString &userId)
    {
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        m_engine->setInitialProperties({{"chatId", chatId}, {"currentUserId", userId}});
        m_engine->load(QUrl::fromLocalFile(
            QStringLiteral(NIMBO_SOURCE_DIR "/tests/features/chat/chat_screen_harness.qml")));
        if (m_engine->rootObjects().isEmpty())
            return false;
        window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        if (!window || !QTest::qWaitForWindowExposed(window))
            return false;
        state = window->findChild<ChatScreenState *>(QStringLiteral("chatState"));
        if (!state || !QTest::qWaitFor([this] { return !state->isLoading(); }, 10000))
            return false;
        qInfo().noquote() << "screenshots:" << QDir(screenshotFolder()).path();
        return true;
    }
    void close()
    {
        state = nullptr;
        window = nullptr;
        m_engine.reset();
    }

    static QString screenshotFolder() { return QStringLiteral(NIMBO_BINARY_DIR "/screenshots"); }
    // Saves the window as <folder>/<name>.png and returns the path.
    QString shot(const QString &name) const
    {
        QDir().mkpath(screenshotFolder());
        const QString path = screenshotFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
        window->grabWindow().save(path);
        return path;
    }

    QQuickWindow *window = nullptr;
    ChatScreenState *state = nullptr;

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};
