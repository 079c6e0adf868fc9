// dactyl-gallery: the gallery enrollment and the false-reject / false-accept
// search of the window's gallery buttons, run from the command line on the
// virtual module or a real one, writing the same record files.
#include "device_choice.h"
#include "fingerprint/engine.h"
#include "galleryrun/gallery_run.h"
#include "galleryrun/record_file.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "progress.h"
#include "trace/recorder.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace dactyl;
using galleryrun::SearchKind;
using platform::formatText;

constexpr int kExitFailed = 1; // no device, bad gallery, module error mid-run
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130; // Ctrl+C, as a shell reports it

// The replayed module of --device replay:FILE, if any: once the host left the
// recording, the run failed whatever it made of the closed link.
std::shared_ptr<trace::ReplaySession> gReplay;

const std::vector<platform::OptionInfo>& extraOptions() {
    static const std::vector<platform::OptionInfo> options = {
        {"gallery", true, "gallery folder of <finger><sample>.bmp images"},
        {"device", true, "virtual (default), usb:N, com:PATH[@BAUD] or replay:FILE"},
        {"replay-at-once", false, "replay: answer at once instead of at the recorded pace"},
        {"state", true, "virtual module: file that keeps its template library"},
        {"password", true, "module password to verify, 8 hex digits"},
        {"address", true, "module address, up to 8 hex digits (default FFFFFFFF)"},
        {"records", true, "folder of the record files (default: the gallery folder)"},
        {"stop-at-failure", false, "enroll: end at the first finger the module refuses to merge"},
        {"enroll-samples", true, "sample numbers enrolled, A-B (default 0-4)"},
        {"search-samples", true, "sample numbers searched, C-D (default 5-30)"},
        {"sample-digits", true, "trailing characters of a name holding the sample (default 4)"},
        {"valid-samples", true, "characters that complete a finger (default 4)"},
        {"capacity", true, "library pages the run uses (default: the module's)"},
        {"max-fingers", true, "enroll: fingers stored at most (default 100)"},
        {"start-id", true, "enroll: first FingerID (default 0)"},
        {"max-searches", true, "search: searches after which the next finger ends the run"},
        {"merge-mode", true, "0 merge once per finger, 1 after each image, 2 none (default 0)"},
        {"image-size", true, "WxH of the gallery images (default 256x288)"},
        {"out", true, "scores: folder for report.html, summary.json and the CSV and SVG files"},
        {"false-reject", false, "search: the enrolled fingers (false-reject rate)"},
        {"false-accept", false, "search: the other fingers (false-accept rate)"},
        {"json", false, "print the run's summary as one JSON object on standard output"},
        {"verbose", false, "print every library call's line on standard error"},
        {"trace", true, "record everything exchanged with the module into FILE (pcapng)"},
    };
    return options;
}

void usage(std::FILE* to) {
    std::fputs("Usage: dactyl-gallery enroll --gallery DIR [options]\n"
               "       dactyl-gallery search --gallery DIR (--false-reject | --false-accept) "
               "[options]\n"
               "       dactyl-gallery scores --gallery DIR --out DIR [options]\n"
               "       dactyl-gallery compare RUN... --out DIR\n\n",
               to);
    const std::string text =
        platform::programOptionsUsage("dactyl-gallery COMMAND", extraOptions());
    std::fputs(text.c_str() + text.find("Options:"), to);
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "dactyl-gallery: %s\n", message.c_str());
    return kExitUsage;
}

bool parseInt(std::string_view text, int& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "A-B" with A <= B, both at least 0.
bool parseRange(std::string_view text, int& first, int& last) {
    const auto dash = text.find('-');
    return dash != std::string_view::npos && parseInt(text.substr(0, dash), first) &&
           parseInt(text.substr(dash + 1), last) && first >= 0 && first <= last;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out += formatText("\\u%04x", c);
            else
                out += c;
        }
    }
    return out + "\"";
}

