#pragma once
// The tap on the links: every byte chunk a tapped link writes or reads is
// reported, with its direction and a monotonic timestamp in microseconds, to
// the listeners of the process-wide tap. The trace layer records, decodes and
// shows what the listeners get.
//
// With no listener a tapped link costs one relaxed atomic load per call. With
// listeners the report runs on the link's own thread under one mutex, so a
// listener must be quick (copy the bytes, never block on a link) and is never
// called again once removeListener() has returned.
#include "link/link.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace dactyl::link {

// Seen from the host: commands and the host's data go out, acknowledges and
// the module's data come in.
enum class Direction : std::uint8_t { HostToModule, ModuleToHost };

// Which end of the line a tapped link is: the host's (the device library) or
// the module's (the virtual module's firmware in dactyl-module-sim).
enum class Side : std::uint8_t { Host, Module };

// A device the tap has seen: named by its holder ("USB 0", "COM 3", "/dev/pts/4").
struct TapEndpoint {
    int id = 0;
    std::string name;
    int baud = 0; // line speed when first seen; 0 for links without one
};

struct TapChunk {
    int endpoint = 0;
    Direction direction = Direction::HostToModule;
    std::int64_t timeUs = 0; // tapClockUs() when the chunk left (write) or arrived (read)
    std::span<const std::uint8_t> bytes;
};

class TapListener {
public:
    virtual ~TapListener() = default;
    // A device is reported before its first chunk (and once to a listener added later).
    virtual void onEndpoint(const TapEndpoint& endpoint) = 0;
    virtual void onChunk(const TapChunk& chunk) = 0;
};

// The monotonic clock of the tap, in microseconds.
std::int64_t tapClockUs();

class Tap {
public:
    void addListener(TapListener* listener);
    void removeListener(TapListener* listener);
    bool active() const { return active_.load(std::memory_order_relaxed); }

    // The id of the device called `name` (the same name gives the same id, so
    // a COM port opened for each operation stays one device).
    int endpoint(const std::string& name, int baud);

    void report(int endpoint, Direction direction, std::span<const std::uint8_t> bytes);

private:
    std::atomic<bool> active_{false};
    std::mutex mutex_;
    std::vector<TapListener*> listeners_;
    std::vector<TapEndpoint> endpoints_;
};

// The process-wide tap every tapped link reports to.
Tap& tap();

// Wraps `inner` so that its chunks are reported to tap() as the device `name`.
// The side decides the direction: what a host writes goes to the module.
std::unique_ptr<Link> tapped(std::unique_ptr<Link> inner, const std::string& name, Side side);

} // namespace dactyl::link
