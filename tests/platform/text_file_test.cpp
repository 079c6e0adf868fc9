#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace pf = dactyl::platform;
namespace fs = std::filesystem;

namespace {

TEST(TextFile, GbkOnDiskUtf8InMemory) {
    const fs::path dir = fs::temp_directory_path() / ("dactyl_text_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "FRR_Record.txt").string();

    std::string text;
    EXPECT_FALSE(pf::readGbkText(path, text));
    ASSERT_TRUE(pf::appendGbkText(path, "搜索到手指! FingerID=3\r\n"));
    ASSERT_TRUE(pf::appendGbkText(path, "x\r\n"));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream raw;
    raw << in.rdbuf();
    EXPECT_EQ(raw.str().substr(0, 4), "\xCB\xD1\xCB\xF7"); // 搜索
    ASSERT_TRUE(pf::readGbkText(path, text));
    EXPECT_EQ(text, "搜索到手指! FingerID=3\r\nx\r\n");

    ASSERT_TRUE(pf::writeGbkText(path, "new"));
    ASSERT_TRUE(pf::readGbkText(path, text));
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(pf::readGbkText(path, text, 2)) << "larger than the limit";
    EXPECT_FALSE(pf::appendGbkText((dir / "missing" / "f.txt").string(), "x"));
    fs::remove_all(dir);
}

} // namespace
