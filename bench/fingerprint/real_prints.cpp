// Real impressions named <set>_<finger>_<impression>.png|bmp: every image is
// extracted as the module would (optionally centre-cropped to the sensor's
// size, padded with white), then every pair within a set is compared:
// genuine when the fingers agree, impostor otherwise. Images that fail to
// enrol take part in no pair and count towards the failure to enrol.
#include "real_prints.h"

#include "fingerprint/engine.h"
#include "fingerprint/features.h"
#include "rates.h"

#include <QImage>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

namespace fp = dactyl::fingerprint;

namespace dactyl::bench {
namespace {

constexpr std::size_t kCharacterBytes = 512; // the virtual module's template length

// One listed image and what extraction made of it, filled in two stages: listFolder sets file,
// set, finger and number, then the parallel pass in runRealPrints sets code, character, prepared
// and minutiae. prepared is non-null only when extraction returned code 0, and later code tests
// it, or the character, to tell which images enrolled.
struct Impression {
    std::string file, set, finger;
    int number = 0;
    // Extraction's result code, 0 on success; the caller sets a nonzero code itself when the image
    // cannot be loaded.
    std::uint8_t code = 0;
    fp::Bytes character;
    std::shared_ptr<const fp::Prepared> prepared;
    int minutiae = 0;
};

// Scans one directory level and keeps only regular files whose whole name matches the pattern. If
// the folder cannot be opened, ec is set and the loop yields nothing, so the empty list reaches
// runRealPrints, which reports it. The final sort puts each set, and within it each finger, in one
// contiguous run; runEnrolled's grouping and the set-bounded pair loops depend on that.
std::vector<Impression> listFolder(const std::string& folder) {
    // Set and finger must be non-empty and free of underscores, so a name such as a_b_c_1.png does
    // not match and is skipped. The number is digits only, and the extension must be all lower or
    // all upper case.
    static const std::regex name(R"(([^_]+)_([^_]+)_(\d+)\.(png|bmp|PNG|BMP))");
    std::vector<Impression> list;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        std::smatch m;
        if (!entry.is_regular_file() || !std::regex_match(file, m, name))
            continue;
        Impression im;
        im.file = entry.path().string();
        im.set = m[1];
        im.finger = m[2];
        im.number = std::stoi(m[3]);
        list.push_back(im);
    }
    // std::tie compares field by field: set and finger as strings, number as an int, so impression
    // 10 sorts after 9 rather than after 1.
    std::sort(list.begin(), list.end(), [](const Impression& a, const Impression& b) {
        return std::tie(a.set, a.finger, a.number) < std::tie(b.set, b.finger, b.number);
    });
    return list;
}

// Grey 8 bits, centre-cropped or padded with white to the sensor's size when asked.
bool load(const std::string& file, const RealPrintOptions& o, fp::Image& out) {
    // A null image means the file is missing or could not be decoded; out is left untouched and
    // the image counts as unreadable.
    QImage q(QString::fromStdString(file));
    if (q.isNull())
        return false;
    q = q.convertToFormat(QImage::Format_Grayscale8);
    const int w = o.cropWidth > 0 ? o.cropWidth : q.width();
    const int h = o.cropHeight > 0 ? o.cropHeight : q.height();
    out.width = w;
    out.height = h;
    // Starts all white, so any part of the target that falls outside the source stays 255.
    out.pixels.assign(static_cast<std::size_t>(w) * h, 255);
    // The offsets centre the target on the source. For a 300x400 image cropped to 256x288, ox = 22
    // and oy = 56, so source columns 22 to 277 are copied. For a 200-wide image padded to 256, ox
    // = -28, so the first 28 target columns stay white.
    const int ox = (q.width() - w) / 2, oy = (q.height() - h) / 2;
    for (int y = 0; y < h; ++y) {
        const int sy = y + oy;
        // Source rows above or below the image are skipped, leaving that target row white.
        if (sy < 0 || sy >= q.height())
            continue;
        const uchar* row = q.constScanLine(sy);
        for (int x = 0; x < w; ++x) {
            const int sx = x + ox;
            if (sx >= 0 && sx < q.width())
                out.pixels[static_cast<std::size_t>(y) * w + x] = row[sx];
        }
    }
    return true;
}

// Calls f(i) once for every i in [0, n). It starts one thread per hardware thread, or one if
// hardware_concurrency reports 0. The shared atomic counter hands out indices one at a time, so
// the order is unspecified. f must tolerate concurrent calls, and every caller here writes only
// its own slot i. The function returns after all threads are joined; with n <= 0 the threads exit
// at once.
template <typename F> void parallelFor(int n, F f) {
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // The fetch-add on next gives each index to exactly one thread; a thread stops at its
            // first index past n.
            for (int i = next++; i < n; i = next++)
                f(i);
        });
    for (auto& th : pool)
        th.join();
}

