#pragma once
// Lets a caller watch the image streams of the library's calls on a serial
// line, where one image takes seconds. A thread installs an observer for the
// time it makes library calls; PSUpImage and PSDownImage on a serial line then
// report the bytes of their data stream on that thread: 0 when the stream
// starts, then after each data packet, and the whole count when the call ends
// (whether or not the stream completed), so a display can always close.
#include <cstddef>
#include <functional>

namespace dactyl::tavr {

using TransferObserver = std::function<void(std::size_t done, std::size_t total)>;

class TransferProgressScope {
public:
    explicit TransferProgressScope(TransferObserver observer);
    ~TransferProgressScope();
    TransferProgressScope(const TransferProgressScope&) = delete;
    TransferProgressScope& operator=(const TransferProgressScope&) = delete;

private:
    TransferObserver observer_;
    const TransferObserver* previous_;
};

// Reports to the observer installed on this thread, if any.
void reportTransfer(std::size_t done, std::size_t total);

} // namespace dactyl::tavr
