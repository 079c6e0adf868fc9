// The decoder on tables of packets: every instruction's name and fields, the
// confirmation texts, bad checksums, garbage between packets, packets split
// across reads, transfers and latencies.
#include "protocol/protocol.h"
#include "trace/decoder.h"

#include <gtest/gtest.h>

using namespace dactyl;
using namespace dactyl::trace;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kAddr = 0xFFFFFFFF;

Bytes commandBytes(std::uint8_t instruction, Bytes params = {}) {
    return protocol::encode(protocol::command(kAddr, instruction, params));
}
Bytes ackBytes(std::uint8_t code, Bytes results = {}) {
    return protocol::encode(protocol::ack(kAddr, code, results));
}

// A trace builder: chunks on interface 0 at given times.
struct Builder {
    Trace trace{{{"USB 0", 0}}, {}};
    void out(std::int64_t us, Bytes b) {
        trace.chunks.push_back({0, Direction::HostToModule, us, std::move(b)});
    }
    void in(std::int64_t us, Bytes b) {
        trace.chunks.push_back({0, Direction::ModuleToHost, us, std::move(b)});
    }
};

} // namespace

TEST(Decoder, NamesEveryInstructionWithItsFieldsAndResult) {
    struct Case {
        std::uint8_t instruction;
        Bytes params;
        std::uint8_t code;
        Bytes results;
        const char* summary;
        const char* result;
    };
    const Case cases[] = {
        {0x01, {}, 0x02, {}, "get image", "02 No finger on the sensor"},
        {0x02, {1}, 0x00, {}, "generate character (buffer 1)", "00 Success"},
        {0x03, {}, 0x00, {0, 200}, "match", "00 Success - score 200"},
        {0x04,
         {1, 0, 0, 3, 0xE8},
         0x00,
         {0, 7, 0, 99},
         "search (buffer 1, start page 0, page count 1000)",
         "00 Success - page 7, score 99"},
        {0x04,
         {1, 0, 0, 0, 10},
         0x09,
         {0, 0, 0, 0},
         "search (buffer 1, start page 0, page count 10)",
         "09 No matching fingerprint found"},
        {0x05, {}, 0x0A, {}, "merge characters", "0A Merging the characters failed"},
        {0x06, {2, 0, 5}, 0x00, {}, "store (buffer 2, page 5)", "00 Success"},
        {0x07,
         {1, 1, 0},
         0x0C,
         {},
         "load (buffer 1, page 256)",
         "0C Reading the template failed or the template is invalid"},
        {0x08, {1}, 0x00, {}, "upload character (buffer 1)", "00 Success"},
        {0x09, {2}, 0x00, {}, "download character (buffer 2)", "00 Success"},
        {0x0A, {}, 0x00, {}, "upload image", "00 Success"},
        {0x0B, {}, 0x0E, {}, "download image", "0E The module cannot receive the data packets"},
        {0x0C,
         {0, 3, 0, 2},
         0x10,
         {},
         "delete (first page 3, count 2)",
         "10 Deleting the template failed"},
        {0x0D, {}, 0x00, {}, "empty library", "00 Success"},
        {0x0E,
         {6, 3},
         0x00,
         {},
         "write register (register 6 (packet size), value 3)",
         "00 Success"},
        {0x0E,
         {9, 3},
         0x1A,
         {},
         "write register (register 9, value 3)",
         "1A Invalid register number"},
        {0x0F,
         {},
         0x00,
         {0, 0, 0, 9, 3, 0xE8, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 0, 6},
         "read system parameters",
         "00 Success - status 0x0000, sensor type 9, library capacity 1000, security level 3, "
         "address 0xFFFFFFFF, packet size code 2, baud multiple 6"},
        {0x12, {0, 0, 0, 1}, 0x00, {}, "set password (password 0x00000001)", "00 Success"},
        {0x13,
         {0, 0, 0, 0},
         0x13,
         {},
         "verify password (password 0x00000000)",
         "13 Wrong password"},
        {0x14,
         {},
         0x00,
         {0xDE, 0xAD, 0xBE, 0xEF},
         "random number",
         "00 Success - number 0xDEADBEEF"},
        {0x15,
         {0x12, 0x34, 0x56, 0x78},
         0x00,
         {},
         "set address (address 0x12345678)",
         "00 Success"},
        {0x16, {}, 0x00, {}, "read information page", "00 Success"},
        {0x18, Bytes(33, 0x41), 0x1C, {}, nullptr, "1C Invalid notepad page"},
        {0x19, {3}, 0x00, Bytes(32, 0), "read notepad (page 3)", nullptr},
        {0x1C,
         {2},
         0x15,
         {},
         "generate processed image (kind thinned with minutiae)",
         "15 No valid image in the image buffer"},
        {0x1D, {}, 0x00, {0, 42}, "number of templates", "00 Success - count 42"},
        {0x1F,
         {0},
         0x00,
         [] {
             Bytes t(32);
             t[0] = 0xFF;
             t[1] = 0x01;
             return t;
         }(),
         "read index table (table 0)",
         "00 Success - pages used 9"},
        {0x29, {}, 0x02, {}, "get image for enrollment", "02 No finger on the sensor"},
        {0x30, {}, 0x00, {}, "cancel", "00 Success"},
        {0x31,
         {0, 4, 3, 0, 8},
         0x00,
         {1, 1},
         "module-driven enroll (page 4, presses 3, parameter 0x0008)",
         "00 Success - step 1, press 1"},
        {0x32,
         {3, 0xFF, 0xFF, 0, 0},
         0x09,
         {5, 0, 0, 0, 0},
         "module-driven identify (level 3, page 65535, parameter 0x0000)",
         "09 No matching fingerprint found - step 5, page 0, score 0"},
        {0x33, {}, 0x00, {}, "sleep", "00 Success"},
        {0x3C,
         {1, 2, 3, 4},
         0x00,
         {},
         "LED strip (function 1, start colour 0x02, end colour 0x03, cycles 4)",
         "00 Success"},
        {0x3C,
         {7, 10, 1, 2, 3, 4, 5, 0},
         0x00,
         {},
         "LED strip (function 7, time 10, colours 0102030405, cycles 0)",
         "00 Success"},
        {0x36, {}, 0x00, {}, "instruction 0x36", "00 Success"},
        {0x01, {}, 0x36, {}, "get image", "36 False finger: the image is not a live finger"},
    };
    for (const Case& c : cases) {
        Builder b;
        b.out(1000, commandBytes(c.instruction, c.params));
        b.in(1500, ackBytes(c.code, c.results));
        const Decoder d = decode(b.trace);
        ASSERT_EQ(d.rows().size(), 1u) << int(c.instruction);
        const Row& row = d.rows().front();
        EXPECT_EQ(row.kind, RowKind::Exchange);
        EXPECT_EQ(row.instruction, c.instruction);
        EXPECT_EQ(row.packets.size(), 2u);
        if (c.summary) {
            EXPECT_EQ(rowSummary(row, d.options(), false), c.summary);
        }
        if (c.result) {
            EXPECT_EQ(resultText(row, false), c.result);
        }
        EXPECT_EQ(row.latencyUs, 500);
    }
}