// Takes its argument by value because nth_element reorders it. For even sizes it returns the upper
// middle value: {1, 5, 7, 9} gives index 2, which is 7. An empty vector gives 0.
int median(std::vector<int> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Accumulates one set's pairwise results; runRealPrints keeps one per set plus one for all sets
// together.
struct SetScores {
    std::vector<int> genuine, impostor;
    // images counts every listed file of the set; failures counts those left without a prepared
    // character, unreadable ones included.
    int images = 0, failures = 0;
    std::vector<int> minutiae;
};

// Prints one row per set: image count, failure-to-enrol percentage, median minutiae, pair counts,
// error rates from ScoreCounts, FNMR and FMR at the level-3 1:1 threshold, the highest impostor
// score and the median genuine score. Empty inputs print 0 instead of dividing or dereferencing.
void printSummary(const char* name, const SetScores& s) {
    const ScoreCounts counts(s.genuine, s.impostor);
    const Rates r = counts.rates();
    const int level3 = fp::threshold(3, false);
    std::printf("%-14s %4d %5.1f %% %3d %6zu %7zu  %5.1f %% %6.1f %% %6.1f %% %6.1f %%  %6.1f %% "
                "%9.1e %4d %4d\n",
                name, s.images, s.images ? 100.0 * s.failures / s.images : 0.0, median(s.minutiae),
                s.genuine.size(), s.impostor.size(), 100 * r.eer, 100 * r.fmr100, 100 * r.fmr1000,
                100 * r.zeroFmr, 100 * counts.fnmr(level3), counts.fmr(level3),
                s.impostor.empty() ? 0 : *std::max_element(s.impostor.begin(), s.impostor.end()),
                median(s.genuine));
}

// For security levels 1 to 5, applies both the 1:1 and the 1:N threshold from fp::threshold to the
// same pairwise scores and prints FNMR and FMR at each.
void printLevels(const SetScores& s) {
    const ScoreCounts counts(s.genuine, s.impostor);
    std::printf("\nsecurity levels over all sets (FMR per comparison; 1:N thresholds apply to "
                "each comparison of a search)\n");
    std::printf("  level  1:1 threshold  FNMR      FMR       1:N threshold  FNMR      FMR\n");
    for (int level = 1; level <= 5; ++level) {
        const int t1 = fp::threshold(level, false), tn = fp::threshold(level, true);
        std::printf("  %5d  %13d  %6.2f %%  %8.2e  %13d  %6.2f %%  %8.2e\n", level, t1,
                    100 * counts.fnmr(t1), counts.fmr(t1), tn, 100 * counts.fnmr(tn),
                    counts.fmr(tn));
    }
}

// Writes a CSV with FMR and FNMR at each integer threshold from 0 to 1001, which is 1002 rows. It
// returns false when the file cannot be opened, or when fclose fails, which also catches buffered
// write errors.
bool writeDet(const std::string& file, const SetScores& s) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (!out)
        return false;
    const ScoreCounts counts(s.genuine, s.impostor);
    std::fprintf(out, "threshold,fmr,fnmr\n");
    for (int t = 0; t <= 1001; ++t)
        std::fprintf(out, "%d,%.6g,%.6g\n", t, counts.fmr(t), counts.fnmr(t));
    return std::fclose(out) == 0;
}

// The module's way: each finger's first N impressions merged into one
// template (merge mode 0: one merge of all presses; mode 1: a merge after
// every press, passing over a press that does not merge), searched with single
// impressions: the finger's own later ones (genuine) and every impression of
// the set's other fingers (impostor). A refused merge is a failure to enrol,
// an impression without a character a failure to acquire; both count as
// rejects in the generalised false non-match rate.
struct EnrolledScores {
    std::vector<int> genuine, impostor;
    // fingers counts templates, so with everyStart one physical finger is counted once per
    // rotation. refused counts templates whose merge failed or which had no usable press.
    int fingers = 0, refused = 0;
    // A probe is counted once per template it is tried against, so with everyStart the same
    // impression is counted several times.
    int probes = 0, probeFailures = 0;
    long genuineAttempts = 0; // templates tried x the finger's probes, failures included
    // Merges of two presses: of one finger, and of two different fingers.
    long sameTried = 0, sameAccepted = 0, otherTried = 0, otherAccepted = 0;
};