// The run's text on one line.
std::string oneLine(std::string text) {
    std::string out;
    for (const char c : text)
        if (c == '\r')
            continue;
        else
            out += c == '\n' ? ' ' : c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Ctrl+C: the run ends after its current step; a second one ends the program.
std::atomic<bool> g_interrupted{false};

extern "C" void onInterrupt(int) {
    g_interrupted.store(true);
    std::signal(SIGINT, SIG_DFL);
}

// What both runs report to the terminal.
template <typename Base> class ConsoleHost : public Base {
public:
    ConsoleHost(bool verbose, const char* label)
        : verbose_(verbose), progress_(stderr, isatty(STDERR_FILENO) != 0, label) {}
    bool cancelled() override { return g_interrupted.load(); }
    void console(std::string_view line) override {
        if (verbose_)
            std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void progress(int done, int total) override {
        progress_.update(done, total, platform::clock().nowMs());
        if (done == total)
            progress_.finish();
    }
    void finish() { progress_.finish(); }

private:
    bool verbose_;
    gallerycli::ProgressReport progress_;
};

class SearchConsoleHost : public ConsoleHost<galleryrun::SearchHost> {
public:
    SearchConsoleHost(bool verbose, SearchKind kind)
        : ConsoleHost(verbose, "search"), kind_(kind) {}
    SearchKind kind() override { return kind_; }

private:
    SearchKind kind_;
};

// The thresholds of the virtual module's five security levels; the summary
// names them beside its rates, so a real module's own can be compared.
std::vector<galleryrun::SecurityThresholds> securityLevels() {
    std::vector<galleryrun::SecurityThresholds> levels;
    for (int level = 1; level <= 5; ++level)
        levels.push_back(
            {level, fingerprint::threshold(level, false), fingerprint::threshold(level, true)});
    return levels;
}

// Reads an int option into `out`; false (message printed) when it is not one.
bool intOption(const platform::ProgramOptions& options, const char* name, int& out, int lowest) {
    if (!options.has(name))
        return true;
    int value = 0;
    if (!parseInt(options.value(name), value) || value < lowest) {
        std::fprintf(stderr, "dactyl-gallery: bad value for --%s: '%s'\n", name,
                     options.value(name).c_str());
        return false;
    }
    out = value;
    return true;
}

// Up to 8 hex digits.
bool parseHex(const std::string& hex, unsigned& value) {
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    return ec == std::errc() && end == hex.data() + hex.size() && !hex.empty() && hex.size() <= 8;
}

std::string isoTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string nameList(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i ? ", " : "") + names[i];
    return text;
}

std::string jsonNames(const std::vector<std::string>& names) {
    std::string json = "[";
    for (std::size_t i = 0; i < names.size(); ++i)
        json += (i ? "," : "") + jsonString(names[i]);
    return json + "]";
}

// The device as the report names it.
std::string deviceJson(const gallerycli::DeviceChoice& choice, unsigned address) {
    switch (choice.kind) {
    case gallerycli::DeviceChoice::Kind::Virtual:
        return formatText("{\"kind\":\"virtual\",\"address\":\"%08X\"}", address);
    case gallerycli::DeviceChoice::Kind::Usb:
        return formatText("{\"kind\":\"usb\",\"index\":%d,\"address\":\"%08X\"}", choice.usbIndex,
                          address);
    case gallerycli::DeviceChoice::Kind::Replay:
        return formatText("{\"kind\":\"replay\",\"file\":%s,\"address\":\"%08X\"}",
                          jsonString(choice.replayFile).c_str(), address);
    case gallerycli::DeviceChoice::Kind::Com:
        break;
    }
    return formatText("{\"kind\":\"com\",\"port\":%s,\"baud\":%d,\"address\":\"%08X\"}",
                      jsonString(choice.comPath).c_str(), choice.baud, address);
}

// A zero-terminated text of the information page, at most `size` bytes.
std::string pageText(const unsigned char* page, std::size_t offset, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size && page[offset + i] != 0; ++i) {
        const unsigned char c = page[offset + i];
        text += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    return text;
}

std::string moduleJson(const gallerycli::OpenedDevice& device) {
    const unsigned char* sp = device.systemParameters;
    const auto u16 = [](const unsigned char* p) { return unsigned(p[0]) << 8 | p[1]; };
    std::string json =
        formatText("{\"status\":%u,\"sensor_type\":%u,\"capacity\":%u,\"security_level\":%u,"
                   "\"address\":\"%02X%02X%02X%02X\",\"packet_size_code\":%u,\"baud\":%u",
                   u16(sp), u16(sp + 2), u16(sp + 4), u16(sp + 6), sp[8], sp[9], sp[10], sp[11],
                   u16(sp + 12), u16(sp + 14) * 9600);
    if (device.informationPageRead) {
        const unsigned char* ip = device.informationPage;
        json += formatText(
            ",\"information_page\":{\"enroll_count\":%u,\"template_length\":%u,"
            "\"capacity\":%u,\"score_level\":%u,\"product\":%s,"
            "\"software_version\":%s,\"sensor\":%s,\"image_size\":%s}",
            u16(ip), u16(ip + 2), u16(ip + 4), u16(ip + 6), jsonString(pageText(ip, 28, 8)).c_str(),
            jsonString(pageText(ip, 36, 8)).c_str(), jsonString(pageText(ip, 52, 8)).c_str(),
            jsonString(pageText(ip, 68, 32)).c_str());
    }
    return json + "}";
}

std::string parametersJson(const galleryrun::GalleryParameters& p, int mergeMode) {
    return formatText("{\"enroll_samples\":\"%d-%d\",\"search_samples\":\"%d-%d\","
                      "\"sample_digits\":%d,\"valid_samples\":%d,\"image_size\":\"%dx%d\","
                      "\"max_fingers\":%d,\"max_searches\":%d,\"merge_mode\":%d}",
                      p.nFgN_Enroll_Beg, p.nFgN_Enroll_End, p.nFgN_Search_Beg, p.nFgN_Search_End,
                      p.nFgNLen, p.nFgN_Enroll_ValidNum, p.nFg_W, p.nFg_H, p.nFg_Enroll_MaxNum,
                      p.nFg_Search_MaxNum, mergeMode);
}

// The record folder (the gallery's, or --records) and, for scores, the output
// folder must take a file before a run starts.
bool folderWritable(const std::string& folder, const char* what) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (const std::string problem = galleryrun::FolderWriteProblem(folder); !problem.empty()) {
        std::fprintf(stderr, "dactyl-gallery: cannot write the %s: %s\n", what, problem.c_str());
        return false;
    }
    return true;
}

