#include "gallery/search_records.h"

#include "ops/search_hits.h"
#include "platform/diagnostics.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "ui/prompts.h"

#include <QString>

namespace dactyl::gallery {
namespace {

using platform::formatText;

std::string counterFile(const std::string& folder, const char* name) {
    return platform::joinPath(folder, std::string(name) + ".ini");
}

// Copies a temporary file when it is there; a copy replaces an older one.
void copyIfPresent(const std::string& from, const std::string& to) {
    if (platform::fileExists(from))
        platform::copyFile(from, to);
}

} // namespace

RecordCounters& SearchRecordCounters() {
    static RecordCounters counters;
    return counters;
}

std::string FalseAcceptFolder() {
    return platform::joinPath(platform::programFolder(), kFalseAcceptFolder);
}

std::string FalseRejectFolder() {
    return platform::joinPath(platform::programFolder(), kFalseRejectFolder);
}

void LoadRecordCounters(const app::SensorOptions& options) {
    if (!options.bSaveSCharMB)
        return;
    RecordCounters& counters = SearchRecordCounters();
    counters.falseAccept = platform::iniReadInt(
        counterFile(FalseAcceptFolder(), kFalseAcceptFolder), "PARAM_F", "nIdx", 0);
    counters.falseReject = platform::iniReadInt(
        counterFile(FalseRejectFolder(), kFalseRejectFolder), "PARAM_T", "nIdx", 0);
}

void SaveRecordCounters(const app::SensorOptions& options) {
    if (!options.bSaveSCharMB)
        return;
    const RecordCounters& counters = SearchRecordCounters();
    struct Item {
        std::string folder;
        const char* name;
        const char* section;
        int value;
    };
    const Item items[] = {
        {FalseAcceptFolder(), kFalseAcceptFolder, "PARAM_F", counters.falseAccept.load()},
        {FalseRejectFolder(), kFalseRejectFolder, "PARAM_T", counters.falseReject.load()},
    };
    for (const Item& item : items)
        if (item.value > 0 && platform::folderExists(item.folder))
            platform::iniWriteText(counterFile(item.folder, item.name), item.section, "nIdx",
                                   formatText("%d", item.value));
}

bool WriteFalseAcceptRecord(const SearchRecordContext& context) {
    if (!context.falseAcceptCheck || !context.options.bSaveSCharMB)
        return false;
    const std::string folder = FalseAcceptFolder();
    platform::createFolder(folder);
    RecordCounters& counters = SearchRecordCounters();
    const int number = counters.falseAccept.load();
    if (context.options.bSaveSCharX) {
        copyIfPresent(context.tempPaths.bmp,
                      platform::joinPath(folder, formatText("%03d_Finger.bmp", number)));
        copyIfPresent(context.tempPaths.dat,
                      platform::joinPath(folder, formatText("%03d_Char.dat", number)));
        copyIfPresent(context.tempPaths.mb,
                      platform::joinPath(folder, formatText("%03d_MB.mb", number)));
    }
    const bool written = platform::appendGbkText(
        platform::joinPath(folder, "Index.txt"),
        formatText("%03d(%04d): %s\r\n", number, context.nAll + 1, context.searchResult.c_str()));
    counters.falseAccept = number + 1;
    if (context.options.bMsgBox_FAR)
        ui::prompts().message(QStringLiteral("注意：检测到认假！"));
    return written;
}

bool WriteFalseRejectRecord(const SearchRecordContext& context, int result, int searchIndex,
                            int searchesPerFinger, const ops::SearchHitTable& hits) {
    if (!context.falseRejectCheck || !context.options.bSaveSCharMB)
        return false;
    if (context.options.bSaveSCharMB_RT_F && result == 0)
        return false;
    const std::string folder = FalseRejectFolder();
    platform::createFolder(folder);
    const std::string name = formatText("%03d%04d", context.nExpectFingerID, searchIndex + 49);
    if (context.options.bSaveSCharX) {
        copyIfPresent(context.tempPaths.bmp, platform::joinPath(folder, name + ".bmp"));
        copyIfPresent(context.tempPaths.dat, platform::joinPath(folder, name + ".dat"));
        if (result == 0)
            copyIfPresent(context.tempPaths.mb, platform::joinPath(folder, name + ".mb"));
    }
    std::string lines = formatText("%s:(%d/%d) %s\r\n", name.c_str(), searchesPerFinger,
                                   searchIndex, context.searchResult.c_str());
    if (searchIndex >= searchesPerFinger)
        lines += galleryrun::FormatHitSummary(
            formatText("// 手指测试%d次, 搜索结果 FgID:", searchesPerFinger), hits, "%d(%d 次), ",
            "未搜索到(%d 次).//\r\n\r\n");
    const bool written = platform::appendGbkText(platform::joinPath(folder, "Index.txt"), lines);
    ++SearchRecordCounters().falseReject;
    return written;
}

} // namespace dactyl::gallery
