#pragma once
// Progress of a run on standard error: a bar with rate and time left on a
// terminal, a plain line every tenth otherwise.
#include <cstdint>
#include <cstdio>
#include <string>

namespace dactyl::gallerycli {

class ProgressReport {
public:
    ProgressReport(std::FILE* out, bool terminal, std::string label);
    // `done` of `total` at `nowMs` (monotonic milliseconds).
    void update(int done, int total, std::int64_t nowMs);
    // Ends the bar's line on a terminal.
    void finish();

private:
    std::FILE* out_;
    bool terminal_;
    std::string label_;
    std::int64_t startMs_ = -1;
    int lastTenth_ = -1;
    bool drawn_ = false;
};

// "12.5 images/s, 01:23 left" for `done` of `total` after `elapsedMs`;
// the rate and time left are left out until there is something to divide by.
std::string RateAndTimeLeft(int done, int total, std::int64_t elapsedMs);

} // namespace dactyl::gallerycli