// Prints one enrolment row. The generalised FNMR adds to the attempts that produced no score the
// compared genuine pairs below the level-3 threshold. For example, 100 attempts with 90 compared
// and an FNMR of 0.1 give (10 + 9) / 100 = 19 %. The last column is a plain fraction, not a
// percentage.
void printEnrolledSummary(const char* name, const EnrolledScores& s) {
    const ScoreCounts counts(s.genuine, s.impostor);
    const Rates r = counts.rates();
    const int level3 = fp::threshold(3, false);
    // Rejects among all attempts: failures to enrol or acquire, then scores below the threshold.
    const double lost =
        static_cast<double>(s.genuineAttempts - static_cast<long>(s.genuine.size()));
    const double generalised =
        s.genuineAttempts ? (lost + counts.fnmr(level3) * s.genuine.size()) / s.genuineAttempts : 0;
    std::printf("%-14s %3d %5.1f %% %5.1f %% %6zu %7zu  %5.2f %% %6.1f %% %6.1f %% %7.1f %% %9.1e  "
                "%5.1f %%  %7.2e\n",
                name, s.fingers, s.fingers ? 100.0 * s.refused / s.fingers : 0.0,
                s.probes ? 100.0 * s.probeFailures / s.probes : 0.0, s.genuine.size(),
                s.impostor.size(), 100 * r.eer, 100 * r.fmr1000, 100 * counts.fnmr(level3),
                100 * generalised, counts.fmr(level3),
                s.sameTried ? 100.0 * s.sameAccepted / s.sameTried : 0.0,
                s.otherTried ? double(s.otherAccepted) / s.otherTried : 0.0);
}

// Synthetic fingers of one profile at the sensor's size: every pair of a
// finger's impressions (genuine), as the real sets' genuine pairs are
// gathered, and every pair of impressions of two different fingers (impostor).
struct SyntheticScores {
    std::vector<int> genuine, impostor;
};

// Builds fingers x impressions synthetic prints, stored at index finger * impressions +
// impression. A failed extraction leaves its slot null, and that impression joins no pair. Genuine
// pairs are scored on one thread. Impostor scores go into one vector per first index and are
// concatenated in index order, so the output order does not depend on thread timing.
SyntheticScores syntheticProfileScores(fp::ImpressionProfile profile, int fingers,
                                       int impressions) {
    constexpr std::uint32_t kSeed = 2026; // the synthetic benchmark's
    const int n = fingers * impressions;
    std::vector<std::shared_ptr<const fp::Prepared>> prepared(static_cast<std::size_t>(n));
    // Parallel over fingers: each task generates its master print once and writes only its own
    // impressions' slots.
    parallelFor(fingers, [&](int f) {
        const fp::MasterPrint master = fp::masterPrint(f + 1, kSeed);
        for (int i = 0; i < impressions; ++i) {
            fp::ImpressionRequest rq;
            rq.finger = f + 1;
            rq.impression = i;
            rq.seed = kSeed;
            rq.profile = profile;
            const fp::Extraction e = fp::extract(fp::impression(master, rq), kCharacterBytes);
            if (e.code == 0)
                prepared[static_cast<std::size_t>(f * impressions + i)] = fp::prepare(e.character);
        }
    });
    SyntheticScores scores;
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n && b / impressions == a / impressions; ++b)
            if (prepared[a] && prepared[b])
                scores.genuine.push_back(fp::score(*prepared[a], *prepared[b]));
    std::vector<std::vector<int>> impostor(static_cast<std::size_t>(n));
    parallelFor(n, [&](int a) {
        if (!prepared[a])
            return;
        // Starts at the first index of the next finger, so each pair of different fingers is
        // scored once with a < b. With 3 impressions, a = 4 begins at b = 6.
        for (int b = (a / impressions + 1) * impressions; b < n; ++b)
            if (prepared[b])
                impostor[a].push_back(fp::score(*prepared[a], *prepared[b]));
    });
    for (const auto& part : impostor)
        scores.impostor.insert(scores.impostor.end(), part.begin(), part.end());
    return scores;
}

