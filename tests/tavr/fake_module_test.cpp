// The library against a scripted fake module: exact command bytes, and replies
// no well-behaved module sends (garbage, wrong packets, oversized data).
#include "link/link.h"
#include "protocol/protocol.h"
#include "support.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace dactyl::tavr::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::Packet;
using protocol::PacketId;

Bytes wire(const Packet& p) {
    return protocol::encode(p);
}
Bytes ackBytes(std::uint8_t code, Bytes results = {}, std::uint32_t address = 0xFFFFFFFF) {
    return wire(protocol::ack(address, code, results));
}
Bytes dataBytes(const Bytes& data, std::size_t packetBytes) {
    Bytes out;
    for (const auto& p : protocol::splitData(0xFFFFFFFF, data, packetBytes)) {
        const auto b = wire(p);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Answers each command packet with the bytes `reply` returns for it, and keeps
// everything it received.
class FakeModule {
public:
    using Reply = std::function<Bytes(const Packet&)>;

    explicit FakeModule(std::unique_ptr<link::Link> end) : link_(std::move(end)) {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeModule() {
        stop_ = true;
        thread_.join();
    }
    void answer(Reply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    // Bytes written again and again, about every 10 ms, until set to nothing.
    void stream(Bytes bytes) {
        std::lock_guard lock(mutex_);
        stream_ = std::move(bytes);
    }
    std::vector<Packet> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void closeLink() { link_->close(); }

private:
    void run() {
        protocol::PacketReader reader;
        std::uint8_t chunk[1024];
        while (!stop_) {
            const auto n = link_->read(chunk, 10);
            if (n < 0)
                return;
            reader.feed(std::span<const std::uint8_t>(chunk, std::size_t(n)));
            Packet p;
            while (reader.next(p)) {
                Reply reply;
                {
                    std::lock_guard lock(mutex_);
                    received_.push_back(p);
                    reply = reply_;
                }
                if (p.id == PacketId::Command && reply) {
                    const Bytes out = reply(p);
                    if (!out.empty())
                        link_->write(out);
                }
            }
            Bytes again;
            {
                std::lock_guard lock(mutex_);
                again = stream_;
            }
            if (!again.empty())
                link_->write(again);
        }
    }

    std::unique_ptr<link::Link> link_;
    std::mutex mutex_;
    Reply reply_;
    Bytes stream_;
    std::vector<Packet> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FakeModuleTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        auto [host, module] = link::makePipe();
        fake = std::make_unique<FakeModule>(std::move(module));
        auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
        attachDevice(DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
        ASSERT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_USB, 0, 6, 2, 0), PS_OK);
    }
    void TearDown() override {
        PSCloseDeviceEx(h);
        fake.reset();
        LibraryFixture::TearDown();
    }
    Packet lastCommand() {
        const auto all = fake->received();
        return all.empty() ? Packet{} : all.back();
    }

    std::unique_ptr<FakeModule> fake;
    PSHANDLE h = nullptr;
};

TEST_F(FakeModuleTest, EachCallSendsItsInstructionAndParameters) {
    fake->answer([](const Packet&) { return ackBytes(0, Bytes(32, 0)); });
    const unsigned char pwd[4] = {0x78, 0x56, 0x34, 0x12}; // 0x12345678, low byte first
    const unsigned char notepad[32] = {1, 2, 3};
    const unsigned char twoColours[2] = {4, 1};
    const unsigned char fiveColours[5] = {0x9B, 0xAE, 0xCD, 0xAB, 0x9D};
    int a = 0, b = 0;
    unsigned char out[32];
    struct Case {
        const char* call;
        std::function<int()> run;
        Bytes content;
    } cases[] = {
        {"VfyPwd", [&] { return PSVfyPwd(h, 0xFFFFFFFF, pwd); }, {0x13, 0x12, 0x34, 0x56, 0x78}},
        {"GetImage", [&] { return PSGetImage(h, 0xFFFFFFFF); }, {0x01}},
        {"GetImage_Enroll", [&] { return PSGetImage_Enroll(h, 0xFFFFFFFF); }, {0x29}},
        {"GenChar", [&] { return PSGenChar(h, 0xFFFFFFFF, 2); }, {0x02, 2}},
        {"RegModule", [&] { return PSRegModule(h, 0xFFFFFFFF); }, {0x05}},
        {"StoreChar", [&] { return PSStoreChar(h, 0xFFFFFFFF, 1, 0x1234); }, {0x06, 1, 0x12, 0x34}},
        {"LoadChar", [&] { return PSLoadChar(h, 0xFFFFFFFF, 2, 7); }, {0x07, 2, 0, 7}},
        {"Match", [&] { return PSMatch(h, 0xFFFFFFFF, &a); }, {0x03}},
        {"Search",
         [&] { return PSSearch(h, 0xFFFFFFFF, 1, 0, 1000, &a, &b); },
         {0x04, 1, 0, 0, 0x03, 0xE8}},
        {"DelChar", [&] { return PSDelChar(h, 0xFFFFFFFF, 300, 1); }, {0x0C, 1, 44, 0, 1}},
        {"Empty", [&] { return PSEmpty(h, 0xFFFFFFFF); }, {0x0D}},
        {"WriteReg", [&] { return PSWriteReg(h, 0xFFFFFFFF, 5, 3); }, {0x0E, 5, 3}},
        {"TemplateNum", [&] { return PSTemplateNum(h, 0xFFFFFFFF, &a); }, {0x1D}},
        {"ReadIndexTable", [&] { return PSReadIndexTable(h, 0xFFFFFFFF, 3, out); }, {0x1F, 3}},
        {"ReadInfo", [&] { return PSReadInfo(h, 0xFFFFFFFF, 15, out); }, {0x19, 15}},
        {"WriteInfo", [&] { return PSWriteInfo(h, 0xFFFFFFFF, 2, notepad); },
         cat({0x18, 2, 1, 2, 3}, Bytes(29, 0))},
        {"GetRandomData", [&] { return PSGetRandomData(h, 0xFFFFFFFF, out); }, {0x14}},
        {"GenBinImage", [&] { return PSGenBinImage(h, 0xFFFFFFFF, 2); }, {0x1C, 2}},
        {"Sleep", [&] { return PS_Sleep(h, 0xFFFFFFFF); }, {0x33}},
        {"ControlBLN 1..6",
         [&] { return PS_ControlBLN(h, 0xFFFFFFFF, 1, 0, twoColours, 36); },
         {0x3C, 1, 4, 1, 0}},
        {"ControlBLN 7",
         [&] { return PS_ControlBLN(h, 0xFFFFFFFF, 7, 3, fiveColours, 20); },
         {0x3C, 7, 20, 0x9B, 0xAE, 0xCD, 0xAB, 0x9D, 3}},
        {"Cancel", [&] { return PS_Cancel(h, 0xFFFFFFFF); }, {0x30}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), PS_OK) << c.call;
        const Packet p = lastCommand();
        EXPECT_EQ(p.id, PacketId::Command) << c.call;
        EXPECT_EQ(p.content, c.content) << c.call;
    }
}

TEST_F(FakeModuleTest, RepliesAreDecodedAndModuleCodesPassThrough) {
    int page = -1, score = -1, count = -1;
    fake->answer([](const Packet&) { return ackBytes(0, {0x01, 0x2C, 0x00, 0xC8}); });
    EXPECT_EQ(PSSearch(h, 0xFFFFFFFF, 1, 0, 1000, &page, &score), PS_OK);
    EXPECT_EQ(page, 300);
    EXPECT_EQ(score, 200);
    // "Not found" still reports what the module sent.
    fake->answer([](const Packet&) { return ackBytes(0x09, {0, 0, 0, 12}); });
    EXPECT_EQ(PSSearch(h, 0xFFFFFFFF, 1, 0, 1000, &page, &score), 0x09);
    EXPECT_EQ(score, 12);
    fake->answer([](const Packet&) { return ackBytes(0, {0x03, 0xE7}); });
    EXPECT_EQ(PSTemplateNum(h, 0xFFFFFFFF, &count), PS_OK);
    EXPECT_EQ(count, 999);
    for (std::uint8_t code : {0x01, 0x02, 0x13, 0x1F, 0x36, 0x46, 0x47, 0xEE}) {
        fake->answer([code](const Packet&) { return ackBytes(code); });
        EXPECT_EQ(PSGetImage(h, 0xFFFFFFFF), code);
    }
    // A success without its promised results is a bad reply, not garbage output.
    fake->answer([](const Packet&) { return ackBytes(0, {0x03}); });
    EXPECT_EQ(PSTemplateNum(h, 0xFFFFFFFF, &count), PS_ERR_BAD_REPLY);
}

TEST_F(FakeModuleTest, MisbehavingModulesGiveLibraryResults) {
    int count = 0;
    struct Case {
        const char* what;
        FakeModule::Reply reply;
        int expected;
    } cases[] = {
        {"silent", [](const Packet&) { return Bytes{}; }, PS_ERR_NO_REPLY},
        {"noise", [](const Packet&) { return Bytes(40, 0x5A); }, PS_ERR_BAD_REPLY},
        {"bad checksum",
         [](const Packet&) {
             Bytes b = ackBytes(0, {0, 1});
             b.back() ^= 1;
             return b;
         },
         PS_ERR_BAD_REPLY},
        {"data instead of an acknowledge",
         [](const Packet&) {
             return dataBytes({0, 1}, 32);
         },
         PS_ERR_BAD_REPLY},
        {"another module's address",
         [](const Packet&) {
             return ackBytes(0, {0, 1}, 0x12345678);
         },
         PS_ERR_NO_REPLY},
        {"noise, then the reply",
         [](const Packet&) {
             return cat(Bytes{0xEF, 0x01, 0x33}, ackBytes(0, {0, 7}));
         },
         PS_OK},
    };
    for (const auto& c : cases) {
        fake->answer(c.reply);
        EXPECT_EQ(PSTemplateNum(h, 0xFFFFFFFF, &count), c.expected) << c.what;
    }
    EXPECT_EQ(count, 7);
}

TEST_F(FakeModuleTest, DataStreamsAreBoundedByTheCallersRoom) {
    // A template longer than the room the caller gave.
    fake->answer([](const Packet&) { return cat(ackBytes(0), dataBytes(Bytes(600, 7), 128)); });
    Bytes buffer(600 + 16, 0xCC);
    int length = 512;
    EXPECT_EQ(PSUpChar(h, 0xFFFFFFFF, 1, buffer.data(), &length), PS_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], 0xCC);
    length = 600;
    EXPECT_EQ(PSUpChar(h, 0xFFFFFFFF, 1, buffer.data(), &length), PS_OK);
    EXPECT_EQ(length, 600);
    EXPECT_EQ(buffer[599], 7);
    EXPECT_EQ(buffer[600], 0xCC);

    // An image of another size than the one set is refused, not half copied.
    PSSetImgSize(16, 8, 128);
    fake->answer([](const Packet&) { return cat(ackBytes(0), dataBytes(Bytes(200, 9), 64)); });
    Bytes image(PS_IMAGE_BUFFER_BYTES, 0);
    int bytes = 0;
    EXPECT_EQ(PSUpImage(h, 0xFFFFFFFF, image.data(), &bytes), PS_ERR_DATA_SIZE);
    fake->answer([](const Packet&) { return cat(ackBytes(0), dataBytes(Bytes(100, 9), 64)); });
    EXPECT_EQ(PSUpImage(h, 0xFFFFFFFF, image.data(), &bytes), PS_ERR_DATA_SIZE);
    fake->answer([](const Packet&) { return cat(ackBytes(0), dataBytes(Bytes(128, 9), 64)); });
    EXPECT_EQ(PSUpImage(h, 0xFFFFFFFF, image.data(), &bytes), PS_OK);
    EXPECT_EQ(bytes, 128);
}

