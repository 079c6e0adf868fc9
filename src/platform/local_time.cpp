#include "platform/local_time.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace dactyl::platform {

namespace {

std::mutex& sourceMutex() {
    static std::mutex m;
    return m;
}
std::function<LocalTime()>& source() {
    static std::function<LocalTime()> s;
    return s;
}

LocalTime systemLocalTime() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    lt.millisecond =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return lt;
}

} // namespace

LocalTime localNow() {
    {
        std::lock_guard lock(sourceMutex());
        if (source())
            return source()();
    }
    return systemLocalTime();
}

void setLocalTimeSource(std::function<LocalTime()> replacement) {
    std::lock_guard lock(sourceMutex());
    source() = std::move(replacement);
}

} // namespace dactyl::platform
