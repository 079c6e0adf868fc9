#include "galleryrun/gallery_run.h"

#include "platform/bmp.h"
#include "platform/diagnostics.h"
#include "platform/paths.h"
#include "platform/text_file.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace dactyl::galleryrun {

namespace {

using platform::formatText;

struct Enrolled {
    int page = 0;
    std::string finger;
};

// x of a rate on a log axis from 1e-4 (0) to 1 (width).
double logPosition(double rate, double width) {
    const double clipped = std::clamp(rate, 1e-4, 1.0);
    return (std::log10(clipped) + 4.0) / 4.0 * width;
}

std::string detSvg(const std::vector<DetPoint>& curve) {
    constexpr double kSize = 400, kMargin = 50;
    std::string svg = formatText(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\">\n"
        "<title>DET curve</title>\n"
        "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"black\"/>\n",
        int(kSize + 2 * kMargin), int(kSize + 2 * kMargin), kMargin, kMargin, kSize, kSize);
    for (int decade = -4; decade <= 0; ++decade) {
        const double at = logPosition(std::pow(10.0, decade), kSize);
        svg += formatText("<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#ccc\"/>"
                          "<text x=\"%g\" y=\"%g\" font-size=\"10\">1e%d</text>\n",
                          kMargin + at, kMargin, kMargin + at, kMargin + kSize, kMargin + at - 8,
                          kMargin + kSize + 14, decade);
        svg += formatText("<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#ccc\"/>"
                          "<text x=\"%g\" y=\"%g\" font-size=\"10\">1e%d</text>\n",
                          kMargin, kMargin + kSize - at, kMargin + kSize, kMargin + kSize - at, 8.0,
                          kMargin + kSize - at + 4, decade);
    }
    svg += formatText("<text x=\"%g\" y=\"%g\" font-size=\"12\">FMR</text>\n"
                      "<text x=\"4\" y=\"%g\" font-size=\"12\">FNMR</text>\n",
                      kMargin + kSize / 2, kMargin + kSize + 34, kMargin - 10);
    svg += "<polyline fill=\"none\" stroke=\"blue\" points=\"";
    for (const DetPoint& p : curve)
        svg += formatText("%.2f,%.2f ", kMargin + logPosition(p.fmr, kSize),
                          kMargin + kSize - logPosition(p.fnmr, kSize));
    return svg + "\"/>\n</svg>\n";
}

std::string histogramSvg(const std::vector<MatchScore>& scores) {
    constexpr int kBins = 50;
    constexpr double kWidth = 500, kHeight = 300, kMargin = 40;
    int top = 1;
    for (const MatchScore& s : scores)
        top = std::max(top, s.score);
    std::vector<int> genuine(kBins, 0), impostor(kBins, 0);
    for (const MatchScore& s : scores) {
        const int bin = std::min(kBins - 1, std::max(0, s.score) * kBins / (top + 1));
        ++(s.genuine() ? genuine : impostor)[std::size_t(bin)];
    }
    const auto peak = [](const std::vector<int>& v) {
        return std::max(1, *std::max_element(v.begin(), v.end()));
    };
    std::string svg = formatText(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\">\n"
        "<title>Score histograms</title>\n"
        "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"black\"/>\n"
        "<text x=\"%g\" y=\"%g\" font-size=\"12\">score 0 .. %d</text>\n",
        int(kWidth + 2 * kMargin), int(kHeight + 2 * kMargin), kMargin, kMargin, kWidth, kHeight,
        kMargin, kMargin + kHeight + 20, top);
    const struct {
        const std::vector<int>* bins;
        const char* colour;
        const char* name;
    } series[] = {{&genuine, "green", "genuine"}, {&impostor, "red", "impostor"}};
    for (const auto& s : series) {
        const int most = peak(*s.bins);
        svg += formatText("<polyline id=\"%s\" fill=\"none\" stroke=\"%s\" points=\"", s.name,
                          s.colour);
        for (int b = 0; b < kBins; ++b)
            svg += formatText("%.2f,%.2f ", kMargin + (b + 0.5) * kWidth / kBins,
                              kMargin + kHeight - (*s.bins)[std::size_t(b)] * kHeight / most);
        svg += "\"/>\n";
    }
    return svg + "</svg>\n";
}

std::string rate(double value) {
    return formatText("%.6f", value);
}

struct SortedScores {
    std::vector<int> genuine, impostor;
};

SortedScores sortScores(const std::vector<MatchScore>& scores) {
    SortedScores sorted;
    for (const MatchScore& s : scores)
        (s.genuine() ? sorted.genuine : sorted.impostor).push_back(s.score);
    std::sort(sorted.genuine.begin(), sorted.genuine.end());
    std::sort(sorted.impostor.begin(), sorted.impostor.end());
    return sorted;
}

DetPoint ratesAt(const SortedScores& sorted, int threshold) {
    const auto below = [threshold](const std::vector<int>& v) {
        return double(std::lower_bound(v.begin(), v.end(), threshold) - v.begin());
    };
    DetPoint p;
    p.threshold = threshold;
    p.fmr = sorted.impostor.empty() ? 0 : 1.0 - below(sorted.impostor) / sorted.impostor.size();
    p.fnmr = sorted.genuine.empty() ? 0 : below(sorted.genuine) / sorted.genuine.size();
    return p;
}

// "security_levels":[{"level":1,"threshold":30,"fmr":..,"fnmr":..,"threshold_1n":..}, ...]
std::string securityLevelsJson(const std::vector<MatchScore>& scores,
                               const std::vector<SecurityThresholds>& levels) {
    const SortedScores sorted = sortScores(scores);
    std::string json = "[";
    for (const SecurityThresholds& level : levels) {
        const DetPoint one = ratesAt(sorted, level.oneToOne);
        const DetPoint many = ratesAt(sorted, level.oneToMany);
        json += formatText("%s{\"level\":%d,\"threshold\":%d,\"fmr\":%s,\"fnmr\":%s,"
                           "\"threshold_1n\":%d,\"fmr_1n\":%s,\"fnmr_1n\":%s}",
                           json.size() > 1 ? "," : "", level.level, level.oneToOne,
                           rate(one.fmr).c_str(), rate(one.fnmr).c_str(), level.oneToMany,
                           rate(many.fmr).c_str(), rate(many.fnmr).c_str());
    }
    return json + "]";
}

} // namespace

