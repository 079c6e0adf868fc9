/*
 * Exercises the virtual Module over an in-process pipe, with a test::Host speaking the packet
 * protocol and, in ModuleTest, a FakeEngine whose outcomes follow from the pixels given.
 * ModuleTest::boot builds a fresh Module for a configuration, always with the shared fake engine
 * and random seed 7; press places a solid finger, captures, lifts and extracts into a buffer, and
 * code reads the confirmation code of one command. Tests chain these with raw host commands to
 * check replies, buffers, the library and the auto enroll and identify report streams. Later tests
 * use the real engine, state files on disk, BMP finger sources and synthetic fingers with no fake
 * in between.
 */
#include "module/module.h"
#include "module/state_file.h"

#include "host.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dactyl::module {
namespace {

using test::Bytes;
using test::cat;
using test::Host;
using test::u16;
namespace cc = protocol::cc;
namespace ins = protocol::ins;

// A downloaded character starting with this byte is one the engine cannot read.
constexpr std::uint8_t kUnreadable = 0xBA;

// Deterministic stand-in for the fingerprint engine: an image's first pixel is
// the finger, a character is that byte repeated; queued codes force outcomes.
struct FakeEngine : Engine {
    // pop and merge take this lock before touching the queues and the recorded merges.
    std::mutex mutex;
    // Each engine call pops one code from its queue: a nonzero code forces that failure, while a
    // zero or an empty queue lets the call succeed. So mergeCodes = {0, MoveFingerA} lets the
    // first merge through and fails the second.
    std::deque<std::uint8_t> extractCodes, mergeCodes;
    // One entry per merge call, recorded even when a queued code fails it, so tests can see how
    // many parts RegModel handed over and whether it was accumulating.
    std::vector<std::size_t> mergeSizes;
    std::vector<bool> mergeAccumulating;

    std::uint8_t pop(std::deque<std::uint8_t>& q) {
        std::lock_guard lock(mutex);
        // An empty queue yields 0, the success code, so tests only queue the failures they want.
        if (q.empty())
            return 0;
        const std::uint8_t c = q.front();
        q.pop_front();
        return c;
    }
    fingerprint::Extraction extract(const fingerprint::Image& image, std::size_t n) override {
        // A forced failure carries an empty character.
        if (const auto code = pop(extractCodes))
            return {code, {}};
        // The character is n copies of the first pixel: solid(0x55) extracted at 512 bytes gives
        // Bytes(512, 0x55), which is what templateAt comparisons expect.
        return {0, Bytes(n, image.pixels[0])};
    }
    fingerprint::Merge merge(std::span<const Bytes> parts, std::size_t n, bool acc) override {
        {
            std::lock_guard lock(mutex);
            mergeSizes.push_back(parts.size());
            mergeAccumulating.push_back(acc);
        }
        if (const auto code = pop(mergeCodes))
            return {code, {}};
        // The merged template takes its byte from the newest part's first byte.
        return {0, Bytes(n, parts.back()[0])};
    }
    // Same first byte scores 200, anything else 10; against the fixed threshold of 50 that gives a
    // clear match or a clear miss, which is why Match answers NoMatch with score 10.
    int score(const Bytes& a, const Bytes& b) override { return a[0] == b[0] ? 200 : 10; }
    // Only characters whose first byte is kUnreadable are refused.
    bool accepts(const Bytes& character) override { return character[0] != kUnreadable; }
    int threshold(int, bool) override { return 50; }
    fingerprint::Image processed(const fingerprint::Image& image,
                                 fingerprint::ProcessedKind kind) override {
        fingerprint::Image out = image;
        for (auto& px : out.pixels)
            px = std::uint8_t(255 - px - int(kind));
        return out;
    }
};

// A version text as the 0x39 and 0x3A replies carry it: 32 bytes, zero-filled.
Bytes versionField(const std::string& text) {
    // The text is copied to the front and the rest stays zero.
    Bytes field(32, 0);
    std::copy(text.begin(), text.end(), field.begin());
    return field;
}

fingerprint::Image solid(std::uint8_t value, int w = 256, int h = 288) {
    // Defaults to 256 x 288, the sensor size the information page reports; one byte a pixel.
    return {w, h, Bytes(std::size_t(w) * h, value)};
}

std::filesystem::path tempDir() {
    // Unique per process and test name; removed first so files from an earlier run cannot be
    // loaded.
    auto dir = std::filesystem::temp_directory_path() /
               ("dactyl-module-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

class ModuleTest : public ::testing::Test {
protected:
    void boot(ModuleConfig config = {}, link::PipeOptions options = {57600, false}) {
        // The old module is destroyed first, so two modules never have the same state file open at
        // once.
        module.reset();
        auto [hostEnd, moduleEnd] = link::makePipe(options);
        // The engine is shared across boots, so queued codes and merge records carry over a
        // reboot.
        config.engine = engine;
        config.randomSeed = 7;
        module = std::make_unique<Module>(std::move(moduleEnd), config);
        module->start();
        // Kept as a member because Host only holds a reference to this link.
        hostLink = std::move(hostEnd);
        host = std::make_unique<Host>(*hostLink);
    }
    void SetUp() override { boot(); }

    std::uint8_t code(std::uint8_t instruction, const Bytes& params = {}) {
        auto r = host->command(instruction, params);
        // 0xEE stands for "no acknowledge", so a missing reply shows up as that value in a failed
        // comparison.
        return r ? (*r)[0] : 0xEE;
    }
    // Places finger `value` and takes an image into buffer `buffer`.
    void press(std::uint8_t value, std::uint8_t buffer) {
        // The finger is lifted after the capture, so the next press or GetImage needs a new
        // placement; GenChar works from the image buffer and needs no finger.
        module->placeFinger(scriptedFingers({solid(value)}));
        ASSERT_EQ(code(ins::GetImage), cc::Ok);
        module->liftFinger();
        ASSERT_EQ(code(ins::GenChar, {buffer}), cc::Ok);
    }

    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::unique_ptr<Module> module;
    std::unique_ptr<link::Link> hostLink;
    std::unique_ptr<Host> host;
};

// All cases run in order on one module, so state from earlier rows stays: the two ControlLed
// commands that succeed are counted, and the short one refused with ReceiveError is not.
TEST_F(ModuleTest, AnswersSimpleInstructions) {
    struct Case {
        const char* what;
        std::uint8_t instruction;
        Bytes params;
        std::uint8_t code;
        std::size_t resultBytes;
    } cases[] = {
        {"system parameters", ins::ReadSysPara, {}, cc::Ok, 16},
        {"random number", ins::GetRandom, {}, cc::Ok, 4},
        {"template count", ins::TemplateNum, {}, cc::Ok, 2},
        {"index table", ins::ReadIndexTable, {0}, cc::Ok, 32},
        {"notepad page", ins::ReadNotepad, {15}, cc::Ok, 32},
        {"notepad page 16", ins::ReadNotepad, {16}, cc::BadNotepadPage, 0},
        {"notepad write short", ins::WriteNotepad, {1, 2, 3}, cc::ReceiveError, 0},
        {"register 5 = 5", ins::WriteReg, {5, 5}, cc::Ok, 0},
        {"register 5 = 6", ins::WriteReg, {5, 6}, cc::BadRegisterValue, 0},
        {"register 6 = 4", ins::WriteReg, {6, 4}, cc::BadRegisterValue, 0},
        {"register 4 = 0", ins::WriteReg, {4, 0}, cc::BadRegisterValue, 0},
        {"register 9", ins::WriteReg, {9, 1}, cc::BadRegister, 0},
        {"register 7 = 21", ins::WriteReg, {7, 21}, cc::Ok, 0},
        {"LED breathing", ins::ControlLed, {1, 4, 1, 0}, cc::Ok, 0},
        {"LED colours", ins::ControlLed, {7, 36, 0x9B, 0xAE, 0xCD, 0xAB, 0x9D, 2}, cc::Ok, 0},
        {"LED short", ins::ControlLed, {7, 1, 2}, cc::ReceiveError, 0},
        {"sleep", ins::Sleep, {}, cc::Ok, 0},
        {"cancel when idle", ins::Cancel, {}, cc::Ok, 0},
        {"unknown instruction", 0x77, {}, cc::ReceiveError, 0},
        {"no image yet", ins::GenChar, {1}, cc::NoValidImage, 0},
        {"bad buffer", ins::GenChar, {7}, cc::ReceiveError, 0},
        {"store empty buffer", ins::StoreChar, cat({1}, u16(0)), cc::BadTemplate, 0},
        {"store past capacity", ins::StoreChar, cat({1}, u16(1000)), cc::PageOutOfRange, 0},
        {"load empty page", ins::LoadChar, cat({1}, u16(3)), cc::BadTemplate, 0},
        {"delete past capacity", ins::DeleteChar, cat(u16(999), u16(2)), cc::DeleteFailed, 0},
        {"upload empty buffer", ins::UpChar, {2}, cc::UploadFailed, 0},
        {"no finger", ins::GetImage, {}, cc::NoFinger, 0},
        {"processed without image", ins::GenBinImage, {0}, cc::NoValidImage, 0},
        {"merge nothing", ins::RegModel, {}, cc::MergeFailed, 0},
    };
    for (const Case& c : cases) {
        auto r = host->command(c.instruction, c.params);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ((*r)[0], c.code) << c.what;
        // resultBytes counts what follows the code byte, for example 16 parameter bytes for
        // ReadSysPara or 32 index bits for one table page.
        EXPECT_EQ(r->size() - 1, c.resultBytes) << c.what;
    }
    // The LED keeps the last accepted command, the colour row, not the later refused short one.
    EXPECT_EQ(module->led().command, (Bytes{7, 36, 0x9B, 0xAE, 0xCD, 0xAB, 0x9D, 2}));
    EXPECT_EQ(module->led().commands, 2);
}

TEST_F(ModuleTest, SystemParametersAndInformationPageDescribeTheModule) {
    auto r = host->command(ins::ReadSysPara);
    ASSERT_TRUE(r);
    const std::uint8_t* p = r->data() + 1;
    EXPECT_EQ(protocol::getU16(p + 4), 1000u); // capacity
    EXPECT_EQ(protocol::getU16(p + 6), 3u);    // security level
    EXPECT_EQ(protocol::getU32(p + 8), 0xFFFFFFFFu);
    EXPECT_EQ(protocol::getU16(p + 12), 2u); // packet size code
    EXPECT_EQ(protocol::getU16(p + 14), 6u); // 57600 baud

    ASSERT_EQ(code(ins::ReadInfPage), cc::Ok);
    auto page = host->readData();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 512u);
    // Offsets into the 512-byte page, not into the parameter block above.
    EXPECT_EQ(protocol::getU16(page->data() + 0), 2u);
    EXPECT_EQ(protocol::getU16(page->data() + 2), 512u);
    EXPECT_EQ(protocol::getU16(page->data() + 4), 1000u);
    EXPECT_EQ(protocol::getU16(page->data() + 14), 6u);
    // EXPECT_STREQ needs a zero byte after the text within the page.
    EXPECT_STREQ(reinterpret_cast<const char*>(page->data() + 68), "256*288");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->data() + 28), 6), "DACTYL");
}

