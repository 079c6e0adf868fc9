// pcapng files: blocks, direction flags and timestamps survive a round trip;
// other readers' blocks and byte orders are read; damage gets a message.
#include "trace/pcapng.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dactyl::trace;
using Bytes = std::vector<std::uint8_t>;

namespace {

Trace sample() {
    Trace t;
    t.interfaces = {{"USB 0", 0}, {"COM 3", 57600}};
    t.chunks = {{0, Direction::HostToModule, 1'765'000'000'123'456, {0xEF, 0x01, 0xFF}},
                {1, Direction::ModuleToHost, 1'765'000'000'123'999, {1, 2, 3, 4, 5}},
                {0, Direction::ModuleToHost, 1'765'000'001'000'000, Bytes(300, 0xAB)}};
    return t;
}

std::uint32_t u32(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void expectSame(const Trace& a, const Trace& b) {
    ASSERT_EQ(a.interfaces.size(), b.interfaces.size());
    for (std::size_t i = 0; i < a.interfaces.size(); ++i) {
        EXPECT_EQ(a.interfaces[i].name, b.interfaces[i].name);
        EXPECT_EQ(a.interfaces[i].baud, b.interfaces[i].baud);
    }
    ASSERT_EQ(a.chunks.size(), b.chunks.size());
    for (std::size_t i = 0; i < a.chunks.size(); ++i) {
        EXPECT_EQ(a.chunks[i].interface, b.chunks[i].interface);
        EXPECT_EQ(a.chunks[i].direction, b.chunks[i].direction);
        EXPECT_EQ(a.chunks[i].timeUs, b.chunks[i].timeUs);
        EXPECT_EQ(a.chunks[i].bytes, b.chunks[i].bytes);
    }
}

// Every block of a file: (type, offset).
std::vector<std::pair<std::uint32_t, std::size_t>> blocks(const Bytes& file) {
    std::vector<std::pair<std::uint32_t, std::size_t>> out;
    for (std::size_t at = 0; at + 12 <= file.size(); at += u32(file, at + 4))
        out.emplace_back(u32(file, at), at);
    return out;
}

} // namespace

TEST(Pcapng, RoundTripKeepsInterfacesDirectionsAndTimes) {
    const Trace t = sample();
    const Bytes file = encodePcapng(t);
    const auto list = blocks(file);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].first, 0x0A0D0D0Au);
    EXPECT_EQ(list[1].first, 1u);
    EXPECT_EQ(file[list[1].second + 8] | file[list[1].second + 9] << 8, kLinkType);
    EXPECT_EQ(list[3].first, 6u);
    for (const auto& [type, at] : list) // length at both ends, a multiple of 4
        EXPECT_EQ(u32(file, at + 4) % 4, 0u);
    // The first packet block: interface 0, timestamp high and low words, flags outbound.
    const std::size_t epb = list[3].second;
    const std::uint64_t ts = (std::uint64_t(u32(file, epb + 12)) << 32) | u32(file, epb + 16);
    EXPECT_EQ(ts, 1'765'000'000'123'456u);
    const std::size_t flagsAt = epb + 28 + 4 + 4;          // 3 bytes padded to 4, the option header
    EXPECT_EQ(file[flagsAt - 4], 2);                       // epb_flags
    EXPECT_EQ(u32(file, flagsAt), 2u);                     // outbound
    EXPECT_EQ(u32(file, list[4].second + 28 + 8 + 4), 1u); // the module's bytes: inbound

    Trace back;
    std::string error, warning;
    ASSERT_TRUE(decodePcapng(file, back, error, &warning)) << error;
    EXPECT_EQ(warning, "");
    expectSame(t, back);
}

TEST(Pcapng, WriterMakesAPrivateFileOfWholeBlocks) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("dactyl-pcapng-" + std::to_string(::getpid()) + ".pcapng");
    std::string error;
    ASSERT_TRUE(writePcapng(path, sample(), error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Trace back;
    ASSERT_TRUE(readPcapng(path, back, error)) << error;
    expectSame(sample(), back);
    std::filesystem::remove(path);
    EXPECT_FALSE(readPcapng(path, back, error));
    EXPECT_NE(error.find(path.string()), std::string::npos);
}

TEST(Pcapng, ReaderSkipsUnknownBlocksAndOtherLinkTypes) {
    Bytes file = encodePcapng(sample());
    const auto list = blocks(file);
    // A custom block (type 0xBAD) and a name-resolution-like block after the interfaces.
    Bytes custom = {0xAD, 0x0B, 0, 0, 16, 0, 0, 0, 1, 2, 3, 4, 16, 0, 0, 0};
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(list[3].second), custom.begin(),
                custom.end());
    Trace back;
    std::string error, warning;
    ASSERT_TRUE(decodePcapng(file, back, error, &warning)) << error;
    expectSame(sample(), back);

    // An interface of another link type: its packets are left out, with a note.
    Bytes other = file;
    other[list[1].second + 8] = 1; // Ethernet
    other[list[1].second + 9] = 0;
    ASSERT_TRUE(decodePcapng(other, back, error, &warning)) << error;
    EXPECT_EQ(back.interfaces.size(), 1u);
    EXPECT_EQ(back.chunks.size(), 1u);
    EXPECT_EQ(back.chunks[0].interface, 0);
    EXPECT_EQ(warning, "2 packets of other link types skipped");
}

TEST(Pcapng, ReadsTheOtherByteOrderAndNanosecondStamps) {
    // A big-endian section: header, one interface with if_tsresol 9, one packet.
    const Bytes file = {
        0x0A, 0x0D, 0x0D, 0x0A, 0,    0,    0,    28,   0x1A, 0x2B, 0x3C, 0x4D, 0, 1, 0, 0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    28,   0, 0, 0, 1,
        0,    0,    0,    28,   0,    162,  0,    0,    0,    0,    0,    0,    0, 9, 0, 1,
        9,    0,    0,    0,    0,    0,    0,    28,   0,    0,    0,    6,    0, 0, 0, 36,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x07, 0xD0, 0, 0, 0, 2,
        0,    0,    0,    2,    0xAA, 0xBB, 0,    0,    0,    0,    0,    36};
    Trace back;
    std::string error;
    ASSERT_TRUE(decodePcapng(file, back, error)) << error;
    ASSERT_EQ(back.chunks.size(), 1u);
    EXPECT_EQ(back.chunks[0].timeUs, 2); // 2000 ns
    EXPECT_EQ(back.chunks[0].bytes, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(back.interfaces[0].name, "interface 0");
}

TEST(Pcapng, DamageGetsAMessageAndATruncatedTailKeepsWholeBlocks) {
    const Bytes good = encodePcapng(sample());
    Trace back;
    std::string error, warning;
    EXPECT_FALSE(decodePcapng(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, back, error));
    EXPECT_EQ(error, "not a pcapng file (no section header at the start)");

    Bytes cut(good.begin(), good.end() - 7);
    ASSERT_TRUE(decodePcapng(cut, back, error, &warning)) << error;
    EXPECT_EQ(back.chunks.size(), 2u);
    EXPECT_NE(warning.find("ends inside a block"), std::string::npos);

    Bytes damaged = good;
    const auto list = blocks(good);
    damaged[list[3].second + 4] = 0xFF; // a length that runs past the end, not a multiple of 4
    EXPECT_FALSE(decodePcapng(damaged, back, error));
    EXPECT_NE(error.find("damaged block"), std::string::npos);

    Bytes overrun = good; // captured length beyond the block
    overrun[list[3].second + 20] = 0xF0;
    EXPECT_FALSE(decodePcapng(overrun, back, error));
    EXPECT_NE(error.find("damaged packet block"), std::string::npos);
}
