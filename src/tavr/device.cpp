#include "tavr/device.h"

#include "platform/clock.h"
#include "tavr/cancel.h"
#include "tavr/tavr_api.h"
#include "tavr/transfer_progress.h"

#include <algorithm>
#include <utility>

namespace dactyl::tavr {

using protocol::Packet;
using protocol::PacketId;

namespace {
thread_local const std::atomic<bool>* tCancelFlag = nullptr;
thread_local const TransferObserver* tTransferObserver = nullptr;

// Data a module may still send after a call was cancelled in its stream; a
// module that streams on beyond this is broken.
constexpr std::size_t kMaxStaleBytes = 1 << 20;

constexpr std::size_t kSmallestPacket = 32;
constexpr std::size_t kPacketOverhead = protocol::kHeaderBytes + 2;

// Wire bytes of a data stream of `bytes`, cut into the smallest packets.
std::size_t streamWireBytes(std::size_t bytes) {
    return bytes == 0 ? 0 : bytes + (bytes / kSmallestPacket + 1) * kPacketOverhead;
}
} // namespace

CancelScope::CancelScope(const std::atomic<bool>* flag) : previous_(tCancelFlag) {
    tCancelFlag = flag;
}

CancelScope::~CancelScope() {
    tCancelFlag = previous_;
}

bool cancelRequestedOnThisThread() {
    return tCancelFlag != nullptr && tCancelFlag->load();
}

TransferProgressScope::TransferProgressScope(TransferObserver observer)
    : observer_(std::move(observer)), previous_(tTransferObserver) {
    tTransferObserver = observer_ ? &observer_ : nullptr;
}

TransferProgressScope::~TransferProgressScope() {
    tTransferObserver = previous_;
}

void reportTransfer(std::size_t done, std::size_t total) {
    if (tTransferObserver != nullptr && total > 0)
        (*tTransferObserver)(std::min(done, total), total);
}

Device::Device(std::unique_ptr<link::Link> link, DeviceKind kind, int packetCode, int comPort)
    : link_(std::move(link)), kind_(kind), comPort_(comPort), packetCode_(packetCode) {}

Device::~Device() {
    close();
}

void Device::close() {
    if (link_)
        link_->close();
}

void Device::setLineBaud(int baud) {
    if (link_->baud() > 0)
        link_->setBaud(baud);
}

int Device::timeoutFor(std::size_t bytes) const {
    const Timeouts t = timeouts();
    const int baud = link_->baud();
    std::int64_t lineMs = 0;
    if (baud > 0)
        lineMs = std::int64_t(bytes) * 10 * 1000 / baud * t.lineAllowancePercent / 100;
    const std::int64_t backlogMs =
        std::max<std::int64_t>(0, lineBusyUntilMs_.load() - platform::clock().nowMs());
    return static_cast<int>(std::min<std::int64_t>(t.replyMs + lineMs + backlogMs, 3'600'000));
}

void Device::noteWritten(std::int64_t startMs, std::size_t bytes) {
    const int baud = link_->baud();
    if (baud <= 0)
        return;
    const std::int64_t busy = std::max(lineBusyUntilMs_.load(), startMs);
    lineBusyUntilMs_.store(busy + std::int64_t(bytes) * 10 * 1000 / baud);
}

int Device::send(const Packet& packet) {
    const auto bytes = protocol::encode(packet);
    std::lock_guard lock(writeMutex_);
    noteWritten(platform::clock().nowMs(), bytes.size());
    return link_->write(bytes) ? PS_OK : PS_ERR_LINK_FAILED;
}

std::size_t Device::largestStream() {
    return streamWireBytes(PS_IMAGE_BUFFER_BYTES);
}

void Device::unsettle(std::size_t owedBytes) {
    const std::int64_t until =
        platform::clock().nowMs() + timeoutFor(owedBytes) + timeouts().drainSilenceMs;
    unsettledUntil_ = std::max(unsettledUntil_, until);
    owedBytes_ = std::max(owedBytes_, owedBytes);
}

void Device::inheritUnsettled(std::int64_t untilMs) {
    if (untilMs <= platform::clock().nowMs())
        return;
    // How much of the old stream is left is not known here; the time bounds it.
    unsettledUntil_ = std::max(unsettledUntil_, untilMs);
    owedBytes_ = largestStream();
}

int Device::settle() {
    if (unsettledUntil_ == 0)
        return PS_OK;
    // A half-duplex module does not listen while it sends: speaking into the
    // rest of a stream would lose the command, and the stream's packets would
    // be taken for the command's reply. Quiet is measured by the link's own
    // waits, so a test clock cannot stretch or shorten it.
    auto& clock = platform::clock();
    const int silenceMs = std::max(timeouts().drainSilenceMs, 1);
    constexpr int kSliceMs = 50; // a cancel or a closing handle is noticed this fast
    const std::size_t dropLimit = 2 * owedBytes_ + 4096;
    std::size_t dropped = 0;
    int quietMs = 0;
    std::uint8_t chunk[4096];
    Packet stale;
    for (;;) {
        bool streamEnded = false;
        while (reader_.next(stale))
            streamEnded |= stale.id == PacketId::EndData;
        if (streamEnded)
            break;
        if (closing.load())
            return PS_ERR_LINK_FAILED;
        if (cancelRequestedOnThisThread())
            return PS_ERR_CANCELLED; // still unsettled: the next call drains on
        const std::int64_t left = unsettledUntil_ - clock.nowMs();
        if (left <= 0 || quietMs >= silenceMs || dropped > dropLimit)
            break;
        const int wait = static_cast<int>(std::min<std::int64_t>(
            {left, std::int64_t(kSliceMs), std::int64_t(silenceMs - quietMs)}));
        const auto n = link_->read(chunk, wait);
        if (n < 0)
            return PS_ERR_LINK_FAILED;
        if (n == 0) {
            quietMs += wait;
            continue;
        }
        quietMs = 0;
        dropped += static_cast<std::size_t>(n);
        reader_.feed(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
    }
    unsettledUntil_ = 0;
    owedBytes_ = 0;
    skipStale_ = true;
    return PS_OK;
}

int Device::sendRaw(std::span<const std::uint8_t> bytes) {
    if (const int r = settle(); r != PS_OK)
        return r;
    skipStale_ = false;
    reader_.clear();
    link_->discardInput();
    std::lock_guard lock(writeMutex_);
    noteWritten(platform::clock().nowMs(), bytes.size());
    return link_->write(bytes) ? PS_OK : PS_ERR_LINK_FAILED;
}

int Device::receive(std::uint32_t address, Packet& out, int timeoutMs, bool anyAddress) {
    auto& clock = platform::clock();
    const std::int64_t deadline = clock.nowMs() + std::max(timeoutMs, 0);
    const std::size_t droppedBefore = reader_.droppedBytes();
    std::uint8_t chunk[4096];
    for (;;) {
        while (reader_.next(out)) {
            if (anyAddress || out.address == address)
                return PS_OK;
        }
        if (closing.load())
            return PS_ERR_LINK_FAILED;
        if (cancelRequestedOnThisThread())
            return PS_ERR_CANCELLED;
        std::int64_t left = deadline - clock.nowMs();
        if (const std::int64_t cancelBy = cancelDeadlineMs.load(); cancelBy != 0)
            left = std::min(left, cancelBy - clock.nowMs());
        if (left <= 0) {
            // Bytes that never formed a packet mean a reply arrived mangled.
            const bool mangled = reader_.droppedBytes() != droppedBefore || reader_.pending() > 0;
            return mangled ? PS_ERR_BAD_REPLY : PS_ERR_NO_REPLY;
        }
        // Short slices so a closing handle or a cancel is noticed promptly.
        const auto n = link_->read(chunk, static_cast<int>(std::min<std::int64_t>(left, 50)));
        if (n < 0)
            return PS_ERR_LINK_FAILED;
        reader_.feed(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
    }
}

int Device::receiveAny(Packet& out, int timeoutMs) {
    return receive(0, out, timeoutMs, true);
}

int Device::command(std::uint32_t address, std::uint8_t instruction,
                    std::span<const std::uint8_t> parameters, Packet& ack, std::size_t replyBytes,
                    std::size_t streamBytes) {
    if (const int r = settle(); r != PS_OK)
        return r;
    // After a drain the rest of an old stream may still come ahead of the
    // acknowledge (a module that paused mid-stream): skip it.
    const bool skipStale = std::exchange(skipStale_, false);
    reader_.clear();
    link_->discardInput();
    const Packet cmd = protocol::command(address, instruction, parameters);
    if (const int r = send(cmd); r != PS_OK)
        return r;
    const std::size_t lineBytes =
        protocol::kHeaderBytes + 2 + cmd.content.size() + protocol::kHeaderBytes + 3 + replyBytes;
    // What the module may still send when this call gives up on its reply.
    const std::size_t owed = protocol::kHeaderBytes + 3 + replyBytes + streamWireBytes(streamBytes);
    std::size_t staleBytes = 0;
    for (;;) {
        if (int r = receive(address, ack, timeoutFor(lineBytes)); r != PS_OK) {
            if (r != PS_ERR_LINK_FAILED)
                unsettle(owed);
            // Data came but no acknowledge: a wrong reply rather than none.
            return r == PS_ERR_NO_REPLY && staleBytes > 0 ? PS_ERR_BAD_REPLY : r;
        }
        const bool stale = ack.id == PacketId::Data || ack.id == PacketId::EndData;
        if (!stale || !skipStale)
            break;
        staleBytes += ack.content.size();
        if (staleBytes > kMaxStaleBytes) {
            unsettle(largestStream());
            return PS_ERR_BAD_REPLY;
        }
    }
    if (ack.id != PacketId::Ack) {
        // Most likely a stream whose acknowledge was lost: its rest follows.
        unsettle(streamBytes > 0 ? streamWireBytes(streamBytes) : largestStream());
        return PS_ERR_BAD_REPLY;
    }
    return PS_OK;
}

int Device::receiveData(std::uint32_t address, std::vector<std::uint8_t>& out, std::size_t limit,
                        bool reportProgress) {
    out.clear();
    if (reportProgress)
        reportTransfer(0, limit);
    // A far end that never ends its stream must not hold the call: the whole
    // stream gets the line time of the bytes expected in the smallest packets
    // (plus the usual allowance), and no stream is longer than a module's
    // image buffer.
    const std::size_t expectedWire = streamWireBytes(limit);
    const std::size_t cap = std::max<std::size_t>(limit, PS_IMAGE_BUFFER_BYTES);
    auto& clock = platform::clock();
    const std::int64_t deadline = clock.nowMs() + timeoutFor(expectedWire);
    const int packetWait = timeoutFor(kPacketOverhead + 256);
    std::size_t received = 0;
    // Ends the call with `result`; the rest of the stream is still owed.
    const auto fail = [&](int result) {
        if (result != PS_ERR_LINK_FAILED)
            unsettle(received < cap ? streamWireBytes(cap - received) : largestStream());
        return result;
    };
    Packet p;
    for (;;) {
        const std::int64_t left = deadline - clock.nowMs();
        if (left <= 0)
            return fail(PS_ERR_BAD_REPLY);
        const int r = receive(address, p, int(std::min<std::int64_t>(left, packetWait)));
        if (r != PS_OK)
            return fail(clock.nowMs() >= deadline ? PS_ERR_BAD_REPLY : r);
        if (p.id != PacketId::Data && p.id != PacketId::EndData)
            return fail(PS_ERR_BAD_REPLY);
        received += p.content.size();
        if (received > cap)
            return fail(PS_ERR_BAD_REPLY);
        // Past the caller's room, keep reading to the end so the line is clean again.
        if (received <= limit)
            out.insert(out.end(), p.content.begin(), p.content.end());
        if (reportProgress)
            reportTransfer(received, limit);
        if (p.id == PacketId::EndData)
            return received > limit ? PS_ERR_DATA_SIZE : PS_OK;
    }
}

int Device::sendData(std::uint32_t address, std::span<const std::uint8_t> data,
                     bool reportProgress) {
    const auto packets =
        protocol::splitData(address, data, protocol::packetBytesForCode(packetCode()));
    if (reportProgress) {
        // Packet by packet, so the bytes can be counted as the line takes them.
        std::lock_guard lock(writeMutex_);
        std::size_t sent = 0;
        reportTransfer(0, data.size());
        for (const auto& p : packets) {
            const auto bytes = protocol::encode(p);
            noteWritten(platform::clock().nowMs(), bytes.size());
            if (!link_->write(bytes))
                return PS_ERR_LINK_FAILED;
            sent += p.content.size();
            reportTransfer(sent, data.size());
        }
        return PS_OK;
    }
    std::vector<std::uint8_t> wire;
    wire.reserve(data.size() + packets.size() * (protocol::kHeaderBytes + 2));
    for (const auto& p : packets) {
        const auto bytes = protocol::encode(p);
        wire.insert(wire.end(), bytes.begin(), bytes.end());
    }
    std::lock_guard lock(writeMutex_);
    noteWritten(platform::clock().nowMs(), wire.size());
    return link_->write(wire) ? PS_OK : PS_ERR_LINK_FAILED;
}

} // namespace dactyl::tavr
