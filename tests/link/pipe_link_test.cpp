#include "link/link.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace dactyl::link;
using Bytes = std::vector<std::uint8_t>;

TEST(PipeLink, CarriesBytesBothWays) {
    auto [host, module] = makePipe();
    ASSERT_TRUE(host->write(Bytes{1, 2, 3}));
    ASSERT_TRUE(module->write(Bytes{9}));
    std::uint8_t buf[8];
    EXPECT_EQ(module->read(buf, 100), 3);
    EXPECT_EQ(buf[2], 3);
    EXPECT_EQ(host->read(buf, 100), 1);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(host->read(buf, 10), 0); // timeout, nothing pending
}

TEST(PipeLink, ClosedPeerEndsReadsAfterBufferedBytes) {
    auto [host, module] = makePipe();
    module->write(Bytes{7});
    module->close();
    std::uint8_t buf[4];
    EXPECT_EQ(host->read(buf, 100), 1);
    EXPECT_EQ(host->read(buf, 100), -1);
    EXPECT_FALSE(host->write(Bytes{1}));
    EXPECT_EQ(host->error(), LinkError::Closed);
}

TEST(PipeLink, MismatchedBaudGarblesEveryByte) {
    auto [host, module] = makePipe({.baud = 57600});
    host->setBaud(9600);
    host->write(Bytes{0xEF, 0x01});
    std::uint8_t buf[4];
    ASSERT_EQ(module->read(buf, 100), 2);
    EXPECT_NE(buf[0], 0xEF);
    host->setBaud(57600);
    host->write(Bytes{0xEF});
    ASSERT_EQ(module->read(buf, 100), 1);
    EXPECT_EQ(buf[0], 0xEF);
}

TEST(PipeLink, PacedLinkDeliversAtLineRate) {
    auto [host, module] = makePipe({.baud = 9600, .paced = true});
    const auto start = std::chrono::steady_clock::now();
    module->write(Bytes(96, 0x55)); // 96 bytes at 960 bytes/s: 100 ms on the wire
    std::uint8_t buf[128];
    std::size_t got = 0;
    while (got < 96) {
        const auto n = host->read(std::span(buf + got, sizeof buf - got), 1000);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

TEST(PipeLink, ReaderWakesWhenWriterSendsLater) {
    auto [host, module] = makePipe();
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        module->write(Bytes{42});
    });
    std::uint8_t buf[1];
    EXPECT_EQ(host->read(buf, 2000), 1);
    writer.join();
}
