#include "link/tap.h"

#include <algorithm>
#include <chrono>

namespace dactyl::link {

std::int64_t tapClockUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Tap::addListener(TapListener* listener) {
    std::lock_guard lock(mutex_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
        return;
    listeners_.push_back(listener);
    // A listener added later still learns the devices before their next chunk.
    for (const TapEndpoint& e : endpoints_)
        listener->onEndpoint(e);
    active_.store(true, std::memory_order_relaxed);
}

void Tap::removeListener(TapListener* listener) {
    std::lock_guard lock(mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    active_.store(!listeners_.empty(), std::memory_order_relaxed);
}

int Tap::endpoint(const std::string& name, int baud) {
    std::lock_guard lock(mutex_);
    for (const TapEndpoint& e : endpoints_)
        if (e.name == name)
            return e.id;
    const TapEndpoint e{static_cast<int>(endpoints_.size()), name, baud};
    endpoints_.push_back(e);
    for (TapListener* l : listeners_)
        l->onEndpoint(e);
    return e.id;
}

void Tap::report(int endpoint, Direction direction, std::span<const std::uint8_t> bytes) {
    const TapChunk chunk{endpoint, direction, tapClockUs(), bytes};
    std::lock_guard lock(mutex_);
    for (TapListener* l : listeners_)
        l->onChunk(chunk);
}

Tap& tap() {
    static Tap instance;
    return instance;
}

namespace {

class TappedLink final : public ForwardingLink {
public:
    TappedLink(std::unique_ptr<Link> inner, const std::string& name, Side side)
        : ForwardingLink(std::move(inner)), endpoint_(tap().endpoint(name, this->inner().baud())),
          out_(side == Side::Host ? Direction::HostToModule : Direction::ModuleToHost),
          in_(side == Side::Host ? Direction::ModuleToHost : Direction::HostToModule) {}

    bool write(std::span<const std::uint8_t> bytes) override {
        const bool ok = inner().write(bytes);
        // Stamped when the write returns: on a paced line, when the last byte left.
        if (ok && !bytes.empty() && tap().active())
            tap().report(endpoint_, out_, bytes);
        return ok;
    }

    std::ptrdiff_t read(std::span<std::uint8_t> out, int timeoutMs) override {
        const std::ptrdiff_t n = inner().read(out, timeoutMs);
        if (n > 0 && tap().active())
            tap().report(endpoint_, in_, out.first(static_cast<std::size_t>(n)));
        return n;
    }

private:
    int endpoint_;
    Direction out_;
    Direction in_;
};

} // namespace

std::unique_ptr<Link> tapped(std::unique_ptr<Link> inner, const std::string& name, Side side) {
    if (!inner)
        return nullptr;
    return std::make_unique<TappedLink>(std::move(inner), name, side);
}

} // namespace dactyl::link
