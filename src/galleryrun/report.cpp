// The report files of a scores run: the score and curve tables as CSV, the
// DET curve on normal-deviate axes and the score histograms as small SVG
// pictures (their numbers are in the CSV files beside them), summary.json and
// one self-contained report.html.
#include "galleryrun/gallery_run.h"
#include "galleryrun/record_file.h"
#include "galleryrun/report_svg.h"

#include "platform/diagnostics.h"
#include "platform/paths.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace dactyl::galleryrun {

namespace {

using platform::formatText;

std::string number(double value) {
    return formatText("%.6f", value);
}

std::string jsonText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (static_cast<unsigned char>(c) < 0x20)
            out += formatText("\\u%04x", c);
        else
            out += c;
    }
    return out + "\"";
}

// Errors at a threshold, as counts.
struct ErrorCounts {
    Rate fmr, fnmr;
};
ErrorCounts countsAt(const std::vector<MatchScore>& scores, int threshold) {
    int genuine = 0, impostor = 0, fnm = 0, fm = 0;
    for (const MatchScore& s : scores) {
        if (s.genuine()) {
            ++genuine;
            fnm += s.score < threshold ? 1 : 0;
        } else {
            ++impostor;
            fm += s.score >= threshold ? 1 : 0;
        }
    }
    return {RateOf(fm, impostor), RateOf(fnm, genuine)};
}

// The point of the curve with the lowest FNMR whose FMR is at most `target`.
const DetPoint* operatingPoint(const std::vector<DetPoint>& curve, double target) {
    const DetPoint* best = nullptr;
    for (const DetPoint& p : curve)
        if (p.fmr <= target && (!best || p.fnmr < best->fnmr))
            best = &p;
    return best;
}

struct Figures {
    int genuine = 0, impostor = 0;
    int genuineFta = 0; // probes of enrolled fingers without a character
    int probesAttempted = 0;
    std::vector<DetPoint> curve;
    ErrorRates rates;
    Rate fte, fta;
    ErrorCounts atEer;
    Identification identification;
};

Figures figuresOf(const ScoreOutcome& o) {
    Figures f;
    for (const MatchScore& s : o.scores)
        (s.genuine() ? f.genuine : f.impostor) += 1;
    for (const ImageName& name : o.characterFailures)
        f.genuineFta += std::count(o.templates.begin(), o.templates.end(), name.finger) ? 1 : 0;
    f.curve = DetCurve(o.scores);
    f.rates = ErrorRatesOf(f.curve);
    const int attempted = o.attemptedFingers > 0 ? o.attemptedFingers : o.enrolledFingers;
    f.fte = RateOf(attempted - o.enrolledFingers, attempted);
    // Every compared probe plus those without a character (unreadable files are not probes).
    const int compared = o.templates.empty() ? 0 : int(o.scores.size() / o.templates.size());
    f.probesAttempted = compared + o.charFailures;
    f.fta = RateOf(o.charFailures, f.probesAttempted);
    f.atEer = countsAt(o.scores, f.rates.eerThreshold);
    f.identification = IdentificationOf(o.scores);
    return f;
}

std::string targetJson(const char* name, const std::vector<MatchScore>& scores,
                       const std::vector<DetPoint>& curve, int impostor, double target) {
    if (!Resolves(impostor, target))
        return formatText("\"%s\":{\"resolvable\":false,\"impostor_comparisons\":%d,"
                          "\"needed\":%d}",
                          name, impostor, int(std::ceil(3.0 / target)));
    const DetPoint* p = operatingPoint(curve, target);
    if (!p)
        return formatText("\"%s\":{\"resolvable\":true,\"fnmr\":null}", name);
    const ErrorCounts c = countsAt(scores, p->threshold);
    return formatText("\"%s\":{\"resolvable\":true,\"threshold\":%d,\"fnmr\":%s,\"fmr\":%s}", name,
                      p->threshold, RateJson(c.fnmr).c_str(), RateJson(c.fmr).c_str());
}

int levelThreshold(const std::vector<SecurityThresholds>& levels, int level) {
    for (const SecurityThresholds& l : levels)
        if (l.level == level)
            return l.oneToOne;
    return levels.empty() ? 0 : levels.front().oneToOne;
}