// Groups the sorted list into fingers, adding rotated copies when everyStart is set, and merges
// one template per finger in parallel. It then scores templates against probes, measures merge
// acceptance for pairs and sampled triples of presses, and prints the tables. It returns 1 only
// when the DET file cannot be written.
int runEnrolled(const RealPrintOptions& o, const std::vector<Impression>& list) {
    constexpr std::size_t kTemplateBytes = 512;
    // Fingers as runs of the sorted list.
    struct Finger {
        std::string set;
        std::vector<int> impressions; // indices into list, by impression number
        std::shared_ptr<const fp::Prepared> templ;
        int first = 0; // index into impressions of the template's first press
    };
    std::vector<Finger> fingers;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A new finger starts whenever the set, or the finger name of the current run's first
        // impression, changes. Because the list is sorted, each run holds its impressions in
        // number order.
        if (fingers.empty() || list[i].set != fingers.back().set ||
            list[i].finger != list[fingers.back().impressions.front()].finger)
            fingers.push_back({list[i].set, {}, nullptr});
        fingers.back().impressions.push_back(static_cast<int>(i));
    }
    // Every run of N impressions in turn (wrapping round): the same finger
    // enrolled again from other presses. A small set's figures then rest on
    // several templates per finger instead of one.
    if (o.everyStart) {
        // Only the original fingers are rotated; the copies appended inside the loop are not
        // visited again.
        const std::size_t once = fingers.size();
        for (std::size_t f = 0; f < once; ++f)
            for (std::size_t k = 1; k < fingers[f].impressions.size(); ++k) {
                Finger again = fingers[f];
                // Rotation by k puts the k-th press first: {a, b, c, d} with k = 2 becomes {c, d,
                // a, b}. Each finger with m impressions gains m - 1 copies, each recording its
                // start in first.
                std::rotate(again.impressions.begin(), again.impressions.begin() + k,
                            again.impressions.end());
                again.first = static_cast<int>(k);
                fingers.push_back(std::move(again));
            }
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<double> mergeMs(fingers.size(), 0);
    // Each task writes only its own finger's template and mergeMs slot and only reads list.
    parallelFor(static_cast<int>(fingers.size()), [&](int f) {
        Finger& finger = fingers[f];
        std::vector<fp::Bytes> presses;
        // Takes the first o.enroll positions of the run and skips presses without a character, so
        // fewer presses than o.enroll may be merged. With none, the template stays null and counts
        // as refused, and its time stays 0.
        for (int k = 0; k < o.enroll && k < static_cast<int>(finger.impressions.size()); ++k)
            if (const Impression& im = list[finger.impressions[k]]; !im.character.empty())
                presses.push_back(im.character);
        if (presses.empty())
            return;
        const auto t0 = std::chrono::steady_clock::now();
        if (o.mergeMode == 1) {
            // A merge after every press into what the module holds; a press
            // whose merge fails is passed over, as a gallery run does.
            fp::Bytes held = presses.front();
            // A single press becomes the template without any merge. With more presses, a template
            // exists only if at least one merge succeeded. For presses p0, p1, p2 where p1 fails
            // and p2 merges, the template comes from p0 and p2; if both merges fail, the finger is
            // refused.
            bool merged = presses.size() == 1;
            for (std::size_t k = 1; k < presses.size(); ++k) {
                const fp::Bytes pair[2] = {held, presses[k]};
                if (fp::Merge m = fp::merge(pair, kTemplateBytes, true); m.code == 0) {
                    held = std::move(m.templ);
                    merged = true;
                }
            }
            if (merged)
                finger.templ = fp::prepare(held);
        } else if (const fp::Merge m = fp::merge(presses, kTemplateBytes, false); m.code == 0) {
            finger.templ = fp::prepare(m.templ);
        }
        // The measured time covers the merges and the prepare call.
        mergeMs[f] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
    });

    std::map<std::string, EnrolledScores> sets;
    EnrolledScores all;
    struct Pair {
        int templ, probe;
        bool genuine;
    };
    std::vector<Pair> pairs;
    for (std::size_t f = 0; f < fingers.size(); ++f) {
        const Finger& finger = fingers[f];
        // operator[] creates the set's entry on first use, so every template, refused or not, is
        // counted in its set and in all.
        EnrolledScores& s = sets[finger.set];
        for (EnrolledScores* t : {&s, &all}) {
            ++t->fingers;
            t->refused += finger.templ == nullptr;
        }
        // Probe positions start at max(enroll, probesFrom - 1) within the run, so probesFrom is
        // read as 1-based. With enroll 3 and probesFrom 0, probing starts at position 3; with
        // probesFrom 6, at position 5. In a rotated run the later positions wrap round to the
        // finger's other presses. Failed probes and refused templates still add an attempt, which
        // is how they become rejects.
        for (std::size_t k = static_cast<std::size_t>(std::max(o.enroll, o.probesFrom - 1));
             k < finger.impressions.size(); ++k) {
            const bool failed = !list[finger.impressions[k]].prepared;
            for (EnrolledScores* t : {&s, &all}) {
                ++t->probes;
                t->probeFailures += failed;
                ++t->genuineAttempts;
            }
            if (finger.templ && !failed)
                pairs.push_back({static_cast<int>(f), finger.impressions[k], true});
        }
        // A refused template takes part in no impostor pair.
        if (!finger.templ)
            continue;
        // Impostor probes are all impressions of every other finger in the same set, enrolment
        // presses included, provided they have a prepared character.
        for (std::size_t g = 0; g < fingers.size(); ++g)
            // Each other finger's impressions once, whichever of its templates.
            if (fingers[g].set == finger.set && fingers[g].first == 0 &&
                list[fingers[g].impressions.front()].finger !=
                    list[finger.impressions.front()].finger)
                for (int probe : fingers[g].impressions)
                    if (list[probe].prepared)
                        pairs.push_back({static_cast<int>(f), probe, false});
    }
    std::vector<int> scores(pairs.size());
    // For genuine pairs also the best score of the probe against the presses
    // the template was merged from: a template should do at least as well.
    std::vector<int> bestPress(pairs.size(), -1);
    // Each task reads shared data and writes only its own scores and bestPress slots.
    parallelFor(static_cast<int>(pairs.size()), [&](int k) {
        const fp::Prepared& probe = *list[pairs[k].probe].prepared;
        const Finger& finger = fingers[pairs[k].templ];
        scores[k] = fp::score(probe, *finger.templ);
        if (!pairs[k].genuine)
            return;
        // Scans the template's own first o.enroll positions; bestPress stays -1 if none of them
        // has a prepared character, and for every impostor pair.
        for (int e = 0; e < o.enroll && e < static_cast<int>(finger.impressions.size()); ++e)
            if (const auto& press = list[finger.impressions[e]].prepared)
                bestPress[k] = std::max(bestPress[k], fp::score(probe, *press));
    });
    // Gathering sequentially keeps each set's scores in pair order regardless of thread timing.
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        EnrolledScores& s = sets[fingers[pairs[k].templ].set];
        (pairs[k].genuine ? s.genuine : s.impostor).push_back(scores[k]);
        (pairs[k].genuine ? all.genuine : all.impostor).push_back(scores[k]);
    }

    // Merge acceptance: every pair of presses of one finger, and every pair of
    // presses of two different fingers of a set, merged as an enrollment of
    // two presses.
    struct MergePair {
        int a, b;
        bool same;
    };
    std::vector<MergePair> merges;
    // Every pair i < j within one set; the inner loop stops at the first j of another set, which
    // depends on the sort. Pairs are classed as same finger by finger name.
    for (std::size_t i = 0; i < list.size(); ++i)
        for (std::size_t j = i + 1; j < list.size() && list[j].set == list[i].set; ++j)
            if (!list[i].character.empty() && !list[j].character.empty())
                merges.push_back(
                    {static_cast<int>(i), static_cast<int>(j), list[i].finger == list[j].finger});
    std::vector<std::uint8_t> accepted(merges.size(), 0);
    parallelFor(static_cast<int>(merges.size()), [&](int k) {
        const fp::Bytes presses[2] = {list[merges[k].a].character, list[merges[k].b].character};
        // Acceptance means the two-press merge returned code 0.
        accepted[k] = fp::merge(presses, kTemplateBytes, false).code == 0;
    });
    for (std::size_t k = 0; k < merges.size(); ++k)
        for (EnrolledScores* t : {&sets[list[merges[k].a].set], &all}) {
            if (merges[k].same) {
                ++t->sameTried;
                t->sameAccepted += accepted[k];
            } else {
                ++t->otherTried;
                t->otherAccepted += accepted[k];
            }
        }

    // Three presses, one of them another finger's: three fingers' presses
    // must be refused, and two presses of one finger must not take in a
    // third finger's press. A sample of each, the same every run (enrolling
    // from three presses or more only).
    constexpr std::size_t kTwoSameStride = 13, kThreeFingersStride = 100;
    struct Triple {
        int a, b, c; // the odd press last
        bool twoSame;
    };
    std::vector<Triple> triples;
    std::size_t twoSeen = 0, threeSeen = 0;
    // The o.enroll >= 3 test sits in the loop condition, so below three presses nothing is
    // sampled, triples stays empty, and the later report is skipped.
    for (std::size_t i = 0; i < list.size() && o.enroll >= 3; ++i)
        for (std::size_t j = i + 1; j < list.size() && list[j].set == list[i].set; ++j)
            for (std::size_t k = j + 1; k < list.size() && list[k].set == list[i].set; ++k) {
                const bool ij = list[i].finger == list[j].finger,
                           ik = list[i].finger == list[k].finger,
                           jk = list[j].finger == list[k].finger;
                // If i matches both j and k, all three share a finger, and the triple is skipped;
                // so is any triple with a press lacking a character.
                if ((ij && ik) || list[i].character.empty() || list[j].character.empty() ||
                    list[k].character.empty())
                    continue;
                const int a = static_cast<int>(i), b = static_cast<int>(j), c = static_cast<int>(k);
                if (!ij && !ik && !jk) {
                    // Sampling is by position in this deterministic loop order: the 1st, 101st and
                    // so on of the three-finger triples, and every 13th triple with two presses of
                    // one finger.
                    if (threeSeen++ % kThreeFingersStride == 0)
                        triples.push_back({a, b, c, false});
                } else if (twoSeen++ % kTwoSameStride == 0) {
                    // Orders the triple so the odd press is last: when i and j match, (i, j, k);
                    // when i and k match, (i, k, j); otherwise j and k match, giving (j, k, i).
                    triples.push_back(ij   ? Triple{a, b, c, true}
                                      : ik ? Triple{a, c, b, true}
                                           : Triple{b, c, a, true});
                }
            }
    std::vector<std::uint8_t> mixed(triples.size(), 0);
    parallelFor(static_cast<int>(triples.size()), [&](int k) {
        const fp::Bytes presses[3] = {list[triples[k].a].character, list[triples[k].b].character,
                                      list[triples[k].c].character};
        const fp::Merge m = fp::merge(presses, kTemplateBytes, false);
        // A refused merge leaves mixed at 0, so refusal counts as the wanted outcome for both
        // kinds of triple.
        if (m.code != 0)
            return;
        // Two of one finger merge as they should unless the odd press went in too.
        mixed[k] =
            !triples[k].twoSame || fp::detail::decode(m.templ.data(), m.templ.size())->presses > 2;
    });
    long threeTried = 0, threeMixed = 0, twoTried = 0, twoMixed = 0;
    for (std::size_t k = 0; k < triples.size(); ++k) {
        (triples[k].twoSame ? twoTried : threeTried) += 1;
        (triples[k].twoSame ? twoMixed : threeMixed) += mixed[k];
    }

    const std::string genuineProbes =
        o.probesFrom > 0 ? "impressions from number " + std::to_string(o.probesFrom) + " on"
        : o.everyStart   ? "other impressions"
                         : "later impressions";
    // The temporary string behind the crop text lives until the end of the printf call, so its
    // c_str stays valid while printing.
    std::printf(
        "real impressions in %s, %s; templates merged from %s %d "
        "impressions (%s), probes: the finger's %s and every "
        "impression of the set's other fingers\n",
        o.folder.c_str(),
        o.cropWidth > 0 ? ("centre-cropped to " + std::to_string(o.cropWidth) + "x" +
                           std::to_string(o.cropHeight))
                              .c_str()
                        : "uncropped",
        o.everyStart ? "every run (wrapping round) of each finger's" : "each finger's first",
        o.enroll,
        o.mergeMode == 1 ? "merge mode 1: a merge after every press" : "merge mode 0: one merge",
        genuineProbes.c_str());
    std::printf("%s   FTE    FTA  genuine impostor    EER FMR1000  FNMR@3 GFNMR@3 "
                "    FMR@3  merges: same finger accepted, other fingers accepted\n",
                o.everyStart ? "set       templates" : "set         fingers");
    // std::map iterates sets in name order; the combined row follows.
    for (const auto& [name, s] : sets)
        printEnrolledSummary(name.c_str(), s);
    printEnrolledSummary("all", all);
    std::printf("merge acceptance over all sets: %ld of %ld pairs of one finger's presses "
                "accepted (%.1f %%); %ld of %ld pairs of different fingers' presses accepted "
                "(%.2e)\n",
                all.sameAccepted, all.sameTried,
                all.sameTried ? 100.0 * all.sameAccepted / all.sameTried : 0.0, all.otherAccepted,
                all.otherTried, all.otherTried ? double(all.otherAccepted) / all.otherTried : 0.0);

    if (!triples.empty())
        std::printf("merges of three presses: %ld of %ld of three fingers accepted (%.2e, 1 in "
                    "%zu sampled); %ld of %ld of two presses of one finger and one of another took "
                    "in the other's (%.2e, 1 in %zu sampled)\n",
                    threeMixed, threeTried, threeTried ? double(threeMixed) / threeTried : 0.0,
                    kThreeFingersStride, twoMixed, twoTried,
                    twoTried ? double(twoMixed) / twoTried : 0.0, kTwoSameStride);

    // Compares each template with its own presses, over genuine pairs that have a press score.
    // shortfall sums best press minus template score and can go negative where the template does
    // better, so the printed average is a net figure. If the best press scores 60 and the template
    // 45, 15 is added; with a level-3 threshold of 50, that probe counts in both pressPassed and
    // lostAtLevel3.
    long belowPress = 0, pressPassed = 0, lostAtLevel3 = 0, withPress = 0;
    double shortfall = 0;
    const int level3 = fp::threshold(3, false);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (bestPress[k] < 0)
            continue;
        ++withPress;
        belowPress += scores[k] < bestPress[k];
        shortfall += bestPress[k] - scores[k];
        pressPassed += bestPress[k] >= level3;
        lostAtLevel3 += bestPress[k] >= level3 && scores[k] < level3;
    }
    std::printf("templates against their own presses: a probe scores lower against the template "
                "than against the best of its presses in %ld of %ld genuine pairs (%.1f %%), %.1f "
                "points lower on average; of %ld probes a press passes at level 3, the template "
                "fails %ld\n",
                belowPress, withPress, withPress ? 100.0 * belowPress / withPress : 0.0,
                withPress ? shortfall / withPress : 0.0, pressPassed, lostAtLevel3);

    const ScoreCounts counts(all.genuine, all.impostor);
    const double compared = static_cast<double>(all.genuine.size());
    // Genuine attempts that produced no score: refused templates or failed probes.
    const double lost = static_cast<double>(all.genuineAttempts) - compared;
    std::printf("\nsecurity levels over all sets, template against impression (GFNMR counts "
                "failures to enrol and to acquire as rejects)\n");
    std::printf("  level  1:1 threshold  FNMR      GFNMR     FMR       1:N threshold  FNMR      "
                "FMR\n");
    for (int level = 1; level <= 5; ++level) {
        const int t1 = fp::threshold(level, false), tn = fp::threshold(level, true);
        const double generalised =
            all.genuineAttempts ? (lost + counts.fnmr(t1) * compared) / all.genuineAttempts : 0;
        std::printf("  %5d  %13d  %6.2f %%  %6.2f %%  %8.2e  %13d  %6.2f %%  %8.2e\n", level, t1,
                    100 * counts.fnmr(t1), 100 * generalised, counts.fmr(t1), tn,
                    100 * counts.fnmr(tn), counts.fmr(tn));
    }
    printHistogram("score histogram over all sets, template against impression", all.genuine,
                   all.impostor);
    if (!o.detFile.empty()) {
        // writeDet takes a SetScores, so only the two score vectors are copied into one.
        SetScores det;
        det.genuine = all.genuine;
        det.impostor = all.impostor;
        if (!writeDet(o.detFile, det)) {
            std::fprintf(stderr, "cannot write %s\n", o.detFile.c_str());
            return 1;
        }
        std::printf("\nDET curve written to %s\n", o.detFile.c_str());
    }
    // Upper median over every template slot, including those left at 0 ms for lack of presses; the
    // total time runs from before the merges until now.
    std::vector<double> times(mergeMs);
    std::sort(times.begin(), times.end());
    std::printf("\n(median merge %.2f ms; %.1f s for merging and comparing)\n",
                times.empty() ? 0 : times[times.size() / 2],
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return 0;
}

} // namespace

