#pragma once
// The gallery runs without a window: the gallery parameters and their section
// of TypeConfig.dll, the image naming scheme, the gallery enrollment and the
// false-reject / false-accept search through the device library. The window's
// workers and the command-line program call the same functions; the front
// end keeps its texts, dialogs and controls and hears from a run through the
// small host interfaces below. Qt-free.
#include "galleryrun/search_hits.h"
#include "tavr/tavr_api.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dactyl::galleryrun {

// --- gallery parameters (section GallerySet of TypeConfig.dll) ---------------

inline constexpr const char* kGallerySection = "GallerySet";
// Longest gallery folder, in GBK bytes.
inline constexpr std::size_t kGalleryFolderMaxBytes = 259;

struct GalleryParameters {
    std::string strBmpDir;         // gallery folder (UTF-8)
    int nFgNLen = 4;               // trailing characters of a name that hold the sample number
    int nFgN_Enroll_Beg = 0;       // samples enrolled: Beg..End
    int nFgN_Enroll_End = 4;       //
    int nFgN_Enroll_ValidNum = 4;  // characters that complete a finger
    int nFgN_Search_Beg = 5;       // samples searched: Beg..End
    int nFgN_Search_End = 30;      // 30 without a settings file, 100 for a missing key
    int nFg_W = 256;               // image size given to the library
    int nFg_H = 288;               //
    int nFg_Search_MaxNum = 10000; // searches after which the next finger change ends a run
    int nFg_Enroll_MaxNum = 100;   // fingers after which an enrollment ends
    std::string recordDir;         // record files (empty: the gallery folder); not a setting
    bool operator==(const GalleryParameters&) const = default;
};

// The dialog's values: the initial ones, then the keys of GallerySet when the
// file exists (a missing key takes its key default).
GalleryParameters LoadGalleryParameters(const std::string& typeConfigPath);
// Writes the eleven keys in the dialog's order, every other line of the file
// kept. False when the file could not be written.
bool SaveGalleryParameters(const std::string& typeConfigPath, const GalleryParameters& parameters);
// Empty when a run can use the values; otherwise the text refusing them. The
// folder must be given and fit 259 GBK bytes; the sample digits must be at
// least 1; the image must fit the library's image buffer. Crossed or negative
// sample ranges are accepted (the runs then find no matching sample).
std::string ValidateGalleryParameters(const GalleryParameters& parameters);

// Where the runs write and read their record files.
inline std::string RecordFolder(const GalleryParameters& p) {
    return p.recordDir.empty() ? p.strBmpDir : p.recordDir;
}

// --- naming scheme -------------------------------------------------------------

// A gallery image's finger name and sample number: "0010003.bmp" with 4 sample
// digits is finger "001", sample 3.
struct ImageName {
    std::string finger;
    int sample = 0;
};
// nullopt for a name that does not fit: no ".bmp" (any case), no finger name
// in front of the sample digits, a sample part that is not all decimal digits
// or too large, or white space in the finger name (the record file could not
// be read back).
std::optional<ImageName> SplitImageName(std::string_view fileName, int sampleDigits);

// --- what a run tells its front end ---------------------------------------------

// Every call comes from the run's thread.
class RunHost {
public:
    virtual ~RunHost() = default;
    // Checked before each image; true ends the run as a cancel does.
    virtual bool cancelled() { return false; }
    // Diagnostic lines ("PSGenChar. ret=0. TM= 3 ms.\n" and the like).
    virtual void console(std::string_view line) {}
    // `done` of `total` gallery files handled.
    virtual void progress(int done, int total) {}
    // A text to show while the run goes on (Chinese, English), as an error or not.
    virtual void notice(std::string_view chinese, std::string_view english, bool error) {}
};

// --- gallery enrollment ------------------------------------------------------------

inline constexpr const char* kEnrollRecordFile = "EnrollRecord.csv";
// The fingers an enrollment tried and could not store, one per line with the
// reason ("finger,reason"); rewritten by each enrollment beside EnrollRecord.csv.
inline constexpr const char* kEnrollFailuresFile = "EnrollFailures.csv";

class EnrollHost : public RunHost {
public:
    // The module's library was emptied (the template list loses its rows).
    virtual void libraryEmptied() {}
    // A finger's template was stored at `fingerId` and recorded.
    virtual void templateStored(int fingerId) {}
};