int exitStatus(bool success) {
    if (g_interrupted.load())
        return kExitInterrupted;
    return success ? 0 : kExitFailed;
}

// Several scores runs in one DET picture and one table.
int compare(const std::vector<std::string>& folders, const platform::ProgramOptions& options) {
    if (folders.empty())
        return usageError("compare needs the folders of scores runs (compare RUN... --out DIR)");
    if (!options.has("out"))
        return usageError("compare needs an output folder (--out DIR)");
    std::vector<galleryrun::ComparedRun> runs;
    std::string error;
    for (const std::string& folder : folders) {
        galleryrun::ComparedRun run;
        run.name = folder;
        if (!galleryrun::ReadScoresCsv(platform::joinPath(folder, "scores.csv"), run.scores,
                                       error)) {
            std::fprintf(stderr, "dactyl-gallery: %s\n", error.c_str());
            return kExitFailed;
        }
        runs.push_back(std::move(run));
    }
    const std::string out = options.value("out");
    if (!folderWritable(out, "output folder"))
        return kExitFailed;
    if (!galleryrun::WriteComparison(out, runs, error)) {
        std::fprintf(stderr, "dactyl-gallery: cannot write the comparison: %s\n", error.c_str());
        return kExitFailed;
    }
    std::fprintf(stderr, "%zu runs compared in %s (compare.html)\n", runs.size(), out.c_str());
    return 0;
}

