// Several scores runs (modules, settings, sensors) in one DET picture and one table.
#include "galleryrun/gallery_run.h"
#include "galleryrun/record_file.h"
#include "galleryrun/report_svg.h"

#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/text_file.h"

#include <cmath>
#include <filesystem>
#include <sstream>

namespace dactyl::galleryrun {

namespace {

using platform::formatText;

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// FNMR at the lowest-FNMR threshold whose FMR is at most `target`; no
// threshold when the impostor comparisons cannot resolve the target.
struct AtTarget {
    bool resolvable = false;
    const DetPoint* point = nullptr;
    Rate fnmr;
    std::string text;
};
AtTarget atTarget(const std::vector<MatchScore>& scores, const std::vector<DetPoint>& curve,
                  int impostor, double target) {
    AtTarget at;
    at.resolvable = Resolves(impostor, target);
    if (!at.resolvable) {
        at.text = formatText("not resolvable (%d impostor comparisons, %d needed)", impostor,
                             int(std::ceil(3.0 / target)));
        return at;
    }
    for (const DetPoint& p : curve)
        if (p.fmr <= target && (!at.point || p.fnmr < at.point->fnmr))
            at.point = &p;
    if (!at.point) {
        at.text = "none";
        return at;
    }
    int genuine = 0, misses = 0;
    for (const MatchScore& s : scores)
        if (s.genuine()) {
            ++genuine;
            misses += s.score < at.point->threshold ? 1 : 0;
        }
    at.fnmr = RateOf(misses, genuine);
    at.text = RateText(at.fnmr) + formatText(" at threshold %d", at.point->threshold);
    return at;
}

// "0.012500,35" or ",": the CSV columns of a target.
std::string targetColumns(const AtTarget& at) {
    return at.point ? formatText("%.6f,%d", at.fnmr.value(), at.point->threshold) : ",";
}

} // namespace

bool ReadScoresCsv(const std::string& path, std::vector<MatchScore>& scores, std::string& error) {
    scores.clear();
    std::string text;
    if (!platform::readGbkText(path, text)) {
        error = path + ": cannot be read (not a scores run's folder?)";
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != "finger,sample,template_finger,kind,score") {
        error = path + ": not a scores.csv (its header differs)";
        return false;
    }
    int row = 1;
    while (std::getline(lines, line)) {
        ++row;
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell);
        MatchScore s;
        char* end = nullptr;
        if (fields.size() == 5) {
            s.finger = fields[0];
            s.sample = int(std::strtol(fields[1].c_str(), &end, 10));
            s.templateFinger = fields[2];
            s.score = int(std::strtol(fields[4].c_str(), &end, 10));
        }
        if (fields.size() != 5 || *end != '\0' || (fields[3] == "genuine") != s.genuine()) {
            error = formatText("%s: row %d does not fit", path.c_str(), row);
            return false;
        }
        scores.push_back(std::move(s));
    }
    return true;
}

bool WriteComparison(const std::string& folder, const std::vector<ComparedRun>& runs,
                     std::string& error) {
    std::vector<DetSeries> series;
    std::string csv = "run,genuine,impostor,eer,eer_threshold,eer_low,eer_high,fmr100_fnmr,"
                      "fmr100_threshold,fmr1000_fnmr,fmr1000_threshold,rank1_misses,"
                      "rank1_trials\n";
    std::string rows;
    for (const ComparedRun& run : runs) {
        DetSeries s;
        s.name = run.name;
        s.curve = DetCurve(run.scores);
        s.rates = ErrorRatesOf(s.curve);
        for (const MatchScore& m : run.scores)
            (m.genuine() ? s.genuine : s.impostor) += 1;
        const DetPoint atEer = RatesAt(run.scores, s.rates.eerThreshold);
        const Rate fmr = RateOf(int(std::lround(atEer.fmr * s.impostor)), s.impostor);
        const Rate fnmr = RateOf(int(std::lround(atEer.fnmr * s.genuine)), s.genuine);
        const Identification id = IdentificationOf(run.scores);
        const AtTarget fmr100 = atTarget(run.scores, s.curve, s.impostor, 0.01);
        const AtTarget fmr1000 = atTarget(run.scores, s.curve, s.impostor, 0.001);
        const double low = std::min(fmr.low, fnmr.low), high = std::max(fmr.high, fnmr.high);
        csv += formatText("%s,%d,%d,%.6f,%d,%.6f,%.6f,%s,%s,%d,%d\n", csvField(run.name).c_str(),
                          s.genuine, s.impostor, s.rates.eer, s.rates.eerThreshold, low, high,
                          targetColumns(fmr100).c_str(), targetColumns(fmr1000).c_str(),
                          id.rank1Misses.errors, id.rank1Misses.trials);
        rows +=
            formatText("<tr><td>%s</td><td>%d</td><td>%d</td><td>%.3g %% at %d (95 %%: "
                       "%.3g - %.3g %%)</td><td>%s</td><td>%s</td><td>%s</td></tr>\n",
                       HtmlEscape(run.name).c_str(), s.genuine, s.impostor, 100 * s.rates.eer,
                       s.rates.eerThreshold, 100 * low, 100 * high, HtmlEscape(fmr100.text).c_str(),
                       HtmlEscape(fmr1000.text).c_str(), RateText(id.rank1Misses).c_str());
        series.push_back(std::move(s));
    }
    const std::string det = DetSvg(series, "DET of the compared runs");
    const std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Gallery runs compared</title>\n<style>body{font-family:sans-serif;margin:2em}"
        "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:0.2em 0.6em;"
        "text-align:left}th{background:#eee}</style>\n</head>\n<body>\n"
        "<h1>Gallery runs compared</h1>\n<table>\n<tr><th>run</th><th>genuine</th>"
        "<th>impostor</th><th>EER</th><th>FNMR at FMR 1 %</th><th>FNMR at FMR 0.1 %</th>"
        "<th>rank-1 misses</th></tr>\n" +
        rows + "</table>\n<div class=\"plots\">\n" + det +
        "</div>\n<p>The numbers: compare.csv beside this file, and each run's det.csv.</p>\n"
        "</body>\n</html>\n";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return WriteReportFile(platform::joinPath(folder, "det.svg"), det, error) &&
           WriteReportFile(platform::joinPath(folder, "compare.csv"), csv, error) &&
           WriteReportFile(platform::joinPath(folder, "compare.html"), html, error);
}

} // namespace dactyl::galleryrun