TEST_F(ModuleTest, NotepadAndRandomNumbers) {
    Bytes text(32);
    // Distinct bytes (0, 7, 14, ...) so a shifted or truncated page would not compare equal.
    for (int i = 0; i < 32; ++i)
        text[std::size_t(i)] = std::uint8_t(i * 7);
    // The page number comes first, then its 32 bytes.
    ASSERT_EQ(code(ins::WriteNotepad, cat({9}, text)), cc::Ok);
    auto r = host->command(ins::ReadNotepad, {9});
    ASSERT_TRUE(r);
    EXPECT_EQ(Bytes(r->begin() + 1, r->end()), text);
    auto a = host->command(ins::GetRandom);
    auto b = host->command(ins::GetRandom);
    ASSERT_TRUE(a && b);
    // Two random numbers differ even with the fixed seed 7.
    EXPECT_NE(*a, *b);
}

TEST_F(ModuleTest, TransfersAtEveryPacketSize) {
    module->placeFinger(scriptedFingers({solid(0x33)}));
    // Placing a finger does not fill the image buffer; only GetImage does.
    ASSERT_EQ(code(ins::GenChar, {1}), cc::NoValidImage);
    for (std::uint8_t sizeCode = 0; sizeCode <= 3; ++sizeCode) {
        SCOPED_TRACE(int(sizeCode));
        ASSERT_EQ(code(ins::GetImage), cc::Ok);
        ASSERT_EQ(code(ins::GenChar, {1}), cc::Ok);
        const std::size_t packet = protocol::packetBytesForCode(sizeCode);
        // The new size applies to the uploads and downloads that follow in this round.
        ASSERT_EQ(code(ins::WriteReg, {protocol::reg::PacketSize, sizeCode}), cc::Ok);

        ASSERT_EQ(code(ins::UpImage), cc::Ok);
        auto image = host->readData();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), 256u * 288 / 2); // 4 bits a pixel on a UART
        EXPECT_EQ(host->packetSizes.front(), packet);
        // No short last packet is expected, so the image must be a whole multiple of every packet
        // size; 36864 bytes is.
        EXPECT_EQ(host->packetSizes.size(), image->size() / packet);
        // Pixel 0x33 keeps its high nibble 3, and two such nibbles pack to 0x33.
        EXPECT_EQ((*image)[0], 0x33);

        ASSERT_EQ(code(ins::UpChar, {1}), cc::Ok);
        auto character = host->readData();
        ASSERT_TRUE(character);
        EXPECT_EQ(*character, Bytes(512, 0x33));

        // Round trip through the module's buffers, sent in the host's packet size.
        Bytes templ(512);
        for (std::size_t i = 0; i < templ.size(); ++i)
            templ[i] = std::uint8_t(i * 31 + sizeCode);
        ASSERT_EQ(code(ins::DownChar, {2}), cc::Ok);
        // The host splits into the same packet size the module was just set to.
        host->sendData(templ, packet);
        ASSERT_EQ(code(ins::UpChar, {2}), cc::Ok);
        EXPECT_EQ(host->readData(), templ);

        // A packed image sent with DownImage must come back unchanged from UpImage.
        Bytes packed(256 * 288 / 2);
        for (std::size_t i = 0; i < packed.size(); ++i)
            packed[i] = std::uint8_t(i * 13 + sizeCode);
        ASSERT_EQ(code(ins::DownImage), cc::Ok);
        host->sendData(packed, packet);
        ASSERT_EQ(code(ins::UpImage), cc::Ok);
        EXPECT_EQ(host->readData(), packed);
    }
}

