#pragma once

// Small helpers shared by the benchmark programs: clocks, order statistics,
// process memory and CPU readings, and the one-line figure format
// "name: value unit [details]".

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Bench {

// Milliseconds on the monotonic clock (comparable between processes).
inline double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The value at quantile q (0..1) by the nearest-rank method.
inline double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

inline double median(const std::vector<double> &values)
{
    if (values.empty())
        return 0;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

inline double minimum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

inline QString fixed(double value, int decimals = 2)
{
    return QString::number(value, 'f', decimals);
}

// Prints one figure line and flushes, so a caller reading a pipe sees it at once.
inline void report(const QString &name, const QString &value, const QString &unit,
                   const QString &details = {})
{
    QString line = name + QStringLiteral(": ") + value + QLatin1Char(' ') + unit;
    if (!details.isEmpty())
        line += QLatin1Char(' ') + details;
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Progress and context, kept apart from the figures.
inline void note(const QString &text)
{
    std::fprintf(stderr, "  [bench] %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// Resident set size of a process in bytes (VmRSS of /proc/PID/status); 0 if unknown.
inline qint64 residentBytes(qint64 pid = 0)
{
    QFile file(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid)
                       : QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// User plus system CPU time of a process in clock ticks (fields 14 and 15 of
// /proc/PID/stat); -1 if unknown.
inline qint64 cpuTicks(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    // The command name in parentheses may hold blanks: count fields after it.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // fields[0] is field 3 (state); utime is field 14, stime field 15.
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

// CPU time of each live thread of a process in nanoseconds (first field of
// /proc/PID/task/TID/schedstat), by thread id. Finer than the clock ticks of
// /proc/PID/stat.
inline QHash<QString, qint64> threadCpuNanoseconds(qint64 pid)
{
    QHash<QString, qint64> times;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (file.open(QIODevice::ReadOnly))
            times.insert(tid, file.readAll().split(' ').value(0).toLongLong());
    }
    return times;
}

// CPU time used between two readings by the threads alive at the second one
// (a thread that ended in between is not counted: a lower bound).
inline qint64 cpuNanosecondsBetween(const QHash<QString, qint64> &before,
                                    const QHash<QString, qint64> &after)
{
    qint64 total = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        total += it.value() - before.value(it.key(), 0);
    return total;
}

// A thread's name (comm) in a process; its id when the thread has gone.
inline QString threadName(qint64 pid, const QString &tid)
{
    QFile file(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : tid;
}

// CPU by thread name between two readings of threadCpuNanoseconds(pid), the
// busiest first, in % of one core: "name 12.3 %, name 4.5 %, ...".
inline QString threadShares(qint64 pid, const QHash<QString, qint64> &before,
                            const QHash<QString, qint64> &after, double wallMs, int most = 5)
{
    QHash<QString, qint64> byName;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        byName[threadName(pid, it.key())] += it.value() - before.value(it.key(), 0);
    std::vector<std::pair<qint64, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        sorted.emplace_back(it.value(), it.key());
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    QStringList parts;
    for (size_t i = 0; i < std::min<size_t>(most, sorted.size()); ++i)
        parts << QStringLiteral("%1 %2 %").arg(sorted[i].second,
                                               fixed(sorted[i].first / 1e4 / wallMs, 1));
    return parts.join(QStringLiteral(", "));
}

// A "Name:   1234 kB" line of /proc/PID/status, in bytes; 0 if missing.
inline qint64 statusBytes(qint64 pid, const QByteArray &name)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Resident bytes of a process by mapping, from /proc/PID/smaps: libraries and
// fonts by file name, "[heap]", "[anonymous]" for unnamed anonymous memory
// (thread arenas, graphics buffers, the JavaScript heap), and so on.
inline QHash<QString, qint64> residentByMapping(qint64 pid)
{
    QHash<QString, qint64> bytes;
    QFile file(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return bytes;
    QString current;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        if (line.startsWith("Rss:")) {
            bytes[current] += line.mid(4).trimmed().split(' ').value(0).toLongLong() * 1024;
            continue;
        }
        // A mapping's header: "start-end perms offset dev inode [path]".
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields.at(0).contains('-') || fields.at(0).endsWith(':'))
            continue;
        const QString path
            = fields.size() > 5 ? QString::fromUtf8(fields.mid(5).join(' ')) : QString();
        current
            = path.isEmpty() ? QStringLiteral("[anonymous]") : path.section(QLatin1Char('/'), -1);
    }
    return bytes;
}

inline long ticksPerSecond()
{
    return sysconf(_SC_CLK_TCK);
}

// Heap bytes handed out by malloc and not yet freed (all arenas, mmapped
// blocks included).
inline qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<qint64>(info.uordblks + info.hblkhd);
}

inline double mib(qint64 bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

} // namespace Bench
