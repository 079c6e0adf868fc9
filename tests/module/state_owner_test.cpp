// A state file has one owner: a second module on it runs without it and says
// who has it, so nothing the first one acknowledged is saved over.
#include "host.h"
#include "module/module.h"
#include "module/state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <unistd.h>

namespace dactyl::module::test {
namespace {

namespace ins = protocol::ins;
namespace cc = protocol::cc;

// A module on its own pipe, with a host to talk to it.
struct Running {
    explicit Running(const std::filesystem::path& stateFile) {
        auto [hostEnd, moduleEnd] = link::makePipe({57600, false});
        ModuleConfig config;
        config.stateFile = stateFile;
        config.randomSeed = 7;
        module = std::make_unique<Module>(std::move(moduleEnd), config);
        module->start();
        hostLink = std::move(hostEnd);
        host = std::make_unique<Host>(*hostLink);
    }
    std::uint8_t writeNotepad(std::uint8_t page, std::uint8_t value) {
        Bytes params{page};
        params.resize(33, value);
        const auto reply = host->command(ins::WriteNotepad, params);
        return reply ? (*reply)[0] : 0xEE;
    }
    Bytes notepad(std::uint8_t page) {
        const auto reply = host->command(ins::ReadNotepad, {page});
        return reply ? Bytes(reply->begin() + 1, reply->end()) : Bytes{};
    }

    std::unique_ptr<Module> module;
    std::unique_ptr<link::Link> hostLink;
    std::unique_ptr<Host> host;
};

std::filesystem::path freshFolder() {
    char folder[] = "/tmp/dactyl-state-XXXXXX";
    EXPECT_NE(::mkdtemp(folder), nullptr);
    return folder;
}

TEST(StateOwner, ASecondOwnerIsRefusedAndTheFirstOnesStoresSurvive) {
    const auto folder = freshFolder();
    const auto file = folder / "module.state";
    {
        auto first = std::make_unique<Running>(file);
        EXPECT_FALSE(first->module->stateFileInUse());
        EXPECT_EQ(first->module->stateMessage(), "");
        Running second(file);
        EXPECT_TRUE(second.module->stateFileInUse());
        EXPECT_EQ(second.module->stateMessage(), "state file " + file.string() +
                                                     " is in use by this process (" +
                                                     std::to_string(::getpid()) + ")");
        ASSERT_EQ(first->writeNotepad(1, 0x11), cc::Ok);
        ASSERT_EQ(second.writeNotepad(2, 0x22), cc::Ok); // kept in its memory only
        first.reset();
    }
    // Once the owner is gone the file is free again, with the owner's stores.
    Running again(file);
    EXPECT_FALSE(again.module->stateFileInUse());
    EXPECT_EQ(again.notepad(1), Bytes(32, 0x11));
    EXPECT_EQ(again.notepad(2), Bytes(32, 0));
    std::filesystem::remove_all(folder);
}

TEST(StateOwner, AFolderThatCannotBeWrittenIsNamedAtStart) {
    const std::filesystem::path file = "/nonexistent-dactyl/module.state";
    Running module(file);
    const std::string message = module.module->stateMessage();
    EXPECT_NE(message.find("state folder /nonexistent-dactyl is not writable (No such file or "
                           "directory): every change to the library, notepad or settings will "
                           "fail with a flash error"),
              std::string::npos)
        << message;
    EXPECT_EQ(module.writeNotepad(1, 0x11), cc::FlashError);
}

// The file's own checksum (CRC-32), so a test can make a file that passes it.
std::uint32_t crc32(const Bytes& bytes, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

TEST(StateOwner, AValidChecksumDoesNotMakeImpossibleContentsLoad) {
    FlashState state;
    state.library.assign(1000, {});
    state.library[4] = Bytes(1, 9); // a 1-byte template
    const Bytes tiny = encodeFlash(1000, 512, state);
    state.library[4] = Bytes(512, 9);
    state.library[5] = Bytes(512, 8);
    Bytes twice = encodeFlash(1000, 512, state);
    // The second entry's page number (after the header and parameters, the
    // notepad, the count and the first entry) made the first one's, checksum
    // mended.
    const std::size_t secondPage = 8 + 5 * 4 + 4 + 16 * 32 + 4 + 8 + 512;
    ASSERT_EQ(twice[secondPage + 3], 5);
    twice[secondPage + 3] = 4;
    const std::uint32_t crc = crc32(twice, twice.size() - 4);
    for (int i = 0; i < 4; ++i)
        twice[twice.size() - 4 + i] = std::uint8_t(crc >> (24 - 8 * i));
    for (const Bytes* bytes : std::initializer_list<const Bytes*>{&tiny, &twice}) {
        FlashState loaded;
        std::string message;
        EXPECT_EQ(decodeFlash(*bytes, "F", 1000, 512, loaded, message), LoadOutcome::Refused);
        EXPECT_EQ(message, "state file F is corrupt (bad contents)");
    }
}

} // namespace
} // namespace dactyl::module::test