// Instructions that outside clients send beyond the common set.
TEST_F(ModuleTest, AnswersHandshakeLedsHighSpeedSearchAndSoftReset) {

    EXPECT_EQ(code(ins::LedControl, {1, 2, 3, 4}), cc::Ok);
    EXPECT_EQ(module->led().control, (Bytes{1, 2, 3, 4}));
    // LedControl needs four parameter bytes; the three-byte one is refused and not counted.
    EXPECT_EQ(code(ins::LedControl, {1, 2, 3}), cc::ReceiveError);
    EXPECT_EQ(code(ins::LedOn), cc::Ok);
    EXPECT_TRUE(module->led().on);
    EXPECT_EQ(code(ins::LedOff), cc::Ok);
    EXPECT_FALSE(module->led().on);
    // Three accepted commands: LedControl, LedOn and LedOff.
    EXPECT_EQ(module->led().commands, 3);

    // High-speed search: the parameters and reply of search.
    press(0x61, 1);
    // Page 9 holds finger 0x61; buffer 2 then gets the same finger so both search forms can find
    // it.
    ASSERT_EQ(code(ins::StoreChar, cat({1}, u16(9))), cc::Ok);
    press(0x61, 2);
    for (const std::uint8_t instruction : {ins::Search, ins::HighSpeedSearch}) {
        // Parameters are buffer, start page and page count; the reply is the page found and its
        // score.
        EXPECT_EQ(host->command(instruction, cat(cat({2}, u16(0)), u16(1000))),
                  cat(cat({cc::Ok}, u16(9)), u16(200)));
        // Pages 10 to 109 leave out page 9, so nothing is found and page and score are both zero.
        EXPECT_EQ(host->command(instruction, cat(cat({2}, u16(10)), u16(100))),
                  cat(cat({cc::NotFound}, u16(0)), u16(0)));
    }

    // Soft reset: buffers, image and verification go; the flash stays.
    ASSERT_EQ(code(ins::SetPwd, {0, 0, 0, 7}), cc::Ok);
    ASSERT_EQ(code(ins::VfyPwd, {0, 0, 0, 7}), cc::Ok);
    EXPECT_EQ(code(ins::SoftReset), cc::Ok);
    EXPECT_EQ(code(ins::TemplateNum), cc::PasswordRequired);
    EXPECT_EQ(host->droppedBytes(), 1u); // the ready byte before that reply
    ASSERT_EQ(code(ins::VfyPwd, {0, 0, 0, 7}), cc::Ok);
    // The reset also emptied buffer 2 and the image buffer, while page 9 in the library stays.
    EXPECT_EQ(code(ins::UpChar, {2}), cc::UploadFailed);
    EXPECT_EQ(code(ins::GenChar, {1}), cc::NoValidImage);
    EXPECT_EQ(module->templateAt(9), Bytes(512, 0x61));
}

TEST_F(ModuleTest, AStateFileKeepsItsLibrarySizeUnlessAnotherIsAskedFor) {
    const auto dir = tempDir();
    ModuleConfig config;
    config.stateFile = dir / "module.state";
    config.capacity = 300;
    boot(config);
    press(0x44, 1);
    // 299 is the last page of a 300-page library.
    ASSERT_EQ(code(ins::StoreChar, cat({1}, u16(299))), cc::Ok);

    config.capacity = 1000; // the default, not asked for
    config.capacityFromStateFile = true;
    boot(config);
    // An empty message means the file was loaded without complaint.
    EXPECT_EQ(module->stateMessage(), "");
    EXPECT_EQ(module->config().capacity, 300);
    EXPECT_EQ(module->templateAt(299), Bytes(512, 0x44));
    const auto parameters = host->command(ins::ReadSysPara);
    ASSERT_TRUE(parameters);
    // Offset 5 skips the code byte and lands on the capacity at offset 4 of the parameter block.
    EXPECT_EQ(protocol::getU16(&(*parameters)[5]), 300u);

    config.capacityFromStateFile = false; // another size asked for: refused, kept aside
    boot(config);
    // The message names the file's capacity, and the module starts with an empty library.
    EXPECT_NE(module->stateMessage().find("capacity 300"), std::string::npos);
    EXPECT_EQ(module->templateCount(), 0);
    std::filesystem::remove_all(dir);
}

TEST_F(ModuleTest, AnUnreadableDownloadSpoilsEveryUseOfItsBuffer) {
    // Page 3 holds finger 0x21 for the search case to find.
    press(0x21, 1);
    ASSERT_EQ(code(ins::StoreChar, cat({1}, u16(3))), cc::Ok);
    const Bytes search = cat(cat({2}, u16(0)), u16(1000));
    struct Case {
        const char* what;
        std::uint8_t buffer; // where the unreadable download goes
        std::uint8_t instruction;
        Bytes params;
    } cases[] = {
        {"store", 2, ins::StoreChar, cat({2}, u16(4))},
        {"match", 2, ins::Match, {}},
        {"search", 2, ins::Search, search},
        {"merge of presses", 2, ins::RegModel, {}},
        {"merge into the template (buffer 255)", 255, ins::RegModel, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Buffer 1 gets a good press each round, so only the downloaded buffer is unreadable.
        press(0x21, 1);
        ASSERT_EQ(code(ins::DownChar, {c.buffer}), cc::Ok);
        // The first byte marks the download unreadable to the fake engine; it arrives in 128-byte
        // packets.
        host->sendData(cat({kUnreadable}, Bytes(511, 1)), 128);
        EXPECT_EQ(code(c.instruction, c.params), cc::BadTemplate);
        // The refused download leaves the buffer empty rather than holding the bad bytes.
        EXPECT_EQ(code(ins::UpChar, {c.buffer}), cc::UploadFailed); // nothing kept
    }
    // The refused store did not write page 4.
    EXPECT_EQ(module->templateAt(4), std::nullopt);
    // A readable download makes the buffer good again.
    ASSERT_EQ(code(ins::DownChar, {2}), cc::Ok);
    host->sendData(Bytes(512, 0x21), 128);
    // Buffer 2 now holds 0x21 again, so the search finds page 3.
    EXPECT_EQ(code(ins::Search, search), cc::Ok);
}

TEST_F(ModuleTest, ATruncatedPacketIsDroppedAfterAGapInItsBytes) {
    ModuleConfig config;
    config.packetGapMs = 100;
    boot(config);
    // A header announcing 258 content bytes that never come.
    const Bytes truncated = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x02};
    // Three rounds show that each truncated packet is dropped, not only the first.
    for (int round = 0; round < 3; ++round) {
        hostLink->write(truncated);
        // Longer than the gap that ends a packet; a slow machine only lengthens it.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // An Ok reply means the module gave up the partial packet and read the fresh command on
        // its own.
        EXPECT_EQ(code(ins::ReadSysPara), cc::Ok) << round;
    }
}

// Hosts write a command in pieces (a byte at a time, through USB bridges that
// deliver in bursts): pauses well below the packet gap keep the packet.
TEST_F(ModuleTest, ACommandWithPausesBetweenItsBytesIsTaken) {
    const Bytes whole = protocol::encode(protocol::command(0xFFFFFFFF, ins::TemplateNum));
    // Both pauses run under the default configuration, so its packet gap must be longer than 300
    // ms for this to pass.
    for (const int pauseMs : {60, 300}) {
        SCOPED_TRACE(pauseMs);
        // Four bytes a write; the last slice takes whatever is left.
        for (std::size_t at = 0; at < whole.size(); at += 4) {
            if (at > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            hostLink->write(
                std::span(whole).subspan(at, std::min<std::size_t>(4, whole.size() - at)));
        }
        const auto reply = host->next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->content, (Bytes{cc::Ok, 0, 0}));
    }
}

