#pragma once
// A trace: the byte chunks that crossed the links, per device, with their
// direction and time. What the tap reports, what a pcapng file holds, what the
// decoder reads and what a replay plays back.
#include "link/tap.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace dactyl::trace {

using link::Direction;

// One device of a trace (a pcapng interface).
struct Interface {
    std::string name;
    int baud = 0; // 0: no line speed (a USB link): images travel 8 bits a pixel
};

struct Chunk {
    int interface = 0;
    Direction direction = Direction::HostToModule;
    std::int64_t timeUs = 0; // microseconds since the epoch
    std::vector<std::uint8_t> bytes;
};

struct Trace {
    std::vector<Interface> interfaces;
    std::vector<Chunk> chunks;
};

// The tap's monotonic clock turned into microseconds since the epoch (one
// offset for the whole process, so chunk times keep their order and gaps).
std::int64_t wallTimeUs(std::int64_t tapTimeUs);

// Numbers the tap's devices as interfaces in the order of their first chunk.
class InterfaceNumbering {
public:
    void onEndpoint(const link::TapEndpoint& endpoint);
    // The interface of a chunk's device; -1 for a device never announced.
    // `added` is set when this chunk made the interface.
    int interfaceOf(int endpoint, const Interface** added);

private:
    std::vector<link::TapEndpoint> endpoints_; // by tap endpoint id
    std::vector<int> interfaceOf_; // tap endpoint id -> interface, -1 before its first chunk
    std::vector<Interface> interfaces_;
};

// Collects what the tap reports while it exists, for a test, a program or the
// inspector. Thread-safe. A device becomes an interface with its first chunk.
class Capture final : public link::TapListener {
public:
    Capture();           // attaches itself to link::tap()
    ~Capture() override; // and detaches
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Interfaces new since the last take, and the chunks that came since then;
    // chunk interface numbers index the list of all interfaces taken so far.
    struct Batch {
        std::vector<Interface> newInterfaces;
        std::vector<Chunk> chunks;
    };
    Batch take();
    // All interfaces so far and the chunks not yet taken.
    Trace takeTrace();

    void onEndpoint(const link::TapEndpoint& endpoint) override;
    void onChunk(const link::TapChunk& chunk) override;

private:
    std::mutex mutex_;
    InterfaceNumbering numbering_;
    std::vector<Interface> interfaces_;
    std::size_t interfacesTaken_ = 0;
    std::vector<Chunk> chunks_;
};

} // namespace dactyl::trace
