#include "progress.h"

#include "platform/diagnostics.h"

namespace dactyl::gallerycli {

using platform::formatText;

std::string RateAndTimeLeft(int done, int total, std::int64_t elapsedMs) {
    if (done <= 0 || elapsedMs <= 0)
        return {};
    const double rate = done * 1000.0 / double(elapsedMs);
    const long long left = static_cast<long long>((total - done) / rate + 0.5);
    return formatText("%.1f images/s, %02lld:%02lld left", rate, left / 60, left % 60);
}

ProgressReport::ProgressReport(std::FILE* out, bool terminal, std::string label)
    : out_(out), terminal_(terminal), label_(std::move(label)) {}

void ProgressReport::update(int done, int total, std::int64_t nowMs) {
    if (total <= 0)
        return;
    if (startMs_ < 0)
        startMs_ = nowMs;
    const std::string rate = RateAndTimeLeft(done, total, nowMs - startMs_);
    if (terminal_) {
        constexpr int kWidth = 30;
        const int filled = int(static_cast<long long>(done) * kWidth / total);
        std::fprintf(out_, "\r%s [%s%s] %d/%d %s\x1b[K", label_.c_str(),
                     std::string(std::size_t(filled), '#').c_str(),
                     std::string(std::size_t(kWidth - filled), '.').c_str(), done, total,
                     rate.c_str());
        drawn_ = true;
    } else {
        const int tenth = int(static_cast<long long>(done) * 10 / total);
        if (tenth == lastTenth_)
            return;
        lastTenth_ = tenth;
        std::fprintf(out_, "%s: %d/%d images%s%s\n", label_.c_str(), done, total,
                     rate.empty() ? "" : ", ", rate.c_str());
    }
    std::fflush(out_);
}

void ProgressReport::finish() {
    if (terminal_ && drawn_)
        std::fputc('\n', out_);
    drawn_ = false;
}

} // namespace dactyl::gallerycli
