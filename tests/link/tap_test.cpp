// The tap: tapped links report their chunks with direction and time to every
// listener, and nothing once the listener is gone.
#include "link/tap.h"

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace dactyl::link;
using Bytes = std::vector<std::uint8_t>;

namespace {
struct Seen final : TapListener {
    std::vector<TapEndpoint> endpoints;
    std::vector<std::tuple<int, Direction, std::int64_t, Bytes>> chunks;
    void onEndpoint(const TapEndpoint& e) override { endpoints.push_back(e); }
    void onChunk(const TapChunk& c) override {
        chunks.emplace_back(c.endpoint, c.direction, c.timeUs,
                            Bytes(c.bytes.begin(), c.bytes.end()));
    }
};
} // namespace

TEST(Tap, ReportsBothDirectionsFromEitherSide) {
    Seen seen;
    tap().addListener(&seen);
    auto [hostEnd, moduleEnd] = makePipe({57600, false});
    auto host = tapped(std::move(hostEnd), "test host", Side::Host);
    auto module = tapped(std::move(moduleEnd), "test module", Side::Module);
    const std::int64_t before = tapClockUs();
    ASSERT_TRUE(host->write(Bytes{1, 2, 3}));
    std::uint8_t buf[8];
    ASSERT_EQ(module->read(buf, 100), 3);
    ASSERT_TRUE(module->write(Bytes{9}));
    ASSERT_EQ(host->read(buf, 100), 1);
    EXPECT_EQ(host->read(buf, 1), 0); // a timeout reports nothing
    tap().removeListener(&seen);
    host->write(Bytes{4});

    ASSERT_EQ(seen.endpoints.size() >= 2, true);
    EXPECT_EQ(seen.endpoints[seen.endpoints.size() - 2].name, "test host");
    EXPECT_EQ(seen.endpoints.back().baud, 57600);
    const int h = seen.endpoints[seen.endpoints.size() - 2].id;
    const int m = seen.endpoints.back().id;
    ASSERT_EQ(seen.chunks.size(), 4u);
    EXPECT_EQ(seen.chunks[0], std::make_tuple(h, Direction::HostToModule,
                                              std::get<2>(seen.chunks[0]), Bytes{1, 2, 3}));
    EXPECT_EQ(std::get<0>(seen.chunks[1]), m);
    EXPECT_EQ(std::get<1>(seen.chunks[1]), Direction::HostToModule); // the module read the command
    EXPECT_EQ(std::get<1>(seen.chunks[2]), Direction::ModuleToHost);
    EXPECT_EQ(std::get<1>(seen.chunks[3]), Direction::ModuleToHost);
    EXPECT_EQ(std::get<3>(seen.chunks[3]), Bytes{9});
    for (std::size_t i = 0; i < seen.chunks.size(); ++i) {
        EXPECT_GE(std::get<2>(seen.chunks[i]), before);
        if (i > 0) {
            EXPECT_GE(std::get<2>(seen.chunks[i]), std::get<2>(seen.chunks[i - 1]));
        }
    }
    EXPECT_FALSE(tap().active());
}

TEST(Tap, SameNameIsTheSameDeviceAndLateListenersLearnIt) {
    const int a = tap().endpoint("COM 77", 9600);
    EXPECT_EQ(tap().endpoint("COM 77", 115200), a);
    Seen late;
    tap().addListener(&late);
    tap().removeListener(&late);
    bool found = false;
    for (const auto& e : late.endpoints)
        found = found || (e.id == a && e.name == "COM 77" && e.baud == 9600);
    EXPECT_TRUE(found);
}
