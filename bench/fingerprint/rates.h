#pragma once
// Error rates from genuine and impostor score lists, shared by the accuracy benchmarks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <vector>

namespace dactyl::bench {

struct Rates {
    double eer = 0, fmr100 = 0, fmr1000 = 0, zeroFmr = 0;
};

// Scores are 0..1000; a comparison at or above the threshold is a match.
class ScoreCounts {
public:
    ScoreCounts(const std::vector<int>& genuine, const std::vector<int>& impostor)
        : genuineTotal_(genuine.size()), impostorTotal_(impostor.size()) {
        // Suffix counts: accepted[t] = scores >= t.
        std::vector<std::size_t> g(1003, 0), i(1003, 0);
        for (int s : genuine)
            ++g[std::clamp(s, 0, 1001)];
        for (int s : impostor)
            ++i[std::clamp(s, 0, 1001)];
        genuineAccepted_.assign(1003, 0);
        impostorAccepted_.assign(1003, 0);
        for (int t = 1001; t >= 0; --t) {
            genuineAccepted_[t] = genuineAccepted_[t + 1] + g[t];
            impostorAccepted_[t] = impostorAccepted_[t + 1] + i[t];
        }
    }
    double fmr(int t) const {
        return impostorTotal_ ? double(impostorAccepted_[std::clamp(t, 0, 1002)]) / impostorTotal_
                              : 0;
    }
    double fnmr(int t) const {
        return genuineTotal_
                   ? 1.0 - double(genuineAccepted_[std::clamp(t, 0, 1002)]) / genuineTotal_
                   : 0;
    }
    // FNMR at the lowest threshold whose FMR is at most `target`.
    double fnmrAtFmr(double target) const {
        for (int t = 0; t <= 1002; ++t)
            if (fmr(t) <= target)
                return fnmr(t);
        return 1.0;
    }
    Rates rates() const {
        Rates r;
        double bestGap = 2;
        for (int t = 0; t <= 1002; ++t) {
            const double a = fmr(t), b = fnmr(t);
            if (std::abs(a - b) < bestGap) {
                bestGap = std::abs(a - b);
                r.eer = (a + b) / 2;
            }
        }
        r.fmr100 = fnmrAtFmr(0.01);
        r.fmr1000 = fnmrAtFmr(0.001);
        r.zeroFmr = fnmrAtFmr(0.0);
        return r;
    }

private:
    std::size_t genuineTotal_, impostorTotal_;
    std::vector<std::size_t> genuineAccepted_, impostorAccepted_;
};

// Genuine and impostor scores in bins, as counts and as shares of each list,
// so that runs of different sizes (synthetic fingers, real prints) compare.
// Bins of 5 below 50, then wider: the scores that matter lie low.
inline constexpr int kHistogramEdges[] = {0,  5,  10, 15, 20,  25,  30,  35,  40,  45,  50,
                                          60, 70, 80, 90, 100, 150, 200, 300, 500, 1001};

inline void printHistogram(const char* title, const std::vector<int>& genuine,
                           const std::vector<int>& impostor) {
    const auto& kEdges = kHistogramEdges;
    std::printf("\n%s\n  scores     genuine           impostor\n", title);
    for (std::size_t k = 0; k + 1 < std::size(kEdges); ++k) {
        const int lo = kEdges[k], hi = kEdges[k + 1];
        auto in = [&](const std::vector<int>& v) {
            return std::count_if(v.begin(), v.end(), [&](int x) { return x >= lo && x < hi; });
        };
        auto share = [](long n, std::size_t of) { return of ? 100.0 * n / of : 0.0; };
        const long g = static_cast<long>(in(genuine)), i = static_cast<long>(in(impostor));
        std::printf("  %4d..%-4d %7ld %5.1f %%  %8ld %5.1f %%\n", lo, hi - 1, g,
                    share(g, genuine.size()), i, share(i, impostor.size()));
    }
}

// Two lists of genuine scores side by side in the same bins, as shares, and
// how close they are: the largest gap between the shares at or below any
// score (0: alike, 1: apart), their medians and the shares below thresholds.
inline void printGenuineBeside(const char* title, const char* leftName,
                               const std::vector<int>& left, const char* rightName,
                               const std::vector<int>& right, const std::vector<int>& thresholds) {
    const ScoreCounts a(left, {}), b(right, {});
    std::printf("\n%s\n  scores     %-18s %-18s\n", title, leftName, rightName);
    for (std::size_t k = 0; k + 1 < std::size(kHistogramEdges); ++k) {
        const int lo = kHistogramEdges[k], hi = kHistogramEdges[k + 1];
        std::printf("  %4d..%-4d %6.1f %%           %6.1f %%\n", lo, hi - 1,
                    100 * (a.fnmr(hi) - a.fnmr(lo)), 100 * (b.fnmr(hi) - b.fnmr(lo)));
    }
    double gap = 0;
    int at = 0;
    for (int t = 0; t <= 1001; ++t)
        if (std::abs(a.fnmr(t) - b.fnmr(t)) > gap) {
            gap = std::abs(a.fnmr(t) - b.fnmr(t));
            at = t;
        }
    auto median = [](std::vector<int> v) {
        if (v.empty())
            return 0;
        const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), middle, v.end());
        return *middle;
    };
    std::printf("  %zu and %zu scores; medians %d and %d; largest gap between the shares below a "
                "score %.1f points (below %d)\n",
                left.size(), right.size(), median(left), median(right), 100 * gap, at);
    for (int t : thresholds)
        std::printf("  below %3d: %5.1f %% and %5.1f %%\n", t, 100 * a.fnmr(t), 100 * b.fnmr(t));
}

} // namespace dactyl::bench
