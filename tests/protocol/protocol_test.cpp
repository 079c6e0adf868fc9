#include "protocol/protocol.h"

#include <gtest/gtest.h>

using namespace dactyl::protocol;
using Bytes = std::vector<std::uint8_t>;

TEST(Protocol, EncodesGetImageCommandAsModulesExpect) {
    // The well-known get-image command: EF 01 FF FF FF FF 01 00 03 01 00 05
    const Bytes expected{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x01, 0x00, 0x05};
    EXPECT_EQ(encode(command(kDefaultAddress, ins::GetImage)), expected);
}

TEST(Protocol, RoundTripsEveryPacketKind) {
    for (PacketId id : {PacketId::Command, PacketId::Data, PacketId::Ack, PacketId::EndData}) {
        Packet p{0x12345678, id, Bytes(200, 0xAB)};
        const Bytes wire = encode(p);
        Packet q;
        const ParseResult r = parse(wire, q);
        ASSERT_EQ(r.status, ParseStatus::Valid);
        EXPECT_EQ(r.consumed, wire.size());
        EXPECT_EQ(q.address, p.address);
        EXPECT_EQ(q.id, p.id);
        EXPECT_EQ(q.content, p.content);
    }
}

TEST(Protocol, ParseAnswersNeedMoreForEveryTruncation) {
    const Bytes wire = encode(ack(kDefaultAddress, cc::Ok, Bytes{1, 2, 3}));
    for (std::size_t n = 0; n < wire.size(); ++n) {
        Packet q;
        EXPECT_EQ(parse(std::span(wire.data(), n), q).status, ParseStatus::NeedMore) << n;
    }
}

TEST(Protocol, ParseRejectsCorruptPackets) {
    const Bytes good = encode(ack(kDefaultAddress, cc::Ok));
    struct Case {
        const char* what;
        std::size_t index;
        std::uint8_t value;
    } cases[] = {
        {"bad checksum", good.size() - 1, 0x00},
        {"unknown packet id", 6, 0x05},
        {"length too large", 7, 0x02},
        {"second header byte", 1, 0x02},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        bad[c.index] = c.value;
        Packet q;
        const ParseResult r = parse(bad, q);
        EXPECT_EQ(r.status, ParseStatus::Invalid) << c.what;
        EXPECT_GE(r.consumed, 1u) << c.what;
    }
}

TEST(Protocol, ReaderResynchronisesAfterGarbageAndCorruption) {
    Bytes stream{0x00, 0xEF, 0x13, 0x55};
    Bytes corrupt = encode(ack(kDefaultAddress, cc::NoFinger));
    corrupt.back() ^= 0xFF;
    stream.insert(stream.end(), corrupt.begin(), corrupt.end());
    const Bytes good = encode(ack(kDefaultAddress, cc::Ok, Bytes{0x00, 0x32}));
    stream.insert(stream.end(), good.begin(), good.end());

    PacketReader reader;
    Packet p;
    // Byte by byte, as a slow UART delivers them.
    int packets = 0;
    for (std::uint8_t b : stream) {
        reader.feed(std::span(&b, 1));
        while (reader.next(p)) {
            ++packets;
            EXPECT_EQ(p.content, (Bytes{cc::Ok, 0x00, 0x32}));
        }
    }
    EXPECT_EQ(packets, 1);
    EXPECT_EQ(reader.pending(), 0u);
    EXPECT_GT(reader.droppedBytes(), 0u);
}

TEST(Protocol, SplitsDataStreamsWithEndMarkerOnLastPacket) {
    struct Case {
        std::size_t bytes, packetBytes, packets, lastBytes;
    } cases[] = {{512, 128, 4, 128}, {36864, 128, 288, 128}, {100, 32, 4, 4}, {0, 64, 1, 0}};
    for (const Case& c : cases) {
        const auto packets = splitData(kDefaultAddress, Bytes(c.bytes, 7), c.packetBytes);
        ASSERT_EQ(packets.size(), c.packets);
        for (std::size_t i = 0; i + 1 < packets.size(); ++i)
            EXPECT_EQ(packets[i].id, PacketId::Data);
        EXPECT_EQ(packets.back().id, PacketId::EndData);
        EXPECT_EQ(packets.back().content.size(), c.lastBytes);
    }
}

TEST(Protocol, NibblePackingKeepsLeftPixelInHighNibble) {
    const Bytes pixels{0x00, 0xFF, 0x80, 0x3C};
    const Bytes packed = packNibbles(pixels);
    EXPECT_EQ(packed, (Bytes{0x0F, 0x83}));
    EXPECT_EQ(unpackNibbles(packed), (Bytes{0x00, 0xFF, 0x88, 0x33}));
}
