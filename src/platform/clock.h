#pragma once
// Millisecond clock and sleep behind one interface, so tests can shorten waits
// and timeouts without touching production code.
#include <cstdint>

namespace dactyl::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since an arbitrary start.
    virtual std::int64_t nowMs() const = 0;
    virtual void sleepMs(std::int64_t ms) = 0;
};

// The steady system clock.
class SystemClock final : public Clock {
public:
    std::int64_t nowMs() const override;
    void sleepMs(std::int64_t ms) override;
};

// The process-wide clock; tests may install another (nullptr restores the system clock).
Clock& clock();
void setClock(Clock* replacement);

} // namespace dactyl::platform