TEST(Decoder, ConfirmationTextsInBothLanguages) {
    Builder b;
    b.out(0, commandBytes(0x01));
    b.in(10, ackBytes(0x02));
    const Decoder d = decode(b.trace);
    EXPECT_EQ(resultText(d.rows()[0], true), "02 传感器上没有手指");
    EXPECT_EQ(rowSummary(d.rows()[0], d.options(), true), "录入图像");
    EXPECT_EQ(resultText(d.rows()[0], false), "02 No finger on the sensor");
}

TEST(Decoder, BadChecksumIsShownAndMarked) {
    Builder b;
    Bytes cmd = commandBytes(0x1D);
    b.out(0, cmd);
    Bytes ack = ackBytes(0x00, {0, 5});
    ack.back() ^= 0x01; // corrupt the checksum
    b.in(100, ack);
    Bytes next = commandBytes(0x33);
    next[next.size() - 2] ^= 0x10;
    b.out(200, next);
    const Decoder d = decode(b.trace);
    ASSERT_EQ(d.rows().size(), 2u);
    const Row& first = d.rows()[0];
    EXPECT_TRUE(first.badChecksum);
    ASSERT_EQ(first.packets.size(), 2u);
    EXPECT_EQ(first.packets[1].kind, PacketKind::BadChecksum);
    EXPECT_EQ(first.packets[1].raw, ack);
    EXPECT_EQ(resultText(first, false), "00 Success - count 5 [bad checksum]");
    EXPECT_EQ(packetText(first.packets[1], false), "acknowledge 00 (bad checksum)");
    // The bad frame is shown once, never again as garbage.
    EXPECT_EQ(d.rows()[1].kind, RowKind::Exchange);
    EXPECT_TRUE(d.rows()[1].badChecksum);
    EXPECT_EQ(d.rows()[1].instruction, 0x33);
}

TEST(Decoder, GarbageBetweenPacketsIsShownAndSkipped) {
    Builder b;
    Bytes wire = {0x00, 0x55, 0xEF, 0x02};
    const Bytes cmd = commandBytes(0x01);
    wire.insert(wire.end(), cmd.begin(), cmd.end());
    wire.insert(wire.end(), {0xEF, 0x01, 0xFF}); // a header cut short by the next one
    const Bytes cmd2 = commandBytes(0x0D);
    wire.insert(wire.end(), cmd2.begin(), cmd2.end());
    b.out(0, wire);
    b.in(10, {0x99});
    const Decoder d = decode(b.trace);
    ASSERT_EQ(d.rows().size(), 5u);
    EXPECT_EQ(d.rows()[0].kind, RowKind::Garbage);
    EXPECT_EQ(d.rows()[0].packets[0].raw, (Bytes{0x00, 0x55, 0xEF, 0x02}));
    EXPECT_EQ(rowSummary(d.rows()[0], d.options(), false), "garbage, 4 bytes");
    EXPECT_EQ(d.rows()[1].instruction, 0x01);
    EXPECT_EQ(d.rows()[2].kind, RowKind::Garbage);
    EXPECT_EQ(d.rows()[2].packets[0].raw, (Bytes{0xEF, 0x01, 0xFF}));
    EXPECT_EQ(d.rows()[3].instruction, 0x0D);
    EXPECT_EQ(d.rows()[4].kind, RowKind::Garbage);
    EXPECT_EQ(d.rows()[4].direction, Direction::ModuleToHost);
}

