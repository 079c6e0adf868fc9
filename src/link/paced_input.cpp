// Input at the line rate: what a UART's receiver sees however fast the other
// end's program wrote (a pseudo-terminal or an unpaced pipe hands over a whole
// image at once).
#include "link/link.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace dactyl::link {
namespace {

using SteadyClock = std::chrono::steady_clock;

class PacedInput final : public ForwardingLink {
public:
    explicit PacedInput(std::unique_ptr<Link> inner) : ForwardingLink(std::move(inner)) {}

    std::ptrdiff_t read(std::span<std::uint8_t> out, int timeoutMs) override {
        const auto deadline =
            SteadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            const bool waiting = take(0) > 0 || !empty();
            const auto now = SteadyClock::now();
            if (const std::size_t n = handOut(out, now); n > 0)
                return static_cast<std::ptrdiff_t>(n);
            if (innerGone_ && empty())
                return -1;
            if (now >= deadline || out.empty())
                return 0;
            if (waiting) {
                // Bytes on their way: wait for the first, in short steps so
                // later ones are stamped near the moment they came.
                std::this_thread::sleep_until(
                    std::min({deadline, nextArrival(), now + std::chrono::milliseconds(5)}));
            } else {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
                take(static_cast<int>(std::max<std::int64_t>(left, 1)));
            }
        }
    }

    void discardInput() override {
        std::lock_guard lock(mutex_);
        arriving_.clear();
        inner().discardInput();
    }

private:
    // Reads what the inner link has (waiting up to timeoutMs for it) and
    // stamps each byte with the moment its last bit is on the line.
    std::size_t take(int timeoutMs) {
        std::uint8_t chunk[4096];
        const std::ptrdiff_t n = inner().read(chunk, timeoutMs);
        if (n < 0)
            innerGone_ = true;
        if (n <= 0)
            return 0;
        const int baud = inner().baud();
        const auto byteTime = std::chrono::nanoseconds(baud > 0 ? 10'000'000'000LL / baud : 0);
        std::lock_guard lock(mutex_);
        lineFreeAt_ = std::max(lineFreeAt_, SteadyClock::now());
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            lineFreeAt_ += byteTime;
            arriving_.emplace_back(chunk[i], lineFreeAt_);
        }
        return static_cast<std::size_t>(n);
    }

    std::size_t handOut(std::span<std::uint8_t> out, SteadyClock::time_point now) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        while (n < out.size() && !arriving_.empty() && arriving_.front().second <= now) {
            out[n++] = arriving_.front().first;
            arriving_.pop_front();
        }
        return n;
    }

    bool empty() {
        std::lock_guard lock(mutex_);
        return arriving_.empty();
    }

    SteadyClock::time_point nextArrival() {
        std::lock_guard lock(mutex_);
        return arriving_.empty() ? SteadyClock::now() : arriving_.front().second;
    }

    std::mutex mutex_; // discardInput may come from another thread than read
    std::deque<std::pair<std::uint8_t, SteadyClock::time_point>> arriving_;
    SteadyClock::time_point lineFreeAt_{};
    bool innerGone_ = false;
};

} // namespace

std::unique_ptr<Link> pacedInput(std::unique_ptr<Link> inner) {
    return std::make_unique<PacedInput>(std::move(inner));
}

} // namespace dactyl::link