// The bytes outside clients of the newer modules send, and the replies their
// manuals give. A reply is compared whole, framing and checksum included.
TEST_F(ModuleTest, AnswersTheNewerModulesInstructionsAsTheirManualsSay) {
    // Rebuilds a received packet into bytes so a reply is compared with framing and checksum
    // included.
    const auto wire = [](std::uint8_t id, const Bytes& content) {
        return protocol::encode({0xFFFFFFFF, protocol::PacketId(id), content});
    };
    const auto exchange = [&](const Bytes& sent) {
        hostLink->write(sent);
        const auto reply = host->next();
        // No reply becomes empty bytes, which never equal an expected packet.
        return reply ? wire(std::uint8_t(reply->id), reply->content) : Bytes{};
    };
    // The 0x53 handshake answers 0x55, exactly as clients compare it.
    EXPECT_EQ(exchange({0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x53, 0x00, 0x57}),
              (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x03, 0x55, 0x00, 0x5F}));
    struct Case {
        const char* what;
        std::uint8_t instruction;
        Bytes reply; // content of the acknowledge
    } cases[] = {
        {"handshake of the newer modules", 0x40, {cc::Ok}},
        {"check sensor", 0x36, {cc::Ok}},
        {"capture, no finger", 0x28, {cc::NoFinger}},
        {"algorithm version", 0x39, cat({cc::Ok}, versionField("DACTYL ENGINE 1.0"))},
        {"firmware version", 0x3A, cat({cc::Ok}, versionField("DACTYL VIRTUAL MODULE V1.0"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sends only the instruction byte and expects an acknowledge with exactly the
        // listed content.
        EXPECT_EQ(exchange(wire(0x01, {c.instruction})), wire(0x07, c.reply));
    }
    // 0x28 with a finger: 00, or 07 when the image is too poor for a character
    // (which stays in the image buffer all the same).
    module->placeFinger(scriptedFingers({solid(0x31)}));
    // The finger placed above stays on, so both GetImageEx calls capture.
    EXPECT_EQ(code(ins::GetImageEx), cc::Ok);
    engine->extractCodes = {cc::TooFewPoints};
    EXPECT_EQ(code(ins::GetImageEx), cc::TooFewPoints);
    // The queued code was used up by GetImageEx, and the image it captured is still there to
    // extract.
    EXPECT_EQ(code(ins::GenChar, {1}), cc::Ok);
    // A broken sensor, as fault injection makes one.
    module->injectFault({FaultKind::Code, cc::SensorAbnormal, 1, ins::CheckSensor});
    EXPECT_EQ(code(ins::CheckSensor), cc::SensorAbnormal);
}

// Soft reset: acknowledged, then, once ready again, the single byte 0x55.
TEST_F(ModuleTest, ASoftResetSendsTheReadyByteAfterItsAcknowledge) {
    // Written raw so every byte the module sends back can be read and counted.
    hostLink->write(protocol::encode(protocol::command(0xFFFFFFFF, ins::SoftReset)));
    const Bytes expected = cat(protocol::encode(protocol::ack(0xFFFFFFFF, cc::Ok)), {0x55});
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reads until one byte more than expected would be in hand, so any trailing byte is caught.
    while (got.size() < expected.size() + 1 && std::chrono::steady_clock::now() < deadline) {
        std::uint8_t chunk[64];
        // Once the expected bytes are in, the wait shortens to 300 ms; it only looks for an extra
        // byte.
        const auto n = hostLink->read(chunk, got.size() < expected.size() ? 1000 : 300);
        if (n <= 0 && got.size() >= expected.size())
            break;
        // A failed or empty read adds nothing.
        got.insert(got.end(), chunk, chunk + std::max<std::ptrdiff_t>(n, 0));
    }
    EXPECT_EQ(got, expected); // nothing more after it
    EXPECT_EQ(code(ins::TemplateNum), cc::Ok);
}

TEST_F(ModuleTest, UsbLinkCarriesEightBitImages) {
    // A pipe with baud 0, the USB case: the image goes one byte a pixel, 73728 bytes in all.
    boot({}, {0, false});
    module->placeFinger(scriptedFingers({solid(0x42)}));
    ASSERT_EQ(code(ins::GetImage), cc::Ok);
    ASSERT_EQ(code(ins::UpImage), cc::Ok);
    auto image = host->readData();
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, Bytes(256 * 288, 0x42));
}

TEST_F(ModuleTest, ProcessedImageReplacesTheImageBuffer) {
    module->placeFinger(scriptedFingers({solid(0x10)}));
    ASSERT_EQ(code(ins::GetImage), cc::Ok);
    // Kind 3 is refused; kind 1 is accepted and the processed image overwrites the captured one,
    // as the upload shows.
    ASSERT_EQ(code(ins::GenBinImage, {3}), cc::ReceiveError);
    ASSERT_EQ(code(ins::GenBinImage, {1}), cc::Ok);
    ASSERT_EQ(code(ins::UpImage), cc::Ok);
    auto image = host->readData();
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)[0], 0xEE); // 255 - 16 - 1 = 238, packed as two nibbles of 14
}

TEST_F(ModuleTest, EnrollStoreSearchMatchDelete) {
    press(0x55, 1);
    press(0x55, 2);
    // The merge gets both presses, buffers 1 and 2.
    ASSERT_EQ(code(ins::RegModel), cc::Ok);
    EXPECT_EQ(engine->mergeSizes.back(), 2u);
    ASSERT_EQ(code(ins::StoreChar, cat({1}, u16(300))), cc::Ok);
    press(0x77, 1);
    // Page 5 holds a second finger, 0x77, so TemplateNum counts two.
    ASSERT_EQ(code(ins::StoreChar, cat({1}, u16(5))), cc::Ok);

    EXPECT_EQ(host->command(ins::TemplateNum), (Bytes{0, 0, 2}));
    auto table = host->command(ins::ReadIndexTable, {1});
    ASSERT_TRUE(table);
    // Index page 1 covers library pages 256 to 511; page 300 is bit 4 of byte 5 there, reply byte
    // 6 after the code.
    EXPECT_EQ((*table)[1 + 44 / 8], 1 << (44 % 8)); // page 300 = 256 + 44

    press(0x55, 1);
    EXPECT_EQ(host->command(ins::Search, cat(cat({1}, u16(0)), u16(1000))),
              cat(cat({cc::Ok}, u16(300)), u16(200)));
    // Pages 0 to 299 leave out page 300, so the same finger is not found.
    EXPECT_EQ(host->command(ins::Search, cat(cat({1}, u16(0)), u16(300)))->at(0), cc::NotFound);

    ASSERT_EQ(code(ins::LoadChar, cat({2}, u16(5))), cc::Ok);
    // Finger 0x77 against 0x55 scores 10, below the threshold of 50.
    EXPECT_EQ(host->command(ins::Match), cat({cc::NoMatch}, u16(10)));
    ASSERT_EQ(code(ins::LoadChar, cat({2}, u16(300))), cc::Ok);
    EXPECT_EQ(host->command(ins::Match), cat({cc::Ok}, u16(200)));

    // Deletes one page starting at 300 and leaves page 5.
    ASSERT_EQ(code(ins::DeleteChar, cat(u16(300), u16(1))), cc::Ok);
    EXPECT_FALSE(module->templateAt(300));
    EXPECT_EQ(module->templateCount(), 1);
    ASSERT_EQ(code(ins::Empty), cc::Ok);
    EXPECT_EQ(module->templateCount(), 0);
}

