#pragma once
// A recorded module played back: a link that answers each host packet with the
// bytes the module sent after it in a trace, as long as the host sends what the
// recording says (commands and data packets compared by content). When the
// host diverges, the replay stops: its links read as closed and divergence()
// names the exchange with the expected and the received packet.
#include "link/link.h"
#include "trace/trace.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dactyl::trace {

struct ReplayOptions {
    // Deliver the module's bytes as far after each host packet as recorded;
    // false: at once.
    bool recordedPace = true;
};

class ReplaySession : public std::enable_shared_from_this<ReplaySession> {
public:
    // The first interface of `trace` on which the host sent a packet; nullptr
    // with `error` set when there is none.
    static std::shared_ptr<ReplaySession> create(const Trace& trace, ReplayOptions options,
                                                 std::string& error);

    // A link to the recorded module; every link continues where the last one
    // stopped (a COM port is opened for each operation).
    std::unique_ptr<link::Link> open();

    const std::string& deviceName() const { return deviceName_; }
    int baud() const { return baud_; }
    // Empty while the host follows the recording.
    std::string divergence() const;
    // Host packets matched so far, and in the recording.
    std::size_t matched() const;
    std::size_t expected() const { return steps_.size() - 1; }

private:
    friend class ReplayLink;
    struct Timed {
        std::int64_t timeUs;
        std::vector<std::uint8_t> bytes;
    };
    struct HostPacket {
        std::vector<std::uint8_t> raw;
        std::int64_t lastUs = 0;
        int exchange = 0; // command number, from 1
        int dataPacket =
            0; // the host's data packet number within its exchange, from 1; 0 for the command
        std::uint8_t instruction = 0;
    };
    // steps_[0]: module bytes before the first host packet; steps_[k]: after host packet k.
    struct Step {
        HostPacket host; // unused in steps_[0]
        std::vector<Timed> reply;
    };

    ReplaySession() = default;
    void hostWrote(std::span<const std::uint8_t> bytes);
    void release(std::size_t step);
    void diverge(const std::string& expected, const std::string& received);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ReplayOptions options_;
    std::string deviceName_;
    int baud_ = 0;
    std::vector<Step> steps_;
    std::size_t next_ = 1;                 // the host packet expected next
    std::vector<std::uint8_t> hostBuffer_; // host bytes not yet a whole packet
    // Module bytes released, each with the moment it may be read.
    std::vector<std::pair<std::int64_t, std::uint8_t>> outgoing_;
    std::size_t outgoingRead_ = 0;
    std::string divergence_;
};

// "replay stopped at exchange 5 (download image): expected command ..., received ..."
// texts use this to show a packet: its description and its first bytes in hex.
std::string describePacketBytes(std::span<const std::uint8_t> raw);

} // namespace dactyl::trace