// A far end that acknowledges and then never ends its stream: every upload
// ends with a corrupt reply, by its deadline or by its byte cap.
TEST_F(FakeModuleTest, EndlessDataStreamsEndTheCall) {
    const Bytes more = wire({0xFFFFFFFF, PacketId::Data, Bytes(128, 0x5A)});
    Bytes image(PS_IMAGE_BUFFER_BYTES, 0), info(512, 0), templ(512, 0);
    int bytes = 0, length = 512;
    const struct {
        const char* what;
        std::function<int()> call;
    } calls[] = {
        {"image", [&] { return PSUpImage(h, 0xFFFFFFFF, image.data(), &bytes); }},
        {"template", [&] { return PSUpChar(h, 0xFFFFFFFF, 1, templ.data(), &length); }},
        {"information page", [&] { return PSReadInfPage(h, 0xFFFFFFFF, info.data()); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        // Slowly, a packet every few milliseconds: the stream's deadline ends it.
        fake->answer([&](const Packet&) {
            fake->stream(more);
            return ackBytes(0);
        });
        EXPECT_EQ(c.call(), PS_ERR_BAD_REPLY);
        fake->stream({});
        // All at once, more than any module's buffer: the byte cap ends it.
        Bytes flood = ackBytes(0);
        while (flood.size() < PS_IMAGE_BUFFER_BYTES + 2 * more.size())
            flood.insert(flood.end(), more.begin(), more.end());
        fake->answer([&](const Packet&) { return flood; });
        EXPECT_EQ(c.call(), PS_ERR_BAD_REPLY);
    }
}

// Module-driven operations wait long for their final report, but not for a
// far end that repeats one step report for ever.
TEST_F(FakeModuleTest, AnAutomaticOperationStuckOnOneStepEnds) {
    Timeouts t = timeouts();
    t.autoStepMs = 200;
    setTimeouts(t);
    const Bytes placeFinger = ackBytes(0, {1, 1});
    fake->answer([&](const Packet&) {
        fake->stream(placeFinger);
        return ackBytes(0, {0, 0});
    });
    EXPECT_EQ(PS_AutoEnrollEx(h, 0xFFFFFFFF, 5, 2, 0), PS_ERR_BAD_REPLY);
    fake->stream({});
}

TEST_F(FakeModuleTest, RawPacketsGoOutAsGivenAndComeBackWhole) {
    const Bytes reply = ackBytes(0, {1, 2, 3});
    fake->answer([&](const Packet&) { return reply; });
    const Bytes cmd = wire(protocol::command(0xFFFFFFFF, 0x1D));
    Bytes in(64, 0);
    int inLength = int(in.size());
    ASSERT_EQ(PS_SB(h, 0xFFFFFFFF, cmd.data(), int(cmd.size()), in.data(), &inLength, 1), PS_OK);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + inLength), reply);
    EXPECT_EQ(lastCommand().content, Bytes{0x1D});

    // Too little room: only what fits is copied.
    inLength = 5;
    in.assign(64, 0xCC);
    EXPECT_EQ(PS_SB(h, 0xFFFFFFFF, cmd.data(), int(cmd.size()), in.data(), &inLength, 1),
              PS_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(inLength, 5);
    EXPECT_EQ(in[5], 0xCC);

    // Bytes that are no packet reach the module as they are; no reply in time.
    const Bytes junk = {0x01, 0x02, 0x0A, 0x0B};
    inLength = 64;
    fake->answer([](const Packet&) { return Bytes{}; });
    EXPECT_EQ(PS_SB(h, 0xFFFFFFFF, junk.data(), int(junk.size()), in.data(), &inLength, 1),
              PS_ERR_NO_REPLY);
    EXPECT_EQ(PS_SB(h, 0xFFFFFFFF, junk.data(), int(junk.size()), nullptr, nullptr, 0), PS_OK);
}

TEST_F(FakeModuleTest, CancelOfAnAutomaticOperationReturnsEvenWhenTheModuleIgnoresIt) {
    // The module takes the enroll, asks for a finger, and then says nothing more.
    fake->answer([](const Packet& p) {
        if (p.content[0] == protocol::ins::AutoEnroll)
            return cat(ackBytes(0, {0, 0}), ackBytes(0, {1, 1}));
        return Bytes{};
    });
    std::atomic<int> result{-1000};
    std::thread worker([&] { result = PS_AutoEnrollEx(h, 0xFFFFFFFF, 5, 2, 8); });
    int param = 0;
    for (int i = 0; i < 2000 && PS_GetStatusEx(h, &param) != PS_STATUS_PLACE_FINGER; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(param, 1);
    EXPECT_EQ(PS_Cancel(h, 0xFFFFFFFF), PS_OK);
    EXPECT_EQ(PS_GetStatusEx(h, &param), PS_STATUS_CANCELLING);
    worker.join();
    EXPECT_EQ(result, PS_ERR_CANCELLED);
    EXPECT_EQ(PS_GetStatusEx(h, &param), PS_STATUS_END);
    const auto sent = fake->received();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].content, (Bytes{protocol::ins::AutoEnroll, 0, 5, 2, 0, 8}));
    EXPECT_EQ(sent[1].content, Bytes{protocol::ins::Cancel});

    // A module that never even takes the command gives a result too.
    std::atomic<int> silent{-1000};
    std::thread second([&] {
        int found = 0, score = 0;
        silent = PS_AutoIdentifyEx(h, 0xFFFFFFFF, 3, -1, 0, &found, &score);
    });
    second.join();
    EXPECT_EQ(silent, PS_ERR_NO_REPLY);
    EXPECT_EQ(fake->received().back().content,
              (Bytes{protocol::ins::AutoIdentify, 3, 0xFF, 0xFF, 0, 0}));
}