TEST_F(ModuleTest, EngineCodesReachTheHost) {
    // False finger from extraction; a moved press wanted by the incremental merge.
    module->placeFinger(scriptedFingers({solid(0x21)}));
    ASSERT_EQ(code(ins::GetImage), cc::Ok);
    engine->extractCodes = {cc::FalseFinger};
    // The queued code fails the first extraction; the second takes the same image and succeeds.
    EXPECT_EQ(code(ins::GenChar, {255}), cc::FalseFinger);
    ASSERT_EQ(code(ins::GenChar, {255}), cc::Ok);
    // Merging only buffer 255 hands the engine one part, the first entry of mergeSizes.
    ASSERT_EQ(code(ins::RegModel), cc::Ok);
    ASSERT_EQ(code(ins::GenChar, {2}), cc::Ok);
    engine->mergeCodes = {cc::MoveFingerA, cc::MoveFingerB};
    // Both forced failures are still recorded, which is why the sizes read 1 then three times 2.
    EXPECT_EQ(code(ins::RegModel), cc::MoveFingerA);
    EXPECT_EQ(code(ins::RegModel), cc::MoveFingerB);
    ASSERT_EQ(code(ins::RegModel), cc::Ok);
    // The incremental merge adds the newest press to what was merged so far.
    EXPECT_EQ(engine->mergeSizes, (std::vector<std::size_t>{1, 2, 2, 2}));
    EXPECT_EQ(engine->mergeAccumulating.back(), true);
    ASSERT_EQ(code(ins::StoreChar, cat({1}, u16(0))), cc::Ok);
    // The merged template kept the finger's byte 0x21.
    EXPECT_EQ(module->templateAt(0), Bytes(512, 0x21));
    // A normal enrollment after that merges buffers 1..N only.
    press(0x30, 1);
    press(0x30, 2);
    // Two fresh presses in buffers 1 and 2 make a two-part merge that is not accumulating.
    ASSERT_EQ(code(ins::RegModel), cc::Ok);
    EXPECT_EQ(engine->mergeSizes.back(), 2u);
    EXPECT_EQ(engine->mergeAccumulating.back(), false);
}

TEST_F(ModuleTest, AutoPressReportsTheLiftBetweenImages) {
    module->setFingerSource(scriptedFingers({solid(1)}));
    module->setAutoPress(true);
    std::vector<std::uint8_t> codes;
    for (int i = 0; i < 4; ++i)
        codes.push_back(code(ins::GetImage));
    // With auto press the sensor alternates: empty while the finger comes back, then a capture, so
    // the lift shows between images.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{cc::NoFinger, cc::Ok, cc::NoFinger, cc::Ok}));
    // The last capture left the finger lifted.
    EXPECT_FALSE(module->fingerPresent());
}

TEST_F(ModuleTest, PasswordGuardsEveryCommand) {
    ASSERT_EQ(code(ins::SetPwd, {0, 0, 0x12, 0x34}), cc::Ok);
    module->stop();
    // Stopping and starting keeps the password but drops its verification.
    module->start(); // power cycle: a new session
    EXPECT_EQ(code(ins::TemplateNum), cc::PasswordRequired);
    EXPECT_EQ(code(ins::VfyPwd, {0, 0, 0, 0}), cc::WrongPassword);
    // ReadInfPage is guarded like any other command.
    EXPECT_EQ(code(ins::ReadInfPage), cc::PasswordRequired);
    EXPECT_EQ(code(ins::VfyPwd, {0, 0, 0x12, 0x34}), cc::Ok);
    EXPECT_EQ(code(ins::TemplateNum), cc::Ok);
    // A wrong password revokes the earlier verification.
    EXPECT_EQ(code(ins::VfyPwd, {1, 0, 0x12, 0x34}), cc::WrongPassword);
    EXPECT_EQ(code(ins::TemplateNum), cc::PasswordRequired);
}

TEST_F(ModuleTest, AnswersOnlyItsOwnAddress) {
    host->address = 0x12345678;
    // A 100 ms wait that gets no acknowledge shows the module ignored the foreign address.
    EXPECT_FALSE(host->command(ins::TemplateNum, {}, 100));
    host->address = protocol::kDefaultAddress;
    ASSERT_EQ(code(ins::SetAddr, {0x12, 0x34, 0x56, 0x78}), cc::Ok);
    EXPECT_EQ(host->lastAddress, 0x12345678u); // the reply comes from the new address
    // The old default address is no longer answered.
    EXPECT_FALSE(host->command(ins::TemplateNum, {}, 100));
    host->address = 0x12345678;
    EXPECT_EQ(code(ins::TemplateNum), cc::Ok);
}

TEST_F(ModuleTest, AnswersOnlyAtItsBaudRate) {
    // The host talks at 115200 while the module is at 57600, so nothing comes back.
    hostLink->setBaud(115200);
    EXPECT_FALSE(host->command(ins::TemplateNum, {}, 100));
    hostLink->setBaud(57600);
    // The acknowledge of a baud change still comes at the old rate.
    ASSERT_EQ(code(ins::WriteReg, {protocol::reg::BaudMultiple, 12}), cc::Ok);
    EXPECT_FALSE(host->command(ins::TemplateNum, {}, 100));
    hostLink->setBaud(115200);
    EXPECT_EQ(code(ins::TemplateNum), cc::Ok);
    EXPECT_EQ(module->parameters().baudMultiple, 12);
}

TEST_F(ModuleTest, PacedRepliesTakeTheLineTime) {
    ModuleConfig config;
    config.pace = true;
    // The module starts at multiple 12, matching the 115200 baud pipe.
    config.parameters.baudMultiple = 12;
    boot(config, {115200, false});
    module->placeFinger(scriptedFingers({solid(0x11)}));
    ASSERT_EQ(code(ins::GetImage), cc::Ok);
    ASSERT_EQ(code(ins::GenChar, {1}), cc::Ok);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(code(ins::UpChar, {1}), cc::Ok);
    // Paced output keeps the upload from arriving faster than the line would carry it.
    ASSERT_TRUE(host->readData());
    // 12 + 4 x 139 bytes at 10 bits a byte: at least 49 ms on a 115200 baud line.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    // A stop in the middle of a long paced transfer (about 3 s here) comes back early.
    module->setParameters({protocol::kDefaultAddress, 0, 1, 3, 3, 0});
    hostLink->setBaud(9600);
    host->send(ins::UpImage);
    // Waiting for the UpImage acknowledge makes the stop land during the data that follows.
    ASSERT_TRUE(host->next());
    const auto stopAt = std::chrono::steady_clock::now();
    module->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(2));
}

TEST_F(ModuleTest, InjectedFaults) {
    // The fault only touches GetImage and only its next two replies.
    module->injectFault({FaultKind::Code, cc::CaptureFailed, 2, ins::GetImage});
    EXPECT_EQ(code(ins::TemplateNum), cc::Ok); // another instruction is not affected
    EXPECT_EQ(code(ins::GetImage), cc::CaptureFailed);
    EXPECT_EQ(code(ins::GetImage), cc::CaptureFailed);
    EXPECT_EQ(code(ins::GetImage), cc::NoFinger);

    // No instruction given: the next command of any kind goes unanswered.
    module->injectFault({FaultKind::Silence, 0, 1, std::nullopt});
    EXPECT_FALSE(host->command(ins::TemplateNum, {}, 100));
    EXPECT_EQ(code(ins::TemplateNum), cc::Ok);

    module->injectFault({FaultKind::Corrupt, 0, 1, ins::TemplateNum});
    EXPECT_FALSE(host->command(ins::TemplateNum, {}, 100));
    // The corrupted reply reaches the host as bytes it has to drop.
    EXPECT_GT(host->droppedBytes(), 0u);
    EXPECT_EQ(code(ins::TemplateNum), cc::Ok);

    module->injectFault({FaultKind::Drop, 0, 1, std::nullopt});
    host->send(ins::TemplateNum);
    std::uint8_t byte;
    // After a dropped link the host's read returns -1 within a second instead of waiting.
    EXPECT_EQ(hostLink->read({&byte, 1}, 1000), -1);
    module->stop(); // never hangs on a dropped link
}