struct EnrollSettings {
    GalleryParameters gallery;
    int startFingerId = 0;
    int capacity = 1000; // the module's library capacity
    int mergeMode = 0;   // nEnrollMode: 0 once per finger, 1 after each character, else none
    // A finger whose merge the module refuses ends the run (the window's
    // behaviour); false records it as a failure to enrol and goes on.
    bool stopAtFailure = true;
};

// One line of EnrollRecord.csv.
struct EnrollRecordRow {
    int fingerId = 0;
    std::string finger;
    int charNums = 0; // next free buffer number when stored
    int charBeg = -1;
    int charEnd = -1;
    int charFailed = 0;
};

// A finger the enrollment tried and could not store.
struct FailedFinger {
    std::string finger;
    std::string reason; // English
};

struct EnrollOutcome {
    bool success = false;
    std::string text;  // the run text (Chinese; the window shows it as it is)
    std::string error; // why a failed run stopped (English)
    int stored = 0;    // fingers stored
    int attempted = 0; // fingers tried: stored + failed to enrol
    std::vector<FailedFinger> failedToEnrol;
    std::vector<std::string> shortFingers; // stored from fewer usable images than asked
    int imagesToUse = 0;                   // images in the enrollment range (the progress total)
    std::optional<int> nextFingerId;       // the user address afterwards, once the run set it
    int skippedNames = 0;                  // files whose names do not fit the naming scheme
    bool cancelled = false;
};

// Empties the module's library and enrolls the gallery folder's fingers at
// consecutive FingerIDs from settings.startFingerId, writing EnrollRecord.csv
// line by line (each line appended and flushed, so a run that dies leaves a
// consistent partial record). Sets the library's image size to the gallery's.
EnrollOutcome RunGalleryEnrollment(PSHANDLE handle, unsigned address,
                                   const EnrollSettings& settings, EnrollHost& host);

// Reads EnrollFailures.csv; false when the file cannot be read.
bool ReadEnrollFailures(const std::string& path, std::vector<FailedFinger>& rows);

// Reads EnrollRecord.csv (at most 2000 rows, the finger name up to the first
// white space, at most 63 bytes). False when the file cannot be read.
bool ReadEnrollRecord(const std::string& path, std::vector<EnrollRecordRow>& rows);

// --- gallery search --------------------------------------------------------------------

enum class SearchKind { None, FalseReject, FalseAccept };

inline constexpr const char* kFalseRejectRecordFile = "FRR_Record.txt";
inline constexpr const char* kFalseRejectSummaryFile = "FRR_Recordx1.txt";
inline constexpr const char* kFalseAcceptRecordFile = "FAR_Record.txt";

// Record options of section SensorInfo and where the record copies come from.
struct SearchRecordOptions {
    bool saveSearchCharacters = false;     // bSaveSCharMB: hit records in T_Finger / F_Finger
    bool saveCopies = false;               // bSaveSCharX: copies of the temporary files
    bool rejectLinesOnlyForMisses = false; // bSaveSCharMB_RT_F
    bool stopAtFalseAccept = false;        // bMsgBox_FAR
    std::string programFolder;             // holds T_Finger and F_Finger
    std::string tempImage;                 // Finger.bmp (empty: no copy)
    std::string tempCharacter;             // Finger.dat
    std::string tempTemplate;              // FGTemplet.mb
};

class SearchHost : public RunHost {
public:
    // Which run the checks ask for; read again before each image.
    virtual SearchKind kind() = 0;
    // The running totals line (text 1081 of the window).
    virtual void searchStatus(std::string_view text) {}
    // A search found `fingerId`: keep its template in the temporary template file.
    virtual void saveFoundTemplate(int fingerId) {}
    // A false accept with stopAtFalseAccept: "注意：检测到认假！"; returns once acknowledged.
    virtual void falseAcceptStop() {}
};

struct SearchSettings {
    GalleryParameters gallery;
    int capacity = 1000; // pages searched
    int mergeMode = 0;   // nEnrollMode: the character uploaded for the copies is in buffer mode + 1
    SearchRecordOptions records;
};

struct SearchOutcome {
    bool success = false;
    std::string text;               // the run text (Chinese)
    std::string error;              // why a failed run stopped (English)
    bool recordWriteFailed = false; // a record file could not be written (error names it)
    SearchKind kind = SearchKind::None;
    int searches = 0;     // nAll
    int hits = 0;         // nSucc
    int charFailures = 0; // images whose character could not be generated (not searches)
    int unreadable = 0;   // images the library could not read (wrong size, not a BMP): skipped
    int skippedNames = 0; // files whose names do not fit the naming scheme
    long long elapsedMs = 0;
    bool cancelled = false;
};

