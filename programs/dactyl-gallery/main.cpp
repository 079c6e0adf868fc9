// dactyl-gallery: the gallery enrollment and the false-reject / false-accept
// search of the window's gallery buttons, run from the command line on the
// virtual module or a real one, writing the same record files.
#include "device_choice.h"
#include "fingerprint/engine.h"
#include "galleryrun/gallery_run.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "progress.h"

#include <charconv>
#include <cstdio>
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

const std::vector<platform::OptionInfo>& extraOptions() {
    static const std::vector<platform::OptionInfo> options = {
        {"gallery", true, "gallery folder of <finger><sample>.bmp images"},
        {"device", true, "virtual (default), usb:N or com:PATH[@BAUD]"},
        {"state", true, "virtual module: file that keeps its template library"},
        {"password", true, "module password to verify, 8 hex digits"},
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
        {"out", true,
         "scores: folder for scores.csv, det.csv, det.svg, histograms.svg, summary.json"},
        {"false-reject", false, "search: the enrolled fingers (false-reject rate)"},
        {"false-accept", false, "search: the other fingers (false-accept rate)"},
        {"json", false, "print the run's summary as one JSON object on standard output"},
        {"verbose", false, "print every library call's line on standard error"},
    };
    return options;
}

void usage(std::FILE* to) {
    std::fputs("Usage: dactyl-gallery enroll --gallery DIR [options]\n"
               "       dactyl-gallery search --gallery DIR (--false-reject | --false-accept) "
               "[options]\n"
               "       dactyl-gallery scores --gallery DIR --out DIR [options]\n\n",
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

// What both runs report to the terminal.
template <typename Base> class ConsoleHost : public Base {
public:
    ConsoleHost(bool verbose, const char* label)
        : verbose_(verbose), progress_(stderr, isatty(STDERR_FILENO) != 0, label) {}
    void console(std::string_view line) override {
        if (verbose_)
            std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void progress(int done, int total) override {
        progress_.update(done, total, platform::clock().nowMs());
        if (done == total)
            progress_.finish();
    }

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

int run(const std::string& command, const platform::ProgramOptions& options) {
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
    if (capacity > 0)
        request.virtualCapacity = capacity;
    request.virtualWidth = p.nFg_W;
    request.virtualHeight = p.nFg_H;
    if (options.has("password")) {
        const std::string hex = options.value("password");
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        if (ec != std::errc() || end != hex.data() + hex.size() || hex.size() > 8)
            return usageError("bad value for --password: '" + hex + "' (want up to 8 hex digits)");
        request.password = value;
    }

    if (p.strBmpDir.empty())
        return usageError("no gallery folder (--gallery DIR)");
    if (const std::string problem = galleryrun::ValidateGalleryParameters(p); !problem.empty())
        return usageError("the gallery parameters cannot be used: " + problem);
    if (!platform::folderExists(p.strBmpDir)) {
        std::fprintf(stderr, "dactyl-gallery: no gallery folder '%s'\n", p.strBmpDir.c_str());
        return kExitFailed;
    }
    if (platform::listBmpFiles(p.strBmpDir).empty()) {
        std::fprintf(stderr, "dactyl-gallery: no .bmp images in '%s'\n", p.strBmpDir.c_str());
        return kExitFailed;
    }

    gallerycli::OpenedDevice device;
    if (!gallerycli::OpenDevice(request, device, error)) {
        std::fprintf(stderr, "dactyl-gallery: %s\n", error.c_str());
        return kExitFailed;
    }
    if (capacity <= 0)
        capacity = device.capacity;
    PSSetImgSize(p.nFg_W, p.nFg_H, p.nFg_W * p.nFg_H);
    const bool verbose = options.has("verbose");
    const bool json = options.has("json");

    if (command == "enroll") {
        galleryrun::EnrollSettings settings;
        settings.gallery = p;
        settings.startFingerId = startId;
        settings.capacity = capacity;
        settings.mergeMode = mergeMode;
        ConsoleHost<galleryrun::EnrollHost> host(verbose, "enroll");
        const galleryrun::EnrollOutcome outcome =
            galleryrun::RunGalleryEnrollment(device.handle, device.address, settings, host);
        if (json)
            std::printf(
                "{\"command\":\"enroll\",\"completed\":%s,\"stored\":%d,"
                "\"next_finger_id\":%d,\"skipped_names\":%d,\"record\":%s,\"text\":%s}\n",
                outcome.success ? "true" : "false", outcome.stored,
                outcome.nextFingerId.value_or(-1), outcome.skippedNames,
                jsonString(platform::joinPath(p.strBmpDir, galleryrun::kEnrollRecordFile)).c_str(),
                jsonString(outcome.text).c_str());
        if (!outcome.success) {
            std::fprintf(stderr, "dactyl-gallery: enrollment failed: %s\n",
                         oneLine(outcome.text).c_str());
            return kExitFailed;
        }
        std::fprintf(stderr, "%d fingers enrolled at FingerIDs from %d.\n", outcome.stored,
                     startId);
        return 0;
    }

    if (command == "scores") {
        ConsoleHost<galleryrun::RunHost> host(verbose, "scores");
        const galleryrun::ScoreOutcome outcome =
            galleryrun::RunGalleryScores(device.handle, device.address, p, host);
        if (!outcome.success) {
            std::fprintf(stderr, "dactyl-gallery: scores failed: %s\n", outcome.error.c_str());
            return kExitFailed;
        }
        if (!galleryrun::WriteScoreReports(options.value("out"), outcome, securityLevels())) {
            std::fprintf(stderr, "dactyl-gallery: cannot write the reports into '%s'\n",
                         options.value("out").c_str());
            return kExitFailed;
        }
        std::fprintf(stderr, "%zu comparisons; reports in %s\n", outcome.scores.size(),
                     options.value("out").c_str());
        return 0;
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
    const bool falseReject = kind == SearchKind::FalseReject;
    const int errors = falseReject ? outcome.searches - outcome.hits : outcome.hits;
    const std::string rate =
        outcome.searches > 0 ? formatText("%.6f", errors * 100.0 / outcome.searches) : "null";
    if (json)
        std::printf("{\"command\":\"search\",\"kind\":\"%s\",\"completed\":%s,\"searches\":%d,"
                    "\"found\":%d,\"not_found\":%d,\"%s\":%d,\"rate_percent\":%s,"
                    "\"character_failures\":%d,\"unreadable_images\":%d,\"skipped_names\":%d,"
                    "\"elapsed_ms\":%lld,\"text\":%s}\n",
                    falseReject ? "false-reject" : "false-accept",
                    outcome.success ? "true" : "false", outcome.searches, outcome.hits,
                    outcome.searches - outcome.hits,
                    falseReject ? "false_rejects" : "false_accepts", errors, rate.c_str(),
                    outcome.charFailures, outcome.unreadable, outcome.skippedNames,
                    outcome.elapsedMs, jsonString(outcome.text).c_str());
    if (!outcome.success) {
        std::fprintf(stderr, "dactyl-gallery: search failed: %s\n", oneLine(outcome.text).c_str());
        return kExitFailed;
    }
    std::fprintf(stderr, "%s\n", oneLine(galleryrun::SearchCompletionTextEnglish(outcome)).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h") {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : 0;
    }
    const std::string command = argv[1];
    if (command != "enroll" && command != "search" && command != "scores")
        return usageError("unknown command '" + command +
                          "' (enroll, search or scores; try --help)");
    platform::ProgramOptions options;
    std::string error;
    if (!platform::parseProgramOptions(argc - 1, argv + 1, extraOptions(), options, error))
        return usageError(error);
    if (options.help) {
        usage(stdout);
        return 0;
    }
    platform::applyProgramOptions(options);
    return run(command, options);
}
