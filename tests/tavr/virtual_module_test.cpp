// Every library call against the virtual module through the real codec: over
// the in-process link as a USB device, as a COM port, and over a pseudo-terminal.
#include "link/link.h"
#include "link/serial.h"
#include "module/module.h"
#include "protocol/protocol.h"
#include "support.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace dactyl::tavr::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr unsigned kAddr = 0xFFFFFFFF;

// A deterministic stand-in for the fingerprint engine: the first pixel of an
// image names the finger, and equal fingers match.
struct ByteEngine : module::Engine {
    fingerprint::Extraction extract(const fingerprint::Image& image, std::size_t n) override {
        return {0, Bytes(n, image.pixels[0])};
    }
    fingerprint::Merge merge(std::span<const Bytes> parts, std::size_t n, bool) override {
        return {0, Bytes(n, parts.back()[0])};
    }
    int score(const Bytes& a, const Bytes& b) override { return a[0] == b[0] ? 200 : 10; }
    int threshold(int, bool) override { return 50; }
    bool readable(const Bytes& t, std::size_t n) override { return t.size() == n; }
    fingerprint::Image processed(const fingerprint::Image& image,
                                 fingerprint::ProcessedKind) override {
        fingerprint::Image out = image;
        for (auto& px : out.pixels)
            px = std::uint8_t(255 - px);
        return out;
    }
};

// A finger whose first pixel is `finger`, with a pattern that shows row mix-ups.
fingerprint::Image finger(std::uint8_t id) {
    fingerprint::Image img{256, 288, Bytes(256 * 288)};
    for (int y = 0; y < 288; ++y)
        for (int x = 0; x < 256; ++x)
            img.pixels[std::size_t(y) * 256 + x] = std::uint8_t(x ^ (y * 5));
    img.pixels[0] = id;
    return img;
}

// What an image looks like after a 4-bit line.
Bytes quantised(const Bytes& px) {
    Bytes out(px.size());
    for (std::size_t i = 0; i < px.size(); ++i)
        out[i] = std::uint8_t((px[i] >> 4) * 17);
    return out;
}

enum class Transport { UsbPipe, ComPipe, Pty };

std::string name(const ::testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
    case Transport::UsbPipe:
        return "UsbPipe";
    case Transport::ComPipe:
        return "ComPipe";
    case Transport::Pty:
        return "PseudoTerminal";
    }
    return "?";
}

constexpr int kComPort = 180;

class VirtualModuleTest : public LibraryFixture, public ::testing::WithParamInterface<Transport> {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // Replies through a pseudo-terminal take a scheduler round or two; allow for a busy CI.
        Timeouts t = timeouts();
        t.replyMs = 1000;
        setTimeouts(t);
        boot({});
    }
    void TearDown() override {
        if (h)
            PSCloseDeviceEx(h);
        module.reset();
        LibraryFixture::TearDown();
    }

    // A fresh module on the test's transport, opened as handle `h`.
    // `paced`: the line takes its time both ways (the module paces a pipe
    // itself; a pseudo-terminal paces its master end).
    void boot(module::ModuleConfig config, int openMultiple = 6, bool paced = false) {
        if (h)
            PSCloseDeviceEx(h);
        h = nullptr;
        module.reset();
        detachAll();
        config.engine = std::make_shared<ByteEngine>();
        if (config.fingerWaitMs == module::ModuleConfig{}.fingerWaitMs)
            config.fingerWaitMs = 2000;
        std::unique_ptr<link::Link> moduleEnd;
        switch (GetParam()) {
        case Transport::UsbPipe:
        case Transport::ComPipe: {
            const bool usb = GetParam() == Transport::UsbPipe;
            auto [host, mod] = link::makePipe({usb ? 0 : 9600 * config.parameters.baudMultiple});
            config.pace = paced;
            moduleEnd = std::move(mod);
            auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
            LinkFactory once = [hostEnd] { return std::move(*hostEnd); };
            if (usb)
                attachDevice(DeviceKind::Usb, once);
            else
                mapComPort(kComPort, once);
            break;
        }
        case Transport::Pty: {
            auto pty = link::openPseudoTerminal({9600 * config.parameters.baudMultiple, paced});
            ASSERT_TRUE(pty.master);
            moduleEnd = std::move(pty.master);
            mapComPort(kComPort, pty.slavePath);
            break;
        }
        }
        module = std::make_unique<module::Module>(std::move(moduleEnd), config);
        module->start();
        ASSERT_EQ(open(openMultiple), PS_OK);
    }

    int open(int multiple) {
        if (GetParam() == Transport::UsbPipe)
            return PSOpenDeviceEx(&h, PS_DEVICE_USB, 0, multiple, 2, 0);
        return PSOpenDeviceEx(&h, PS_DEVICE_COM, kComPort, multiple, 2, 0);
    }

    bool serial() const { return GetParam() != Transport::UsbPipe; }

    // For tests that wait for silence on purpose.
    static void shortReplyTimeout() {
        Timeouts t = timeouts();
        t.replyMs = 250;
        setTimeouts(t);
    }

    Bytes uploadImage() {
        Bytes buffer(PS_IMAGE_BUFFER_BYTES, 0);
        int count = 0;
        EXPECT_EQ(PSUpImage(h, kAddr, buffer.data(), &count), PS_OK);
        EXPECT_EQ(count, 256 * 288);
        buffer.resize(std::size_t(std::max(count, 0)));
        return buffer;
    }

    std::unique_ptr<module::Module> module;
    PSHANDLE h = nullptr;
};