// Searches the module's library with the gallery's images of the enrolled
// (false reject) or the other (false accept) fingers of EnrollRecord.csv,
// appending to the result files in the gallery folder and the hit records of
// T_Finger / F_Finger. `hits` is the table of the current finger's search hits.
SearchOutcome RunGallerySearch(PSHANDLE handle, unsigned address, const SearchSettings& settings,
                               SearchHitTable& hits, SearchHost& host);

// The English completion text of a finished search run ("Auto Search failed!"
// for a failed one); it names the case where no image fit instead of a rate.
std::string SearchCompletionTextEnglish(const SearchOutcome& outcome);

// --- 1:1 scores and error curves ------------------------------------------------------

// One comparison of a searched image with an enrolled finger's template.
struct MatchScore {
    std::string finger;         // the image's finger
    int sample = 0;             //
    std::string templateFinger; // the template's finger
    int score = 0;
    bool genuine() const { return finger == templateFinger; }
};

struct ScoreOutcome {
    bool success = false;
    bool cancelled = false; // stopped early: the scores so far, the report marked incomplete
    std::string error;      // why the run stopped (English)
    std::vector<MatchScore> scores;
    std::vector<std::string> templates;       // enrolled fingers, in FingerID order
    std::vector<int> templatePages;           // their FingerIDs
    std::vector<ImageName> characterFailures; // probes without a character (failures to acquire)
    std::vector<FailedFinger> failedToEnrol;  // from EnrollFailures.csv
    int galleryFingers = 0;                   // fingers with images in the enrollment range
    int enrolledFingers = 0;                  // listed in EnrollRecord.csv
    int attemptedFingers = 0;                 // enrolled + failed to enrol
    int shortFingers = 0;                     // stored from fewer usable images than asked
    int probesToUse = 0; // search-range images of the gallery (the progress total)
    int charFailures = 0;
    int unreadable = 0;
};

// Compares every search-range image of the gallery (EnrollRecord.csv of the
// last gallery enrollment names the templates the library holds) with every
// enrolled template: generate character, load template, match. Images of
// fingers not enrolled give impostor comparisons only. First checks that the
// library holds the templates the record names.
ScoreOutcome RunGalleryScores(PSHANDLE handle, unsigned address, const GalleryParameters& gallery,
                              RunHost& host);

// Empty when the module's library holds exactly the pages of `rows`;
// otherwise what is wrong, in English.
std::string CheckLibraryHolds(PSHANDLE handle, unsigned address,
                              const std::vector<EnrollRecordRow>& rows);
inline constexpr const char* kEmptyLibraryText =
    "the module's library is empty: enroll first, and pass --state to keep it";

// --- rates with their uncertainty ---------------------------------------------------------

// `errors` of `trials`, with a 95 % interval: Wilson's score interval, or the
// rule of three (0 .. 3/n) when nothing went wrong.
struct Rate {
    int errors = 0;
    int trials = 0;
    double low = 0, high = 1;
    double value() const { return trials > 0 ? double(errors) / trials : 0; }
    bool known() const { return trials > 0; }
};
Rate RateOf(int errors, int trials);
// "3.5 % (7 of 200; 95 %: 1.7 - 7.1 %)"; "no trials" when there were none.
std::string RateText(const Rate& rate);
// {"rate","errors","trials","low","high","interval"}; "rate":null without trials.
std::string RateJson(const Rate& rate);
// Whether `trials` comparisons can show a rate as low as `target` (at least
// 3 / target of them, the rule of three's reach).
inline bool Resolves(int trials, double target) {
    return trials > 0 && 3.0 / trials <= target;
}

// The generalised false-reject rate: failures to acquire count as rejects.
Rate GeneralisedRejects(int falseNonMatches, int genuineComparisons, int genuineFailuresToAcquire);

