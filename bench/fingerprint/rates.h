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
inline void printHistogram(const char* title, const std::vector<int>& genuine,
                           const std::vector<int>& impostor) {
    // Bins of 5 below 50, then wider: the scores that matter lie low.
    static constexpr int kEdges[] = {0,  5,  10, 15, 20,  25,  30,  35,  40,  45,  50,
                                     60, 70, 80, 90, 100, 150, 200, 300, 500, 1001};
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

} // namespace dactyl::bench
