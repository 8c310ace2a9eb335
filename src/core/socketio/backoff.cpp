#include "core/socketio/backoff.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace SocketIo {

Backoff::Backoff(int baseMs, int maxMs, double randomization)
    : m_baseMs(std::max(0, baseMs)), m_maxMs(std::max(0, maxMs)),
      m_randomization(std::clamp(randomization, 0.0, 1.0))
{ }

int Backoff::duration()
{
    const double rand = m_random ? m_random() : QRandomGenerator::global()->generateDouble();
    return delayFor(m_attempts++, m_baseMs, m_maxMs, m_randomization, rand);
}

int Backoff::delayFor(int attempt, int baseMs, int maxMs, double randomization, double rand)
{
    // Beyond 2^30 every delay is past any sensible maximum; stopping there keeps
    // the arithmetic finite however many attempts were made.
    double ms = baseMs * std::pow(2.0, std::clamp(attempt, 0, 30));
    if (randomization > 0) {
        const double deviation = std::floor(rand * randomization * ms);
        const bool down = (static_cast<long long>(std::floor(rand * 10)) & 1) == 0;
        ms = down ? ms - deviation : ms + deviation;
    }
    // The cap comes last, so from the second doubling on the jitter only ever
    // shortens the maximum delay.
    return static_cast<int>(std::min(ms, static_cast<double>(maxMs)));
}

} // namespace SocketIo
