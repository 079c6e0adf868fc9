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

std::string pageList(const std::vector<int>& pages) {
    std::string text;
    for (std::size_t i = 0; i < pages.size() && i < 10; ++i)
        text += (i ? ", " : "") + std::to_string(pages[i]);
    if (pages.size() > 10)
        text += ", ...";
    return text;
}

} // namespace

std::string CheckLibraryHolds(PSHANDLE handle, unsigned address,
                              const std::vector<EnrollRecordRow>& rows) {
    int count = 0;
    if (const int result = PSTemplateNum(handle, address, &count); result != PS_OK)
        return formatText("reading the module's template count failed (%d): %s", result,
                          PSErr2Str(result));
    if (count == 0)
        return kEmptyLibraryText;
    int highest = 0;
    for (const EnrollRecordRow& row : rows)
        highest = std::max(highest, row.fingerId);
    std::set<int> used;
    for (int table = 0; table <= highest / 256 && table < 256; ++table) {
        unsigned char bits[32] = {};
        if (const int result = PSReadIndexTable(handle, address, table, bits); result != PS_OK)
            return formatText("reading the module's index table failed (%d): %s", result,
                              PSErr2Str(result));
        for (int i = 0; i < 32; ++i)
            for (int b = 0; b < 8; ++b)
                if (bits[i] & (1u << b))
                    used.insert(256 * table + 8 * i + b);
    }
    std::vector<int> missing;
    for (const EnrollRecordRow& row : rows)
        if (!used.count(row.fingerId))
            missing.push_back(row.fingerId);
    if (!missing.empty())
        return formatText("the module's library lacks %zu of the %zu templates EnrollRecord.csv "
                          "names (FingerIDs %s): enroll again, or use the module (or --state "
                          "file) that holds them",
                          missing.size(), rows.size(), pageList(missing).c_str());
    if (count != int(rows.size()))
        return formatText("the module's library holds %d templates but EnrollRecord.csv names "
                          "%zu: it is another enrollment's library; enroll again, or use the "
                          "module (or --state file) of this gallery",
                          count, rows.size());
    return {};
}

ScoreOutcome RunGalleryScores(PSHANDLE handle, unsigned address, const GalleryParameters& p,
                              RunHost& host) {
    ScoreOutcome outcome;
    const std::string folder = RecordFolder(p);
    std::vector<EnrollRecordRow> rows;
    if (!ReadEnrollRecord(platform::joinPath(folder, kEnrollRecordFile), rows)) {
        outcome.error = "no EnrollRecord.csv in " + folder + ": enroll the gallery first";
        return outcome;
    }
    if (const std::string problem = CheckLibraryHolds(handle, address, rows); !problem.empty()) {
        outcome.error = problem;
        return outcome;
    }
    // Older records have no failures file: then every listed finger was a success.
    ReadEnrollFailures(platform::joinPath(folder, kEnrollFailuresFile), outcome.failedToEnrol);
    for (const EnrollRecordRow& row : rows) {
        outcome.templates.push_back(row.finger);
        outcome.templatePages.push_back(row.fingerId);
        if (row.charNums - 1 < p.nFgN_Enroll_ValidNum)
            ++outcome.shortFingers;
    }
    outcome.enrolledFingers = int(rows.size());
    outcome.attemptedFingers = outcome.enrolledFingers + int(outcome.failedToEnrol.size());

    const std::vector<std::string> files = platform::listBmpFiles(p.strBmpDir);
    std::set<std::string> galleryFingers;
    std::vector<std::pair<std::string, ImageName>> probes;
    for (const std::string& file : files) {
        const std::optional<ImageName> name = SplitImageName(file, p.nFgNLen);
        if (!name)
            continue;
        if (name->sample >= p.nFgN_Enroll_Beg && name->sample <= p.nFgN_Enroll_End)
            galleryFingers.insert(name->finger);
        if (name->sample >= p.nFgN_Search_Beg && name->sample <= p.nFgN_Search_End)
            probes.emplace_back(file, *name);
    }
    outcome.galleryFingers = int(galleryFingers.size());
    outcome.probesToUse = int(probes.size());
    std::vector<unsigned char> image(PS_IMAGE_BUFFER_BYTES);
    const int total = outcome.probesToUse;
    for (int i = 0; i < total; ++i) {
        host.progress(i, total);
        if (host.cancelled()) {
            outcome.cancelled = true;
            break;
        }
        const auto& [file, name] = probes[std::size_t(i)];
        const std::string path = platform::joinPath(p.strBmpDir, file);
        int bytes = 0;
        if (const int read = PSGetImgDataFromBMP(handle, path.c_str(), image.data(), &bytes);
            read != PS_OK) {
            ++outcome.unreadable;
            host.console(formatText("Skipped %s: %s\n", path.c_str(), PSErr2Str(read)));
            continue;
        }
        int result = PSDownImage(handle, address, image.data(), bytes);
        if (result != PS_OK) {
            outcome.error = formatText("downloading %s failed (%d): %s", path.c_str(), result,
                                       PSErr2Str(result));
            return outcome;
        }
        if (PSGenChar(handle, address, 1) != PS_OK) {
            ++outcome.charFailures;
            outcome.characterFailures.push_back(name);
            continue;
        }
        for (const EnrollRecordRow& row : rows) {
            if ((result = PSLoadChar(handle, address, 2, row.fingerId)) != PS_OK) {
                outcome.error = formatText("loading template %d failed (%d): %s", row.fingerId,
                                           result, PSErr2Str(result));
                return outcome;
            }
            int score = 0;
            result = PSMatch(handle, address, &score);
            if (result != PS_OK && result != 0x08) {
                outcome.error = formatText("matching failed (%d): %s", result, PSErr2Str(result));
                return outcome;
            }
            outcome.scores.push_back({name.finger, name.sample, row.finger, score});
        }
    }
    if (!outcome.cancelled)
        host.progress(total, total);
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

} // namespace dactyl::galleryrun
