#include "app/settings.h"

#include "platform/gbk.h"
#include "platform/ini.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace app = dactyl::app;
namespace pf = dactyl::platform;
namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("dactyl_settings_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "prog");
        folder = (root / "prog").string();
        pf::setDriveCFolder((root / "drive_c").string());
    }
    void TearDown() override {
        pf::setDriveCFolder("");
        fs::remove_all(root);
    }
    void write(const char* name, const std::string& gbkBytes) {
        std::ofstream(root / "prog" / name, std::ios::binary) << gbkBytes;
    }
    std::string read(const char* name) {
        std::ifstream in(root / "prog" / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root;
    std::string folder;
};

TEST_F(SettingsTest, MissingTypeConfigKeepsStartValuesAndSavingCreatesIt) {
    app::TypeConfig config = app::LoadTypeConfig(folder);
    EXPECT_FALSE(config.fileFound);
    EXPECT_EQ(config.profileCount, 0);
    EXPECT_EQ(config.options.bSaveSCharX, 0);
    EXPECT_EQ(config.options.nSeachImgSleep, 100);
    EXPECT_EQ(config.options.nComOpenSleep, 500);
    EXPECT_EQ(config.panel.rows[0].command, "");
    EXPECT_EQ(config.panel.sendIntervalMs, 1000u);

    ASSERT_EQ(app::SaveCommandPanel(folder, config.panel), 0);
    pf::IniFile saved(folder + "/TypeConfig.dll");
    EXPECT_TRUE(saved.hasKey("DIY_CMD", "9_Tip"));
    EXPECT_EQ(saved.readText("DIY_CMD", "TIME", ""), "1000");
    EXPECT_EQ(saved.readInt("DIY_CMD", "bRECV", -1), 0);
}

TEST_F(SettingsTest, AFolderWithoutTypeConfigGetsTheStandardOneAndAnOwnFileIsKept) {
    std::string error;
    ASSERT_TRUE(app::InstallStandardTypeConfig(folder, error)) << error;
    const app::TypeConfig standard = app::LoadTypeConfig(folder);
    EXPECT_TRUE(standard.fileFound);
    EXPECT_GT(standard.profileCount, 0);
    EXPECT_EQ(standard.profiles[0].TypeName, "Normal_Secsor");

    write("TypeConfig.dll", "[SensorInfo]\r\nnSensorNum=0\r\n");
    ASSERT_TRUE(app::InstallStandardTypeConfig(folder, error)) << error;
    EXPECT_EQ(read("TypeConfig.dll"), "[SensorInfo]\r\nnSensorNum=0\r\n");

    // A folder that cannot take the file says why.
    EXPECT_FALSE(app::InstallStandardTypeConfig((root / "missing" / "folder").string(), error));
    EXPECT_NE(error.find("TypeConfig.dll"), std::string::npos) << error;
}

TEST_F(SettingsTest, APerUserProgramFolderIsMadeAndSeededOnItsFirstStart) {
    const std::string dataHome = (root / "data").string();
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    // An executable folder this process cannot write to.
    const std::string perUser = pf::defaultProgramFolder((root / "no-bin").string());
    old ? ::setenv("XDG_DATA_HOME", saved.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(perUser, dataHome + "/dactyl");

    std::string error;
    ASSERT_TRUE(app::PrepareProgramFolder(perUser, true, error)) << error;
    EXPECT_EQ(app::LoadTypeConfig(perUser).profiles[0].TypeName, "Normal_Secsor");
    // The user's own settings survive the next start.
    std::ofstream(perUser + "/TypeConfig.dll", std::ios::binary)
        << "[SensorInfo]\r\nnSensorNum=0\r\n";
    ASSERT_TRUE(app::PrepareProgramFolder(perUser, true, error)) << error;
    EXPECT_EQ(app::LoadTypeConfig(perUser).profileCount, 0);
    // A folder given on the command line is not made up.
    EXPECT_FALSE(app::PrepareProgramFolder((root / "given" / "x").string(), false, error));
    EXPECT_FALSE(pf::folderExists((root / "given").string()));
}

TEST_F(SettingsTest, PresentFileUsesKeyDefaultsAndReadsProfiles) {
    write("TypeConfig.dll", "[SensorInfo]\r\n"
                            "nSensorNum=2\r\n"
                            "bSecureSet=1\r\n"
                            "[0]\r\n"
                            "TypeName=FP100\r\n"
                            "CharLen=768\r\n"
                            "nEnrollMode=1\r\n"
                            "[DIY_CMD]\r\n"
                            "1=EF 01 FF FF FF FF 01 00 03 01 00 05\r\n"
                            "1_CK=1\r\n"
                            "1_Tip=\xB2\xE2\xCA\xD4\r\n" // 测试
                            "TIME=250\r\n"
                            "bRECV=1\r\n");
    app::TypeConfig config = app::LoadTypeConfig(folder);
    ASSERT_TRUE(config.fileFound);
    EXPECT_EQ(config.options.bSaveSCharX, 1);
    EXPECT_EQ(config.options.nSeachImgSleep, 120);
    EXPECT_EQ(config.options.bSecureSet, 1);
    ASSERT_EQ(config.profileCount, 2);
    EXPECT_EQ(config.profiles[0].TypeName, "FP100");
    EXPECT_EQ(config.profiles[0].CharLen, 768);
    EXPECT_EQ(config.profiles[0].nEnrollMode, 1);
    EXPECT_EQ(config.profiles[0].nEn_Num, 3);
    const app::SensorProfile& p1 = config.profiles[1];
    EXPECT_EQ(p1.TypeName, "Normal_Secsor");
    EXPECT_EQ(std::tie(p1.CharLen, p1.nEn_Num, p1.nMaxTry, p1.Img_W, p1.Img_H, p1.bEnrollImg,
                       p1.nEnrollMode),
              std::make_tuple(512, 3, 3, 256, 288, 0, 0));
    EXPECT_EQ(config.panel.rows[0].checked, 1);
    EXPECT_EQ(config.panel.rows[0].tip, "测试");
    EXPECT_EQ(config.panel.time, "250");
    EXPECT_EQ(config.panel.sendIntervalMs, 250u);
    EXPECT_EQ(config.panel.bRECV, 1);
}

TEST_F(SettingsTest, ProfileCountIsClampedAndNamesCutTo29Bytes) {
    std::string text = "[SensorInfo]\nnSensorNum=25\n";
    for (int i = 0; i < 25; ++i)
        text += "[" + std::to_string(i) + "]\nCharLen=" + std::to_string(100 + i) + "\n";
    // 27 ASCII bytes and two two-byte characters: the second would end at byte 31.
    text += "[3]\nTypeName=" + std::string(27, 'n') + "\xD0\xBE\xC6\xAC\n";
    write("TypeConfig.dll", text);
    app::TypeConfig config = app::LoadTypeConfig(folder);
    EXPECT_EQ(config.profileCount, 20);
    EXPECT_EQ(config.profiles[19].CharLen, 119);
    EXPECT_EQ(config.profiles[3].CharLen, 103) << "only the first section [3] counts";
    EXPECT_EQ(config.profiles[3].TypeName, "Normal_Secsor");

    write("TypeConfig.dll", "[SensorInfo]\nnSensorNum=-4\n[0]\nTypeName=" + std::string(27, 'n') +
                                "\xD0\xBE\xC6\xAC\n");
    EXPECT_EQ(app::LoadTypeConfig(folder).profileCount, 0);
    write("TypeConfig.dll", "[SensorInfo]\nnSensorNum=1\n[0]\nTypeName=" + std::string(27, 'n') +
                                "\xD0\xBE\xC6\xAC\n");
    EXPECT_EQ(app::LoadTypeConfig(folder).profiles[0].TypeName, std::string(27, 'n') + "芯");
}

TEST_F(SettingsTest, SaveCommandPanelKeepsTheRestOfTheFile) {
    const std::string other = "[SensorInfo]\r\nnSensorNum=1\r\n; keep me\r\n[0]\r\nTypeName=A\r\n";
    write("TypeConfig.dll", other + "[DIY_CMD]\r\n1=old\r\n");
    app::CommandPanel panel;
    panel.rows[0].command = "EF01";
    panel.rows[8].tip = "模组 √";
    panel.rows[8].checked = 1;
    panel.time = "300";
    ASSERT_EQ(app::SaveCommandPanel(folder, panel), 0);
    EXPECT_EQ(read("TypeConfig.dll").substr(0, other.size()), other);
    app::CommandPanel back = app::LoadTypeConfig(folder).panel;
    EXPECT_EQ(back.rows[0].command, "EF01");
    EXPECT_EQ(back.rows[8].tip, "模组 √");
    EXPECT_EQ(back.rows[8].checked, 1);
    EXPECT_EQ(back.sendIntervalMs, 300u);
}

TEST_F(SettingsTest, InfoIniValuesAreClamped) {
    struct Case {
        std::string file;
        int sensorType;
        int tempBmpPath;
    } cases[] = {
        {"[UserSetting]\nSensorType=2\nTempBmpPath=1\n", 2, 1},
        {"[UserSetting]\nSensorType=-3\nTempBmpPath=7\n", 0, 1},
        {"[UserSetting]\nSensorType=4\n", 4, 0}, // present file without the key: drive C
        {"[UserSetting]\nTempBmpPath=-1\n", 0, 1},
    };
    for (const Case& c : cases) {
        write("info.ini", c.file);
        app::InfoSettings info = app::LoadInfoSettings(folder, 0, false);
        EXPECT_TRUE(info.fileFound);
        EXPECT_EQ(info.sensorType, c.sensorType) << c.file;
        EXPECT_EQ(info.tempBmpPath, c.tempBmpPath) << c.file;
    }
}

TEST_F(SettingsTest, InfoIniTitlesAndDefaults) {
    app::InfoSettings none = app::LoadInfoSettings(folder, 2052, false);
    EXPECT_FALSE(none.fileFound);
    EXPECT_EQ(none.tempBmpPath, 1);
    EXPECT_EQ(none.title, "RidiZeza芯片测试程序 v3.0.6.5");
    EXPECT_FALSE(fs::exists(root / "prog" / "info.ini"));

    // 78 ASCII bytes then a Chinese character: the title is cut to 78 bytes.
    write("info.ini", "[UserInfo]\r\nTitle=" + std::string(78, 't') + "\xD0\xBE\r\n");
    app::InfoSettings info = app::LoadInfoSettings(folder, 0, false);
    EXPECT_EQ(info.title, std::string(78, 't'));
    EXPECT_EQ(info.hardwareInfo, "Ridizeza Fingerprint");

    app::InfoSettings reset = app::LoadInfoSettings(folder, 0, true);
    EXPECT_EQ(reset.title, "RidiZeza Demo v3.0.6.5");
    EXPECT_EQ(reset.tempBmpPath, 1);

    ASSERT_EQ(app::SaveUserSettings(folder, 3, 0), 0);
    pf::IniFile saved(folder + "/info.ini");
    EXPECT_EQ(saved.readText("UserSetting", "SensorType", ""), "3");
    EXPECT_EQ(saved.readText("UserSetting", "TempBmpPath", ""), "0");
    EXPECT_EQ(saved.readText("UserInfo", "Title", ""), "RidiZeza Demo v3.0.6.5");
}

TEST_F(SettingsTest, TempPathsFollowTheFlag) {
    app::TempPaths inProgram = app::SetTempPaths(1, folder);
    EXPECT_EQ(inProgram.bmp, folder + "/Finger.bmp");
    EXPECT_EQ(inProgram.dat, folder + "/Finger.dat");
    EXPECT_EQ(inProgram.mb, folder + "/FGTemplet.mb");
    for (int flag : {0, 5}) {
        app::TempPaths onC = app::SetTempPaths(flag, folder);
        EXPECT_EQ(onC.bmp, pf::nativePath("C:\\Finger.bmp"));
        EXPECT_EQ(onC.mb, (root / "drive_c" / "FGTemplet.mb").string());
    }
    EXPECT_TRUE(fs::is_directory(root / "drive_c"));
}

} // namespace
