/*
 * Drives the virtual module's text console and its line splitter: runConsoleCommand changes the
 * module's finger, auto-press and fault state, and a test::Host on the other pipe end then checks
 * what the module answers on its serial line. The rows of the steps table run in order on one
 * module, so each row sees what earlier rows left behind, such as a placed finger, auto mode or a
 * queued fault. ConsoleLines is fed raw chunks and must hand back whole lines while bounding its
 * memory. The last test puts the module behind a pseudo-terminal and talks to it with a real
 * serial client.
 */
#include "module/console.h"

#include "host.h"
#include "link/serial.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace dactyl::module {
namespace {

namespace cc = protocol::cc;
namespace ins = protocol::ins;

TEST(Console, CommandsDriveTheSensorAndFaults) {
    auto [hostEnd, moduleEnd] = link::makePipe({57600, false});
    Module module(std::move(moduleEnd));
    module.start();
    test::Host host(*hostEnd);
    // Turns an acknowledge into its first content byte, the confirmation code, and a missing or
    // non-acknowledge reply into -1, the value Step::expected uses for "no answer".
    auto code = [&](std::uint8_t instruction) {
        auto r = host.command(instruction);
        return r ? int((*r)[0]) : -1;
    };

    // Lines and what the module then does; captures come from injected faults
    // or an empty sensor, so no synthetic finger has to be drawn.
    struct Step {
        const char* line;
        bool ok;
        std::uint8_t instruction; // sent after the line
        int expected;             // its code, -1 = no answer
        int present;              // finger on the sensor afterwards, -1 = not checked
    } steps[] = {
        {"", true, ins::GetImage, cc::NoFinger, 0},
        {"finger 3", true, ins::TemplateNum, cc::Ok, 1},
        {"lift", true, ins::GetImage, cc::NoFinger, 0},
        {"auto on", true, ins::TemplateNum, cc::Ok, 0},
        {"auto off", true, ins::GetImage, cc::NoFinger, 0},
        {"fail 0x0E", true, ins::TemplateNum, cc::CannotReceive, -1},
        {"fail 03 2 01", true, ins::TemplateNum, cc::Ok, -1},
        {"finger 1", true, ins::GetImage, cc::CaptureFailed, 1},
        {"  ", true, ins::GetImage, cc::CaptureFailed, 1},
        {"lift", true, ins::GetImage, cc::NoFinger, 0},
        {"fail silent", true, ins::TemplateNum, -1, -1},
        {"fail corrupt 1 1d", true, ins::TemplateNum, -1, -1},
        {"finger -1", false, ins::TemplateNum, cc::Ok, 0},
        {"finger", false, ins::TemplateNum, cc::Ok, 0},
        {"auto maybe", false, ins::TemplateNum, cc::Ok, -1},
        {"fail 100", false, ins::TemplateNum, cc::Ok, -1},
        {"fail 02 0", false, ins::TemplateNum, cc::Ok, -1},
        {"fail 02 1 xyz", false, ins::TemplateNum, cc::Ok, -1},
        {"image /no/such/file.bmp", false, ins::TemplateNum, cc::Ok, 0},
        {"moved 2", false, ins::TemplateNum, cc::Ok, -1},
        {"dance", false, ins::TemplateNum, cc::Ok, -1},
    };
    // Rows are not independent. The fault queued by "fail 03 2 01" leaves TemplateNum alone, and
    // the two GetImage rows after it both answer CaptureFailed although a finger is on; the
    // following "lift" row answers NoFinger again. Refused lines (ok false) still let TemplateNum
    // answer Ok, so a bad line never stops the module serving.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.line);
        const ConsoleReply reply = runConsoleCommand(module, s.line);
        EXPECT_EQ(reply.ok, s.ok) << reply.text;
        EXPECT_FALSE(reply.quit);
        if (s.expected < 0) {
            // A 100 ms wait that ends without an acknowledge covers both a silenced reply and a
            // corrupted one the host cannot decode.
            EXPECT_FALSE(host.command(s.instruction, {}, 100));
        } else {
            EXPECT_EQ(code(s.instruction), s.expected);
        }
        // -1 skips the check, for rows whose line does not concern the finger.
        if (s.present >= 0) {
            EXPECT_EQ(module.fingerPresent(), s.present == 1);
        }
    }
    // Only "quit" sets quit; every row above expects it clear.
    EXPECT_TRUE(runConsoleCommand(module, "quit").quit);
}

