#pragma once

// What the media benchmarks (upload, voice, video note, picture editor)
// share: the kernel's peak of resident memory, CPU time of this process, and
// a wait that lets the event loop run freely (no sleeps between turns, so
// network and media threads are served as in the application).

#include "bench_common.h"

#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <functional>
#include <sys/resource.h>

namespace Bench {

// Sets the kernel's peak of resident memory (VmHWM) back to the current RSS.
inline void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

inline qint64 peakRss()
{
    return statusBytes(getpid(), "VmHWM");
}

// User plus system CPU time of this process (every thread), in milliseconds.
inline double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs the event loop until done() holds or the time is up; done() is asked
// after every signal of watched (connect them with watch()) and every 5 ms.
// False on time-out.
class Waiter
{
public:
    explicit Waiter(std::function<bool()> done) : m_done(std::move(done)) { }

    template<typename Sender, typename Signal>
    void watch(const Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_loop, [this] { check(); });
    }

    bool wait(int timeoutMs)
    {
        if (m_done())
            return true;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &m_loop, [this] { check(); });
        poll.start(5);
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &m_loop, [this] { m_loop.exit(1); });
        timeout.start(timeoutMs);
        return m_loop.exec() == 0;
    }

private:
    void check()
    {
        if (m_loop.isRunning() && m_done())
            m_loop.exit(0);
    }

    std::function<bool()> m_done;
    QEventLoop m_loop;
};

} // namespace Bench