std::string scalarOrNull(bool known, double value) {
    return known ? number(value) : "null";
}

std::string summaryJson(const ScoreOutcome& o, const Figures& f,
                        const std::vector<SecurityThresholds>& levels,
                        const ReportContext& context) {
    std::string levelsJson = "[";
    for (const SecurityThresholds& level : levels) {
        const ErrorCounts one = countsAt(o.scores, level.oneToOne);
        const ErrorCounts many = countsAt(o.scores, level.oneToMany);
        const IdentificationRates id = IdentificationAt(o.scores, level.oneToMany);
        levelsJson += formatText(
            "%s{\"level\":%d,\"threshold\":%d,\"fmr\":%s,\"fnmr\":%s,"
            "\"threshold_1n\":%d,\"fmr_1n\":%s,\"fnmr_1n\":%s,"
            "\"fmr_rate\":%s,\"fnmr_rate\":%s,\"generalised_frr\":%s,"
            "\"fmr_1n_per\":\"comparison\",\"fpir_1n\":%s,\"fnir_1n\":%s}",
            levelsJson.size() > 1 ? "," : "", level.level, level.oneToOne,
            number(one.fmr.value()).c_str(), number(one.fnmr.value()).c_str(), level.oneToMany,
            number(many.fmr.value()).c_str(), number(many.fnmr.value()).c_str(),
            RateJson(one.fmr).c_str(), RateJson(one.fnmr).c_str(),
            RateJson(GeneralisedRejects(one.fnmr.errors, f.genuine, f.genuineFta)).c_str(),
            RateJson(id.fpir).c_str(), RateJson(id.fnir).c_str());
    }
    levelsJson += "]";
    const Identification& id = f.identification;
    const Rate rank1 = id.rank1Misses;
    std::string failed = "[";
    for (const FailedFinger& ff : o.failedToEnrol)
        failed += (failed.size() > 1 ? "," : "") + formatText("{\"finger\":%s,\"reason\":%s}",
                                                              jsonText(ff.finger).c_str(),
                                                              jsonText(ff.reason).c_str());
    failed += "]";
    std::string metadata = "{";
    for (const MetadataItem& item : context.metadata)
        metadata += (metadata.size() > 1 ? "," : "") + jsonText(item.key) + ":" + item.json;
    metadata += "}";
    const bool eerKnown = f.genuine > 0 && f.impostor > 0;
    return formatText(
        "{\"genuine_comparisons\":%d,\"impostor_comparisons\":%d,\"fte\":%s,\"eer\":%s,"
        "\"eer_threshold\":%d,\"fmr100\":%s,\"fmr1000\":%s,\"zero_fmr\":%s,"
        "\"security_levels\":%s,\"character_failures\":%d,\"unreadable_images\":%d,"
        "\"complete\":%s,"
        "\"rates\":{\"fte\":%s,\"fta\":%s,\"eer\":{\"rate\":%s,\"threshold\":%d,\"fmr\":%s,"
        "\"fnmr\":%s,\"low\":%s,\"high\":%s},"
        "\"generalised_frr_at_eer\":%s,%s,%s,"
        "\"zero_fmr\":{\"fnmr\":%s,\"fmr_floor\":%s}},"
        "\"enrollment\":{\"attempted\":%d,\"enrolled\":%d,\"failed\":%s,\"short\":%d},"
        "\"identification\":{\"mated_searches\":%d,\"non_mated_searches\":%d,"
        "\"rank1\":{\"rate\":%s,\"hits\":%d,\"trials\":%d,\"low\":%s,\"high\":%s},"
        "\"cmc\":\"cmc.csv\"},"
        "\"fingers\":{\"file\":\"fingers.csv\",\"threshold\":%d,\"level\":%d},"
        "\"metadata\":%s}\n",
        f.genuine, f.impostor, number(f.fte.value()).c_str(),
        scalarOrNull(eerKnown, f.rates.eer).c_str(), f.rates.eerThreshold,
        scalarOrNull(Resolves(f.impostor, 0.01), f.rates.fmr100).c_str(),
        scalarOrNull(Resolves(f.impostor, 0.001), f.rates.fmr1000).c_str(),
        number(f.rates.zeroFmr).c_str(), levelsJson.c_str(), o.charFailures, o.unreadable,
        o.cancelled ? "false" : "true", RateJson(f.fte).c_str(), RateJson(f.fta).c_str(),
        scalarOrNull(eerKnown, f.rates.eer).c_str(), f.rates.eerThreshold,
        RateJson(f.atEer.fmr).c_str(), RateJson(f.atEer.fnmr).c_str(),
        number(std::min(f.atEer.fmr.low, f.atEer.fnmr.low)).c_str(),
        number(std::max(f.atEer.fmr.high, f.atEer.fnmr.high)).c_str(),
        RateJson(GeneralisedRejects(f.atEer.fnmr.errors, f.genuine, f.genuineFta)).c_str(),
        targetJson("fmr100", o.scores, f.curve, f.impostor, 0.01).c_str(),
        targetJson("fmr1000", o.scores, f.curve, f.impostor, 0.001).c_str(),
        number(f.rates.zeroFmr).c_str(),
        scalarOrNull(f.impostor > 0, f.impostor > 0 ? 1.0 / f.impostor : 0).c_str(),
        o.attemptedFingers, o.enrolledFingers, failed.c_str(), o.shortFingers, id.matedSearches,
        id.nonMatedSearches, scalarOrNull(rank1.known(), 1 - rank1.value()).c_str(),
        rank1.trials - rank1.errors, rank1.trials, number(1 - rank1.high).c_str(),
        number(1 - rank1.low).c_str(), levelThreshold(levels, context.operatingLevel),
        context.operatingLevel, metadata.c_str());
}