// Paths that are no image file get an answer at once, and the module goes on
// answering its line.
TEST(Console, ImageTakesOnlySmallRegularFiles) {
    auto [hostEnd, moduleEnd] = link::makePipe({57600, false});
    Module module(std::move(moduleEnd));
    module.start();
    test::Host host(*hostEnd);
    // The process id in the name keeps parallel runs from sharing one FIFO.
    const auto fifo = std::filesystem::temp_directory_path() /
                      ("dactyl-console-fifo-" + std::to_string(::getpid()));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An endless device, a FIFO that would block a reader, and a directory: none is a regular
    // file.
    for (const std::string& path : {std::string("/dev/zero"), fifo.string(), std::string("/")}) {
        const ConsoleReply reply = runConsoleCommand(module, "image " + path);
        EXPECT_FALSE(reply.ok) << path;
        // rfind with position 0 only matches at the start, so this checks that the text begins
        // with "error: ".
        EXPECT_EQ(reply.text.rfind("error: ", 0), 0u) << reply.text;
        EXPECT_FALSE(module.fingerPresent());
        // A command after each refusal shows the module kept answering its line while it handled
        // the path.
        auto count = host.command(ins::TemplateNum);
        ASSERT_TRUE(count) << path;
        EXPECT_EQ((*count)[0], cc::Ok);
    }
    std::filesystem::remove(fifo);
}

TEST(Console, AFingerPlacedAgainGivesANewImpression) {
    auto [hostEnd, moduleEnd] = link::makePipe({0, false});
    Module module(std::move(moduleEnd));
    module.start();
    test::Host host(*hostEnd);
    std::vector<fingerprint::Image> taken;
    // Each round places the finger, captures, copies the captured image, and lifts, so the second
    // GetImage comes from a fresh placement.
    for (int placement = 0; placement < 2; ++placement) {
        ASSERT_TRUE(runConsoleCommand(module, "finger 4").ok);
        auto r = host.command(ins::GetImage);
        ASSERT_TRUE(r);
        ASSERT_EQ((*r)[0], cc::Ok);
        taken.push_back(*module.lastSensorImage());
        ASSERT_TRUE(runConsoleCommand(module, "lift").ok);
    }
    EXPECT_NE(taken[0].pixels, taken[1].pixels);
}

// Bytes after the last newline are held for the next feed: "li" waits and is completed by "ft".
TEST(ConsoleLines, CutsInputIntoLinesAndSkipsOverlongOnes) {
    ConsoleLines lines;
    auto texts = [](const std::vector<ConsoleLines::Line>& got) {
        std::vector<std::string> out;
        for (const auto& line : got)
            out.push_back(line.tooLong ? "<too long>" : line.text);
        return out;
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(texts(lines.feed("finger 1\nli")), Texts{"finger 1"});
    EXPECT_EQ(texts(lines.feed("ft\n\nauto on\n")), (Texts{"lift", "", "auto on"}));
    // Exactly kMaxLineBytes is still a normal line; one byte more makes it too long.
    const std::string longest(ConsoleLines::kMaxLineBytes, 'x');
    EXPECT_EQ(texts(lines.feed(longest + "\n")), Texts{longest});

    // An endless line is reported once and skipped to its end in fixed memory.
    EXPECT_EQ(texts(lines.feed(longest + "x")), Texts{"<too long>"});
    const std::string chunk(1 << 20, 'y');
    // 64 MiB more of the same line produce nothing, which only works if the skipped bytes are not
    // kept.
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(lines.feed(chunk).empty());
    // The tail "yyy" up to the newline is discarded with the rest of the overlong line; only
    // "quit" after it comes out.
    EXPECT_EQ(texts(lines.feed("yyy\nquit\n")), Texts{"quit"});
    EXPECT_EQ(lineTooLong().text.rfind("error: ", 0), 0u);
}

TEST(PseudoTerminal, ServesAClientAtItsBaudRateOnly) {
    std::string error;
    // The pseudo-terminal carries the module at 57600 baud; the client opens its slave side by
    // path.
    link::PseudoTerminal pty = link::openPseudoTerminal({57600, false, true}, &error);
    ASSERT_TRUE(pty.master) << error;
    Module module(std::move(pty.master));
    module.start();

    link::SerialOpenError openError{};
    auto client = link::openSerial(pty.slavePath, 57600, &openError);
    ASSERT_TRUE(client);
    test::Host host(*client);
    auto info = host.command(ins::ReadInfPage);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)[0], cc::Ok);
    // The information page follows its acknowledge as a data stream of 512 bytes.
    EXPECT_EQ(host.readData()->size(), 512u);

    client->setBaud(9600);
    // A client at 9600 baud gets no acknowledge within 150 ms.
    EXPECT_FALSE(host.command(ins::TemplateNum, {}, 150));
    client->setBaud(57600);
    // Bytes that arrived while the rates differed are dropped so they cannot be read as part of
    // the next reply.
    client->discardInput();
    auto count = host.command(ins::TemplateNum);
    ASSERT_TRUE(count);
    // The TemplateNum reply is the code followed by a two-byte count of zero.
    EXPECT_EQ(*count, (test::Bytes{cc::Ok, 0, 0}));
}

} // namespace
} // namespace dactyl::module