TEST(Decoder, PacketSplitAcrossReadsAtEveryByte) {
    const Bytes ack = ackBytes(0x00, {0, 9, 0, 77});
    for (std::size_t cut = 1; cut < ack.size(); ++cut) {
        Builder b;
        b.out(1000, commandBytes(0x04, {1, 0, 0, 0, 10}));
        b.in(2000, Bytes(ack.begin(), ack.begin() + static_cast<std::ptrdiff_t>(cut)));
        b.in(3000, Bytes(ack.begin() + static_cast<std::ptrdiff_t>(cut), ack.end()));
        const Decoder d = decode(b.trace);
        ASSERT_EQ(d.rows().size(), 1u) << cut;
        const Row& row = d.rows()[0];
        EXPECT_EQ(resultText(row, false), "00 Success - page 9, score 77") << cut;
        EXPECT_EQ(row.latencyUs, 1000) << cut; // to the first byte of the acknowledge
        EXPECT_EQ(row.packets[1].lastUs, 3000);
    }
}

TEST(Decoder, DataPacketsMakeOneTransferRow) {
    Builder b;
    b.out(0, commandBytes(0x0A));
    b.in(2'000, ackBytes(0x00));
    Bytes image(36864);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = std::uint8_t(i);
    const auto packets = protocol::splitData(kAddr, image, 128);
    ASSERT_EQ(packets.size(), 288u);
    std::int64_t t = 10'000;
    for (const auto& p : packets) {
        b.in(t, protocol::encode(p));
        t += 22'335; // so that the last arrives 6.41 s after the first
    }
    b.out(t + 1000, commandBytes(0x01));
    const Decoder d = decode(b.trace);
    ASSERT_EQ(d.rows().size(), 3u);
    const Row& transfer = d.rows()[1];
    EXPECT_EQ(transfer.kind, RowKind::Transfer);
    EXPECT_EQ(transfer.direction, Direction::ModuleToHost);
    EXPECT_TRUE(transfer.complete);
    EXPECT_EQ(transfer.dataPackets(), 288);
    EXPECT_EQ(transfer.bytes, 36864u);
    EXPECT_EQ(rowSummary(transfer, d.options(), false),
              "image 256 \u00D7 288, 288 packets, 36 864 bytes, 6.41 s");
    EXPECT_EQ(rowSummary(transfer, d.options(), true),
              "图像 256 \u00D7 288, 288 包, 36 864 字节, 6.41 s");
    EXPECT_EQ(packetText(transfer.packets.back(), false), "last data 128 bytes");
}

TEST(Decoder, HostDataAfterADownloadIsItsOwnTransfer) {
    Builder b;
    b.out(0, commandBytes(0x09, {1}));
    b.in(100, ackBytes(0x00));
    for (const auto& p : protocol::splitData(kAddr, Bytes(512, 7), 128))
        b.out(200, protocol::encode(p));
    const Decoder d = decode(b.trace);
    ASSERT_EQ(d.rows().size(), 2u);
    EXPECT_EQ(d.rows()[1].direction, Direction::HostToModule);
    EXPECT_EQ(rowSummary(d.rows()[1], d.options(), false),
              "character, 4 packets, 512 bytes, 0.000 ms");
}

TEST(Decoder, LiveRowsAreTouchedAndTrimmed) {
    Decoder d;
    d.addInterface({"COM 3", 57600});
    d.feed({0, Direction::HostToModule, 0, commandBytes(0x01)});
    EXPECT_EQ(d.takeTouched(), (std::vector<std::uint64_t>{0}));
    d.feed({0, Direction::ModuleToHost, 5, ackBytes(0x00)});
    d.feed({0, Direction::HostToModule, 9, commandBytes(0x0D)});
    EXPECT_EQ(d.takeTouched(), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(d.trim(1), 1u);
    EXPECT_EQ(d.row(0), nullptr);
    ASSERT_NE(d.row(1), nullptr);
    // An acknowledge without a command (its exchange trimmed or never sent).
    d.clear();
    d.feed({0, Direction::ModuleToHost, 20, ackBytes(0x00)});
    EXPECT_EQ(d.rows().front().kind, RowKind::Unsolicited);
    EXPECT_EQ(d.rows().front().seq, 2u);
}

TEST(Decoder, HexDumpShowsHexAndAscii) {
    const Bytes b = {0xEF, 0x01, 'A', 'b', 0x7F};
    EXPECT_EQ(hexDump(b), "0000  EF 01 41 62 7F " + std::string(11 * 3 + 1, ' ') + "..Ab.\n");
}
