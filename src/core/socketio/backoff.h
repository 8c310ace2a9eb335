#pragma once

#include <functional>

namespace SocketIo {

// The reconnection back-off of socket.io-client: the delay doubles with every
// attempt from the base delay, is shifted up or down by up to the
// randomisation factor, and never exceeds the maximum delay.
class Backoff
{
public:
    Backoff(int baseMs, int maxMs, double randomization);

    // The delay before the next attempt; counts the attempt.
    int duration();
    void reset() { m_attempts = 0; }
    int attempts() const { return m_attempts; }

    // The delay of attempt n (0 for the first) for a uniform draw rand in [0, 1).
    // The same draw picks the sign of the shift, as socket.io-client does.
    static int delayFor(int attempt, int baseMs, int maxMs, double randomization, double rand);

    // Tests make the draw predictable.
    void setRandomSourceForTesting(std::function<double()> source) { m_random = std::move(source); }

private:
    int m_baseMs;
    int m_maxMs;
    double m_randomization;
    int m_attempts = 0;
    std::function<double()> m_random;
};

} // namespace SocketIo