int run(const std::string& command, const platform::ProgramOptions& options,
        const std::string& commandLine) {
    const std::string startTime = isoTimeNow();
    // Parameters: the GallerySet section when a program folder is given, then the options.
    galleryrun::GalleryParameters p;
    bool rejectLinesOnlyForMisses = false;
    if (!options.programFolder.empty()) {
        const std::string typeConfig =
            platform::joinPath(platform::programFolder(), "TypeConfig.dll");
        p = galleryrun::LoadGalleryParameters(typeConfig);
        rejectLinesOnlyForMisses =
            platform::iniReadInt(typeConfig, "SensorInfo", "bSaveSCharMB_RT_F", 0) != 0;
    }
    if (options.has("gallery"))
        p.strBmpDir = options.value("gallery");
    if (options.has("records"))
        p.recordDir = options.value("records");
    if (options.has("enroll-samples") &&
        !parseRange(options.value("enroll-samples"), p.nFgN_Enroll_Beg, p.nFgN_Enroll_End))
        return usageError("bad value for --enroll-samples: '" + options.value("enroll-samples") +
                          "' (want A-B)");
    if (options.has("search-samples") &&
        !parseRange(options.value("search-samples"), p.nFgN_Search_Beg, p.nFgN_Search_End))
        return usageError("bad value for --search-samples: '" + options.value("search-samples") +
                          "' (want C-D)");
    int capacity = 0, startId = 0, mergeMode = 0;
    if (!intOption(options, "sample-digits", p.nFgNLen, 1) ||
        !intOption(options, "valid-samples", p.nFgN_Enroll_ValidNum, 1) ||
        !intOption(options, "capacity", capacity, 1) ||
        !intOption(options, "max-fingers", p.nFg_Enroll_MaxNum, 1) ||
        !intOption(options, "start-id", startId, 0) ||
        !intOption(options, "max-searches", p.nFg_Search_MaxNum, 1) ||
        !intOption(options, "merge-mode", mergeMode, 0))
        return kExitUsage;
    if (options.has("image-size")) {
        const std::string size = options.value("image-size");
        const auto x = size.find('x');
        if (x == std::string::npos || !parseInt(std::string_view(size).substr(0, x), p.nFg_W) ||
            !parseInt(std::string_view(size).substr(x + 1), p.nFg_H))
            return usageError("bad value for --image-size: '" + size + "' (want WxH)");
    }
    SearchKind kind = SearchKind::None;
    if (command == "search") {
        if (options.has("false-reject") == options.has("false-accept"))
            return usageError("search needs one of --false-reject and --false-accept");
        kind = options.has("false-reject") ? SearchKind::FalseReject : SearchKind::FalseAccept;
    }
    if (command == "scores" && !options.has("out"))
        return usageError("scores needs an output folder (--out DIR)");
    std::string error;
    const auto choice = gallerycli::ParseDeviceChoice(
        options.has("device") ? options.value("device") : "virtual", error);
    if (!choice)
        return usageError(error);
    gallerycli::OpenRequest request;
    request.device = *choice;
    request.stateFile = options.value("state");
    request.replayAtOnce = options.has("replay-at-once");
    if (capacity > 0)
        request.virtualCapacity = capacity;
    request.virtualWidth = p.nFg_W;
    request.virtualHeight = p.nFg_H;
    if (options.has("password")) {
        unsigned value = 0;
        if (!parseHex(options.value("password"), value))
            return usageError("bad value for --password: '" + options.value("password") +
                              "' (want up to 8 hex digits)");
        request.password = value;
    }
    if (options.has("address") && !parseHex(options.value("address"), request.address))
        return usageError("bad value for --address: '" + options.value("address") +
                          "' (want up to 8 hex digits)");

    if (p.strBmpDir.empty())
        return usageError("no gallery folder (--gallery DIR)");
    if (const std::string problem = galleryrun::ValidateGalleryParameters(p); !problem.empty())
        return usageError("the gallery parameters cannot be used (folder, sample digits 1-9, "
                          "image size at most 307200 pixels)");
    if (!platform::folderExists(p.strBmpDir)) {
        std::fprintf(stderr, "dactyl-gallery: no gallery folder '%s'\n", p.strBmpDir.c_str());
        return kExitFailed;
    }
    if (platform::listBmpFiles(p.strBmpDir).empty()) {
        std::fprintf(stderr, "dactyl-gallery: no .bmp images in '%s'\n", p.strBmpDir.c_str());
        return kExitFailed;
    }
    const std::string recordFolder = galleryrun::RecordFolder(p);
    if (command != "scores" && !folderWritable(recordFolder, "record folder"))
        return kExitFailed;
    const std::string out = options.value("out");
    if (command == "scores") {
        if (!folderWritable(out, "output folder"))
            return kExitFailed;
        // The folder never mixes this run's reports with an older run's.
        std::error_code ignored; // a file that is not there is fine
        for (const std::string& file : galleryrun::ScoreReportFiles())
            std::filesystem::remove(platform::joinPath(out, file), ignored);
    }

    // Declared before the device, so it records the device's last words too.
    std::unique_ptr<trace::Recorder> recorder;
    if (options.has("trace") &&
        !(recorder = trace::Recorder::start(options.value("trace"), error))) {
        std::fprintf(stderr, "dactyl-gallery: cannot write the trace: %s\n", error.c_str());
        return kExitFailed;
    }
    gallerycli::OpenedDevice device;
    const bool opened = gallerycli::OpenDevice(request, device, error);
    gReplay = device.replay;
    if (!opened) {
        std::fprintf(stderr, "dactyl-gallery: %s\n", error.c_str());
        return kExitFailed;
    }
    if (capacity <= 0)
        capacity = device.capacity;
    PSSetImgSize(p.nFg_W, p.nFg_H, p.nFg_W * p.nFg_H);
    const bool verbose = options.has("verbose");
    const bool json = options.has("json");
    std::signal(SIGINT, onInterrupt);

    if (command == "enroll") {
        galleryrun::EnrollSettings settings;
        settings.gallery = p;
        settings.startFingerId = startId;
        settings.capacity = capacity;
        settings.mergeMode = mergeMode;
        settings.stopAtFailure = options.has("stop-at-failure");
        ConsoleHost<galleryrun::EnrollHost> host(verbose, "enroll");
        const galleryrun::EnrollOutcome outcome =
            galleryrun::RunGalleryEnrollment(device.handle, device.address, settings, host);
        host.finish();
        const galleryrun::Rate fte =
            galleryrun::RateOf(int(outcome.failedToEnrol.size()), outcome.attempted);
        std::vector<std::string> failedNames;
        std::string failedJson = "[";
        for (const galleryrun::FailedFinger& f : outcome.failedToEnrol) {
            failedNames.push_back(f.finger);
            failedJson += (failedJson.size() > 1 ? "," : "") +
                          formatText("{\"finger\":%s,\"reason\":%s}", jsonString(f.finger).c_str(),
                                     jsonString(f.reason).c_str());
        }
        failedJson += "]";
        const std::string text =
            outcome.success
                ? formatText("%s: %d fingers stored at FingerIDs from %d, %d attempted.",
                             outcome.cancelled ? "Gallery enrollment interrupted"
                                               : "Gallery enrollment finished",
                             outcome.stored, startId, outcome.attempted)
                : "Gallery enrollment failed: " + outcome.error;
        if (json)
            std::printf(
                "{\"command\":\"enroll\",\"completed\":%s,\"cancelled\":%s,\"stored\":%d,"
                "\"attempted\":%d,\"failed_to_enrol\":%s,\"fte\":%s,\"short_fingers\":%s,"
                "\"next_finger_id\":%d,\"skipped_names\":%d,\"record\":%s,\"started\":%s,"
                "\"ended\":%s,\"text\":%s}\n",
                outcome.success && !outcome.cancelled ? "true" : "false",
                outcome.cancelled ? "true" : "false", outcome.stored, outcome.attempted,
                failedJson.c_str(), galleryrun::RateJson(fte).c_str(),
                jsonNames(outcome.shortFingers).c_str(), outcome.nextFingerId.value_or(-1),
                outcome.skippedNames,
                jsonString(platform::joinPath(recordFolder, galleryrun::kEnrollRecordFile)).c_str(),
                jsonString(startTime).c_str(), jsonString(isoTimeNow()).c_str(),
                jsonString(text).c_str());
        if (!outcome.success) {
            std::fprintf(stderr, "dactyl-gallery: enrollment failed: %s\n", outcome.error.c_str());
            return exitStatus(false);
        }
        std::fprintf(
            stderr, "%s%s\n", outcome.cancelled ? "Interrupted: " : "",
            formatText("%d fingers enrolled at FingerIDs from %d.", outcome.stored, startId)
                .c_str());
        std::fprintf(stderr, "Failure to enrol: %s%s%s\n", galleryrun::RateText(fte).c_str(),
                     failedNames.empty() ? "" : ": ", nameList(failedNames).c_str());
        if (!outcome.shortFingers.empty())
            std::fprintf(stderr, "Stored from fewer usable images than %d: %zu (%s)\n",
                         p.nFgN_Enroll_ValidNum, outcome.shortFingers.size(),
                         nameList(outcome.shortFingers).c_str());
        return exitStatus(true);
    }

    if (command == "scores") {
        ConsoleHost<galleryrun::RunHost> host(verbose, "scores");
        const galleryrun::ScoreOutcome outcome =
            galleryrun::RunGalleryScores(device.handle, device.address, p, host);
        host.finish();
        if (!outcome.success) {
            std::fprintf(stderr, "dactyl-gallery: scores failed: %s\n", outcome.error.c_str());
            return exitStatus(false);
        }
        galleryrun::ReportContext context;
        context.operatingLevel = device.securityLevel;
        const auto item = [&](const char* key, const std::string& value) {
            context.metadata.push_back({key, jsonString(value), value});
        };
        const auto object = [&](const char* key, const std::string& value) {
            context.metadata.push_back({key, value, value});
        };
        item("tool", "dactyl-gallery " DACTYL_VERSION);
        item("command_line", commandLine);
        object("device", deviceJson(*choice, device.address));
        object("module", moduleJson(device));
        object("parameters", parametersJson(p, mergeMode));
        item("gallery", p.strBmpDir);
        item("records", recordFolder);
        object("images", formatText("{\"probes\":%d,\"unreadable\":%d,\"character_failures\":%d}",
                                    outcome.probesToUse, outcome.unreadable, outcome.charFailures));
        object("fingers", formatText("{\"gallery\":%d,\"attempted\":%d,\"enrolled\":%d}",
                                     outcome.galleryFingers, outcome.attemptedFingers,
                                     outcome.enrolledFingers));
        item("started", startTime);
        item("ended", isoTimeNow());
        item("complete", outcome.cancelled ? "no: interrupted" : "yes");
        if (!galleryrun::WriteScoreReports(out, outcome, securityLevels(), error, context)) {
            std::fprintf(stderr, "dactyl-gallery: cannot write the reports: %s\n", error.c_str());
            return exitStatus(false);
        }
        const std::vector<galleryrun::DetPoint> curve = galleryrun::DetCurve(outcome.scores);
        const galleryrun::ErrorRates rates = galleryrun::ErrorRatesOf(curve);
        const galleryrun::DetPoint atEer = galleryrun::RatesAt(outcome.scores, rates.eerThreshold);
        int genuine = 0;
        for (const galleryrun::MatchScore& s : outcome.scores)
            genuine += s.genuine() ? 1 : 0;
        const int impostor = int(outcome.scores.size()) - genuine;
        const galleryrun::Rate fmr =
            galleryrun::RateOf(int(std::lround(atEer.fmr * impostor)), impostor);
        const galleryrun::Rate fnmr =
            galleryrun::RateOf(int(std::lround(atEer.fnmr * genuine)), genuine);
        const galleryrun::Identification id = galleryrun::IdentificationOf(outcome.scores);
        if (outcome.cancelled)
            std::fprintf(stderr, "Interrupted: the report covers the comparisons made so far "
                                 "and is marked incomplete.\n");
        std::fprintf(stderr, "%d genuine and %d impostor comparisons.\n", genuine, impostor);
        if (genuine > 0 && impostor > 0)
            std::fprintf(stderr,
                         "EER %.3g %% at threshold %d (95 %%: %.3g - %.3g %%; FMR there %s, "
                         "FNMR there %s)\n",
                         100 * rates.eer, rates.eerThreshold, 100 * std::min(fmr.low, fnmr.low),
                         100 * std::max(fmr.high, fnmr.high), galleryrun::RateText(fmr).c_str(),
                         galleryrun::RateText(fnmr).c_str());
        std::fprintf(stderr, "FTE %s\nFTA %s\n",
                     galleryrun::RateText(
                         galleryrun::RateOf(outcome.attemptedFingers - outcome.enrolledFingers,
                                            outcome.attemptedFingers))
                         .c_str(),
                     galleryrun::RateText(
                         galleryrun::RateOf(
                             outcome.charFailures,
                             outcome.charFailures +
                                 (outcome.templates.empty()
                                      ? 0
                                      : int(outcome.scores.size() / outcome.templates.size()))))
                         .c_str());
        if (id.matedSearches > 0)
            std::fprintf(stderr, "Rank-1 misses %s\n",
                         galleryrun::RateText(id.rank1Misses).c_str());
        std::fprintf(stderr, "Reports in %s (report.html)\n", out.c_str());
        if (json) {
            std::string summary;
            platform::readGbkText(platform::joinPath(out, "summary.json"), summary);
            std::fputs(summary.c_str(), stdout);
        }
        return exitStatus(true);
    }

    galleryrun::SearchSettings settings;
    settings.gallery = p;
    settings.capacity = capacity;
    settings.mergeMode = mergeMode;
    settings.records.rejectLinesOnlyForMisses = rejectLinesOnlyForMisses;
    galleryrun::SearchHitTable hits;
    SearchConsoleHost host(verbose, kind);
    const galleryrun::SearchOutcome outcome =
        galleryrun::RunGallerySearch(device.handle, device.address, settings, hits, host);
    host.finish();
    const bool falseReject = kind == SearchKind::FalseReject;
    const int errors = falseReject ? outcome.searches - outcome.hits : outcome.hits;
    const std::string rate =
        outcome.searches > 0 ? formatText("%.6f", errors * 100.0 / outcome.searches) : "null";
    const std::string text = oneLine(galleryrun::SearchCompletionTextEnglish(outcome));
    if (json)
        std::printf("{\"command\":\"search\",\"kind\":\"%s\",\"completed\":%s,\"cancelled\":%s,"
                    "\"searches\":%d,\"found\":%d,\"not_found\":%d,\"%s\":%d,\"rate_percent\":%s,"
                    "\"rate\":%s,\"character_failures\":%d,\"unreadable_images\":%d,"
                    "\"skipped_names\":%d,\"elapsed_ms\":%lld,\"started\":%s,\"ended\":%s,"
                    "\"text\":%s}\n",
                    falseReject ? "false-reject" : "false-accept",
                    outcome.success && !outcome.cancelled ? "true" : "false",
                    outcome.cancelled ? "true" : "false", outcome.searches, outcome.hits,
                    outcome.searches - outcome.hits,
                    falseReject ? "false_rejects" : "false_accepts", errors, rate.c_str(),
                    galleryrun::RateJson(galleryrun::RateOf(errors, outcome.searches)).c_str(),
                    outcome.charFailures, outcome.unreadable, outcome.skippedNames,
                    outcome.elapsedMs, jsonString(startTime).c_str(),
                    jsonString(isoTimeNow()).c_str(), jsonString(text).c_str());
    if (!outcome.success) {
        std::fprintf(stderr, "dactyl-gallery: search failed: %s\n",
                     outcome.error.empty() ? text.c_str() : outcome.error.c_str());
        return exitStatus(false);
    }
    std::fprintf(stderr, "%s%s\n", outcome.cancelled ? "Interrupted: " : "", text.c_str());
    if (outcome.searches > 0)
        std::fprintf(stderr, "%s %s; %d images without a character (not counted as searches)\n",
                     falseReject ? "False rejects" : "False accepts",
                     galleryrun::RateText(galleryrun::RateOf(errors, outcome.searches)).c_str(),
                     outcome.charFailures);
    return exitStatus(true);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h") {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : 0;
    }
    const std::string command = argv[1];
    if (command != "enroll" && command != "search" && command != "scores" && command != "compare")
        return usageError("unknown command '" + command +
                          "' (enroll, search, scores or compare; try --help)");
    // compare RUN... : the run folders come before the options.
    std::vector<std::string> runs;
    int first = 1;
    while (command == "compare" && first + 1 < argc &&
           std::string_view(argv[first + 1]).rfind("--", 0) != 0)
        runs.push_back(argv[++first]);
    std::vector<const char*> rest = {argv[0]};
    rest.insert(rest.end(), argv + first + 1, argv + argc);
    platform::ProgramOptions options;
    std::string error;
    if (!platform::parseProgramOptions(int(rest.size()), rest.data(), extraOptions(), options,
                                       error))
        return usageError(error);
    if (options.help) {
        usage(stdout);
        return 0;
    }
    platform::applyProgramOptions(options);
    if (command == "compare")
        return compare(runs, options);
    // Library texts (PSErr2Str) in the program's language.
    PSSetLanguage(1033);
    std::string commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine += (i ? " " : "") + std::string(argv[i]);
    const int code = run(command, options, commandLine);
    if (gReplay && !gReplay->divergence().empty()) {
        std::fprintf(stderr, "dactyl-gallery: %s\n", gReplay->divergence().c_str());
        return kExitFailed;
    }
    return code;
}
