#include "trace/trace.h"

#include <chrono>

namespace dactyl::trace {

std::int64_t wallTimeUs(std::int64_t tapTimeUs) {
    static const std::int64_t offset = std::chrono::duration_cast<std::chrono::microseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count() -
                                       link::tapClockUs();
    return tapTimeUs + offset;
}

Capture::Capture() {
    link::tap().addListener(this);
}

Capture::~Capture() {
    link::tap().removeListener(this);
}

void InterfaceNumbering::onEndpoint(const link::TapEndpoint& endpoint) {
    const auto id = static_cast<std::size_t>(endpoint.id);
    if (endpoints_.size() <= id) {
        endpoints_.resize(id + 1);
        interfaceOf_.resize(id + 1, -1);
    }
    endpoints_[id] = endpoint;
}

int InterfaceNumbering::interfaceOf(int endpoint, const Interface** added) {
    *added = nullptr;
    const auto id = static_cast<std::size_t>(endpoint);
    if (id >= endpoints_.size())
        return -1;
    if (interfaceOf_[id] < 0) {
        interfaceOf_[id] = static_cast<int>(interfaces_.size());
        interfaces_.push_back({endpoints_[id].name, endpoints_[id].baud});
        *added = &interfaces_.back();
    }
    return interfaceOf_[id];
}

void Capture::onEndpoint(const link::TapEndpoint& endpoint) {
    std::lock_guard lock(mutex_);
    numbering_.onEndpoint(endpoint);
}

void Capture::onChunk(const link::TapChunk& chunk) {
    std::lock_guard lock(mutex_);
    const Interface* added = nullptr;
    const int interface = numbering_.interfaceOf(chunk.endpoint, &added);
    if (interface < 0)
        return; // never announced: not ours to name
    if (added)
        interfaces_.push_back(*added);
    chunks_.push_back({interface,
                       chunk.direction,
                       wallTimeUs(chunk.timeUs),
                       {chunk.bytes.begin(), chunk.bytes.end()}});
}

Capture::Batch Capture::take() {
    std::lock_guard lock(mutex_);
    Batch batch;
    batch.newInterfaces.assign(interfaces_.begin() + static_cast<std::ptrdiff_t>(interfacesTaken_),
                               interfaces_.end());
    interfacesTaken_ = interfaces_.size();
    batch.chunks.swap(chunks_);
    return batch;
}

Trace Capture::takeTrace() {
    std::lock_guard lock(mutex_);
    Trace trace{interfaces_, {}};
    interfacesTaken_ = interfaces_.size();
    trace.chunks.swap(chunks_);
    return trace;
}

} // namespace dactyl::trace
