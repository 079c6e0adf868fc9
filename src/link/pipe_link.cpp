#include "link/link.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace dactyl::link {
namespace {

using SteadyClock = std::chrono::steady_clock;

// One direction of the pipe: bytes with the moment they reach the reader.
struct Lane {
    std::deque<std::pair<std::uint8_t, SteadyClock::time_point>> bytes;
    SteadyClock::time_point lastArrival{};
};

struct PipeState {
    std::mutex mutex;
    std::condition_variable changed;
    Lane lanes[2];        // lanes[i]: bytes for end i
    int baud[2] = {0, 0}; // line speed of end i
    bool open[2] = {true, true};
    bool paced = false;
};

class PipeEnd final : public Link {
public:
    PipeEnd(std::shared_ptr<PipeState> state, int side) : state_(std::move(state)), side_(side) {}
    ~PipeEnd() override { close(); }

    bool write(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(state_->mutex);
        const int peer = 1 - side_;
        if (!state_->open[side_] || !state_->open[peer])
            return false;
        const int sendBaud = state_->baud[side_];
        const int receiveBaud = state_->baud[peer];
        // A receiver at another speed samples the wrong bits: every byte arrives garbled.
        const bool garbled = sendBaud > 0 && receiveBaud > 0 && sendBaud != receiveBaud;
        Lane& lane = state_->lanes[peer];
        const auto now = SteadyClock::now();
        const auto byteTime = (state_->paced && sendBaud > 0)
                                  ? std::chrono::nanoseconds(10'000'000'000LL / sendBaud)
                                  : std::chrono::nanoseconds(0);
        auto arrival = std::max(now, lane.lastArrival);
        for (std::uint8_t b : bytes) {
            arrival += byteTime;
            lane.bytes.emplace_back(garbled ? std::uint8_t(b ^ 0xA5) : b, arrival);
        }
        lane.lastArrival = arrival;
        state_->changed.notify_all();
        return true;
    }

    std::ptrdiff_t read(std::span<std::uint8_t> out, int timeoutMs) override {
        std::unique_lock lock(state_->mutex);
        Lane& lane = state_->lanes[side_];
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        for (;;) {
            if (!state_->open[side_])
                return -1;
            const auto now = SteadyClock::now();
            if (!lane.bytes.empty() && lane.bytes.front().second <= now) {
                std::size_t n = 0;
                while (n < out.size() && !lane.bytes.empty() && lane.bytes.front().second <= now) {
                    out[n++] = lane.bytes.front().first;
                    lane.bytes.pop_front();
                }
                return static_cast<std::ptrdiff_t>(n);
            }
            if (lane.bytes.empty() && !state_->open[1 - side_])
                return -1;
            if (now >= deadline || out.empty())
                return 0;
            auto wakeAt = deadline;
            if (!lane.bytes.empty())
                wakeAt = std::min(wakeAt, lane.bytes.front().second);
            state_->changed.wait_until(lock, wakeAt);
        }
    }

    void discardInput() override {
        std::lock_guard lock(state_->mutex);
        state_->lanes[side_].bytes.clear();
    }

    void setBaud(int bitsPerSecond) override {
        std::lock_guard lock(state_->mutex);
        state_->baud[side_] = bitsPerSecond;
    }

    int baud() const override {
        std::lock_guard lock(state_->mutex);
        return state_->baud[side_];
    }

    void close() override {
        std::lock_guard lock(state_->mutex);
        state_->open[side_] = false;
        state_->changed.notify_all();
    }

    bool isOpen() const override {
        std::lock_guard lock(state_->mutex);
        return state_->open[side_] && state_->open[1 - side_];
    }

    LinkError error() const override { return isOpen() ? LinkError::None : LinkError::Closed; }

private:
    std::shared_ptr<PipeState> state_;
    int side_;
};

} // namespace

std::pair<std::unique_ptr<Link>, std::unique_ptr<Link>> makePipe(PipeOptions options) {
    auto state = std::make_shared<PipeState>();
    state->baud[0] = state->baud[1] = options.baud;
    state->paced = options.paced;
    return {std::make_unique<PipeEnd>(state, 0), std::make_unique<PipeEnd>(state, 1)};
}

} // namespace dactyl::link
