#include "app/console.h"
#include "app/log.h"

#include "platform/diagnostics.h"
#include "platform/file_io.h"
#include "platform/local_time.h"
#include "platform/paths.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace app = dactyl::app;
namespace pf = dactyl::platform;
namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        drive = fs::temp_directory_path() /
                ("dactyl_log_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(drive);
        pf::setDriveCFolder(drive.string());
        at(2026, 3, 5, 14, 7, 9);
    }
    void TearDown() override {
        app::SetLoggingEnabled(false);
        pf::setLocalTimeSource({});
        pf::setDriveCFolder("");
        fs::remove_all(drive);
    }
    void at(int y, int mo, int d, int h, int mi, int s) {
        pf::setLocalTimeSource([=] { return pf::LocalTime{y, mo, d, h, mi, s, 0}; });
    }
    std::string read(const std::string& name) {
        std::ifstream in(drive / "temp" / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path drive;
};

TEST_F(LogTest, LineFormatAndDailyFile) {
    EXPECT_EQ(app::FormatTimestamp(), "260305 140709");
    app::SetLoggingEnabled(true);
    EXPECT_TRUE(fs::is_directory(drive / "temp")) << "switching logging on creates the folder";
    app::LogMessage("比对通过!   FingerID=3\r\n用时: 5 毫秒.");
    app::LogMessage("second");
    // GBK on disk, an empty line before each entry, CR LF line ends.
    EXPECT_EQ(read("Vortan_260305.txt"),
              "\r\n[260305 140709]: \xB1\xC8\xB6\xD4\xCD\xA8\xB9\xFD!   FingerID=3\r\n"
              "\xD3\xC3\xCA\xB1: 5 \xBA\xC1\xC3\xEB.\r\n"
              "\r\n[260305 140709]: second\r\n");
}

TEST_F(LogTest, DayChangeStartsANewFile) {
    app::SetLoggingEnabled(true);
    at(2026, 12, 31, 23, 59, 59);
    app::LogMessage("late");
    at(2027, 1, 1, 0, 0, 1);
    app::LogMessage("early");
    EXPECT_EQ(read("Vortan_261231.txt"), "\r\n[261231 235959]: late\r\n");
    EXPECT_EQ(read("Vortan_270101.txt"), "\r\n[270101 000001]: early\r\n");
}

TEST_F(LogTest, LoggingOffTouchesNothingAndMissingFolderFails) {
    app::LogMessage("nobody sees this");
    EXPECT_FALSE(fs::exists(drive));
    EXPECT_EQ(app::WriteLog("x\n"), -1) << "the folder is not there";
}

TEST_F(LogTest, AFullDiskLosesAnEntryWholeAndSaysSo) {
    app::SetLoggingEnabled(true);
    app::LogMessage("first");
    std::string console;
    pf::setDiagnosticSink([&](std::string_view text) { console += text; });
    pf::setDiskFullForTesting(pf::DiskFull{"Vortan_", 10});
    EXPECT_EQ(app::WriteLog("second\n"), -1);
    pf::setDiskFullForTesting(std::nullopt);
    pf::setDiagnosticSink({});
    EXPECT_EQ(read("Vortan_260305.txt"), "\r\n[260305 140709]: first\r\n");
    EXPECT_EQ(console, "Log entry lost: cannot write " +
                           (drive / "temp" / "Vortan_260305.txt").string() +
                           ": No space left on device\n");
}

TEST_F(LogTest, LongAndConcurrentLinesAreWrittenWhole) {
    app::SetLoggingEnabled(true);
    const std::string longLine(5000, 'L');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                app::LogMessage(longLine);
        });
    for (auto& t : threads)
        t.join();
    const std::string entry = "\r\n[260305 140709]: " + longLine + "\r\n";
    std::string all = read("Vortan_260305.txt");
    ASSERT_EQ(all.size(), entry.size() * 200);
    for (std::size_t pos = 0; pos < all.size(); pos += entry.size())
        ASSERT_EQ(all.compare(pos, entry.size(), entry), 0) << "entry at " << pos;
}

TEST(Console, ShowsLinesOnlyWhileOpenIncludingWorkerLines) {
    EXPECT_FALSE(app::IsConsoleOpen());
    app::ConsolePrint("before\n");
    app::OpenConsole();
    ASSERT_TRUE(app::IsConsoleOpen());
    app::ConsolePrintf("Open COM%d.\n", 3);
    std::thread worker([] {
        app::ConsolePrint("[搜索]PSSearch, ret = 0x9(9)\n");
        pf::diagnosticPrint("from a lower layer\n");
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(app::ConsoleText(), "Open COM3.\n[搜索]PSSearch, ret = 0x9(9)\nfrom a lower layer\n");

    app::CloseConsole();
    EXPECT_FALSE(app::IsConsoleOpen());
    app::ConsolePrint("after\n"); // stdout only
    QCoreApplication::processEvents();
    app::OpenConsole();
    EXPECT_EQ(app::ConsoleText(), "") << "a reopened console starts empty";
    app::CloseConsole();
}

TEST(Console, ClosingTheWindowClearsTheFlagWhileWorkersPrint) {
    app::OpenConsole();
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; i < 500 && !stop; ++i)
            app::ConsolePrint("tick\n");
    });
    QCoreApplication::processEvents();
    QWidget* console = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Dactyl Console")
            console = w;
    ASSERT_NE(console, nullptr);
    console->close(); // the window's own close box
    EXPECT_FALSE(app::IsConsoleOpen());
    QCoreApplication::processEvents();
    stop = true;
    worker.join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app::ConsoleText(), "");
}

} // namespace
