#pragma once

// A ScriptedHttpServer on a thread of its own, so that serving a large
// recorded answer does not share the client's event loop (a real server is
// another process). The server is made, set up and destroyed on that thread.

#include "scripted_http_server.h"

#include <QMetaObject>
#include <QThread>
#include <functional>

namespace Bench {

class ThreadedHttpServer
{
public:
    ThreadedHttpServer()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        onThread([this] { m_server = new ScriptedHttpServer; });
    }
    ~ThreadedHttpServer()
    {
        onThread([this] { delete m_server; });
        m_thread.quit();
        m_thread.wait();
    }
    ThreadedHttpServer(const ThreadedHttpServer &) = delete;
    ThreadedHttpServer &operator=(const ThreadedHttpServer &) = delete;

    void setAnswer(const QByteArray &methodAndPath, const ScriptedHttpServer::Answer &answer)
    {
        onThread([&] { m_server->setAnswer(methodAndPath, answer); });
    }

    bool listen()
    {
        bool ok = false;
        onThread([&] { ok = m_server->listen(); });
        return ok;
    }

    QString url()
    {
        QString url;
        onThread([&] { url = m_server->url(); });
        return url;
    }

private:
    void onThread(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    ScriptedHttpServer *m_server = nullptr;
};

} // namespace Bench
