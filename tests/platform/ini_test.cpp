#include "platform/gbk.h"
#include "platform/ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pf = dactyl::platform;
namespace fs = std::filesystem;

namespace {

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("dactyl_ini_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "TypeConfig.dll").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    void writeRaw(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::string readRaw() const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
    std::string path;
};

// "芯片" in GBK.
const std::string kChipGbk = "\xD0\xBE\xC6\xAC";

TEST_F(IniTest, MissingFileSectionOrKeyGivesDefaults) {
    EXPECT_EQ(pf::iniReadText(path, "S", "k", "dflt"), "dflt");
    EXPECT_EQ(pf::iniReadInt(path, "S", "k", 7), 7);
    writeRaw("[S]\r\nk=1\r\n");
    EXPECT_EQ(pf::iniReadInt(path, "Other", "k", 7), 7);
    EXPECT_EQ(pf::iniReadInt(path, "S", "missing", -4), -4);
    EXPECT_FALSE(fs::exists(dir / "never.ini") ||
                 pf::IniFile((dir / "never.ini").string()).exists());
}

TEST_F(IniTest, ReadsTrimmedCaseInsensitiveFirstSection) {
    writeRaw("; comment=1\n"
             "orphan=before any section\n"
             "[ Sensorinfo ]\n"
             "  nSpTime =  25  \n"
             "Quoted=\"a b \"\n"
             "Empty=\n"
             "odd line without equals\n"
             "[SensorInfo]\n"
             "nSpTime=99\n"
             "Later=5\n");
    pf::IniFile ini(path);
    EXPECT_EQ(ini.readInt("SensorInfo", "NSPTIME", 0), 25);
    EXPECT_EQ(ini.readText("SensorInfo", "quoted", "x"), "a b ");
    EXPECT_EQ(ini.readText("SensorInfo", "Empty", "x"), "");
    EXPECT_EQ(ini.readInt("SensorInfo", "Later", -1), -1) << "only the first section counts";
    EXPECT_EQ(ini.readText("", "orphan", "none"), "none");
}

TEST(ParseLeadingInt, Table) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"42", true, 42},
        {"-3", true, -3},
        {"+8", true, 8},
        {"  12abc", true, 12},
        {"7 8", true, 7},
        {"0x10", true, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"- 5", false, 0},
        {"2147483647", true, 2147483647},
        {"99999999999", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"-99999999999", true, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        int value = 0;
        EXPECT_EQ(pf::parseLeadingInt(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(IniTest, IntWithoutDigitsGivesDefault) {
    writeRaw("[S]\nword=abc\nneg=-12x\n");
    EXPECT_EQ(pf::iniReadInt(path, "S", "word", 5), 5);
    EXPECT_EQ(pf::iniReadInt(path, "S", "neg", 5), -12);
}

TEST_F(IniTest, WriteKeepsEveryOtherLineByteForByte) {
    const std::string before = "; settings of the lab bench\r\n"
                               "[DIY_CMD]\r\n"
                               "1=EF01 FFFFFFFF\r\n"
                               "1_Tip=" +
                               kChipGbk +
                               "\r\n"
                               "garbage line \xFF\xFE\r\n"
                               "\r\n"
                               "[GallerySet]\r\n"
                               "nFgNLen=4";
    writeRaw(before);

    ASSERT_TRUE(pf::iniWriteText(path, "diy_cmd", "1_TIP", "新芯片"));
    ASSERT_TRUE(pf::iniWriteText(path, "DIY_CMD", "TIME", "250"));
    ASSERT_TRUE(pf::iniWriteInt(path, "GallerySet", "nFg_W", 256));
    ASSERT_TRUE(pf::iniWriteText(path, "New", "k", "v"));

    const std::string after = "; settings of the lab bench\r\n"
                              "[DIY_CMD]\r\n"
                              "1=EF01 FFFFFFFF\r\n"
                              "1_TIP=\xD0\xC2" +
                              kChipGbk +
                              "\r\n"
                              "garbage line \xFF\xFE\r\n"
                              "TIME=250\r\n"
                              "\r\n"
                              "[GallerySet]\r\n"
                              "nFgNLen=4\r\n"
                              "nFg_W=256\r\n"
                              "[New]\r\n"
                              "k=v\r\n";
    EXPECT_EQ(readRaw(), after);
    EXPECT_EQ(pf::iniReadText(path, "DIY_CMD", "1_Tip", ""), "新芯片");
}

TEST_F(IniTest, WriteCreatesFileAndKeepsLfEndings) {
    ASSERT_TRUE(pf::iniWriteText(path, "UserSetting", "SensorType", "0"));
    EXPECT_EQ(readRaw(), "[UserSetting]\r\nSensorType=0\r\n");

    writeRaw("[A]\nx=1\n");
    ASSERT_TRUE(pf::iniWriteText(path, "A", "y", "2"));
    EXPECT_EQ(readRaw(), "[A]\nx=1\ny=2\n");
}

TEST_F(IniTest, WritingThroughALinkKeepsTheLink) {
    const fs::path real = dir / "real.ini";
    std::ofstream(real, std::ios::binary) << "[S]\nk=1\n";
    fs::create_symlink(real, path);
    ASSERT_TRUE(pf::iniWriteInt(path, "S", "k", 2));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(pf::iniReadInt(real.string(), "S", "k", 0), 2);
}

TEST_F(IniTest, ValueWithLineBreakCannotAddKeys) {
    ASSERT_TRUE(pf::iniWriteText(path, "DIY_CMD", "1_Tip", "note\r\n[SensorInfo]\nbSecureSet=1"));
    EXPECT_EQ(pf::iniReadInt(path, "SensorInfo", "bSecureSet", 0), 0);
    EXPECT_EQ(pf::iniReadText(path, "DIY_CMD", "1_Tip", ""), "note  [SensorInfo] bSecureSet=1");
}

TEST_F(IniTest, ReadLimitCountsGbkBytesAndKeepsWholeCharacters) {
    // 28 ASCII bytes, then a two-byte character that would end at byte 30.
    writeRaw("[0]\nTypeName=" + std::string(28, 'a') + kChipGbk + "\n");
    EXPECT_EQ(pf::iniReadText(path, "0", "TypeName", "", 29), std::string(28, 'a'));
    EXPECT_EQ(pf::iniReadText(path, "0", "TypeName", "", 30), std::string(28, 'a') + "芯");
    EXPECT_EQ(pf::iniReadText(path, "0", "Missing", "RidiZeza芯片", 9), "RidiZeza");
}

TEST_F(IniTest, JunkFilesGiveDefaultsWithoutCrashing) {
    std::mt19937 rng(7);
    std::string junk(200000, '\0');
    for (char& c : junk)
        c = static_cast<char>(rng());
    const std::string hugeLine = "[S]\nk=" + std::string(3'000'000, 'x') + "\n";
    const std::string cases[] = {junk, hugeLine, "[S", "[]\n=\n==\n[S]\nk\n", "\r\r\r\n\n\0\0"};
    for (const std::string& content : cases) {
        writeRaw(content);
        pf::IniFile ini(path);
        EXPECT_EQ(ini.readInt("SensorInfo", "nSpTime", 10), 10);
        EXPECT_LE(ini.readText("S", "k", "d", 79).size(), 79u * 3 / 2 + 3);
        EXPECT_TRUE(pf::iniWriteInt(path, "SensorInfo", "nSpTime", 11));
        EXPECT_EQ(pf::iniReadInt(path, "SensorInfo", "nSpTime", 10), 11);
    }
}

TEST_F(IniTest, OversizedFileReadsAsMissingAndIsNeverRewritten) {
    const std::string big = "[S]\nk=1\n" + std::string(9u << 20, '#');
    writeRaw(big);
    EXPECT_EQ(pf::iniReadInt(path, "S", "k", 5), 5);
    EXPECT_FALSE(pf::iniWriteInt(path, "S", "k", 2));
    EXPECT_EQ(fs::file_size(path), big.size());
}

TEST_F(IniTest, ConcurrentWritersLoseNoKey) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                pf::iniWriteInt(path, "Counters", "k" + std::to_string(t * 100 + i), i);
        });
    for (auto& w : writers)
        w.join();
    pf::IniFile ini(path);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(ini.readInt("Counters", "k" + std::to_string(t * 100 + i), -1), i);
}

TEST_F(IniTest, UnwritablePathReportsFailure) {
    EXPECT_FALSE(pf::iniWriteText((dir / "no" / "such" / "x.ini").string(), "S", "k", "v"));
}

} // namespace