TEST_F(ModuleTest, StateSurvivesRestartAndIsWrittenAtomically) {
    const auto dir = tempDir();
    ModuleConfig config;
    config.stateFile = dir / "module.state";
    boot(config);
    EXPECT_EQ(module->stateMessage(), "");
    press(0x44, 1);
    ASSERT_EQ(code(ins::StoreChar, cat({1}, u16(17))), cc::Ok);
    ASSERT_EQ(code(ins::WriteNotepad, cat({3}, Bytes(32, 0xAB))), cc::Ok);
    ASSERT_EQ(code(ins::WriteReg, {protocol::reg::SecurityLevel, 5}), cc::Ok);
    ASSERT_EQ(code(ins::WriteReg, {protocol::reg::PacketSize, 0}), cc::Ok);

    // A second boot with the same file must bring back the page, notepad and parameters written
    // above.
    boot(config);
    EXPECT_EQ(module->stateMessage(), "");
    EXPECT_EQ(module->templateAt(17), Bytes(512, 0x44));
    EXPECT_EQ(module->parameters().securityLevel, 5);
    EXPECT_EQ(module->parameters().packetSizeCode, 0);
    EXPECT_EQ(host->command(ins::ReadNotepad, {3}), cat({cc::Ok}, Bytes(32, 0xAB)));
    // No temporary file is left beside the state file.
    EXPECT_FALSE(std::filesystem::exists(dir / "module.state.tmp"));
    const auto perms = std::filesystem::status(config.stateFile).permissions();
    // The state file is not readable by other users.
    EXPECT_EQ(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
    std::filesystem::remove_all(dir);
}

TEST_F(ModuleTest, RefusesCorruptOrForeignStateFiles) {
    const auto dir = tempDir();
    FlashState good;
    // A full 1000-page library with only page 4 used.
    good.library.assign(1000, {});
    good.library[4] = Bytes(512, 9);
    // Capacity 1000 and 512-byte templates, matching the default module this test boots.
    const Bytes valid = encodeFlash(1000, 512, good);
    Bytes flipped = valid;
    // One bit flipped in the middle must be detected as corruption.
    flipped[valid.size() / 2] ^= 1;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* says;
    } cases[] = {
        {"flipped bit", flipped, "corrupt"},
        {"truncated", Bytes(valid.begin(), valid.begin() + 40), "corrupt"},
        {"foreign", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a virtual module state file"},
        {"other capacity", encodeFlash(500, 512, good), "capacity 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleConfig config;
        config.stateFile = dir / "module.state";
        {
            std::ofstream out(config.stateFile, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.bytes.data()),
                      std::streamsize(c.bytes.size()));
        }
        boot(config);
        EXPECT_NE(module->stateMessage().find(c.says), std::string::npos) << module->stateMessage();
        EXPECT_EQ(module->templateCount(), 0); // a fresh module
        EXPECT_EQ(code(ins::TemplateNum), cc::Ok);
        // The refused file is kept for its owner.
        auto aside = config.stateFile;
        // The first refusal keeps the name ".refused"; later ones add the case index, so the
        // fourth case is ".refused.3".
        aside += &c == cases ? ".refused" : ".refused." + std::to_string(&c - cases);
        // The refused file is kept byte for byte.
        EXPECT_EQ(std::filesystem::file_size(aside), c.bytes.size());
    }
    // Each refused file was kept under its own name.
    EXPECT_TRUE(std::filesystem::exists(dir / "module.state.refused.3"));
    std::filesystem::remove_all(dir);
}

// Reads the reports of a module-driven operation up to the final one.
std::vector<Bytes> reports(Host& host) {
    std::vector<Bytes> all;
    // Ends at the report whose second byte is Final, or after 20 s without a packet, returning
    // what came.
    while (auto p = host.next(20000)) {
        all.push_back(p->content);
        if (p->content.size() >= 2 && p->content[1] == step::Final)
            break;
    }
    return all;
}

std::vector<int> steps(const std::vector<Bytes>& all) {
    std::vector<int> s;
    for (const Bytes& r : all)
        s.push_back(r.size() >= 2 ? r[1] : -1);
    return s;
}

TEST_F(ModuleTest, AutoEnrollReportsEveryStepAndStores) {
    module->setFingerSource(scriptedFingers({solid(0x66)}));
    module->setAutoPress(true);
    // Page 12, three presses, flags 0.
    host->send(ins::AutoEnroll, cat(cat(u16(12), {3}), u16(0)));
    const auto all = reports(*host);
    // Three presses of steps 1 to 4 each, then steps 5 and 6 before the final step 16.
    EXPECT_EQ(steps(all), (std::vector<int>{0, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 16}));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), (Bytes{cc::Ok, step::Final, 3}));
    // The second press's place-finger report carries press number 2.
    EXPECT_EQ(all[5], (Bytes{cc::Ok, step::PlaceFinger, 2}));
    EXPECT_EQ(module->templateAt(12), Bytes(512, 0x66));

    // An occupied page needs the overwrite flag.
    host->send(ins::AutoEnroll, cat(cat(u16(12), {2}), u16(0)));
    EXPECT_EQ(reports(*host).back(), (Bytes{cc::AlreadyEnrolled, step::Final, 0}));
    // Flag value 8 lets the enrollment overwrite the occupied page 12.
    host->send(ins::AutoEnroll, cat(cat(u16(12), {2}), u16(8)));
    EXPECT_EQ(reports(*host).back(), (Bytes{cc::Ok, step::Final, 2}));
}

TEST_F(ModuleTest, AutoEnrollRefusesAFingerEnrolledAtAnotherPageWhileCheckingDuplicates) {
    module->setFingerSource(scriptedFingers({solid(0x66)}));
    module->setAutoPress(true);
    host->send(ins::AutoEnroll, cat(cat(u16(12), {2}), u16(0)));
    ASSERT_EQ(reports(*host).back(), (Bytes{cc::Ok, step::Final, 2}));

    // The same finger elsewhere is refused in the checking step; at its own
    // page it may be overwritten, and another finger is stored.
    host->send(ins::AutoEnroll, cat(cat(u16(13), {2}), u16(0)));
    const auto refused = reports(*host);
    // The run ends after step 5, the duplicate check, before anything is stored.
    EXPECT_EQ(steps(refused), (std::vector<int>{0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 16}));
    EXPECT_EQ(refused.back(), (Bytes{cc::AlreadyEnrolled, step::Final, 2}));
    EXPECT_FALSE(module->templateAt(13));
    // Overwriting page 12 with the same finger is allowed.
    host->send(ins::AutoEnroll, cat(cat(u16(12), {2}), u16(8)));
    EXPECT_EQ(reports(*host).back(), (Bytes{cc::Ok, step::Final, 2}));
    // A different finger, 0x77, is not a duplicate and goes to page 13.
    module->setFingerSource(scriptedFingers({solid(0x77)}));
    host->send(ins::AutoEnroll, cat(cat(u16(13), {2}), u16(0)));
    EXPECT_EQ(reports(*host).back(), (Bytes{cc::Ok, step::Final, 2}));

    // With the check off the module stores whatever it is given.
    ModuleConfig config;
    config.duplicateCheck = false;
    // A fresh boot without a state file, so the library starts empty.
    boot(config);
    module->setFingerSource(scriptedFingers({solid(0x66)}));
    module->setAutoPress(true);
    for (unsigned page : {12u, 14u}) {
        host->send(ins::AutoEnroll, cat(cat(u16(page), {2}), u16(0)));
        EXPECT_EQ(reports(*host).back(), (Bytes{cc::Ok, step::Final, 2})) << page;
    }
}