TEST_P(VirtualModuleTest, EveryCallDoesWhatItsCallersRelyOn) {
    const unsigned char password[4] = {0, 0, 0, 0};
    EXPECT_EQ(PSVfyPwd(h, kAddr, password), PS_OK);

    unsigned char page[512] = {};
    ASSERT_EQ(PSReadInfPage(h, kAddr, page), PS_OK);
    EXPECT_EQ(protocol::getU16(page + 4), 1000u); // capacity
    EXPECT_EQ(protocol::getU16(page + 2), 512u);  // template length
    EXPECT_STREQ(reinterpret_cast<const char*>(page + 68), "256*288");
    unsigned char table[512] = {};
    ASSERT_EQ(PSReadParTable(h, kAddr, table), PS_OK);
    EXPECT_EQ(protocol::getU16(table + 0), 2u); // enroll count
    EXPECT_EQ(protocol::getU16(table + 2), 512u);
    unsigned char sys[16] = {};
    ASSERT_EQ(PSReadSysPara(h, kAddr, sys), PS_OK);
    EXPECT_EQ(protocol::getU16(sys + 4), 1000u);

    unsigned char note[32], back[32] = {};
    for (int i = 0; i < 32; ++i)
        note[i] = std::uint8_t(i * 3 + 1);
    EXPECT_EQ(PSWriteInfo(h, kAddr, 7, note), PS_OK);
    EXPECT_EQ(PSReadInfo(h, kAddr, 7, back), PS_OK);
    EXPECT_TRUE(std::equal(note, note + 32, back));
    EXPECT_EQ(PSWriteInfo(h, kAddr, 16, note), protocol::cc::BadNotepadPage);
    unsigned char r1[4] = {}, r2[4] = {};
    EXPECT_EQ(PSGetRandomData(h, kAddr, r1), PS_OK);
    EXPECT_EQ(PSGetRandomData(h, kAddr, r2), PS_OK);
    EXPECT_FALSE(std::equal(r1, r1 + 4, r2));

    // Capture, characters, merge, store.
    int count = -1, score = -1, found = -1;
    EXPECT_EQ(PSGetImage(h, kAddr), protocol::cc::NoFinger);
    module->placeFinger(module::scriptedFingers({finger(0x42)}));
    ASSERT_EQ(PSGetImage(h, kAddr), PS_OK);
    const Bytes image = uploadImage();
    const Bytes expected = finger(0x42).pixels;
    EXPECT_EQ(image, serial() ? quantised(expected) : expected);
    EXPECT_EQ(PSGetImage_Enroll(h, kAddr), PS_OK);
    EXPECT_EQ(PSGenChar(h, kAddr, 1), PS_OK);
    EXPECT_EQ(PSGenChar(h, kAddr, 2), PS_OK);
    EXPECT_EQ(PSRegModule(h, kAddr), PS_OK);
    EXPECT_EQ(PSStoreChar(h, kAddr, 1, 300), PS_OK);
    EXPECT_EQ(PSTemplateNum(h, kAddr, &count), PS_OK);
    EXPECT_EQ(count, 1);
    unsigned char bits[32] = {};
    EXPECT_EQ(PSReadIndexTable(h, kAddr, 1, bits), PS_OK);
    EXPECT_EQ(bits[(300 - 256) / 8], 1 << (300 % 8));

    // Templates out and back in.
    Bytes templ(102400, 0);
    int length = int(templ.size());
    EXPECT_EQ(PSLoadChar(h, kAddr, 2, 300), PS_OK);
    ASSERT_EQ(PSUpChar(h, kAddr, 2, templ.data(), &length), PS_OK);
    ASSERT_EQ(length, 512);
    EXPECT_EQ(templ[0], 0x42);
    EXPECT_EQ(PSMatch(h, kAddr, &score), PS_OK);
    EXPECT_EQ(score, 200);
    EXPECT_EQ(PSSearch(h, kAddr, 1, 0, 1000, &found, &score), PS_OK);
    EXPECT_EQ(found, 300);
    templ.assign(512, 0x43);
    EXPECT_EQ(PSDownChar(h, kAddr, 2, templ.data(), 512), PS_OK);
    EXPECT_EQ(PSStoreChar(h, kAddr, 2, 301), PS_OK);
    EXPECT_EQ(module->templateAt(301), templ);
    EXPECT_EQ(PSMatch(h, kAddr, &score), protocol::cc::NoMatch);
    EXPECT_EQ(PSStoreChar(h, kAddr, 1, 1000), protocol::cc::PageOutOfRange);

    // An image in from the host, processed, and out again.
    Bytes down = finger(0x10).pixels;
    EXPECT_EQ(PSDownImage(h, kAddr, down.data(), int(down.size())), PS_OK);
    EXPECT_EQ(uploadImage(), serial() ? quantised(down) : down);
    EXPECT_EQ(PSGenBinImage(h, kAddr, 1), PS_OK);
    Bytes inverted = serial() ? quantised(down) : down;
    for (auto& px : inverted)
        px = std::uint8_t(255 - px);
    EXPECT_EQ(uploadImage(), serial() ? quantised(inverted) : inverted);

    EXPECT_EQ(PSDelChar(h, kAddr, 300, 1), PS_OK);
    EXPECT_EQ(PSTemplateNum(h, kAddr, &count), PS_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(PSEmpty(h, kAddr), PS_OK);
    EXPECT_EQ(module->templateCount(), 0);

    const unsigned char colours[5] = {0x9B, 0xAE, 0xCD, 0xAB, 0x9D};
    EXPECT_EQ(PS_ControlBLN(h, kAddr, 7, 2, colours, 20), PS_OK);
    EXPECT_EQ(module->led().command, (Bytes{7, 20, 0x9B, 0xAE, 0xCD, 0xAB, 0x9D, 2}));

    EXPECT_EQ(PSWriteReg(h, kAddr, protocol::reg::SecurityLevel, 5), PS_OK);
    EXPECT_EQ(module->parameters().securityLevel, 5);
    EXPECT_EQ(PSWriteReg(h, kAddr, 9, 1), protocol::cc::BadRegister);

    const Bytes raw = protocol::encode(protocol::command(kAddr, protocol::ins::TemplateNum));
    unsigned char reply[64];
    int replyLength = sizeof reply;
    ASSERT_EQ(PS_SB(h, kAddr, raw.data(), int(raw.size()), reply, &replyLength, 1), PS_OK);
    EXPECT_EQ(Bytes(reply, reply + replyLength),
              protocol::encode(protocol::ack(kAddr, 0, Bytes{0, 0})));

    EXPECT_EQ(PS_Sleep(h, kAddr), PS_OK);
    for (int i = 0; i < 1000 && !module->asleep(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(module->asleep());
}

TEST_P(VirtualModuleTest, TransfersWorkAtEveryPacketSizeAndBaud) {
    const Bytes down = finger(0x77).pixels;
    const Bytes templ(512, 0x5C);
    for (int code : {0, 1, 3, 2}) {
        ASSERT_EQ(PSWriteReg(h, kAddr, protocol::reg::PacketSize, code), PS_OK) << code;
        ASSERT_EQ(PSDownImage(h, kAddr, down.data(), int(down.size())), PS_OK) << code;
        EXPECT_EQ(uploadImage(), serial() ? quantised(down) : down) << code;
        ASSERT_EQ(PSDownChar(h, kAddr, 1, templ.data(), 512), PS_OK) << code;
        Bytes back(512, 0);
        int length = 512;
        ASSERT_EQ(PSUpChar(h, kAddr, 1, back.data(), &length), PS_OK) << code;
        EXPECT_EQ(back, templ) << code;
    }
    // A new baud holds for the next call (a USB link has none and stays as it is).
    ASSERT_EQ(PSWriteReg(h, kAddr, protocol::reg::BaudMultiple, 12), PS_OK);
    int count = -1;
    EXPECT_EQ(PSTemplateNum(h, kAddr, &count), PS_OK);
    EXPECT_EQ(module->parameters().baudMultiple, 12);
}

// After a soft reset a module sends 0x55 alone when it is ready again; the
// reader skips the byte, whether it comes before the next command or before
// that command's reply.
TEST_P(VirtualModuleTest, TheReadyByteAfterASoftResetIsSkipped) {
    const Bytes softReset = protocol::encode(protocol::command(kAddr, protocol::ins::SoftReset));
    for (const bool waitForTheByte : {true, false}) {
        SCOPED_TRACE(waitForTheByte ? "next command after the byte" : "next command at once");
        unsigned char reply[64] = {};
        int replyLength = sizeof reply;
        ASSERT_EQ(PS_SB(h, kAddr, softReset.data(), int(softReset.size()), reply, &replyLength, 1),
                  PS_OK);
        EXPECT_EQ(reply[9], 0x00); // acknowledged
        if (waitForTheByte)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int count = -1;
        EXPECT_EQ(PSTemplateNum(h, kAddr, &count), PS_OK);
        EXPECT_EQ(count, 0);
    }
}

// On a paced line a download is taken at the line rate: the next command is
// answered only after the download's wire time, and the library waits for it
// although the port took the bytes at once.
TEST_P(VirtualModuleTest, APacedLineTakesADownloadsWireTime) {
    if (!serial())
        GTEST_SKIP() << "a USB link has no line rate";
    module::ModuleConfig config;
    config.parameters.baudMultiple = 1; // 9600 baud: 1 ms a byte
    boot(config, 1, true);
    shortReplyTimeout();
    const Bytes templ(512, 0x5C);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(PSDownChar(h, kAddr, 1, templ.data(), 512), PS_OK);
    int count = -1;
    ASSERT_EQ(PSTemplateNum(h, kAddr, &count), PS_OK);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Command and acknowledge (12 + 12), four 128-byte data packets with their
    // framing (4 x 139), then the template count's 12 + 14 bytes.
    const auto wire = std::chrono::milliseconds((12 + 12 + 4 * 139 + 12 + 14) * 10 * 1000 / 9600);
    EXPECT_GE(elapsed, wire * 95 / 100);
}

TEST_P(VirtualModuleTest, FaultsGiveEveryResultClassTheCallersTellApart) {
    using module::FaultKind;
    shortReplyTimeout();
    struct Case {
        const char* what;
        FaultKind kind;
        std::uint8_t code;
        int expected;
    } cases[] = {
        {"no finger", FaultKind::Code, protocol::cc::NoFinger, 2},
        {"receive error", FaultKind::Code, protocol::cc::ReceiveError, 1},
        {"false finger", FaultKind::Code, protocol::cc::FalseFinger, 0x36},
        {"silence", FaultKind::Silence, 0, PS_ERR_NO_REPLY},
        {"corrupt reply", FaultKind::Corrupt, 0, PS_ERR_BAD_REPLY},
    };
    for (const auto& c : cases) {
        module->injectFault({c.kind, c.code, 1, std::nullopt});
        EXPECT_EQ(PSGetImage(h, kAddr), c.expected) << c.what;
        EXPECT_EQ(PSGetImage(h, kAddr), protocol::cc::NoFinger) << c.what << ", then well again";
    }
    module->injectFault({FaultKind::Drop, 0, 1, std::nullopt});
    EXPECT_EQ(PSGetImage(h, kAddr), PS_ERR_LINK_FAILED);
}

TEST_P(VirtualModuleTest, AVanishedModuleIsAFatalLinkFailure) {
    module.reset(); // the module and its end of the line are gone
    int count = 0;
    EXPECT_EQ(PSTemplateNum(h, kAddr, &count), PS_ERR_LINK_FAILED);
    EXPECT_EQ(PSGetImage(h, kAddr), PS_ERR_LINK_FAILED);
}

// Polls like the tool's status thread until the operation is over.
struct StatusPoller {
    explicit StatusPoller(PSHANDLE h)
        : thread([this, h] {
              while (!stop) {
                  int param = 0;
                  const int st = PS_GetStatusEx(h, &param);
                  {
                      std::lock_guard lock(mutex);
                      seen.insert(st);
                      if (st == PS_STATUS_PLACE_FINGER)
                          presses.insert(param);
                  }
                  last = st;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~StatusPoller() {
        stop = true;
        thread.join();
    }
    bool waitFor(int status) {
        for (int i = 0; i < 3000 && last != status; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return last == status;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> last{-1000};
    std::mutex mutex;
    std::set<int> seen, presses;
    std::thread thread;
};

TEST_P(VirtualModuleTest, AutomaticEnrollAndIdentifyReportTheirSteps) {
    module->setFingerSource(module::scriptedFingers({finger(0x21)}));
    module->setAutoPress(true);
    int dummy = 0;
    EXPECT_EQ(PS_GetStatusEx(h, &dummy), PS_STATUS_BUSY); // nothing ran yet
    {
        StatusPoller poller(h);
        EXPECT_EQ(PS_AutoEnrollEx(h, kAddr, 12, 3, 0), PS_OK);
        EXPECT_TRUE(poller.waitFor(PS_STATUS_END));
    }
    EXPECT_TRUE(module->templateAt(12));
    EXPECT_EQ(PS_AutoEnrollEx(h, kAddr, 12, 2, 0), protocol::cc::AlreadyEnrolled);
    EXPECT_EQ(PS_AutoEnrollEx(h, kAddr, 12, 2, 8), PS_OK);

    int found = -1, score = -1;
    EXPECT_EQ(PS_AutoIdentifyEx(h, kAddr, 3, -1, 0, &found, &score), PS_OK);
    EXPECT_EQ(found, 12);
    EXPECT_EQ(score, 200);
    EXPECT_EQ(PS_AutoIdentifyEx(h, kAddr, 3, 13, 0, &found, &score), protocol::cc::BadTemplate);
    EXPECT_EQ(PS_GetStatusEx(h, &dummy), PS_STATUS_END);
}

TEST_P(VirtualModuleTest, StatusShowsThePressNumberWhileTheModuleWaits) {
    StatusPoller poller(h);
    std::atomic<int> result{-1000};
    std::thread worker([&] { result = PS_AutoEnrollEx(h, kAddr, 4, 2, 0); });
    ASSERT_TRUE(poller.waitFor(PS_STATUS_PLACE_FINGER));
    module->placeFinger(module::scriptedFingers({finger(0x31)}));
    ASSERT_TRUE(poller.waitFor(PS_STATUS_LIFT_FINGER));
    module->liftFinger();
    ASSERT_TRUE(poller.waitFor(PS_STATUS_PLACE_FINGER));
    module->placeFinger(module::scriptedFingers({finger(0x31)}));
    ASSERT_TRUE(poller.waitFor(PS_STATUS_LIFT_FINGER));
    module->liftFinger();
    worker.join();
    EXPECT_EQ(result, PS_OK);
    std::lock_guard lock(poller.mutex);
    EXPECT_EQ(poller.presses, (std::set<int>{1, 2}));
}

TEST_P(VirtualModuleTest, CancelEndsABlockedAutomaticOperationFromAnotherThread) {
    for (bool identify : {false, true}) {
        StatusPoller poller(h);
        std::atomic<int> result{-1000};
        std::thread worker([&] {
            int found = 0, score = 0;
            result = identify ? PS_AutoIdentifyEx(h, kAddr, 3, -1, 0, &found, &score)
                              : PS_AutoEnrollEx(h, kAddr, 1, 2, 0);
        });
        ASSERT_TRUE(poller.waitFor(PS_STATUS_PLACE_FINGER)) << identify;
        EXPECT_EQ(PS_Cancel(h, 0xFFFFFFFF), PS_OK);
        worker.join();
        EXPECT_EQ(result, module::kCodeCancelled) << identify;
        EXPECT_TRUE(poller.waitFor(PS_STATUS_END)) << identify;
    }
    int count = -1;
    EXPECT_EQ(PSTemplateNum(h, kAddr, &count), PS_OK); // serving calls again
    EXPECT_EQ(PS_Cancel(h, kAddr), PS_OK);             // nothing running: an ordinary command
}

TEST_P(VirtualModuleTest, CancelReachesAModuleAtAnotherAddress) {
    module::ModuleConfig config;
    config.parameters.address = 0x12345678;
    boot(config);
    StatusPoller poller(h);
    std::atomic<int> result{-1000};
    std::thread worker([&] { result = PS_AutoEnrollEx(h, 0x12345678, 1, 2, 0); });
    ASSERT_TRUE(poller.waitFor(PS_STATUS_PLACE_FINGER));
    EXPECT_EQ(PS_Cancel(h, 0xFFFFFFFF), PS_OK); // the tool always cancels at the default address
    worker.join();
    EXPECT_EQ(result, module::kCodeCancelled);
    shortReplyTimeout();
    EXPECT_EQ(PSGetImage(h, 0xFFFFFFFF), PS_ERR_NO_REPLY) << "other addresses stay unheard";
}

TEST_P(VirtualModuleTest, ClosingTheHandleEndsABlockedOperation) {
    StatusPoller poller(h);
    std::atomic<int> result{-1000};
    std::thread worker([&] { result = PS_AutoEnrollEx(h, kAddr, 1, 2, 0); });
    ASSERT_TRUE(poller.waitFor(PS_STATUS_PLACE_FINGER));
    EXPECT_EQ(PSCloseDeviceEx(h), PS_OK);
    worker.join();
    EXPECT_EQ(result, PS_ERR_LINK_FAILED);
    int param = 0;
    EXPECT_EQ(PS_GetStatusEx(h, &param), PS_ERR_BAD_HANDLE);
    h = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Transports, VirtualModuleTest,
                         ::testing::Values(Transport::UsbPipe, Transport::ComPipe, Transport::Pty),
                         name);

// The tool finds a module's speed by trying baud rates until the password check passes.
class BaudScanTest : public VirtualModuleTest {};

TEST_P(BaudScanTest, OnlyTheModulesBaudGetsAnswers) {
    module::ModuleConfig config;
    config.parameters.baudMultiple = 1;
    boot(config, 1);
    shortReplyTimeout();
    PSCloseDeviceEx(h);
    h = nullptr;
    const unsigned char password[4] = {};
    std::vector<int> answered;
    for (int multiple : {6, 12, 4, 2, 1}) {
        ASSERT_EQ(open(multiple), PS_OK) << multiple;
        if (PSVfyPwd(h, kAddr, password) == PS_OK)
            answered.push_back(multiple);
        PSCloseDeviceEx(h);
        h = nullptr;
    }
    EXPECT_EQ(answered, std::vector<int>{1});
}

INSTANTIATE_TEST_SUITE_P(SerialLines, BaudScanTest, ::testing::Values(Transport::Pty), name);

} // namespace
} // namespace dactyl::tavr::testing
