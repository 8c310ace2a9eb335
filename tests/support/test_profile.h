#pragma once

#include <QTemporaryDir>
#include <QUrl>

// A fresh profile for one test: its own key-value store and keychain entry,
// pointed at the given server, and the process-wide services reset (socket,
// session header, time-outs, navigator) when it begins and when it ends.
class TestProfile
{
public:
    explicit TestProfile(const QUrl &serverUrl = {});
    ~TestProfile();
    QString path() const { return m_dir.path(); }
    void pointAt(const QUrl &serverUrl);

private:
    QTemporaryDir m_dir;
};

// Runs a coroutine to completion from test code (a nested loop is fine here).
#include <QCoro/QCoroTask>
template<typename T>
T awaitTask(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}
inline void awaitTask(QCoro::Task<> &&task)
{
    QCoro::waitFor(std::move(task));
}