TEST_F(ModuleTest, AutoEnrollRetriesFailedPressesWithinItsBudget) {
    module->setFingerSource(scriptedFingers({solid(0x66)}));
    module->setAutoPress(true);
    // One false finger and one moved press are retried within the budget and the enrollment still
    // succeeds.
    engine->extractCodes = {cc::FalseFinger};
    engine->mergeCodes = {0, cc::MoveFingerA};
    host->send(ins::AutoEnroll, cat(cat(u16(1), {2}), u16(0)));
    EXPECT_EQ(reports(*host).back(), (Bytes{cc::Ok, step::Final, 2}));

    // Three failed extractions use up the budget: the final report carries the code and press 1,
    // and nothing is stored.
    engine->extractCodes = {cc::TooFewPoints, cc::TooFewPoints, cc::TooFewPoints};
    host->send(ins::AutoEnroll, cat(cat(u16(2), {2}), u16(0)));
    EXPECT_EQ(reports(*host).back(), (Bytes{cc::TooFewPoints, step::Final, 1}));
    EXPECT_FALSE(module->templateAt(2));
}

TEST_F(ModuleTest, AutoOperationsCanBeCancelledOrTimeOut) {
    // No finger comes: the host cancels while the module waits.
    host->send(ins::AutoEnroll, cat(cat(u16(1), {2}), u16(0)));
    // The command is accepted first, then the module asks for the first press and waits.
    auto accepted = host->next();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->content, (Bytes{cc::Ok, step::Accepted, 0}));
    EXPECT_EQ(host->next()->content, (Bytes{cc::Ok, step::PlaceFinger, 1}));
    host->send(ins::Cancel);
    // The cancel's acknowledge comes before the reports that end the enrollment.
    EXPECT_EQ(host->next()->content, (Bytes{cc::Ok})); // the cancel's own acknowledge
    const auto rest = reports(*host);
    EXPECT_EQ(rest.front(), (Bytes{cc::Ok, step::Cancelling, 1}));
    EXPECT_EQ(rest.back(), (Bytes{kCodeCancelled, step::Final, 1}));
    EXPECT_EQ(code(ins::TemplateNum), cc::Ok); // serving commands again

    ModuleConfig config;
    // 50 ms for a finger that never comes, so AutoIdentify ends in Timeout.
    config.fingerWaitMs = 50;
    boot(config);
    // Level 3, page 0xFFFF for a search of the whole library, flags 0.
    host->send(ins::AutoIdentify, cat(cat({3}, u16(0xFFFF)), u16(0)));
    EXPECT_EQ(reports(*host).back(), cat(cat({cc::Timeout, step::Final}, u16(0)), u16(0)));

    // Stopping the module while it waits for a finger returns promptly.
    host->send(ins::AutoEnroll, cat(cat(u16(1), {2}), u16(0)));
    // Waiting for the first report makes the stop come while the module waits for a finger.
    ASSERT_TRUE(host->next());
    module->stop();
    EXPECT_FALSE(module->running());
}

TEST_F(ModuleTest, AutoIdentifySearchesOrChecksOnePage) {
    module->setFingerSource(scriptedFingers({solid(0x55)}));
    // A manual press stores finger 0x55 at page 40; the auto source gives the same finger.
    module->placeFinger(scriptedFingers({solid(0x55)}));
    ASSERT_EQ(code(ins::GetImage), cc::Ok);
    ASSERT_EQ(code(ins::GenChar, {1}), cc::Ok);
    ASSERT_EQ(code(ins::StoreChar, cat({1}, u16(40))), cc::Ok);
    module->setAutoPress(true);
    // Lifted so the auto presses begin from an empty sensor.
    module->liftFinger();

    struct Case {
        const char* what;
        unsigned page;
        Bytes final;
    } cases[] = {
        {"search", 0xFFFF, cat(cat({cc::Ok, step::Final}, u16(40)), u16(200))},
        {"one to one", 40, cat(cat({cc::Ok, step::Final}, u16(40)), u16(200))},
        {"empty page", 41, cat(cat({cc::BadTemplate, step::Final}, u16(41)), u16(0))},
        {"past capacity", 5000, cat(cat({cc::PageOutOfRange, step::Final}, u16(5000)), u16(0))},
    };
    for (const Case& c : cases) {
        // Page 40 checks that page only, 41 is empty, and 5000 is past the capacity.
        host->send(ins::AutoIdentify, cat(cat({3}, u16(c.page)), u16(0)));
        const auto all = reports(*host);
        ASSERT_FALSE(all.empty()) << c.what;
        EXPECT_EQ(all.back(), c.final) << c.what;
    }
    host->send(ins::AutoIdentify, cat(cat({3}, u16(0xFFFF)), u16(0)));
    // Place, capture, search or compare as step 21, then the final report.
    EXPECT_EQ(steps(reports(*host)), (std::vector<int>{0, 1, 2, 21, 16}));

    module->setFingerSource(scriptedFingers({solid(0x11)}));
    host->send(ins::AutoIdentify, cat(cat({3}, u16(0xFFFF)), u16(0)));
    // A different finger finds nothing.
    EXPECT_EQ(reports(*host).back().at(0), cc::NotFound);
}

TEST_F(ModuleTest, InjectedCodeEndsAnAutoOperationWithAFinalReport) {
    module->injectFault({FaultKind::Code, cc::Timeout, 1, ins::AutoEnroll});
    host->send(ins::AutoEnroll, cat(cat(u16(1), {2}), u16(0)));
    // The injected code replaces the whole operation with a single final report.
    EXPECT_EQ(reports(*host), (std::vector<Bytes>{{cc::Timeout, step::Final, 0}}));
}

TEST_F(ModuleTest, StartAndStopFromSeveralThreads) {
    std::vector<std::thread> threads;
    // Four threads each run 20 start, place and stop cycles at once; afterwards the module must
    // still serve commands.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 20; ++i) {
                module->start();
                module->placeFinger(syntheticFinger(2));
                module->stop();
            }
        });
    for (auto& t : threads)
        t.join();
    module->start();
    EXPECT_EQ(code(ins::TemplateNum), cc::Ok);
}

// The real engine behind the firmware: a synthetic finger enrolled by the
// module is found again from a later impression, and another finger is not.
TEST(ModuleWithEngine, EnrollsAndIdentifiesSyntheticFingers) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the engine's arithmetic is too slow under ThreadSanitizer";
#endif
    auto [hostEnd, moduleEnd] = link::makePipe({0, false});
    Module module(std::move(moduleEnd));
    // The default engine works on synthetic finger 5 with auto press.
    module.setFingerSource(syntheticFinger(5));
    module.setAutoPress(true);
    module.start();
    Host host(*hostEnd);
    host.send(ins::AutoEnroll, cat(cat(u16(7), {2}), u16(0)));
    ASSERT_EQ(reports(host).back(), (Bytes{cc::Ok, step::Final, 2}));
    ASSERT_TRUE(module.templateAt(7));

    host.send(ins::AutoIdentify, cat(cat({3}, u16(0xFFFF)), u16(0)));
    const Bytes found = reports(host).back();
    // The final report carries code, step, page and score, two bytes each for the last two.
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[0], cc::Ok);
    EXPECT_EQ(protocol::getU16(&found[2]), 7u);

    module.setFingerSource(syntheticFinger(6));
    host.send(ins::AutoIdentify, cat(cat({3}, u16(0xFFFF)), u16(0)));
    EXPECT_EQ(reports(host).back().at(0), cc::NotFound);
}

