// A caller's cancel request ends the library's blocked reads, and the handle
// is usable again at once.
#include "link/link.h"
#include "module/module.h"
#include "support.h"
#include "tavr/cancel.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace dactyl::tavr::testing {
namespace {

constexpr unsigned kAddr = 0xFFFFFFFF;

class CancelTest : public LibraryFixture {
protected:
    // A module behind a line that delivers bytes at 9600 * baudMultiple baud
    // (at 115200 baud an image takes about 3 s).
    void boot(int baudMultiple) {
        auto [host, end] = link::makePipe({9600 * baudMultiple, true});
        auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
        attachDevice(DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
        module::ModuleConfig config;
        config.fingerWaitMs = 60000;
        config.parameters.baudMultiple = baudMultiple;
        module = std::make_unique<module::Module>(std::move(end), config);
        module->setFingerSource(module::syntheticFinger(1));
        module->start();
        ASSERT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_USB, 0, 6, 2, 0), PS_OK);
    }
    void TearDown() override {
        if (h)
            PSCloseDeviceEx(h);
        module.reset();
        LibraryFixture::TearDown();
    }
    // Runs call on a thread of its own whose reads observe `cancel`.
    template <class Call> std::thread cancellable(std::atomic<bool>& cancel, Call call) {
        return std::thread([&cancel, call] {
            CancelScope scope(&cancel);
            call();
        });
    }

    std::unique_ptr<module::Module> module;
    PSHANDLE h = nullptr;
};

TEST_F(CancelTest, ACancelEndsAWaitForAReply) {
    boot(12);
    Timeouts t = timeouts();
    t.replyMs = 60000; // only the cancel can end the wait in time
    setTimeouts(t);
    module->injectFault({module::FaultKind::Silence, 0, 1, std::nullopt});
    std::atomic<bool> cancel{false};
    std::atomic<int> result{1000};
    std::thread waiting = cancellable(cancel, [&] { result = PSGetImage(h, kAddr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
    waiting.join();
    EXPECT_EQ(result.load(), PS_ERR_CANCELLED);
    // Without a cancel flag on the thread nothing changes.
    EXPECT_FALSE(cancelRequestedOnThisThread());
}

TEST_F(CancelTest, ACancelEndsAStreamAndTheNextCallsGetTheirOwnReplies) {
    boot(12);
    Timeouts t = timeouts();
    t.replyMs = 5000; // a synthetic print takes a moment to make
    setTimeouts(t);
    module->setAutoPress(true);
    int got = PSGetImage(h, kAddr);
    for (int i = 0; i < 100 && got == 2; ++i)
        got = PSGetImage(h, kAddr);
    ASSERT_EQ(got, PS_OK);
    std::atomic<bool> cancel{false};
    std::atomic<int> result{1000};
    std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES);
    int bytes = 0;
    std::thread upload =
        cancellable(cancel, [&] { result = PSUpImage(h, kAddr, image.data(), &bytes); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // of about 3 s
    cancel = true;
    upload.join();
    EXPECT_EQ(result.load(), PS_ERR_CANCELLED);

    // The rest of that stream is dropped.
    unsigned char params[16] = {};
    EXPECT_EQ(PSReadSysPara(h, kAddr, params), PS_OK);
    int count = -1;
    EXPECT_EQ(PSTemplateNum(h, kAddr, &count), PS_OK);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace dactyl::tavr::testing
