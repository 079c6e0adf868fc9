#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace dactyl::platform {

std::int64_t SystemClock::nowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepMs(std::int64_t ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {
SystemClock systemClock;
std::atomic<Clock*> currentClock{&systemClock};
} // namespace

Clock& clock() {
    return *currentClock.load();
}

void setClock(Clock* replacement) {
    currentClock.store(replacement ? replacement : &systemClock);
}

} // namespace dactyl::platform