// Our template format's check value: CRC-16 (CCITT) over the header with its
// own two bytes zero, then the points.
void resealTemplate(Bytes& t, std::size_t used) {
    // The check value bytes are zeroed before the sum so the result does not depend on their old
    // contents.
    t[10] = t[11] = 0;
    std::uint16_t crc = 0xFFFF;
    // Only the used bytes count; the padding after the points is left out.
    for (std::size_t i = 0; i < used; ++i) {
        crc ^= std::uint16_t(t[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    t[10] = std::uint8_t(crc >> 8);
    t[11] = std::uint8_t(crc);
}

// A template that claims a bigger image than any sensor gives is refused on
// download, whatever its check value says, so no comparison pays for its claim.
TEST(ModuleWithEngine, RefusesTemplatesOfImpossibleImageSizes) {
    fingerprint::ImpressionRequest request;
    request.finger = 2;
    const Bytes good = fingerprint::extract(fingerprint::impression(request), 512).character;
    ASSERT_EQ(good.size(), 512u);
    // Header of 12 bytes plus 5 a point, with the point count in byte 3: 40 points would give 212
    // bytes.
    const std::size_t used = 12 + std::size_t(good[3]) * 5; // compact layout: 5 bytes a point

    auto [hostEnd, moduleEnd] = link::makePipe({0, false});
    Module module(std::move(moduleEnd));
    module.start();
    Host host(*hostEnd);
    auto code = [&](std::uint8_t instruction, const Bytes& params = {}) {
        auto r = host.command(instruction, params);
        return r ? (*r)[0] : 0xEE;
    };
    auto download = [&](std::uint8_t buffer, const Bytes& t) {
        ASSERT_EQ(code(ins::DownChar, {buffer}), cc::Ok);
        host.sendData(t, 256);
    };
    // Page 0 holds the good template, so later refusals must leave the count at 1.
    download(1, good);
    ASSERT_EQ(code(ins::StoreChar, cat({1}, u16(0))), cc::Ok);

    auto claiming = [&](unsigned width, unsigned height) {
        Bytes claim = good;
        // Width and height sit big-endian in bytes 4 to 7.
        claim[4] = std::uint8_t(width >> 8);
        claim[5] = std::uint8_t(width);
        claim[6] = std::uint8_t(height >> 8);
        claim[7] = std::uint8_t(height);
        resealTemplate(claim, used);
        return claim;
    };
    // The resealed bytes are read as long as the claim is possible.
    ASSERT_TRUE(fingerprint::isOurs(claiming(640, 480)));

    const std::pair<unsigned, unsigned> sizes[] = {{65535, 65535}, {641, 480}, {4096, 4096}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const Bytes claim = claiming(width, height);
        // 641 x 480 is refused while 640 x 480 above was read, so the limit lies between them.
        EXPECT_FALSE(fingerprint::isOurs(claim));
        // Ten downloads in a row are all refused.
        for (int i = 0; i < 10; ++i) {
            download(2, claim);
            EXPECT_EQ(code(ins::StoreChar, cat({2}, u16(std::uint8_t(1 + i)))), cc::BadTemplate);
        }
        download(1, good);
        download(2, claim);
        EXPECT_EQ(code(ins::Match), cc::BadTemplate);
        EXPECT_EQ(code(ins::Search, cat(cat({2}, u16(0)), u16(1000))), cc::BadTemplate);
        EXPECT_EQ(code(ins::RegModel), cc::BadTemplate);
    }
    EXPECT_EQ(module.templateCount(), 1);
    // Bytes of another format fill the buffer but are not stored.
    download(2, Bytes(512, 0x11));
    // Bytes of another format compare as a miss, not as a bad template, but still cannot be
    // stored.
    EXPECT_EQ(code(ins::Match), cc::NoMatch);
    EXPECT_EQ(code(ins::StoreChar, cat({2}, u16(1))), cc::BadTemplate);
    // The unchanged template is still fine after all that.
    download(2, good);
    EXPECT_EQ(code(ins::Search, cat(cat({2}, u16(0)), u16(1000))), cc::Ok);
}

TEST(FingerSources, ReadBmpFilesAndRefuseOthers) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("dactyl-bmp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // 3 x 2, 8-bit, bottom-up, grey palette; rows padded to 4 bytes.
    Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0x36, 4, 0, 0, 40,
                 0,   0,   0, 3, 0, 0, 0, 2, 0, 0, 0,    1, 0, 8, 0};
    bmp.resize(54, 0);
    for (int i = 0; i < 256; ++i)
        bmp.insert(bmp.end(), {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0});
    // Bottom row first, so the image reads 40, 50, 60 then 10, 20, 30.
    bmp.insert(bmp.end(), {10, 20, 30, 0, 40, 50, 60, 0}); // bottom row first
    auto write = [&](const char* name, const Bytes& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write("a.bmp", bmp);
    // Five bytes cut off the pixel data make the file truncated.
    write("b.bmp", Bytes(bmp.begin(), bmp.end() - 5));
    write("c.txt", {'x'});

    std::string error;
    auto image = readBmp(dir / "a.bmp", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->pixels, (Bytes{40, 50, 60, 10, 20, 30}));
    EXPECT_FALSE(readBmp(dir / "b.bmp", &error));
    EXPECT_NE(error.find("truncated"), std::string::npos);
    EXPECT_FALSE(readBmp(dir / "c.txt", &error));
    EXPECT_NE(error.find("not a BMP"), std::string::npos);

    // A folder gives its BMPs in name order, fitted to the sensor around the centre.
    auto source = bmpFingers(dir);
    auto first = source->capture(5, 4);
    ASSERT_TRUE(first);
    // The 3 x 2 image sits one column and one row in from the top left of the 5 x 4 frame, padded
    // with 255.
    EXPECT_EQ(first->pixels, (Bytes{255, 255, 255, 255, 255, 255, 40,  50,  60,  255,
                                    255, 10,  20,  30,  255, 255, 255, 255, 255, 255}));
    // b.bmp comes next in name order and is broken, so this capture fails.
    EXPECT_FALSE(source->capture(5, 4)); // b.bmp is broken: a failed capture

    // Only regular files of a sensible size are read: no endless device, no
    // FIFO that blocks, no huge file read whole.
    ASSERT_EQ(::mkfifo((dir / "fifo.bmp").c_str(), 0600), 0);
    {
        std::ofstream big(dir / "big.bmp", std::ios::binary);
        big.write("BM", 2);
        // Seeking past 64 MiB makes the file that large without writing its bytes.
        big.seekp(64 << 20);
        big.write("", 1);
    }
    const struct {
        std::filesystem::path path;
        const char* says;
    } refused[] = {
        {"/dev/zero", "not a regular file"},
        {dir / "fifo.bmp", "not a regular file"},
        {dir / "big.bmp", "larger than"},
        {dir / "missing.bmp", "No such file"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(readBmp(r.path, &error)) << r.path;
        EXPECT_NE(error.find(r.says), std::string::npos) << error;
    }
    std::filesystem::remove_all(dir);
}

// The run's profile reaches every synthetic finger made after it is set;
// fingers made before keep theirs.
TEST(FingerSources, SyntheticFingersPressAsTheRunsProfileSays) {
    // Made while the profile is Standard, so it keeps Standard after the change.
    const auto before = syntheticFinger(6);
    setSyntheticProfile(fingerprint::ImpressionProfile::Field);
    const auto field = syntheticFinger(6);
    // The profile is set back so later code sees the standard one.
    setSyntheticProfile(fingerprint::ImpressionProfile::Standard);
    fingerprint::ImpressionRequest request;
    request.finger = 6;
    // Seed 1 is the seed these synthetic fingers' first captures are expected to use.
    request.seed = 1;
    request.profile = fingerprint::ImpressionProfile::Field;
    const auto pressed = field->capture(256, 288);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->pixels, fingerprint::impression(request).pixels);
    request.profile = fingerprint::ImpressionProfile::Standard;
    EXPECT_EQ(before->capture(256, 288)->pixels, fingerprint::impression(request).pixels);
    EXPECT_EQ(syntheticProfile(), fingerprint::ImpressionProfile::Standard);
}

} // namespace
} // namespace dactyl::module