DetSeries seriesOf(const std::string& name, const ScoreOutcome& o, const Figures& f,
                   const std::vector<SecurityThresholds>& levels) {
    DetSeries s;
    s.name = name;
    s.curve = f.curve;
    s.genuine = f.genuine;
    s.impostor = f.impostor;
    s.rates = f.rates;
    for (const SecurityThresholds& l : levels) {
        const DetPoint one = RatesAt(o.scores, l.oneToOne);
        const DetPoint many = RatesAt(o.scores, l.oneToMany);
        s.markers.push_back({l.level, false, one.fmr, one.fnmr});
        s.markers.push_back({l.level, true, many.fmr, many.fnmr});
    }
    return s;
}

std::string fingersCsv(const std::vector<FingerFigures>& fingers) {
    std::string csv = "finger,finger_id,enrollment,probes,character_failures,false_non_matches,"
                      "rank1_misses,genuine_min,genuine_median,genuine_mean,genuine_max,"
                      "impostor_max\n";
    for (const FingerFigures& f : fingers) {
        std::string genuine = ",,,";
        if (!f.genuine.empty()) {
            double sum = 0;
            for (const int g : f.genuine)
                sum += g;
            genuine =
                formatText("%d,%d,%.1f,%d", f.genuine.front(), f.genuine[f.genuine.size() / 2],
                           sum / double(f.genuine.size()), f.genuine.back());
        }
        csv += formatText("%s,%s,%s,%d,%d,%d,%d,%s,%s\n", f.finger.c_str(),
                          f.fingerId >= 0 ? std::to_string(f.fingerId).c_str() : "",
                          f.enrollment.c_str(), f.probes, f.characterFailures, f.falseNonMatches,
                          f.rank1Misses, genuine.c_str(),
                          f.impostorMax >= 0 ? std::to_string(f.impostorMax).c_str() : "");
    }
    return csv;
}

std::string table(const std::vector<std::vector<std::string>>& rows, bool headerRow = true) {
    std::string html = "<table>\n";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        html += "<tr>";
        for (const std::string& cell : rows[r])
            html += (r == 0 && headerRow ? "<th>" : "<td>") + HtmlEscape(cell) +
                    (r == 0 && headerRow ? "</th>" : "</td>");
        html += "</tr>\n";
    }
    return html + "</table>\n";
}

// A metadata value as the page shows it: JSON objects (the module's
// parameters, the device, ...) become a table of their members, nested
// objects a table in their cell, arrays their items one after another.
// Anything else, or JSON this reader does not follow, is shown as its text.
class MetadataHtml {
public:
    static std::string of(const MetadataItem& item) {
        MetadataHtml reader(item.json);
        std::string html;
        if (!item.json.empty() && item.json.front() == '{' && reader.value(html) && reader.atEnd())
            return html;
        return HtmlEscape(item.text);
    }

