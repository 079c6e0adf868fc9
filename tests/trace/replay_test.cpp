// The replay link: answers what the recording answered while the host follows
// it, at the recorded pace or at once, and names the exchange where it diverges.
#include "protocol/protocol.h"
#include "trace/replay.h"

#include <gtest/gtest.h>

using namespace dactyl;
using namespace dactyl::trace;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kAddr = 0xFFFFFFFF;

Bytes command(std::uint8_t instruction, Bytes params = {}) {
    return protocol::encode(protocol::command(kAddr, instruction, params));
}
Bytes ack(std::uint8_t code, Bytes results = {}) {
    return protocol::encode(protocol::ack(kAddr, code, results));
}

// A recorded session: template count (answered 40 ms later, in two chunks),
// then a character download with two data packets, then a sleep.
Trace recording() {
    Trace t{{{"COM 3", 57600}}, {}};
    const Bytes count = ack(0, {0, 7});
    t.chunks.push_back({0, Direction::HostToModule, 1'000'000, command(0x1D)});
    t.chunks.push_back(
        {0, Direction::ModuleToHost, 1'040'000, Bytes(count.begin(), count.begin() + 5)});
    t.chunks.push_back(
        {0, Direction::ModuleToHost, 1'041'000, Bytes(count.begin() + 5, count.end())});
    t.chunks.push_back({0, Direction::HostToModule, 2'000'000, command(0x09, {1})});
    t.chunks.push_back({0, Direction::ModuleToHost, 2'000'100, ack(0)});
    Bytes data;
    for (const auto& p : protocol::splitData(kAddr, Bytes(64, 0x11), 32)) {
        const Bytes b = protocol::encode(p);
        data.insert(data.end(), b.begin(), b.end());
    }
    t.chunks.push_back({0, Direction::HostToModule, 2'000'200, data});
    t.chunks.push_back({0, Direction::HostToModule, 3'000'000, command(0x33)});
    t.chunks.push_back({0, Direction::ModuleToHost, 3'000'500, ack(0)});
    return t;
}

Bytes readAll(link::Link& l, std::size_t want, int timeoutMs) {
    Bytes got;
    std::uint8_t buf[256];
    while (got.size() < want) {
        const auto n = l.read(buf, timeoutMs);
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

} // namespace

TEST(Replay, AnswersTheRecordedBytesAtTheRecordedPace) {
    std::string error;
    auto session = ReplaySession::create(recording(), {true}, error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session->deviceName(), "COM 3");
    auto l = session->open();
    EXPECT_EQ(l->baud(), 57600); // images travel packed, as they did
    ASSERT_TRUE(l->write(command(0x1D)));
    std::uint8_t buf[64];
    EXPECT_EQ(l->read(buf, 10), 0); // recorded 40 ms later
    EXPECT_EQ(readAll(*l, 14, 200), ack(0, {0, 7}));
    EXPECT_EQ(session->matched(), 1u);
    EXPECT_EQ(session->expected(), 5u);
}

TEST(Replay, AtOnceAndAcrossReopenedLinks) {
    std::string error;
    auto session = ReplaySession::create(recording(), {false}, error);
    ASSERT_TRUE(session) << error;
    {
        auto l = session->open();
        ASSERT_TRUE(l->write(command(0x1D)));
        EXPECT_EQ(readAll(*l, 14, 1), ack(0, {0, 7}));
    }
    auto l = session->open(); // a COM port opened again for the next operation
    // The same packet split differently, and data with another address: compared by content.
    const Bytes cmd = command(0x09, {1});
    ASSERT_TRUE(l->write(Bytes(cmd.begin(), cmd.begin() + 3)));
    ASSERT_TRUE(l->write(Bytes(cmd.begin() + 3, cmd.end())));
    EXPECT_EQ(readAll(*l, 12, 1), ack(0));
    for (const auto& p : protocol::splitData(0x12345678, Bytes(64, 0x11), 32))
        ASSERT_TRUE(l->write(protocol::encode(p)));
    ASSERT_TRUE(l->write(command(0x33)));
    EXPECT_EQ(readAll(*l, 12, 1), ack(0));
    EXPECT_EQ(session->divergence(), "");
    // Past the end of the recording.
    EXPECT_FALSE(l->write(command(0x33)));
    EXPECT_EQ(session->divergence(),
              "replay of COM 3 stopped at the end of the recording (after exchange 3): expected "
              "nothing more, received command sleep [EF 01 FF FF FF FF 01 00 03 33 00 37]");
}

TEST(Replay, DivergenceNamesTheExchangeAndBothPackets) {
    std::string error;
    auto session = ReplaySession::create(recording(), {false}, error);
    ASSERT_TRUE(session) << error;
    auto l = session->open();
    ASSERT_TRUE(l->write(command(0x1D)));
    readAll(*l, 14, 1);
    EXPECT_FALSE(l->write(command(0x09, {2})));
    EXPECT_EQ(session->divergence(),
              "replay of COM 3 stopped at exchange 2 (download character): expected command "
              "download character (buffer 1) [EF 01 FF FF FF FF 01 00 04 09 01 00 0F], received "
              "command download character (buffer 2) [EF 01 FF FF FF FF 01 00 04 09 02 00 10]");
    std::uint8_t buf[4];
    EXPECT_EQ(l->read(buf, 1), -1);
    EXPECT_FALSE(l->isOpen());

    // A data packet of another content.
    session = ReplaySession::create(recording(), {false}, error);
    l = session->open();
    l->write(command(0x1D));
    l->write(command(0x09, {1}));
    const auto packets = protocol::splitData(kAddr, Bytes(64, 0x12), 32);
    EXPECT_FALSE(l->write(protocol::encode(packets[0])));
    EXPECT_NE(
        session->divergence().find("exchange 2 (download character), the host's data packet 1: "
                                   "expected data 32 bytes"),
        std::string::npos)
        << session->divergence();

    Trace empty{{{"USB 0", 0}}, {{0, Direction::ModuleToHost, 0, {1}}}};
    EXPECT_FALSE(ReplaySession::create(empty, {}, error));
    EXPECT_EQ(error, "the trace holds no command from a host");
}
