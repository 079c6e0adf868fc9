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
    // `comPort`: the COM number of a Com device (0 for others).
    Device(std::unique_ptr<link::Link> link, DeviceKind kind, int packetCode, int comPort = 0);
    ~Device();

    // Held by every call for its whole exchange: one call at a time per handle.
    std::mutex callMutex;

    DeviceKind kind() const { return kind_; }
    int comPort() const { return comPort_; }
    // Serial lines carry images 4 bits a pixel, USB links 8 bits.
    bool packsImages() const { return link_->baud() > 0; }
    int packetCode() const { return packetCode_.load(); }
    void setPacketCode(int code) { packetCode_.store(code); }
    void setLineBaud(int baud);

    // Sends a command after dropping stale input, then waits for its acknowledge.
    // 0 with `ack` filled, or a negative library result. `streamBytes` is the
    // data stream the command makes the module send after its acknowledge (if
    // the acknowledge is lost, that much may still come).
    int command(std::uint32_t address, std::uint8_t instruction,
                std::span<const std::uint8_t> parameters, protocol::Packet& ack,
                std::size_t replyBytes = 0, std::size_t streamBytes = 0);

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

    // Raw bytes out (after the line fell quiet); the next whole packet from
    // any address back.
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

    // A call ended before the module's reply was whole (cancelled, timed out,
    // corrupt or unexpected): up to `owedBytes` may still be on their way.
    // The next command first lets the line fall quiet and drops what comes.
    void unsettle(std::size_t owedBytes);
    // Wire bytes a module may send after a reply of unknown length: the
    // largest stream there is, an image filling the buffer in small packets.
    static std::size_t largestStream();
    // When the line will be quiet for sure (clock milliseconds; 0 = quiet
    // now). A connection opened again on the same line takes it over, so the
    // rest of a stream from before still gets dropped.
    std::int64_t unsettledUntil() const { return unsettledUntil_; }
    void inheritUnsettled(std::int64_t untilMs);

    void close();

private:
    // Waits until the line is quiet after unsettle(), dropping what arrives:
    // until a short silence, the end of a data stream, or the time the owed
    // bytes need at the line rate. 0, or a cancel / link result.
    int settle();

    std::unique_ptr<link::Link> link_;
    DeviceKind kind_;
    int comPort_;
    std::atomic<int> packetCode_;
    std::mutex writeMutex_;
    protocol::PacketReader reader_;
    // Under callMutex: see unsettle().
    std::int64_t unsettledUntil_ = 0;
    std::size_t owedBytes_ = 0;
    // The line was unsettled before this command: stale data packets ahead of
    // the acknowledge are skipped.
    bool skipStale_ = false;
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