// Lists the folder and extracts every image in parallel. It then either hands over to runEnrolled
// when o.enroll > 0, or scores every pair of enrolled images within each set. It returns 1 for an
// empty listing or an unwritable DET file, otherwise 0 or runEnrolled's result.
int runRealPrints(const RealPrintOptions& o) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<Impression> list = listFolder(o.folder);
    if (list.empty()) {
        std::fprintf(stderr, "no impressions named <set>_<finger>_<impression>.png|bmp in %s\n",
                     o.folder.c_str());
        return 1;
    }
    // Atomic because worker threads increment it.
    std::atomic<int> unreadable{0};
    std::vector<double> extractMs(list.size(), 0);
    parallelFor(static_cast<int>(list.size()), [&](int i) {
        Impression& im = list[i];
        fp::Image image;
        if (!load(im.file, o, image)) {
            ++unreadable;
            // A nonzero code with no prepared character, so the image counts as a failure to enrol
            // and joins no pair.
            im.code = 0x15;
            return;
        }
        // Times only the extraction, not loading or prepare; unreadable images keep 0 ms.
        const auto t0 = std::chrono::steady_clock::now();
        const fp::Extraction e = fp::extract(image, kCharacterBytes);
        extractMs[i] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        im.code = e.code;
        if (e.code == 0) {
            im.character = e.character;
            im.prepared = fp::prepare(e.character);
            im.minutiae = static_cast<int>(fp::minutiae(e.character).size());
        }
    });
    if (unreadable > 0)
        std::fprintf(stderr, "%d images could not be read\n", unreadable.load());
    // Enrolment mode returns here, and the pairwise comparison below does not run.
    if (o.enroll > 0)
        return runEnrolled(o, list);

    std::map<std::string, SetScores> sets;
    SetScores all;
    // Pairs, gathered per set; scored in parallel below.
    struct Pair {
        int a, b;
        bool genuine;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < list.size(); ++i) {
        SetScores& s = sets[list[i].set];
        ++s.images;
        ++all.images;
        // Failed images are counted but add no minutiae count and no pairs.
        if (!list[i].prepared) {
            ++s.failures;
            ++all.failures;
            continue;
        }
        s.minutiae.push_back(list[i].minutiae);
        all.minutiae.push_back(list[i].minutiae);
        // Scans the whole rest of the list, keeping only same-set partners with a prepared
        // character, so each pair is scored once with i < j; genuine means the finger names match.
        for (std::size_t j = i + 1; j < list.size(); ++j)
            if (list[j].set == list[i].set && list[j].prepared)
                pairs.push_back(
                    {static_cast<int>(i), static_cast<int>(j), list[j].finger == list[i].finger});
    }
    std::vector<int> scores(pairs.size());
    parallelFor(static_cast<int>(pairs.size()), [&](int k) {
        scores[k] = fp::score(*list[pairs[k].a].prepared, *list[pairs[k].b].prepared);
    });
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        SetScores& s = sets[list[pairs[k].a].set];
        (pairs[k].genuine ? s.genuine : s.impostor).push_back(scores[k]);
        (pairs[k].genuine ? all.genuine : all.impostor).push_back(scores[k]);
    }

    // Real prints at the sensor's size carry fewer minutiae than the synthetic
    // ones of the speed benchmark: their comparison rate, on one thread.
    const std::size_t timed = std::min<std::size_t>(pairs.size(), 20000);
    const auto timing = std::chrono::steady_clock::now();
    long long checksum = 0;
    for (std::size_t k = 0; k < timed; ++k)
        checksum += fp::score(*list[pairs[k].a].prepared, *list[pairs[k].b].prepared);
    const double timedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - timing).count();

    // Upper median of the extraction times.
    std::vector<double> times(extractMs);
    std::sort(times.begin(), times.end());
    std::printf("real impressions in %s, %s; pairs within each set\n", o.folder.c_str(),
                o.cropWidth > 0 ? ("centre-cropped to " + std::to_string(o.cropWidth) + "x" +
                                   std::to_string(o.cropHeight))
                                      .c_str()
                                : "uncropped");
    std::printf("set          images   FTE   min genuine impostor    EER  FMR100 FMR1000 "
                "ZeroFMR  FNMR@3  FMR@3   maxI medG\n");
    for (const auto& [name, s] : sets)
        printSummary(name.c_str(), s);
    printSummary("all", all);
    printLevels(all);
    printHistogram("score histogram over all sets", all.genuine, all.impostor);
    // besideSynthetic is the number of synthetic fingers. Their impression count is the most
    // common number of files per real finger, failed ones included, and never below 2. On a tie,
    // max_element returns the first maximum, which is the smallest count because std::map orders
    // the keys. For example, ten fingers with 8 files and three with 6 give 8.
    if (o.besideSynthetic > 0) {
        // As many impressions per finger as the real sets hold, most often.
        std::map<std::string, int> perFinger;
        for (const Impression& im : list)
            ++perFinger[im.set + "_" + im.finger];
        std::map<int, int> sizes;
        for (const auto& [finger, count] : perFinger)
            ++sizes[count];
        const int impressions = std::max(
            2, std::max_element(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
                   return a.second < b.second;
               })->first);
        const SyntheticScores synthetic =
            syntheticProfileScores(o.besideProfile, o.besideSynthetic, impressions);
        const std::string profile = fp::impressionProfileName(o.besideProfile);
        const std::string title = "genuine scores, every pair of a finger's impressions: the "
                                  "real sets beside " +
                                  std::to_string(o.besideSynthetic) + " synthetic fingers x " +
                                  std::to_string(impressions) + " (" + profile + " profile)";
        // Genuine score distributions are printed side by side against the 1:1 thresholds of
        // levels 1 to 3.
        printGenuineBeside(
            title.c_str(), "real", all.genuine, ("synthetic " + profile).c_str(), synthetic.genuine,
            {fp::threshold(1, false), fp::threshold(2, false), fp::threshold(3, false)});
        const ScoreCounts real(all.genuine, all.impostor),
            synth(synthetic.genuine, synthetic.impostor);
        std::printf("  impostor pairs: %zu real (within each set), %zu synthetic (all pairs of "
                    "different fingers)\n",
                    all.impostor.size(), synthetic.impostor.size());
        // Real and synthetic FMR and FNMR at the same 1:1 thresholds, levels 1 to 3.
        for (int level = 1; level <= 3; ++level) {
            const int t = fp::threshold(level, false);
            std::printf("  level %d (score %d): FMR %8.2e and %8.2e, FNMR %5.1f %% and %5.1f %%\n",
                        level, t, real.fmr(t), synth.fmr(t), 100 * real.fnmr(t),
                        100 * synth.fnmr(t));
        }
    }
    if (!o.detFile.empty()) {
        // Writes the DET curve of the pairwise scores over all sets.
        if (!writeDet(o.detFile, all)) {
            std::fprintf(stderr, "cannot write %s\n", o.detFile.c_str());
            return 1;
        }
        std::printf("\nDET curve written to %s\n", o.detFile.c_str());
    }
    std::printf("\n(median extraction %.1f ms wall time; %.0f comparisons per second on one "
                "thread, checksum %lld; %.1f s in all)\n",
                times.empty() ? 0 : times[times.size() / 2],
                timedSeconds > 0 ? static_cast<double>(timed) / timedSeconds : 0.0, checksum,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return 0;
}

} // namespace dactyl::bench
