#pragma once
// One open module connection: the packet exchanges every library call is made of.
#include "link/link.h"
#include "protocol/protocol.h"
#include "tavr/registry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace dactyl::tavr {

class Device {
public:
    Device(std::unique_ptr<link::Link> link, DeviceKind kind, int packetCode);
    ~Device();

    // Held by every call for its whole exchange: one call at a time per handle.
    std::mutex callMutex;

    DeviceKind kind() const { return kind_; }
    // Serial lines carry images 4 bits a pixel, USB links 8 bits.
    bool packsImages() const { return link_->baud() > 0; }
    int packetCode() const { return packetCode_.load(); }
    void setPacketCode(int code) { packetCode_.store(code); }
    void setLineBaud(int baud);

    // Sends a command after dropping stale input, then waits for its acknowledge.
    // 0 with `ack` filled, or a negative library result.
    int command(std::uint32_t address, std::uint8_t instruction,
                std::span<const std::uint8_t> parameters, protocol::Packet& ack,
                std::size_t replyBytes = 0);

    // A data stream after an accepted upload command, at most `limit` bytes.
    // PS_ERR_DATA_SIZE when the module sends more; PS_ERR_BAD_REPLY when the
    // stream outlasts its line time or outgrows any module's buffer. With
    // `reportProgress` the bytes go to the thread's transfer observer
    // (tavr/transfer_progress.h) as they arrive.
    int receiveData(std::uint32_t address, std::vector<std::uint8_t>& out, std::size_t limit,
                    bool reportProgress = false);
    // The host's data stream after an accepted download command.
    int sendData(std::uint32_t address, std::span<const std::uint8_t> data,
                 bool reportProgress = false);

    // Raw bytes out; the next whole packet from any address back.
    int sendRaw(std::span<const std::uint8_t> bytes);
    int receiveAny(protocol::Packet& out, int timeoutMs);

    // Waits for the next packet from `address` (others are skipped). 0, or a
    // negative library result; the wait ends early when the device is closing.
    int receive(std::uint32_t address, protocol::Packet& out, int timeoutMs,
                bool anyAddress = false);

    // Allowance for `bytes` crossing the line, plus the module's processing time.
    int timeoutFor(std::size_t bytes) const;

    // Writes a packet; safe beside a blocked automatic operation (PS_Cancel).
    int send(const protocol::Packet& packet);

    // Automatic operation state read by other threads.
    std::atomic<bool> autoRunning{false};
    std::atomic<std::uint32_t> autoAddress{0xFFFFFFFF};
    std::atomic<bool> cancelSent{false};
    std::atomic<int> status{255};
    std::atomic<int> statusParam{0};
    std::atomic<bool> closing{false};
    // Set by PS_Cancel: waits end by then (clock milliseconds; 0 = none).
    std::atomic<std::int64_t> cancelDeadlineMs{0};

    void close();

private:
    std::unique_ptr<link::Link> link_;
    DeviceKind kind_;
    std::atomic<int> packetCode_;
    std::mutex writeMutex_;
    protocol::PacketReader reader_;
    bool interrupted_ = false; // a read ended by a cancel (tavr/cancel.h); under callMutex
    // When the bytes written so far are all on the line (clock milliseconds).
    // A port or bridge takes a download into its buffers long before the line
    // carries it, and the module answers the next command only after it.
    std::atomic<std::int64_t> lineBusyUntilMs_{0};
    void noteWritten(std::int64_t startMs, std::size_t bytes);
};

// Library-wide state.
int imageWidth();
int imageHeight();
int charLength();
int language();

} // namespace dactyl::tavr
