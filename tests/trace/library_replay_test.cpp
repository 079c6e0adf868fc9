// The window's operations as library calls against the virtual module over a
// serial-speed link, recorded by the tap, then replayed through the same calls:
// every result and every byte the calls return is the same, and a call the
// recording does not hold stops the replay.
#include "link/link.h"
#include "module/module.h"
#include "tavr/registry.h"
#include "tavr/tavr_api.h"
#include "trace/replay.h"

#include <gtest/gtest.h>

using namespace dactyl;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr unsigned kAddr = 0xFFFFFFFF;

// Capture, enrollment of two presses, store, search, template list, notepad,
// random number, parameters, information page, LED strip: results and outputs.
std::vector<std::pair<int, Bytes>> operations(PSHANDLE h) {
    std::vector<std::pair<int, Bytes>> out;
    const auto record = [&out](int result, Bytes bytes = {}) {
        out.emplace_back(result, std::move(bytes));
    };
    Bytes image(PS_IMAGE_BUFFER_BYTES), page(512), small(32), four(4), chars(4096);
    int n = 0, found = 0, score = 0;
    for (int press = 1; press <= 2; ++press) {
        record(PSGetImage(h, kAddr));
        record(PSUpImage(h, kAddr, image.data(), &n), Bytes(image.begin(), image.begin() + n));
        record(PSGenChar(h, kAddr, press));
    }
    record(PSRegModule(h, kAddr));
    n = int(chars.size());
    record(PSUpChar(h, kAddr, 1, chars.data(), &n), Bytes(chars.begin(), chars.begin() + n));
    record(PSStoreChar(h, kAddr, 1, 7));
    record(PSSearch(h, kAddr, 1, 0, 100, &found, &score),
           {Bytes::value_type(found), Bytes::value_type(score)});
    record(PSTemplateNum(h, kAddr, &n), {Bytes::value_type(n)});
    record(PSReadIndexTable(h, kAddr, 0, small.data()), small);
    const Bytes note(32, 0x42);
    record(PSWriteInfo(h, kAddr, 3, note.data()));
    record(PSReadInfo(h, kAddr, 3, small.data()), small);
    record(PSGetRandomData(h, kAddr, four.data()), four);
    record(PSReadSysPara(h, kAddr, small.data()), Bytes(small.begin(), small.begin() + 16));
    record(PSReadInfPage(h, kAddr, page.data()), page);
    const unsigned char colours[5] = {1, 2, 3, 4, 5};
    record(PS_ControlBLN(h, kAddr, 1, 3, colours, 0));
    return out;
}

} // namespace

TEST(LibraryReplay, TheWindowsOperationsReplayToTheSameResults) {
    tavr::detachAll();
    trace::Trace recorded;
    std::vector<std::pair<int, Bytes>> original;
    {
        trace::Capture capture;
        auto [host, end] = link::makePipe({57600, false});
        auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
        tavr::attachDevice(tavr::DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
        module::Module vm(std::move(end));
        vm.placeFinger(module::syntheticFinger(2));
        vm.start();
        PSHANDLE h = nullptr;
        ASSERT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_USB, 0, 6, 2, 0), PS_OK);
        original = operations(h);
        PSCloseDeviceEx(h);
        vm.stop();
        recorded = capture.takeTrace();
    }
    for (const auto& [result, bytes] : original)
        EXPECT_EQ(result, PS_OK);

    std::string error;
    auto replay = trace::ReplaySession::create(recorded, {false}, error);
    ASSERT_TRUE(replay) << error;
    EXPECT_EQ(replay->baud(), 57600); // images packed as they were
    const int index =
        tavr::attachDevice(tavr::DeviceKind::Usb, [replay] { return replay->open(); });
    PSHANDLE h = nullptr;
    ASSERT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_USB, 0, 6, 2, index), PS_OK);
    EXPECT_EQ(operations(h), original);
    EXPECT_EQ(replay->divergence(), "");
    EXPECT_EQ(replay->matched(), replay->expected());
    // One call more than recorded: stopped, and the library says the link failed.
    int count = 0;
    EXPECT_EQ(PSTemplateNum(h, kAddr, &count), PS_ERR_LINK_FAILED);
    EXPECT_NE(replay->divergence().find("stopped at the end of the recording"), std::string::npos);
    PSCloseDeviceEx(h);
    tavr::detachAll();
}
