#pragma once
// The two settings files of the program folder: info.ini (title, welcome
// product name, last sensor type, where temporary files go) and TypeConfig.dll
// (an INI text file under that name for compatibility: option flags, sensor
// profiles, the custom command panel and the gallery parameters).
// Plain structs the main window owns; no Qt here.
#include <array>
#include <string>

namespace dactyl::app {

inline constexpr int kMaxSensorProfiles = 20;
inline constexpr int kCommandPanelRows = 9;
inline constexpr int kUiLanguageChinese = 2052;

inline constexpr const char* kInfoFileName = "info.ini";
inline constexpr const char* kTypeConfigFileName = "TypeConfig.dll";

// One sensor type (a numbered section of TypeConfig.dll).
struct SensorProfile {
    std::string TypeName = "Normal_Secsor"; // at most 29 GBK bytes
    int CharLen = 512;                      // template length, for PSSetCharLen
    int nEn_Num = 3;                        // presses per enrollment
    int nMaxTry = 3;
    int Img_W = 256; // for PSSetImgSize
    int Img_H = 288;
    int bEnrollImg = 0; // capture enrollment images with PSGetImage_Enroll
    int nEnrollMode = 0;
};

// Section SensorInfo. The member initialisers are the start values used when
// TypeConfig.dll is missing; a present file with a missing key gives the key
// default (only bSaveSCharX and nSeachImgSleep differ, see LoadTypeConfig).
struct SensorOptions {
    int bReFinger = 0;
    int bSaveSCharMB = 0;
    int bSaveSCharX = 0;
    int bSaveSCharMB_RT_F = 0;
    int bSaveEnrollImg = 0;
    int bSearchCntEx = 0;
    int nSpTime = 10;
    int bCkTakeOfFinger = 0;
    int nSeachImgSleep = 100;
    int nSensorNum = 0;
    int nSearchCntNum = 10;
    int bControlBLN = 0;
    int nComOpenSleep = 500;
    int bConEnrollTip = 1;
    int bJudgeID_RT = 1;
    int bMsgBox_FAR = 1;
    int bSecureSet = 0;
};

// One row of the custom command panel (section DIY_CMD, keys n, n_CK, n_Tip).
struct CommandRow {
    std::string command; // hex text, at most 259 GBK bytes
    int checked = 0;
    std::string tip;
};

struct CommandPanel {
    std::array<CommandRow, kCommandPanelRows> rows; // rows 1..9 at index 0..8
    std::string time = "1000";                      // text of the interval edit (key TIME)
    unsigned sendIntervalMs = 1000;                 // TIME as a decimal number
    int bRECV = 0;
};

// Everything LoadTypeConfig reads.
struct TypeConfig {
    bool fileFound = false;
    SensorOptions options;
    std::array<SensorProfile, kMaxSensorProfiles> profiles;
    int profileCount = 0; // profiles loaded: nSensorNum clamped to 0..20
    CommandPanel panel;
};

// Reads <folder>/TypeConfig.dll. A missing file leaves every start value
// (fileFound false). nSensorNum above 20 loads the first 20 sections; a
// negative one loads none.
TypeConfig LoadTypeConfig(const std::string& programFolder);

// Gives a program folder without a TypeConfig.dll the standard one (the
// profiles shipped with the tool); an existing file is never replaced.
// False, with the reason in `error`, when the file was missing and could not
// be written.
bool InstallStandardTypeConfig(const std::string& programFolder, std::string& error);
// The program folder at start: with `createMissing` (no --program-folder, so
// possibly the per-user folder of an installed tool on its first start) the
// folder is made first; then it gets the standard TypeConfig.dll if it has none.
bool PrepareProgramFolder(const std::string& programFolder, bool createMissing, std::string& error);

// Writes the DIY_CMD section (texts cut to 259 GBK bytes), creating the file
// when needed. Returns 0 on success, -1 when the file cannot be written.
int SaveCommandPanel(const std::string& programFolder, const CommandPanel& panel);

// --- info.ini ----------------------------------------------------------------

inline constexpr const char* kDefaultHardwareInfo = "Ridizeza Fingerprint";
// The window title when info.ini has none, in the given UiLanguage.
std::string DefaultTitle(int uiLanguage);

struct InfoSettings {
    bool fileFound = false;   // false: the values below are only defaults
    std::string title;        // UserInfo/Title, at most 79 GBK bytes
    std::string hardwareInfo; // UserInfo/HardwareInfo, at most 79 GBK bytes
    int sensorType = 0;       // UserSetting/SensorType, negative read as 0
    int tempBmpPath = 1;      // UserSetting/TempBmpPath, 0 or 1 (others read as 1)
};

// Reads <folder>/info.ini. With writeDefaults the default values (title of
// the language, product name, SensorType 0, TempBmpPath 1) are written first.
// When the file is absent `fileFound` is false and nothing was read: the
// caller keeps its current title, sensor type and temporary-path flag.
InfoSettings LoadInfoSettings(const std::string& programFolder, int uiLanguage, bool writeDefaults);

// Writes UserSetting/SensorType and UserSetting/TempBmpPath as "%d".
// Returns 0 on success, -1 when the file cannot be written.
int SaveUserSettings(const std::string& programFolder, int sensorType, int tempBmpPath);

// --- temporary files ---------------------------------------------------------

// Native paths of the temporary image, template and library files.
struct TempPaths {
    std::string bmp; // Finger.bmp
    std::string dat; // Finger.dat
    std::string mb;  // FGTemplet.mb
};

// Flag 1: the files in the program folder; any other flag: in the drive C
// folder ("C:\Finger.bmp" ...), which is created when missing.
TempPaths SetTempPaths(int tempBmpPath, const std::string& programFolder);

} // namespace dactyl::app