TEST_F(FakeModuleTest, AClosedLinkIsFatal) {
    fake->closeLink();
    int count = 0;
    EXPECT_EQ(PSTemplateNum(h, 0xFFFFFFFF, &count), PS_ERR_LINK_FAILED);
    EXPECT_EQ(PSGetImage(h, 0xFFFFFFFF), PS_ERR_LINK_FAILED);
}

TEST_F(FakeModuleTest, BadHandlesAndArgumentsAreRefused) {
    int v = 0;
    unsigned char buf[32];
    const auto stale = h;
    EXPECT_EQ(PSCloseDeviceEx(stale), PS_OK);
    EXPECT_EQ(PSCloseDeviceEx(stale), PS_ERR_BAD_HANDLE);
    EXPECT_EQ(PSGetImage(stale, 0xFFFFFFFF), PS_ERR_BAD_HANDLE);
    EXPECT_EQ(PS_GetStatusEx(stale, &v), PS_ERR_BAD_HANDLE);
    EXPECT_EQ(PS_Cancel(reinterpret_cast<PSHANDLE>(std::uintptr_t(0xFFFFFFFF)), 0xFFFFFFFF),
              PS_ERR_BAD_HANDLE);
    EXPECT_EQ(PSTemplateNum(nullptr, 0xFFFFFFFF, &v), PS_ERR_BAD_HANDLE);
    EXPECT_EQ(PSOpenDeviceEx(nullptr, 0, 0, 6, 2, 0), PS_ERR_BAD_ARGUMENT);
    PSHANDLE other = nullptr;
    EXPECT_EQ(PSOpenDeviceEx(&other, 4, 0, 6, 2, 0), PS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(PSOpenDeviceEx(&other, PS_DEVICE_USB, 0, 6, 7, 0), PS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(PSOpenDeviceEx(&other, PS_DEVICE_UDISK, 0, 6, 2, 0), PS_ERR_NO_DEVICE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(PSSetImgSize(641, 480, 641 * 480), PS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(PSSetImgSize(256, 288, 100), PS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(PSSetCharLen(0), PS_ERR_BAD_ARGUMENT);
    h = nullptr;
    ASSERT_EQ(PSOpenDeviceEx(&h, PS_DEVICE_USB, 0, 6, 2, 0), PS_ERR_NO_DEVICE)
        << "the factory gave its only link away";
    EXPECT_EQ(PSReadInfo(h, 0xFFFFFFFF, 0, buf), PS_ERR_BAD_HANDLE);
}

} // namespace
} // namespace dactyl::tavr::testing
