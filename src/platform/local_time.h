#pragma once
// Local wall-clock time for timestamps and daily file names, replaceable so
// tests can pin the time (day changes, 23:59:59 and the like).
#include <functional>

namespace dactyl::platform {

struct LocalTime {
    int year = 2000; // full year, e.g. 2026
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..60
    int millisecond = 0;
};

// The current local time from the installed source.
LocalTime localNow();

// Installs a replacement source; an empty function restores the system time.
void setLocalTimeSource(std::function<LocalTime()> source);

} // namespace dactyl::platform