ScoreOutcome RunGalleryScores(PSHANDLE handle, unsigned address, const GalleryParameters& p,
                              RunHost& host) {
    ScoreOutcome outcome;
    std::vector<EnrollRecordRow> rows;
    if (!ReadEnrollRecord(platform::joinPath(p.strBmpDir, kEnrollRecordFile), rows)) {
        outcome.error = "no EnrollRecord.csv in the gallery: enroll it first";
        return outcome;
    }
    std::vector<Enrolled> enrolled;
    for (const EnrollRecordRow& row : rows)
        enrolled.push_back({row.fingerId, row.finger});
    const std::vector<std::string> files = platform::listBmpFiles(p.strBmpDir);
    std::set<std::string> galleryFingers;
    std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES);
    const int total = static_cast<int>(files.size());
    for (int i = 0; i < total; ++i) {
        host.progress(i, total);
        if (host.cancelled()) {
            outcome.error = "cancelled";
            return outcome;
        }
        const std::optional<ImageName> name = SplitImageName(files[std::size_t(i)], p.nFgNLen);
        if (!name)
            continue;
        if (name->sample >= p.nFgN_Enroll_Beg && name->sample <= p.nFgN_Enroll_End)
            galleryFingers.insert(name->finger);
        const bool listed = std::any_of(enrolled.begin(), enrolled.end(), [&](const Enrolled& e) {
            return e.finger == name->finger;
        });
        if (!listed || name->sample < p.nFgN_Search_Beg || name->sample > p.nFgN_Search_End)
            continue;
        const std::string path = platform::joinPath(p.strBmpDir, files[std::size_t(i)]);
        int bytes = 0;
        if (PSGetImgDataFromBMP(handle, path.c_str(), image.data(), &bytes) != PS_OK) {
            ++outcome.unreadable;
            continue;
        }
        int result = PSDownImage(handle, address, image.data(), bytes);
        if (result != PS_OK) {
            outcome.error =
                formatText("downloading %s failed: %s", path.c_str(), PSErr2Str(result));
            return outcome;
        }
        if (PSGenChar(handle, address, 1) != PS_OK) {
            ++outcome.charFailures;
            continue;
        }
        for (const Enrolled& e : enrolled) {
            if ((result = PSLoadChar(handle, address, 2, e.page)) != PS_OK) {
                outcome.error =
                    formatText("loading template %d failed: %s", e.page, PSErr2Str(result));
                return outcome;
            }
            int score = 0;
            result = PSMatch(handle, address, &score);
            if (result != PS_OK && result != 0x08) {
                outcome.error = formatText("matching failed: %s", PSErr2Str(result));
                return outcome;
            }
            outcome.scores.push_back({name->finger, name->sample, e.finger, score});
        }
    }
    host.progress(total, total);
    outcome.galleryFingers = static_cast<int>(galleryFingers.size());
    outcome.enrolledFingers = static_cast<int>(enrolled.size());
    outcome.success = true;
    return outcome;
}