// Identification as the module's search does it: the best-scoring template
// answers, and a search succeeds when it is the probe's own with a score at
// or above the threshold.
struct Identification {
    Rate rank1Misses;         // mated searches whose own template is not strictly best
    std::vector<double> cmc;  // cmc[k - 1]: share of mated searches with rank <= k
    int matedSearches = 0;    // probes of enrolled fingers
    int nonMatedSearches = 0; // probes of fingers not enrolled
};
Identification IdentificationOf(const std::vector<MatchScore>& scores);
// FNIR (mated searches not answered with their own template) and FPIR
// (non-mated searches answered at all) at a 1:N threshold.
struct IdentificationRates {
    Rate fnir, fpir;
};
IdentificationRates IdentificationAt(const std::vector<MatchScore>& scores, int threshold);

// One gallery finger's figures, for the worst-first list.
struct FingerFigures {
    std::string finger;
    int fingerId = -1;      // -1: not enrolled
    std::string enrollment; // "enrolled", "failed to enrol", "not enrolled"
    int probes = 0;         // compared probes
    int characterFailures = 0;
    int falseNonMatches = 0; // genuine scores below the operating threshold
    int rank1Misses = 0;
    std::vector<int> genuine; // sorted
    int impostorMax = -1;     // highest score of its probes against other templates
    int trouble() const { return characterFailures + falseNonMatches + rank1Misses; }
};
// Worst first: most trouble, then the lowest genuine score.
std::vector<FingerFigures> FingersOf(const ScoreOutcome& outcome, int threshold);

// One threshold of the error curves: a comparison passes with score >= threshold.
struct DetPoint {
    int threshold = 0;
    double fmr = 0;  // impostor comparisons that pass
    double fnmr = 0; // genuine comparisons that fail
};
std::vector<DetPoint> DetCurve(const std::vector<MatchScore>& scores);

struct ErrorRates {
    double eer = 0; // where FMR and FNMR cross (their mean at the closest threshold)
    int eerThreshold = 0;
    double fmr100 = 1;  // lowest FNMR with FMR <= 1 %
    double fmr1000 = 1; // lowest FNMR with FMR <= 0.1 %
    double zeroFmr = 1; // lowest FNMR with FMR = 0
};
ErrorRates ErrorRatesOf(const std::vector<DetPoint>& curve);

// FMR and FNMR of the scores at any threshold (a score passes when >= it).
DetPoint RatesAt(const std::vector<MatchScore>& scores, int threshold);

// The match thresholds of a module security level: one-to-one (match) and
// one-to-many (search), where the module has a separate, stricter one.
struct SecurityThresholds {
    int level = 0;
    int oneToOne = 0;
    int oneToMany = 0;
};

// What the report says about the run: tool, command line, device, module,
// parameters, times. Each value a JSON literal (a quoted string, a number or
// an object) under its key; `text` is how the report page shows it, except
// that the page shows an object as a table of its members.
struct MetadataItem {
    std::string key;
    std::string json;
    std::string text;
};
struct ReportContext {
    std::vector<MetadataItem> metadata;
    int operatingLevel = 3; // the module's security level: the per-finger threshold
};

// The report files, removed before a run so a folder never mixes two runs.
const std::vector<std::string>& ScoreReportFiles();

// Writes scores.csv, det.csv, det.svg, histograms.svg, cmc.csv, fingers.csv,
// summary.json and report.html into `folder`; summary.json also gives FMR and
// FNMR at each level's thresholds. False, with `error` naming the file and
// the system's reason, when one cannot be written.
bool WriteScoreReports(const std::string& folder, const ScoreOutcome& outcome,
                       const std::vector<SecurityThresholds>& levels, std::string& error,
                       const ReportContext& context = {});
inline bool WriteScoreReports(const std::string& folder, const ScoreOutcome& outcome,
                              const std::vector<SecurityThresholds>& levels) {
    std::string error;
    return WriteScoreReports(folder, outcome, levels, error);
}

// --- several runs side by side ------------------------------------------------------------

// Reads a scores run's scores.csv; false with `error` when it cannot be read
// or a row does not fit.
bool ReadScoresCsv(const std::string& path, std::vector<MatchScore>& scores, std::string& error);

struct ComparedRun {
    std::string name; // the run folder as given
    std::vector<MatchScore> scores;
};
// Writes det.svg (every run's curve in one picture), compare.csv and
// compare.html (one table: comparisons, EER, FMR100, FMR1000, rank-1, each
// with its count and interval) into `folder`.
bool WriteComparison(const std::string& folder, const std::vector<ComparedRun>& runs,
                     std::string& error);

} // namespace dactyl::galleryrun
