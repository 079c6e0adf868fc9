#include "protocol/protocol.h"

#include <algorithm>

namespace dactyl::protocol {

std::size_t packetBytesForCode(int code) {
    switch (code) {
    case 0: return 32;
    case 1: return 64;
    case 2: return 128;
    case 3: return 256;
    default: return 128;
    }
}

std::uint16_t checksum(PacketId id, std::span<const std::uint8_t> content) {
    const std::size_t length = content.size() + 2;
    unsigned sum = static_cast<unsigned>(id) + ((length >> 8) & 0xFF) + (length & 0xFF);
    for (std::uint8_t b : content)
        sum += b;
    return static_cast<std::uint16_t>(sum);
}

std::vector<std::uint8_t> encode(const Packet& packet) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + packet.content.size() + 2);
    out.push_back(kHeader0);
    out.push_back(kHeader1);
    putU32(out, packet.address);
    out.push_back(static_cast<std::uint8_t>(packet.id));
    putU16(out, static_cast<unsigned>(packet.content.size() + 2));
    out.insert(out.end(), packet.content.begin(), packet.content.end());
    putU16(out, checksum(packet.id, packet.content));
    return out;
}

Packet command(std::uint32_t address, std::uint8_t instruction,
               std::span<const std::uint8_t> parameters) {
    Packet p{address, PacketId::Command, {instruction}};
    p.content.insert(p.content.end(), parameters.begin(), parameters.end());
    return p;
}

Packet ack(std::uint32_t address, std::uint8_t code, std::span<const std::uint8_t> results) {
    Packet p{address, PacketId::Ack, {code}};
    p.content.insert(p.content.end(), results.begin(), results.end());
    return p;
}

std::vector<Packet> splitData(std::uint32_t address, std::span<const std::uint8_t> data,
                              std::size_t packetBytes) {
    packetBytes = std::clamp<std::size_t>(packetBytes, 1, kMaxContentBytes);
    std::vector<Packet> packets;
    std::size_t offset = 0;
    do {
        const std::size_t n = std::min(packetBytes, data.size() - offset);
        const bool last = offset + n >= data.size();
        Packet p{address, last ? PacketId::EndData : PacketId::Data, {}};
        p.content.assign(data.begin() + offset, data.begin() + offset + n);
        packets.push_back(std::move(p));
        offset += n;
    } while (offset < data.size());
    return packets;
}

namespace {
bool knownId(std::uint8_t id) {
    return id == 0x01 || id == 0x02 || id == 0x07 || id == 0x08;
}

// Bytes to drop so that the buffer starts at the next possible header.
std::size_t skipToNextHeader(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 1; i < bytes.size(); ++i)
        if (bytes[i] == kHeader0)
            return i;
    return bytes.size();
}
} // namespace

ParseResult parse(std::span<const std::uint8_t> bytes, Packet& out) {
    if (bytes.empty())
        return {ParseStatus::NeedMore, 0};
    if (bytes[0] != kHeader0)
        return {ParseStatus::Invalid, skipToNextHeader(bytes)};
    if (bytes.size() < 2)
        return {ParseStatus::NeedMore, 0};
    if (bytes[1] != kHeader1)
        return {ParseStatus::Invalid, skipToNextHeader(bytes)};
    if (bytes.size() >= 7 && !knownId(bytes[6]))
        return {ParseStatus::Invalid, skipToNextHeader(bytes)};
    if (bytes.size() < kHeaderBytes)
        return {ParseStatus::NeedMore, 0};
    const std::size_t length = getU16(bytes.data() + 7);
    // Commands and acknowledges carry at least their code; a last data packet may be empty.
    const bool needsCode = bytes[6] == 0x01 || bytes[6] == 0x07;
    if (length < (needsCode ? 3u : 2u) || length > kMaxLengthField)
        return {ParseStatus::Invalid, skipToNextHeader(bytes)};
    const std::size_t total = kHeaderBytes + length;
    if (bytes.size() < total)
        return {ParseStatus::NeedMore, 0};
    const auto id = static_cast<PacketId>(bytes[6]);
    const auto content = bytes.subspan(kHeaderBytes, length - 2);
    const unsigned stored = getU16(bytes.data() + total - 2);
    out.address = getU32(bytes.data() + 2);
    out.id = id;
    out.content.assign(content.begin(), content.end());
    if (stored != checksum(id, content))
        return {ParseStatus::Invalid, skipToNextHeader(bytes), true, total};
    return {ParseStatus::Valid, total};
}

void PacketReader::feed(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

bool PacketReader::next(Packet& out) {
    for (;;) {
        const ParseResult r = parse(buffer_, out);
        switch (r.status) {
        case ParseStatus::Valid:
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(r.consumed));
            return true;
        case ParseStatus::NeedMore:
            return false;
        case ParseStatus::Invalid:
            dropped_ += r.consumed;
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(r.consumed));
            break;
        }
    }
}

std::vector<std::uint8_t> packNibbles(std::span<const std::uint8_t> pixels) {
    std::vector<std::uint8_t> out((pixels.size() + 1) / 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t nibble = pixels[i] >> 4;
        out[i / 2] |= (i % 2 == 0) ? std::uint8_t(nibble << 4) : nibble;
    }
    return out;
}

std::vector<std::uint8_t> unpackNibbles(std::span<const std::uint8_t> packed) {
    std::vector<std::uint8_t> out(packed.size() * 2);
    for (std::size_t i = 0; i < packed.size(); ++i) {
        out[2 * i] = static_cast<std::uint8_t>((packed[i] >> 4) * 17);
        out[2 * i + 1] = static_cast<std::uint8_t>((packed[i] & 0x0F) * 17);
    }
    return out;
}

} // namespace dactyl::protocol
