// A reply the library gave up on (cancelled, corrupt) leaves the module still
// sending on a slow line. The next call lets the line fall quiet first: the
// bad reply costs the rest of its stream, never the calls after it.
#include "link/link.h"
#include "module/module.h"
#include "protocol/protocol.h"
#include "support.h"
#include "tavr/cancel.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace dactyl::tavr::testing {
namespace {

constexpr unsigned kAddr = 0xFFFFFFFF;
constexpr int kBaudMultiple = 12; // 115200 baud: an image takes about 3.5 s

// The host end of a paced line, shared by every connection opened on it (a
// serial port that stays wired to the module between openings). It can spoil
// the checksum of the acknowledge that answers an image upload, as a line
// error would, and counts what the host read before each command it sent.
struct Line {
    std::unique_ptr<link::Link> hostEnd;
    std::mutex mutex;
    bool corruptNextUpImageAck = false;
    int ackByte = -1; // position in the acknowledge being spoiled; -1 = none
    std::size_t readSinceCommand = 0;
    std::vector<std::size_t> readBeforeCommand; // per command sent
};

class LineView final : public link::Link {
public:
    explicit LineView(std::shared_ptr<Line> line) : line_(std::move(line)) {}
    bool write(std::span<const std::uint8_t> bytes) override {
        if (closed_)
            return false;
        {
            std::lock_guard lock(line_->mutex);
            if (bytes.size() > 9 && bytes[6] == 0x01) {
                line_->readBeforeCommand.push_back(line_->readSinceCommand);
                line_->readSinceCommand = 0;
                if (bytes[9] == protocol::ins::UpImage && line_->corruptNextUpImageAck) {
                    line_->corruptNextUpImageAck = false;
                    line_->ackByte = 0;
                }
            }
        }
        return line_->hostEnd->write(bytes);
    }
    std::ptrdiff_t read(std::span<std::uint8_t> out, int timeoutMs) override {
        if (closed_)
            return -1;
        const auto n = line_->hostEnd->read(out, timeoutMs);
        std::lock_guard lock(line_->mutex);
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            line_->readSinceCommand++;
            if (line_->ackByte < 0)
                continue;
            // An acknowledge without results is 12 bytes; its checksum ends it.
            if (line_->ackByte == 11)
                out[std::size_t(i)] ^= 0x5A;
            line_->ackByte = line_->ackByte == 11 ? -1 : line_->ackByte + 1;
        }
        return n;
    }
    void discardInput() override { line_->hostEnd->discardInput(); }
    void setBaud(int bitsPerSecond) override { line_->hostEnd->setBaud(bitsPerSecond); }
    int baud() const override { return line_->hostEnd->baud(); }
    void close() override { closed_ = true; }
    bool isOpen() const override { return !closed_ && line_->hostEnd->isOpen(); }
    link::LinkError error() const override { return line_->hostEnd->error(); }

private:
    std::shared_ptr<Line> line_;
    std::atomic<bool> closed_{false};
};

class LineDrainTest : public LibraryFixture {
protected:
    static constexpr int kComPort = 40;

    void SetUp() override {
        LibraryFixture::SetUp();
        Timeouts t = timeouts();
        t.replyMs = 5000; // a synthetic print takes a moment to make
        setTimeouts(t);
        // The module sends at the line rate itself, as a UART does (bytes not
        // yet sent cannot be dropped by the host's flush).
        auto [host, end] = link::makePipe({9600 * kBaudMultiple, false});
        line = std::make_shared<Line>();
        line->hostEnd = std::move(host);
        mapComPort(kComPort, [l = line] { return std::make_unique<LineView>(l); });
        module::ModuleConfig config;
        config.parameters.baudMultiple = kBaudMultiple;
        config.pace = true;
        module = std::make_unique<module::Module>(std::move(end), config);
        module->setFingerSource(module::syntheticFinger(1));
        module->setAutoPress(true);
        module->start();
    }
    void TearDown() override {
        module.reset();
        LibraryFixture::TearDown();
    }

    PSHANDLE open() {
        PSHANDLE h = nullptr;
        EXPECT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_COM, kComPort, kBaudMultiple, 2, 0), PS_OK);
        return h;
    }
    // Polls until the sensor took an image; the first answer of each call
    // must be a module's, never a library failure.
    static void capture(PSHANDLE h) {
        int got = PSGetImage(h, kAddr);
        for (int i = 0; i < 100 && got == 2; ++i)
            got = PSGetImage(h, kAddr);
        ASSERT_EQ(got, PS_OK);
    }
    // The sensor's last image as it crosses a serial line (4 bits a pixel).
    std::vector<unsigned char> lastImageOnTheLine() const {
        const auto taken = module->lastSensorImage();
        return taken ? protocol::unpackNibbles(protocol::packNibbles(taken->pixels))
                     : std::vector<unsigned char>{};
    }

    std::shared_ptr<Line> line;
    std::unique_ptr<module::Module> module;
};

// An acknowledge of 12 bytes, then 288 packets of 128 image bytes each.
constexpr std::size_t kUpImageReplyBytes = 12 + 288 * (128 + 11);

TEST_F(LineDrainTest, ACorruptAcknowledgeCostsOnlyTheRestOfItsStream) {
    // Were the line's quiet needed to end the drain, this call would take a
    // minute: the stream's end must end it.
    Timeouts t = timeouts();
    t.drainSilenceMs = 60000;
    setTimeouts(t);
    PSHANDLE h = open();
    capture(h);
    std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES);
    int bytes = 0;
    {
        std::lock_guard lock(line->mutex);
        line->corruptNextUpImageAck = true;
    }
    EXPECT_EQ(PSUpImage(h, kAddr, image.data(), &bytes), PS_ERR_BAD_REPLY);

    const auto start = std::chrono::steady_clock::now();
    unsigned char params[16] = {};
    EXPECT_EQ(PSReadSysPara(h, kAddr, params), PS_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    int count = -1;
    EXPECT_EQ(PSTemplateNum(h, kAddr, &count), PS_OK);
    EXPECT_EQ(count, 0);
    // The next command went out once the whole stream had crossed the line,
    // never into it.
    {
        std::lock_guard lock(line->mutex);
        ASSERT_GE(line->readBeforeCommand.size(), 3u);
        EXPECT_EQ(line->readBeforeCommand[line->readBeforeCommand.size() - 2], kUpImageReplyBytes);
    }
    PSCloseDeviceEx(h);
}

// Capture, cancel in the middle of the image, capture again at once: the
// new connection to the port waits out the old stream and gets the new picture.
TEST_F(LineDrainTest, ACaptureRightAfterACancelledUploadGetsTheNewPicture) {
    PSHANDLE h = open();
    capture(h);
    std::atomic<bool> cancel{false};
    std::atomic<int> result{1000};
    std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES);
    int bytes = 0;
    std::thread upload([&] {
        CancelScope scope(&cancel);
        result = PSUpImage(h, kAddr, image.data(), &bytes);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cancel = true;
    upload.join();
    EXPECT_EQ(result.load(), PS_ERR_CANCELLED);
    PSCloseDeviceEx(h); // an operation on a COM port holds it only while it runs

    h = open();
    capture(h);
    ASSERT_EQ(PSUpImage(h, kAddr, image.data(), &bytes), PS_OK);
    ASSERT_EQ(bytes, 256 * 288);
    image.resize(std::size_t(bytes));
    EXPECT_EQ(image, lastImageOnTheLine());
    PSCloseDeviceEx(h);
}

} // namespace
} // namespace dactyl::tavr::testing