std::vector<DetPoint> DetCurve(const std::vector<MatchScore>& scores) {
    const SortedScores sorted = sortScores(scores);
    std::set<int> thresholds;
    for (const MatchScore& s : scores)
        thresholds.insert(s.score);
    if (!thresholds.empty())
        thresholds.insert(*thresholds.rbegin() + 1); // nothing passes
    std::vector<DetPoint> curve;
    for (const int t : thresholds)
        curve.push_back(ratesAt(sorted, t));
    return curve;
}

DetPoint RatesAt(const std::vector<MatchScore>& scores, int threshold) {
    return ratesAt(sortScores(scores), threshold);
}

ErrorRates ErrorRatesOf(const std::vector<DetPoint>& curve) {
    ErrorRates rates;
    double closest = 2;
    for (const DetPoint& p : curve) {
        if (std::abs(p.fmr - p.fnmr) < closest) {
            closest = std::abs(p.fmr - p.fnmr);
            rates.eer = (p.fmr + p.fnmr) / 2;
            rates.eerThreshold = p.threshold;
        }
        if (p.fmr <= 0.01)
            rates.fmr100 = std::min(rates.fmr100, p.fnmr);
        if (p.fmr <= 0.001)
            rates.fmr1000 = std::min(rates.fmr1000, p.fnmr);
        if (p.fmr == 0)
            rates.zeroFmr = std::min(rates.zeroFmr, p.fnmr);
    }
    return rates;
}

bool WriteScoreReports(const std::string& folder, const ScoreOutcome& outcome,
                       const std::vector<SecurityThresholds>& levels) {
    std::string scores = "finger,sample,template_finger,kind,score\n";
    int genuine = 0;
    for (const MatchScore& s : outcome.scores) {
        scores +=
            formatText("%s,%d,%s,%s,%d\n", s.finger.c_str(), s.sample, s.templateFinger.c_str(),
                       s.genuine() ? "genuine" : "impostor", s.score);
        genuine += s.genuine() ? 1 : 0;
    }
    const std::vector<DetPoint> curve = DetCurve(outcome.scores);
    std::string det = "threshold,fmr,fnmr\n";
    for (const DetPoint& p : curve)
        det += formatText("%d,%s,%s\n", p.threshold, rate(p.fmr).c_str(), rate(p.fnmr).c_str());
    const ErrorRates r = ErrorRatesOf(curve);
    const double fte = outcome.galleryFingers > 0
                           ? double(outcome.galleryFingers -
                                    std::min(outcome.galleryFingers, outcome.enrolledFingers)) /
                                 outcome.galleryFingers
                           : 0;
    const std::string summary = formatText(
        "{\"genuine_comparisons\":%d,\"impostor_comparisons\":%d,\"fte\":%s,\"eer\":%s,"
        "\"eer_threshold\":%d,\"fmr100\":%s,\"fmr1000\":%s,\"zero_fmr\":%s,"
        "\"security_levels\":%s,\"character_failures\":%d,\"unreadable_images\":%d}\n",
        genuine, int(outcome.scores.size()) - genuine, rate(fte).c_str(), rate(r.eer).c_str(),
        r.eerThreshold, rate(r.fmr100).c_str(), rate(r.fmr1000).c_str(), rate(r.zeroFmr).c_str(),
        securityLevelsJson(outcome.scores, levels).c_str(), outcome.charFailures,
        outcome.unreadable);
    platform::createFolder(folder);
    const std::pair<const char*, std::string> files[] = {
        {"scores.csv", scores},     {"det.csv", det},
        {"det.svg", detSvg(curve)}, {"histograms.svg", histogramSvg(outcome.scores)},
        {"summary.json", summary},
    };
    bool ok = true;
    for (const auto& [name, text] : files)
        ok &= platform::writeFileBytes(
            platform::joinPath(folder, name),
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return ok;
}

} // namespace dactyl::galleryrun
