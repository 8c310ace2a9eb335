#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

// For the start-up benchmarks only (NIMBO_BENCH_FIRST_FRAME set): lines on
// stdout that a launcher reads.
//   NIMBO_FIRST_FRAME <steady clock ms>   the window's first frame
//   NIMBO_PAINTED <label> <steady ms>     the first frame after markNextFrame()
//   NIMBO_FRAMES_5S <frames>              frames drawn in the first 5 s
//   NIMBO_CPU_5S <ms>                     CPU time used in the first 5 s
// Header-only, so that the bare reference window reports the same way.
namespace FrameProbe {

inline bool enabled()
{
    static const bool on = qEnvironmentVariableIsSet("NIMBO_BENCH_FIRST_FRAME");
    return on;
}

inline double steadyMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(now).count();
}

struct State
{
    QPointer<QQuickWindow> window;
    std::atomic_int frames{0};
    std::atomic_bool first{true};
    // Labels waiting for the next frame (set on the GUI thread, read on the
    // render thread at the swap).
    std::atomic<const char *> pending{nullptr};
};

inline State &state()
{
    static State probe;
    return probe;
}

inline void markNextFrame(const char *label)
{
    if (!enabled())
        return;
    state().pending.store(label);
    if (state().window)
        state().window->update();
}

inline void attach(QQuickWindow *window)
{
    if (!enabled() || !window)
        return;
    State &probe = state();
    probe.window = window;
    // Emitted on the render thread.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            State &s = state();
            s.frames.fetch_add(1);
            if (s.first.exchange(false))
                std::printf("NIMBO_FIRST_FRAME %.3f\n", steadyMs());
            if (const char *label = s.pending.exchange(nullptr))
                std::printf("NIMBO_PAINTED %s %.3f\n", label, steadyMs());
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    // Five seconds after the window exists: frames and CPU time so far.
    QTimer::singleShot(5000, window, [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
        std::printf("NIMBO_FRAMES_5S %d\nNIMBO_CPU_5S %.1f\n", state().frames.load(), cpuMs);
        std::fflush(stdout);
    });
}

} // namespace FrameProbe
