#pragma once
// A tiny host for the module tests: sends commands through the real codec and
// reads the module's acknowledges and data packets.
#include "link/link.h"
#include "protocol/protocol.h"

#include <chrono>
#include <optional>
#include <vector>

namespace dactyl::module::test {

using Bytes = std::vector<std::uint8_t>;

class Host {
public:
    explicit Host(link::Link& link) : link_(link) {}

    std::uint32_t address = protocol::kDefaultAddress;

    void send(std::uint8_t instruction, const Bytes& params = {}) {
        link_.write(protocol::encode(protocol::command(address, instruction, params)));
    }

    // The next packet of any kind, or nullopt after timeoutMs.
    std::optional<protocol::Packet> next(int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        protocol::Packet p;
        while (!reader_.next(p)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return std::nullopt;
            std::uint8_t chunk[4096];
            const auto n = link_.read(chunk, int(left));
            if (n < 0)
                return std::nullopt;
            reader_.feed(std::span<const std::uint8_t>(chunk, std::size_t(n)));
        }
        return p;
    }

    // Sends a command and returns its acknowledge's content (code first).
    std::optional<Bytes> command(std::uint8_t instruction, const Bytes& params = {},
                                 int timeoutMs = 10000) {
        send(instruction, params);
        auto p = next(timeoutMs);
        if (!p || p->id != protocol::PacketId::Ack)
            return std::nullopt;
        lastAddress = p->address;
        return p->content;
    }

    // Reads a data stream up to its last packet; packet sizes are recorded.
    std::optional<Bytes> readData() {
        Bytes data;
        packetSizes.clear();
        for (;;) {
            auto p = next();
            if (!p || (p->id != protocol::PacketId::Data && p->id != protocol::PacketId::EndData))
                return std::nullopt;
            packetSizes.push_back(p->content.size());
            data.insert(data.end(), p->content.begin(), p->content.end());
            if (p->id == protocol::PacketId::EndData)
                return data;
        }
    }

    void sendData(const Bytes& data, std::size_t packetBytes) {
        for (const auto& p : protocol::splitData(address, data, packetBytes))
            link_.write(protocol::encode(p));
    }

    std::size_t droppedBytes() const { return reader_.droppedBytes(); }

    std::uint32_t lastAddress = 0;
    std::vector<std::size_t> packetSizes;

private:
    link::Link& link_;
    protocol::PacketReader reader_;
};

inline Bytes u16(unsigned v) {
    return {std::uint8_t(v >> 8), std::uint8_t(v)};
}
inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace dactyl::module::test
