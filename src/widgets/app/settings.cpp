#include "app/settings.h"

#include "platform/gbk.h"
#include "platform/ini.h"
#include "platform/paths.h"

#include <string_view>

namespace dactyl::app {

namespace pf = dactyl::platform;

namespace {

constexpr std::size_t kTypeNameBytes = 29;
constexpr std::size_t kTitleBytes = 79;
constexpr std::size_t kPanelTextBytes = 259;

constexpr const char* kSensorInfo = "SensorInfo";
constexpr const char* kDiyCmd = "DIY_CMD";
constexpr const char* kUserInfo = "UserInfo";
constexpr const char* kUserSetting = "UserSetting";

std::string typeConfigPath(const std::string& folder) {
    return pf::joinPath(folder, kTypeConfigFileName);
}
std::string infoPath(const std::string& folder) {
    return pf::joinPath(folder, kInfoFileName);
}

SensorOptions readSensorOptions(const pf::IniFile& ini) {
    SensorOptions o;
    auto get = [&](const char* key, int fallback) {
        return ini.readInt(kSensorInfo, key, fallback);
    };
    o.bReFinger = get("bReFinger", 0);
    o.bSaveSCharMB = get("bSaveSCharMB", 0);
    o.bSaveSCharX = get("bSaveSCharX", 1);
    o.bSaveSCharMB_RT_F = get("bSaveSCharMB_RT_F", 0);
    o.bSaveEnrollImg = get("bSaveEnrollImg", 0);
    o.bSearchCntEx = get("bSearchCntEx", 0);
    o.nSpTime = get("nSpTime", 10);
    o.bCkTakeOfFinger = get("bCkTakeOfFinger", 0);
    o.nSeachImgSleep = get("nSeachImgSleep", 120);
    o.nSensorNum = get("nSensorNum", 0);
    o.nSearchCntNum = get("nSearchCntNum", 10);
    o.bControlBLN = get("bControlBLN", 0);
    o.nComOpenSleep = get("nComOpenSleep", 500);
    o.bConEnrollTip = get("bConEnrollTip", 1);
    o.bJudgeID_RT = get("bJudgeID_RT", 1);
    o.bMsgBox_FAR = get("bMsgBox_FAR", 1);
    o.bSecureSet = get("bSecureSet", 0);
    return o;
}

SensorProfile readProfile(const pf::IniFile& ini, int index) {
    const std::string section = std::to_string(index);
    const SensorProfile d;
    SensorProfile p;
    p.TypeName = ini.readText(section, "TypeName", d.TypeName, kTypeNameBytes);
    p.CharLen = ini.readInt(section, "CharLen", d.CharLen);
    p.nEn_Num = ini.readInt(section, "nEn_Num", d.nEn_Num);
    p.nMaxTry = ini.readInt(section, "nMaxTry", d.nMaxTry);
    p.Img_W = ini.readInt(section, "Img_W", d.Img_W);
    p.Img_H = ini.readInt(section, "Img_H", d.Img_H);
    p.bEnrollImg = ini.readInt(section, "bEnrollImg", d.bEnrollImg);
    p.nEnrollMode = ini.readInt(section, "nEnrollMode", d.nEnrollMode);
    return p;
}

// The interval edit holds an unsigned number of milliseconds; a text that is
// not one keeps the start value.
unsigned intervalFromText(const std::string& text, unsigned fallback) {
    int value = 0;
    if (!pf::parseLeadingInt(text, value) || value < 0)
        return fallback;
    return static_cast<unsigned>(value);
}

CommandPanel readCommandPanel(const pf::IniFile& ini) {
    CommandPanel panel;
    for (int n = 1; n <= kCommandPanelRows; ++n) {
        CommandRow& row = panel.rows[n - 1];
        const std::string key = std::to_string(n);
        row.command = ini.readText(kDiyCmd, key, "", kPanelTextBytes);
        row.checked = ini.readInt(kDiyCmd, key + "_CK", 0);
        row.tip = ini.readText(kDiyCmd, key + "_Tip", "", kPanelTextBytes);
    }
    panel.time = ini.readText(kDiyCmd, "TIME", "1000", kPanelTextBytes);
    panel.sendIntervalMs = intervalFromText(panel.time, CommandPanel{}.sendIntervalMs);
    panel.bRECV = ini.readInt(kDiyCmd, "bRECV", 0);
    return panel;
}

} // namespace

TypeConfig LoadTypeConfig(const std::string& programFolder) {
    TypeConfig config;
    const std::string path = typeConfigPath(programFolder);
    if (!pf::fileExists(path))
        return config;
    pf::IniFile ini(path);
    config.fileFound = ini.exists();
    if (!config.fileFound)
        return config;
    config.options = readSensorOptions(ini);
    // The table holds 20 profiles; further sections are not loaded.
    int count = config.options.nSensorNum;
    if (count < 0)
        count = 0;
    if (count > kMaxSensorProfiles)
        count = kMaxSensorProfiles;
    for (int i = 0; i < count; ++i)
        config.profiles[i] = readProfile(ini, i);
    config.profileCount = count;
    config.panel = readCommandPanel(ini);
    return config;
}

int SaveCommandPanel(const std::string& programFolder, const CommandPanel& panel) {
    const std::string path = typeConfigPath(programFolder);
    bool ok = true;
    for (int n = 1; n <= kCommandPanelRows; ++n) {
        const CommandRow& row = panel.rows[n - 1];
        const std::string key = std::to_string(n);
        ok &= pf::iniWriteText(path, kDiyCmd, key,
                               pf::truncateToGbkBytes(row.command, kPanelTextBytes));
        ok &= pf::iniWriteInt(path, kDiyCmd, key + "_CK", row.checked);
        ok &= pf::iniWriteText(path, kDiyCmd, key + "_Tip",
                               pf::truncateToGbkBytes(row.tip, kPanelTextBytes));
    }
    ok &= pf::iniWriteText(path, kDiyCmd, "TIME",
                           pf::truncateToGbkBytes(panel.time, kPanelTextBytes));
    ok &= pf::iniWriteInt(path, kDiyCmd, "bRECV", panel.bRECV);
    return ok ? 0 : -1;
}

std::string DefaultTitle(int uiLanguage) {
    return uiLanguage == kUiLanguageChinese ? "RidiZeza芯片测试程序 v3.0.6.5"
                                            : "RidiZeza Demo v3.0.6.5";
}

InfoSettings LoadInfoSettings(const std::string& programFolder, int uiLanguage,
                              bool writeDefaults) {
    const std::string path = infoPath(programFolder);
    if (writeDefaults) {
        pf::iniWriteText(path, kUserInfo, "Title", DefaultTitle(uiLanguage));
        pf::iniWriteText(path, kUserInfo, "HardwareInfo", kDefaultHardwareInfo);
        pf::iniWriteText(path, kUserSetting, "SensorType", "0");
        pf::iniWriteText(path, kUserSetting, "TempBmpPath", "1");
    }
    InfoSettings info;
    info.title = DefaultTitle(uiLanguage);
    info.hardwareInfo = kDefaultHardwareInfo;
    if (!pf::fileExists(path))
        return info;
    pf::IniFile ini(path);
    info.fileFound = ini.exists();
    if (!info.fileFound)
        return info;
    info.title = ini.readText(kUserInfo, "Title", info.title, kTitleBytes);
    info.hardwareInfo = ini.readText(kUserInfo, "HardwareInfo", info.hardwareInfo, kTitleBytes);
    info.sensorType = ini.readInt(kUserSetting, "SensorType", 0);
    if (info.sensorType < 0)
        info.sensorType = 0;
    info.tempBmpPath = ini.readInt(kUserSetting, "TempBmpPath", 0);
    if (info.tempBmpPath != 0)
        info.tempBmpPath = 1;
    return info;
}

int SaveUserSettings(const std::string& programFolder, int sensorType, int tempBmpPath) {
    const std::string path = infoPath(programFolder);
    bool ok = pf::iniWriteInt(path, kUserSetting, "SensorType", sensorType);
    ok &= pf::iniWriteInt(path, kUserSetting, "TempBmpPath", tempBmpPath);
    return ok ? 0 : -1;
}

TempPaths SetTempPaths(int tempBmpPath, const std::string& programFolder) {
    TempPaths paths;
    if (tempBmpPath == 1) {
        paths.bmp = pf::joinPath(programFolder, "Finger.bmp");
        paths.dat = pf::joinPath(programFolder, "Finger.dat");
        paths.mb = pf::joinPath(programFolder, "FGTemplet.mb");
    } else {
        // Drive C always exists where these paths come from; make ours too.
        pf::createFolder(pf::driveCFolder());
        paths.bmp = pf::nativePath("C:\\Finger.bmp");
        paths.dat = pf::nativePath("C:\\Finger.dat");
        paths.mb = pf::nativePath("C:\\FGTemplet.mb");
    }
    return paths;
}

} // namespace dactyl::app
