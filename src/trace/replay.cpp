#include "trace/replay.h"

#include "protocol/protocol.h"
#include "trace/decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace dactyl::trace {

namespace {

using protocol::PacketId;

std::string hexPrefix(std::span<const std::uint8_t> raw, std::size_t most) {
    std::string out;
    char two[4];
    for (std::size_t i = 0; i < raw.size() && i < most; ++i) {
        std::snprintf(two, sizeof two, "%s%02X", i ? " " : "", raw[i]);
        out += two;
    }
    if (raw.size() > most)
        out += " ...";
    return out;
}

// Whole packets (good or with a bad checksum) at the front of `buffer`,
// garbage skipped as the reader skips it.
template <typename F> void takePackets(std::vector<std::uint8_t>& buffer, F onPacket) {
    protocol::Packet p;
    for (;;) {
        const protocol::ParseResult r = protocol::parse(buffer, p);
        if (r.status == protocol::ParseStatus::NeedMore)
            return;
        const std::size_t n = r.status == protocol::ParseStatus::Valid ? r.consumed
                              : r.badChecksum                          ? r.frameBytes
                                                                       : r.consumed;
        if (r.status == protocol::ParseStatus::Valid || r.badChecksum)
            onPacket(std::vector<std::uint8_t>(buffer.begin(),
                                               buffer.begin() + static_cast<std::ptrdiff_t>(n)),
                     p);
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

bool isData(std::span<const std::uint8_t> raw) {
    return raw.size() > 6 &&
           (raw[6] == std::uint8_t(PacketId::Data) || raw[6] == std::uint8_t(PacketId::EndData));
}

// Data packets are compared by id and content; everything else byte for byte.
bool samePacket(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (isData(a) && isData(b) && a.size() == b.size() && a[6] == b[6])
        return std::equal(a.begin() + protocol::kHeaderBytes, a.end() - 2,
                          b.begin() + protocol::kHeaderBytes);
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

std::string describePacketBytes(std::span<const std::uint8_t> raw) {
    protocol::Packet p;
    const protocol::ParseResult r = protocol::parse(raw, p);
    std::string text;
    if (r.status == protocol::ParseStatus::Valid || r.badChecksum) {
        DecodedPacket d;
        d.kind = r.badChecksum ? PacketKind::BadChecksum : PacketKind::Good;
        d.id = static_cast<std::uint8_t>(p.id);
        d.raw.assign(raw.begin(), raw.end());
        text = packetText(d, false);
        if (p.id == PacketId::Command && p.content.size() > 1) {
            const std::vector<std::uint8_t> params(p.content.begin() + 1, p.content.end());
            text += " (" + parametersText(p.content[0], params, false) + ")";
        }
    } else {
        text = "bytes";
    }
    return text + " [" + hexPrefix(raw, 24) + "]";
}

std::shared_ptr<ReplaySession> ReplaySession::create(const Trace& trace, ReplayOptions options,
                                                     std::string& error) {
    int interface = -1;
    for (const Chunk& c : trace.chunks)
        if (c.direction == Direction::HostToModule && !c.bytes.empty()) {
            interface = c.interface;
            break;
        }
    if (interface < 0 || std::size_t(interface) >= trace.interfaces.size()) {
        error = "the trace holds no command from a host";
        return nullptr;
    }
    std::shared_ptr<ReplaySession> s(new ReplaySession);
    s->options_ = options;
    s->deviceName_ = trace.interfaces[std::size_t(interface)].name;
    s->baud_ = trace.interfaces[std::size_t(interface)].baud;
    s->steps_.emplace_back();
    std::vector<std::uint8_t> hostBytes;
    int exchange = 0, dataPacket = 0;
    std::uint8_t instruction = 0;
    for (const Chunk& c : trace.chunks) {
        if (c.interface != interface)
            continue;
        if (c.direction == Direction::ModuleToHost) {
            s->steps_.back().reply.push_back({c.timeUs, c.bytes});
            continue;
        }
        hostBytes.insert(hostBytes.end(), c.bytes.begin(), c.bytes.end());
        takePackets(hostBytes, [&](std::vector<std::uint8_t> raw, const protocol::Packet& p) {
            if (p.id == PacketId::Command) {
                ++exchange;
                dataPacket = 0;
                instruction = p.content.empty() ? 0 : p.content[0];
            } else {
                ++dataPacket;
            }
            Step step;
            step.host = {std::move(raw), c.timeUs, exchange, dataPacket, instruction};
            s->steps_.push_back(std::move(step));
        });
    }
    return s;
}

class ReplayLink final : public link::Link {
public:
    explicit ReplayLink(std::shared_ptr<ReplaySession> session)
        : session_(std::move(session)), baud_(session_->baud_) {}
    ~ReplayLink() override { close(); }

    bool write(std::span<const std::uint8_t> bytes) override {
        if (!isOpen())
            return false;
        session_->hostWrote(bytes);
        return isOpen();
    }

    std::ptrdiff_t read(std::span<std::uint8_t> out, int timeoutMs) override {
        ReplaySession& s = *session_;
        std::unique_lock lock(s.mutex_);
        const std::int64_t deadline =
            link::tapClockUs() + std::int64_t(std::max(timeoutMs, 0)) * 1000;
        for (;;) {
            if (closed_ || !s.divergence_.empty())
                return -1;
            const std::int64_t now = link::tapClockUs();
            std::size_t n = 0;
            while (n < out.size() && s.outgoingRead_ < s.outgoing_.size() &&
                   s.outgoing_[s.outgoingRead_].first <= now)
                out[n++] = s.outgoing_[s.outgoingRead_++].second;
            if (n > 0)
                return static_cast<std::ptrdiff_t>(n);
            if (now >= deadline || out.empty())
                return 0;
            std::int64_t wakeAt = deadline;
            if (s.outgoingRead_ < s.outgoing_.size())
                wakeAt = std::min(wakeAt, s.outgoing_[s.outgoingRead_].first);
            s.changed_.wait_for(lock,
                                std::chrono::microseconds(std::max<std::int64_t>(wakeAt - now, 1)));
        }
    }

    // What the recorded host read is all in the recording, so nothing here is stale.
    void discardInput() override {}
    void setBaud(int bitsPerSecond) override { baud_ = bitsPerSecond; }
    int baud() const override { return baud_; }
    void close() override {
        std::lock_guard lock(session_->mutex_);
        closed_ = true;
        session_->changed_.notify_all();
    }
    bool isOpen() const override {
        std::lock_guard lock(session_->mutex_);
        return !closed_ && session_->divergence_.empty();
    }
    link::LinkError error() const override {
        return isOpen() ? link::LinkError::None : link::LinkError::Closed;
    }

private:
    std::shared_ptr<ReplaySession> session_;
    int baud_;
    bool closed_ = false; // under the session's mutex
};

std::unique_ptr<link::Link> ReplaySession::open() {
    {
        std::lock_guard lock(mutex_);
        if (next_ == 1 && outgoing_.empty())
            release(0);
    }
    return std::make_unique<ReplayLink>(shared_from_this());
}

void ReplaySession::release(std::size_t step) {
    const std::int64_t now = link::tapClockUs();
    const std::int64_t origin = step == 0
                                    ? (steps_[0].reply.empty() ? 0 : steps_[0].reply[0].timeUs)
                                    : steps_[step].host.lastUs;
    if (outgoingRead_ > 65536) {
        outgoing_.erase(outgoing_.begin(),
                        outgoing_.begin() + static_cast<std::ptrdiff_t>(outgoingRead_));
        outgoingRead_ = 0;
    }
    for (const Timed& t : steps_[step].reply) {
        const std::int64_t at =
            options_.recordedPace ? now + std::max<std::int64_t>(t.timeUs - origin, 0) : now;
        for (std::uint8_t b : t.bytes)
            outgoing_.emplace_back(at, b);
    }
    changed_.notify_all();
}

void ReplaySession::diverge(const std::string& expected, const std::string& received) {
    char where[160];
    if (next_ < steps_.size()) {
        const HostPacket& h = steps_[next_].host;
        std::snprintf(where, sizeof where, "exchange %d (%s)", h.exchange,
                      instructionText(h.instruction, false).c_str());
        if (h.dataPacket > 0)
            std::snprintf(where + std::strlen(where), sizeof where - std::strlen(where),
                          ", the host's data packet %d", h.dataPacket);
    } else {
        const int last = steps_.size() > 1 ? steps_.back().host.exchange : 0;
        std::snprintf(where, sizeof where, "the end of the recording (after exchange %d)", last);
    }
    divergence_ = std::string("replay of ") + deviceName_ + " stopped at " + where + ": expected " +
                  expected + ", received " + received;
    changed_.notify_all();
}

void ReplaySession::hostWrote(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (!divergence_.empty())
        return;
    hostBuffer_.insert(hostBuffer_.end(), bytes.begin(), bytes.end());
    takePackets(hostBuffer_, [&](std::vector<std::uint8_t> raw, const protocol::Packet&) {
        if (!divergence_.empty())
            return;
        if (next_ >= steps_.size())
            return diverge("nothing more", describePacketBytes(raw));
        if (!samePacket(raw, steps_[next_].host.raw))
            return diverge(describePacketBytes(steps_[next_].host.raw), describePacketBytes(raw));
        release(next_++);
    });
}

std::string ReplaySession::divergence() const {
    std::lock_guard lock(mutex_);
    return divergence_;
}

std::size_t ReplaySession::matched() const {
    std::lock_guard lock(mutex_);
    return next_ - 1;
}

} // namespace dactyl::trace