    // "command_line" -> "command line"
    static std::string label(std::string key) {
        std::replace(key.begin(), key.end(), '_', ' ');
        return key;
    }

private:
    explicit MetadataHtml(std::string_view json) : json_(json) {}

    bool atEnd() {
        blanks();
        return at_ == json_.size();
    }
    void blanks() {
        while (at_ < json_.size() &&
               std::string_view(" \t\r\n").find(json_[at_]) != std::string_view::npos)
            ++at_;
    }
    bool take(char c) {
        blanks();
        if (at_ < json_.size() && json_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool string(std::string& out) {
        if (!take('"'))
            return false;
        while (at_ < json_.size() && json_[at_] != '"') {
            char c = json_[at_++];
            if (c == '\\') {
                if (at_ >= json_.size())
                    return false;
                c = json_[at_++];
                if (c == 'n')
                    c = '\n';
                else if (c == 't')
                    c = '\t';
                else if (c == 'u') // none of ours; kept as written
                    out += "\\";
            }
            out += c;
        }
        return take('"');
    }
    // One value, appended to `html` as the page shows it.
    bool value(std::string& html, int depth = 0) {
        blanks();
        if (at_ >= json_.size() || depth > 8)
            return false;
        if (take('{')) {
            html += "<table class=\"members\">";
            if (!take('}')) {
                do {
                    std::string key;
                    if (!string(key) || !take(':'))
                        return false;
                    html += "<tr><th>" + HtmlEscape(label(key)) + "</th><td>";
                    if (!value(html, depth + 1))
                        return false;
                    html += "</td></tr>";
                } while (take(','));
                if (!take('}'))
                    return false;
            }
            html += "</table>";
            return true;
        }
        if (take('[')) {
            if (take(']'))
                return true;
            bool first = true;
            do {
                html += first ? "" : ", ";
                first = false;
                if (!value(html, depth + 1))
                    return false;
            } while (take(','));
            return take(']');
        }
        std::string text;
        if (json_[at_] == '"') {
            if (!string(text))
                return false;
        } else {
            while (at_ < json_.size() &&
                   std::string_view(",}] \t\r\n").find(json_[at_]) == std::string_view::npos)
                text += json_[at_++];
            if (text.empty())
                return false;
            if (text == "null")
                text = "-";
        }
        html += HtmlEscape(text);
        return true;
    }

    std::string_view json_;
    std::size_t at_ = 0;
};

std::string metadataTable(const std::vector<MetadataItem>& items) {
    std::string html = "<table class=\"metadata\">\n<tr><th>item</th><th>value</th></tr>\n";
    for (const MetadataItem& item : items)
        html += "<tr><td>" + HtmlEscape(MetadataHtml::label(item.key)) + "</td><td>" +
                MetadataHtml::of(item) + "</td></tr>\n";
    return html + "</table>\n";
}

std::string reportHtml(const ScoreOutcome& o, const Figures& f,
                       const std::vector<SecurityThresholds>& levels, const ReportContext& context,
                       const std::string& detSvg, const std::string& histogramSvg,
                       const std::string& cmcSvg, const std::vector<FingerFigures>& fingers) {
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Gallery scores report</title>\n<style>\n"
        "body{font-family:sans-serif;margin:2em;max-width:70em;color:#222}\n"
        "table{border-collapse:collapse;margin:0.5em 0 1.5em}\n"
        "td,th{border:1px solid #bbb;padding:0.2em "
        "0.6em;text-align:left;vertical-align:top;overflow-wrap:anywhere}\n"
        "th{background:#eee;overflow-wrap:normal}\n"
        "table.metadata>tbody>tr>td:first-child{white-space:nowrap}\n"
        "table.members{margin:0.1em 0}\n"
        "table.members th{background:#f6f6f6;font-weight:normal;white-space:nowrap}\n"
        ".incomplete{background:#fdd;border:2px solid #c00;padding:0.5em}\n"
        ".plots svg{margin:0.5em 1em 0.5em 0;border:1px solid #ccc}\n"
        "</style>\n</head>\n<body>\n<h1>Gallery scores report</h1>\n";
    if (o.cancelled)
        html += "<p class=\"incomplete\">Incomplete: the run was stopped before every image "
                "was compared; the figures cover the comparisons made so far.</p>\n";
    html += "<h2>Run</h2>\n" + metadataTable(context.metadata);

    const Identification& id = f.identification;
    const Rate rank1Hits = [&] {
        Rate r = id.rank1Misses;
        r.errors = r.trials - r.errors;
        std::swap(r.low, r.high);
        r.low = 1 - r.low;
        r.high = 1 - r.high;
        return r;
    }();
    std::vector<std::vector<std::string>> rates = {
        {"measure", "value (count; 95 % interval)"},
        {"failure to enrol (FTE, failed / attempted fingers)", RateText(f.fte)},
        {"failure to acquire (FTA, probes without a character)", RateText(f.fta)},
        {"EER", f.genuine && f.impostor
                    ? formatText("%.3g %% at threshold %d; FMR there %s; FNMR there %s",
                                 100 * f.rates.eer, f.rates.eerThreshold,
                                 RateText(f.atEer.fmr).c_str(), RateText(f.atEer.fnmr).c_str())
                    : "no genuine or no impostor comparisons"},
        {"generalised FRR at the EER threshold (FTA counted as rejects)",
         RateText(GeneralisedRejects(f.atEer.fnmr.errors, f.genuine, f.genuineFta))},
    };
    for (const auto& [name, target] : {std::pair{"FNMR at FMR 1 % (FMR100)", 0.01},
                                       std::pair{"FNMR at FMR 0.1 % (FMR1000)", 0.001}}) {
        if (!Resolves(f.impostor, target)) {
            rates.push_back(
                {name, formatText("not resolvable: %d impostor comparisons cannot "
                                  "show an FMR of %g %% (%d needed)",
                                  f.impostor, target * 100, int(std::ceil(3.0 / target)))});
            continue;
        }
        const DetPoint* p = operatingPoint(f.curve, target);
        rates.push_back(
            {name,
             p ? formatText("%s at threshold %d",
                            RateText(countsAt(o.scores, p->threshold).fnmr).c_str(), p->threshold)
               : "none"});
    }
    rates.push_back({"rank-1 identification rate", RateText(rank1Hits)});
    html += "<h2>Rates</h2>\n" +
            formatText("<p>%d genuine and %d impostor comparisons; %d of %d fingers enrolled; "
                       "%d probes compared, %d without a character, %d unreadable.</p>\n",
                       f.genuine, f.impostor, o.enrolledFingers, o.attemptedFingers,
                       f.probesAttempted - o.charFailures, o.charFailures, o.unreadable) +
            table(rates);
    if (!o.failedToEnrol.empty()) {
        std::vector<std::vector<std::string>> failed = {{"finger", "reason"}};
        for (const FailedFinger& ff : o.failedToEnrol)
            failed.push_back({ff.finger, ff.reason});
        html += "<h3>Failures to enrol</h3>\n" + table(failed);
    }
    std::vector<std::vector<std::string>> levelRows = {{"level", "1:1 threshold", "FMR", "FNMR",
                                                        "1:N threshold", "FMR 1:N (per comparison)",
                                                        "FPIR (per search)", "FNIR"}};
    for (const SecurityThresholds& l : levels) {
        const ErrorCounts one = countsAt(o.scores, l.oneToOne);
        const ErrorCounts many = countsAt(o.scores, l.oneToMany);
        const IdentificationRates idAt = IdentificationAt(o.scores, l.oneToMany);
        levelRows.push_back({std::to_string(l.level), std::to_string(l.oneToOne), RateText(one.fmr),
                             RateText(one.fnmr), std::to_string(l.oneToMany), RateText(many.fmr),
                             RateText(idAt.fpir), RateText(idAt.fnir)});
    }
    html += "<h2>Security levels</h2>\n" + table(levelRows);
    html += "<h2>Plots</h2>\n<div class=\"plots\">\n" + detSvg + histogramSvg + cmcSvg +
            "</div>\n<p>The numbers of the plots: det.csv, roc.csv, cmc.csv and scores.csv "
            "beside this file.</p>\n";
    std::vector<std::vector<std::string>> fingerRows = {
        {"finger", "FingerID", "enrollment", "probes", "no character", "false non-matches",
         "rank-1 misses", "genuine min / median / max", "highest impostor"}};
    for (const FingerFigures& ff : fingers)
        fingerRows.push_back(
            {ff.finger, ff.fingerId >= 0 ? std::to_string(ff.fingerId) : "", ff.enrollment,
             std::to_string(ff.probes), std::to_string(ff.characterFailures),
             std::to_string(ff.falseNonMatches), std::to_string(ff.rank1Misses),
             ff.genuine.empty() ? ""
                                : formatText("%d / %d / %d", ff.genuine.front(),
                                             ff.genuine[ff.genuine.size() / 2], ff.genuine.back()),
             ff.impostorMax >= 0 ? std::to_string(ff.impostorMax) : ""});
    html += formatText("<h2>Fingers, worst first</h2>\n<p>False non-matches at the 1:1 "
                       "threshold %d of security level %d.</p>\n",
                       levelThreshold(levels, context.operatingLevel), context.operatingLevel) +
            table(fingerRows);
    html += "<script>\n"
            "// Lets a headless browser confirm that the page and its plots rendered.\n"
            "window.addEventListener('error',function(){document.body.dataset.errors="
            "(+(document.body.dataset.errors||0))+1;});\n"
            "window.addEventListener('load',function(){var n=0;"
            "document.querySelectorAll('.plots svg').forEach(function(s){var b=s.getBBox();"
            "if(b.width>0&&b.height>0)n++;});document.body.dataset.plotsRendered=n;});\n"
            "</script>\n</body>\n</html>\n";
    return html;
}

} // namespace

const std::vector<std::string>& ScoreReportFiles() {
    static const std::vector<std::string> files = {
        "scores.csv", "det.csv",        "roc.csv", "cmc.csv",      "fingers.csv",
        "det.svg",    "histograms.svg", "cmc.svg", "summary.json", "report.html"};
    return files;
}

bool WriteScoreReports(const std::string& folder, const ScoreOutcome& outcome,
                       const std::vector<SecurityThresholds>& levels, std::string& error,
                       const ReportContext& context) {
    const Figures f = figuresOf(outcome);
    std::string scores = "finger,sample,template_finger,kind,score\n";
    for (const MatchScore& s : outcome.scores)
        scores +=
            formatText("%s,%d,%s,%s,%d\n", s.finger.c_str(), s.sample, s.templateFinger.c_str(),
                       s.genuine() ? "genuine" : "impostor", s.score);
    std::string det = "threshold,fmr,fnmr\n", roc = "threshold,fmr,tmr\n";
    for (const DetPoint& p : f.curve) {
        det += formatText("%d,%s,%s\n", p.threshold, number(p.fmr).c_str(), number(p.fnmr).c_str());
        roc += formatText("%d,%s,%s\n", p.threshold, number(p.fmr).c_str(),
                          number(1 - p.fnmr).c_str());
    }
    std::string cmc = "rank,identification_rate\n";
    for (std::size_t k = 0; k < f.identification.cmc.size(); ++k)
        cmc += formatText("%zu,%s\n", k + 1, number(f.identification.cmc[k]).c_str());
    const std::vector<FingerFigures> fingers =
        FingersOf(outcome, levelThreshold(levels, context.operatingLevel));
    const std::string title = outcome.cancelled ? "DET (incomplete run)" : "DET";
    const std::string detPicture = DetSvg({seriesOf("this run", outcome, f, levels)}, title);
    const std::string histogramPicture = HistogramSvg(outcome.scores, levels);
    const std::string cmcPicture = CmcSvg(f.identification.cmc);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::pair<const char*, std::string> files[] = {
        {"scores.csv", scores},
        {"det.csv", det},
        {"roc.csv", roc},
        {"cmc.csv", cmc},
        {"fingers.csv", fingersCsv(fingers)},
        {"det.svg", detPicture},
        {"histograms.svg", histogramPicture},
        {"cmc.svg", cmcPicture},
        {"summary.json", summaryJson(outcome, f, levels, context)},
        {"report.html", reportHtml(outcome, f, levels, context, detPicture, histogramPicture,
                                   cmcPicture, fingers)},
    };
    for (const auto& [name, text] : files)
        if (!WriteReportFile(platform::joinPath(folder, name), text, error))
            return false;
    return true;
}

} // namespace dactyl::galleryrun
