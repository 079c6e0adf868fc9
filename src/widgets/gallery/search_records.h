#pragma once
// Records of the continuous search's false-accept and false-reject tests: the
// F_Finger and T_Finger folders of the program folder with their Index.txt,
// the copies of the temporary files, and the two record counters that number
// them across program runs.
#include "app/settings.h"
#include "ops/search_hits.h"

#include <atomic>
#include <string>

namespace dactyl::gallery {

inline constexpr const char* kFalseAcceptFolder = "F_Finger";
inline constexpr const char* kFalseRejectFolder = "T_Finger";

// Process-wide counters; 0 at start.
struct RecordCounters {
    std::atomic<int> falseAccept{0}; // F_Finger counter
    std::atomic<int> falseReject{0}; // T_Finger counter
};
RecordCounters& SearchRecordCounters();

// "<program folder>/F_Finger" and "<program folder>/T_Finger".
std::string FalseAcceptFolder();
std::string FalseRejectFolder();

// At program start, only with bSaveSCharMB: nIdx of F_Finger.ini / T_Finger.ini
// (0 when a file is missing).
void LoadRecordCounters(const app::SensorOptions& options);
// At program end, only with bSaveSCharMB: each counter above 0 whose folder
// exists is written back.
void SaveRecordCounters(const app::SensorOptions& options);

// What the records of one search need to know.
struct SearchRecordContext {
    app::SensorOptions options;
    bool falseAcceptCheck = false; // check 1080
    bool falseRejectCheck = false; // check 1083
    app::TempPaths tempPaths;      // Finger.bmp, Finger.dat, FGTemplet.mb
    std::string searchResult;      // the last search's text (UTF-8)
    int nAll = 0;                  // searches counted before this one
    int nExpectFingerID = -1;
};

// After a search that found a template. Returns true when a line was written.
// With bMsgBox_FAR it shows "注意：检测到认假！" and waits for OK.
bool WriteFalseAcceptRecord(const SearchRecordContext& context);

// After every search: result r, search index of the finger counted from 1,
// searches per finger. The finger's last search adds the hit-table summary.
bool WriteFalseRejectRecord(const SearchRecordContext& context, int result, int searchIndex,
                            int searchesPerFinger, const ops::SearchHitTable& hits);

} // namespace dactyl::gallery
