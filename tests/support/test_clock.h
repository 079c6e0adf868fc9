#pragma once
// The clock window tests install: what a sleep does is chosen per test, every
// sleep is recorded, and time may be frozen so that only sleeps and advance()
// move it (then no deadline depends on how fast the machine is).
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dactyl::testsupport {

class TestClock final : public platform::Clock {
public:
    enum class Sleeps {
        Real,    // really sleep for the time asked
        Yield,   // return at once; the time is not moved
        Short,   // really sleep, a few milliseconds at most
        Advance, // return at once and move the time on by the sleep
    };

    explicit TestClock(Sleeps sleeps = Sleeps::Real) : sleeps_(sleeps) {}

    void setSleeps(Sleeps sleeps) { sleeps_ = sleeps; }
    // Frozen: the time moves only by sleeps (with Sleeps::Advance) and advance().
    void freeze() {
        frozenAt_ = real_.nowMs();
        frozen_ = true;
    }
    void advance(std::int64_t ms) { advanced_ += ms; }

    std::int64_t nowMs() const override {
        return (frozen_ ? frozenAt_.load() : real_.nowMs()) + advanced_.load();
    }
    void sleepMs(std::int64_t ms) override {
        {
            std::lock_guard lock(mutex_);
            sleepsSeen_.push_back(ms);
        }
        switch (sleeps_.load()) {
        case Sleeps::Real:
            real_.sleepMs(ms);
            break;
        case Sleeps::Yield:
            std::this_thread::yield();
            break;
        case Sleeps::Short:
            real_.sleepMs(std::min<std::int64_t>(ms, kShortSleepMs));
            break;
        case Sleeps::Advance:
            advanced_ += ms;
            std::this_thread::yield();
            break;
        }
        if (onSleep)
            onSleep(ms);
    }

    // How many sleeps of `ms` were asked for.
    int count(std::int64_t ms) const {
        std::lock_guard lock(mutex_);
        return int(std::count(sleepsSeen_.begin(), sleepsSeen_.end(), ms));
    }
    // Runs on the sleeping thread after each sleep.
    std::function<void(std::int64_t)> onSleep;

private:
    static constexpr std::int64_t kShortSleepMs = 5;
    platform::SystemClock real_;
    std::atomic<Sleeps> sleeps_;
    std::atomic<bool> frozen_{false};
    std::atomic<std::int64_t> frozenAt_{0};
    std::atomic<std::int64_t> advanced_{0};
    mutable std::mutex mutex_;
    std::vector<std::int64_t> sleepsSeen_;
};

} // namespace dactyl::testsupport
