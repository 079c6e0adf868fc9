// Rates with their 95 % intervals, identification figures and the per-finger
// list, all from the score matrix of a scores run.
#include "galleryrun/gallery_run.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace dactyl::galleryrun {

namespace {

constexpr double kZ95 = 1.959963984540054;

// One probe's comparisons: its own template's score (when enrolled) and the others'.
struct Probe {
    std::string finger;
    int sample = 0;
    int mate = -1; // -1: no template of its own
    std::vector<int> others;
};

std::vector<Probe> probesOf(const std::vector<MatchScore>& scores) {
    std::vector<Probe> probes;
    std::map<std::pair<std::string, int>, std::size_t> index;
    for (const MatchScore& s : scores) {
        const auto [it, added] = index.try_emplace({s.finger, s.sample}, probes.size());
        if (added)
            probes.push_back({s.finger, s.sample, -1, {}});
        Probe& probe = probes[it->second];
        if (s.genuine())
            probe.mate = s.score;
        else
            probe.others.push_back(s.score);
    }
    return probes;
}

int bestOf(const std::vector<int>& scores) {
    return scores.empty() ? -1 : *std::max_element(scores.begin(), scores.end());
}

// Rank of the probe's own template: 1 + the others scoring at least as high
// (a tie is not a win: the module may answer with either).
int rankOf(const Probe& probe) {
    return 1 + int(std::count_if(probe.others.begin(), probe.others.end(),
                                 [&](int s) { return s >= probe.mate; }));
}

} // namespace

Rate RateOf(int errors, int trials) {
    Rate rate;
    rate.errors = errors;
    rate.trials = trials;
    if (trials <= 0)
        return rate;
    const double n = trials;
    if (errors == 0) {
        rate.low = 0;
        rate.high = std::min(1.0, 3.0 / n);
        return rate;
    }
    const double p = errors / n, z2 = kZ95 * kZ95;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    const double half = kZ95 * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / (1 + z2 / n);
    rate.low = std::max(0.0, centre - half);
    rate.high = std::min(1.0, centre + half);
    return rate;
}

Rate GeneralisedRejects(int falseNonMatches, int genuineComparisons, int genuineFailuresToAcquire) {
    return RateOf(falseNonMatches + genuineFailuresToAcquire,
                  genuineComparisons + genuineFailuresToAcquire);
}

Identification IdentificationOf(const std::vector<MatchScore>& scores) {
    Identification id;
    std::size_t templates = 0;
    std::vector<int> ranks;
    for (const Probe& probe : probesOf(scores)) {
        templates = std::max(templates, probe.others.size() + (probe.mate >= 0 ? 1 : 0));
        if (probe.mate < 0) {
            ++id.nonMatedSearches;
            continue;
        }
        ++id.matedSearches;
        ranks.push_back(rankOf(probe));
    }
    const int misses = int(std::count_if(ranks.begin(), ranks.end(), [](int r) { return r > 1; }));
    id.rank1Misses = RateOf(misses, id.matedSearches);
    for (std::size_t k = 1; k <= templates && !ranks.empty(); ++k)
        id.cmc.push_back(
            double(std::count_if(ranks.begin(), ranks.end(), [&](int r) { return r <= int(k); })) /
            double(ranks.size()));
    return id;
}

IdentificationRates IdentificationAt(const std::vector<MatchScore>& scores, int threshold) {
    int mated = 0, missed = 0, nonMated = 0, answered = 0;
    for (const Probe& probe : probesOf(scores)) {
        const int best = bestOf(probe.others);
        if (probe.mate < 0) {
            ++nonMated;
            answered += best >= threshold ? 1 : 0;
            continue;
        }
        ++mated;
        missed += (probe.mate < threshold || best >= probe.mate) ? 1 : 0;
    }
    return {RateOf(missed, mated), RateOf(answered, nonMated)};
}

std::vector<FingerFigures> FingersOf(const ScoreOutcome& outcome, int threshold) {
    std::map<std::string, FingerFigures> byName;
    const auto entry = [&](const std::string& finger) -> FingerFigures& {
        FingerFigures& f = byName[finger];
        if (f.finger.empty()) {
            f.finger = finger;
            f.enrollment = "not enrolled";
        }
        return f;
    };
    for (std::size_t i = 0; i < outcome.templates.size(); ++i) {
        FingerFigures& f = entry(outcome.templates[i]);
        f.enrollment = "enrolled";
        f.fingerId = i < outcome.templatePages.size() ? outcome.templatePages[i] : -1;
    }
    for (const FailedFinger& failed : outcome.failedToEnrol)
        entry(failed.finger).enrollment = "failed to enrol";
    for (const ImageName& name : outcome.characterFailures)
        ++entry(name.finger).characterFailures;
    for (const Probe& probe : probesOf(outcome.scores)) {
        FingerFigures& f = entry(probe.finger);
        ++f.probes;
        f.impostorMax = std::max(f.impostorMax, bestOf(probe.others));
        if (probe.mate < 0)
            continue;
        f.genuine.push_back(probe.mate);
        f.falseNonMatches += probe.mate < threshold ? 1 : 0;
        f.rank1Misses += rankOf(probe) > 1 ? 1 : 0;
    }
    std::vector<FingerFigures> fingers;
    for (auto& [name, f] : byName) {
        std::sort(f.genuine.begin(), f.genuine.end());
        fingers.push_back(std::move(f));
    }
    std::stable_sort(fingers.begin(), fingers.end(),
                     [](const FingerFigures& a, const FingerFigures& b) {
                         if (a.trouble() != b.trouble())
                             return a.trouble() > b.trouble();
                         const int lowA = a.genuine.empty() ? INT32_MAX : a.genuine.front();
                         const int lowB = b.genuine.empty() ? INT32_MAX : b.genuine.front();
                         return lowA < lowB;
                     });
    return fingers;
}

} // namespace dactyl::galleryrun
