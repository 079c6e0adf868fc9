// Minutiae extraction, stage by stage (pipeline.h): segmentation,
// orientation, ridge period, contextual (Gabor) enhancement, binarisation,
// thinning, crossing-number minutiae and the removal of the usual false ones.
#include "fingerprint/pipeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace dactyl::fingerprint::detail {
namespace {

// Turns a grey-level fingerprint image into scored minutiae points, with analyse running the
// stages in a fixed order. segment builds a BlockField of per-block grey and gradient statistics
// and a print mask. orient and ridgePeriods derive each block's ridge direction and spacing from
// it, and enhance filters the normalised image with a Gabor kernel chosen per block. binarise and
// thinned turn the filtered image into ridge and skeleton masks, from which findMinutiae and
// filterMinutiae detect crossing-number minutiae and prune them. Each stage reads only earlier
// stages' outputs, and the BlockField is read-only once segment returns, so the call order in
// analyse must be kept.
constexpr int kMinSide = 48;
constexpr int kMaxSide = 4095;
// Orientation index o stands for the angle o·π/16 on the half circle [0, π), so neighbouring
// kernels differ by π/16.
constexpr int kOrientations = 16;
// Periods 5 to 14 inclusive give 10 kernels per orientation, 160 in the bank; ridgePeriods also
// discards measurements outside this range.
constexpr int kMinPeriod = 5;
constexpr int kMaxPeriod = 14;
constexpr int kRadius = 6;
// With radius 6 each kernel covers 13 x 13 = 169 taps.
constexpr int kSide = 2 * kRadius + 1;

// One filter stored row by row; tap (x, y) for x, y in [-6, 6] lives at index (y + 6) * 13 + x +
// 6.
struct Kernel {
    std::array<float, kSide * kSide> taps{};
};

// Even-symmetric Gabor filters, zero mean, one per orientation and period.
const std::vector<Kernel>& gaborBank() {
    // Built once, on first use; C++ makes this function-local static initialisation thread-safe.
    // Kernel (o, t) sits at o * 10 + (t - 5), e.g. orientation 3 with period 9 at index 34.
    static const std::vector<Kernel> bank = [] {
        std::vector<Kernel> b(kOrientations * (kMaxPeriod - kMinPeriod + 1));
        for (int o = 0; o < kOrientations; ++o) {
            const float theta = static_cast<float>(o) * kPi / kOrientations; // ridge direction
            const float c = std::cos(theta), s = std::sin(theta);
            for (int t = kMinPeriod; t <= kMaxPeriod; ++t) {
                Kernel& k = b[o * (kMaxPeriod - kMinPeriod + 1) + (t - kMinPeriod)];
                // The envelope's width across the ridges grows with the period and is capped at 4
                // from t = 9 on (0.45 * 9 = 4.05); for t = 5 it is 2.25.
                const float sigmaAcross = std::min(4.0f, 0.45f * static_cast<float>(t));
                const float sigmaAlong = 4.5f;
                std::array<float, kSide * kSide> envelope{};
                double sum = 0, weight = 0;
                for (int y = -kRadius; y <= kRadius; ++y)
                    for (int x = -kRadius; x <= kRadius; ++x) {
                        const int i = (y + kRadius) * kSide + x + kRadius;
                        // Rotates the tap into the ridge's frame. The cosine depends only on the
                        // across coordinate, so the filter responds to stripes running along theta
                        // with spacing t.
                        const float along = x * c + y * s;
                        const float across = -x * s + y * c;
                        envelope[i] =
                            std::exp(-0.5f * (along * along / (sigmaAlong * sigmaAlong) +
                                              across * across / (sigmaAcross * sigmaAcross)));
                        k.taps[i] =
                            envelope[i] * std::cos(2 * kPi * across / static_cast<float>(t));
                        sum += k.taps[i];
                        weight += envelope[i];
                    }
                // Remove the DC part so flat areas give nothing.
                const float dc = static_cast<float>(sum / weight);
                for (int i = 0; i < kSide * kSide; ++i)
                    k.taps[i] -= dc * envelope[i];
            }
        }
        return b;
    }();
    return bank;
}

// Zhang-Suen thinning in place (1 = ridge).
void thin(std::vector<std::uint8_t>& m, int w, int h) {
    // Pixels must be 0 or 1, because neighbour values are summed as counts. Deletions found in a
    // sub-pass are collected and applied only after the whole scan, so every test in that pass
    // sees the same image.
    std::vector<int> removal;
    bool changed = true;
    while (changed) {
        changed = false;
        for (int pass = 0; pass < 2; ++pass) {
            removal.clear();
            // The outer frame is never examined, which keeps the r[x - w] and r[x + w] reads
            // inside the buffer.
            for (int y = 1; y < h - 1; ++y) {
                const std::uint8_t* r = &m[y * w];
                for (int x = 1; x < w - 1; ++x) {
                    if (!r[x])
                        continue;
                    // p2 is the pixel above, p3 the upper-right one, and so on clockwise to p9,
                    // the upper-left one.
                    const int p2 = r[x - w], p3 = r[x - w + 1], p4 = r[x + 1], p5 = r[x + w + 1];
                    const int p6 = r[x + w], p7 = r[x + w - 1], p8 = r[x - 1], p9 = r[x - w - 1];
                    const int b = p2 + p3 + p4 + p5 + p6 + p7 + p8 + p9;
                    // One neighbour means a ridge end and seven or eight mean an interior pixel;
                    // neither is removed, so endings keep their length.
                    if (b < 2 || b > 6)
                        continue;
                    const int a = (!p2 && p3) + (!p3 && p4) + (!p4 && p5) + (!p5 && p6) +
                                  (!p6 && p7) + (!p7 && p8) + (!p8 && p9) + (!p9 && p2);
                    // Exactly one 0-to-1 step around the ring means the pixel touches a single
                    // ridge piece, so deleting it cannot split the ridge in two.
                    if (a != 1)
                        continue;
                    // A pixel stays if either triple of neighbours is all ridge. The two passes
                    // use mirrored triples, so they peel opposite sides in turn and the skeleton
                    // stays centred.
                    const bool keep = pass == 0 ? ((p2 && p4 && p6) || (p4 && p6 && p8))
                                                : ((p2 && p4 && p8) || (p2 && p6 && p8));
                    if (keep)
                        continue;
                    removal.push_back(y * w + x);
                }
            }
            for (int i : removal)
                m[i] = 0;
            // The loop repeats until a full pair of passes deletes nothing.
            changed = changed || !removal.empty();
        }
    }
}

// Neighbour offsets in the order east, south-east, south, south-west, west, north-west, north,
// north-east (y grows downward). Consecutive entries are adjacent cells, so stepping k to k + 1
// circles the pixel.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Counts value changes around the eight neighbours; each separate ridge leaving the pixel adds two
// changes. For example, only the east neighbour set gives 2 changes, hence 1 (an ending); three
// separate branches give 3. The caller must keep (x, y) off the image's outer frame.
int crossingNumber(const std::vector<std::uint8_t>& s, int w, int x, int y) {
    int transitions = 0;
    for (int k = 0; k < 8; ++k) {
        const int a = s[(y + kDy[k]) * w + x + kDx[k]];
        const int b = s[(y + kDy[(k + 1) % 8]) * w + x + kDx[(k + 1) % 8]];
        transitions += (a != b);
    }
    return transitions / 2;
}

// Where a trace along the skeleton stopped and how many steps it took.
struct Trace {
    int endX = 0, endY = 0;
    int steps = 0;
    int hit = -1; // candidate index reached, if any
};

// Follows the skeleton from (x, y) through its neighbour (nx, ny) up to `limit` steps.
Trace follow(const std::vector<std::uint8_t>& s, const std::vector<int>& candidateAt, int w, int h,
             int x, int y, int nx, int ny, int limit) {
    // steps counts the pixel stepped onto, starting at 1 for (nx, ny). If the limit runs out,
    // steps ends at limit + 1 and the end point is the last pixel reached.
    Trace t;
    int px = x, py = y, cx = nx, cy = ny;
    for (t.steps = 1; t.steps <= limit; ++t.steps) {
        const int here = candidateAt[cy * w + cx];
        // Reaching another candidate ends the trace there, so a trace never runs past a minutia.
        if (here >= 0) {
            t.hit = here;
            break;
        }
        int next = -1, count = 0;
        for (int k = 0; k < 8; ++k) {
            const int qx = cx + kDx[k], qy = cy + kDy[k];
            if (qx < 0 || qy < 0 || qx >= w || qy >= h || !s[qy * w + qx])
                continue;
            // Dropping every pixel adjacent to the previous position also drops the previous pixel
            // itself, so the walk cannot turn back around a corner.
            if (std::abs(qx - px) <= 1 && std::abs(qy - py) <= 1)
                continue; // back towards where we came from
            ++count;
            // Straight moves win over diagonal ones: next is replaced by any later straight
            // neighbour, and a diagonal one is kept only when it is the first counted.
            if (next < 0 || (kDx[k] == 0 || kDy[k] == 0))
                next = k;
        }
        // No onward neighbour means the ridge ended here.
        if (count == 0 || next < 0)
            break;
        px = cx;
        py = cy;
        cx += kDx[next];
        cy += kDy[next];
    }
    t.endX = cx;
    t.endY = cy;
    return t;
}

// Smallest angle between two directions, in [0, π]. For example, a = 0.1 and b = 6.2 differ by
// 6.1, which becomes 2π - 6.1 ≈ 0.18.
float angleGap(float a, float b) {
    float d = std::fmod(std::fabs(a - b), 2 * kPi);
    return d > kPi ? 2 * kPi - d : d;
}

// Visits the 4-connected region of a w x h grid that holds `start`: every
// cell for which `belongs` holds, reached through such cells, is marked in
// `seen` and handed to `visit` once. `stack` is working space.
template <typename Belongs, typename Visit>
void floodFill(int w, int h, int start, std::vector<std::uint8_t>& seen, std::vector<int>& stack,
               Belongs belongs, Visit visit) {
    // The start cell is marked and visited without testing belongs, so callers must pass a start
    // that belongs. Neighbours off the grid are encoded as -1 and skipped.
    seen[start] = 1;
    stack.assign(1, start);
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        visit(at);
        const int x = at % w, y = at / w;
        for (const int next : {x > 0 ? at - 1 : -1, x < w - 1 ? at + 1 : -1, y > 0 ? at - w : -1,
                               y < h - 1 ? at + w : -1})
            if (next >= 0 && !seen[next] && belongs(next)) {
                seen[next] = 1;
                stack.push_back(next);
            }
    }
}

// Keeps the largest connected region of the mask and fills its holes.
void keepLargestRegionFilled(BlockField& f) {
    // Labels each 4-connected foreground region in turn. The strict comparison keeps the first
    // region found when sizes tie. With no foreground at all, best stays -1 and every block is
    // cleared.
    const int nb = f.bw * f.bh;
    std::vector<int> label(nb, -1), stack;
    std::vector<std::uint8_t> seen(nb, 0);
    auto foreground = [&](int k) { return f.foreground[k] != 0; };
    int best = -1, bestSize = 0, labels = 0;
    for (int k = 0; k < nb; ++k) {
        if (!f.foreground[k] || seen[k])
            continue;
        int size = 0;
        floodFill(f.bw, f.bh, k, seen, stack, foreground, [&](int c) {
            label[c] = labels;
            ++size;
        });
        if (size > bestSize) {
            bestSize = size;
            best = labels;
        }
        ++labels;
    }
    for (int k = 0; k < nb; ++k)
        f.foreground[k] = label[k] == best && best >= 0;
    // Background reachable from the border stays background; the rest are holes.
    std::vector<std::uint8_t> outside(nb, 0);
    auto background = [&](int k) { return !f.foreground[k]; };
    for (int k = 0; k < nb; ++k) {
        const int cx = k % f.bw, cy = k / f.bw;
        // The !foreground test matters because floodFill does not check its start cell. The
        // !outside test skips border cells already reached from an earlier start.
        if ((cx == 0 || cy == 0 || cx == f.bw - 1 || cy == f.bh - 1) && !f.foreground[k] &&
            !outside[k])
            floodFill(f.bw, f.bh, k, outside, stack, background, [](int) {});
    }
    // Any background the border flood did not reach is enclosed by the kept region, and it becomes
    // foreground.
    for (int k = 0; k < nb; ++k)
        f.foreground[k] = !outside[k];
}

// Majority vote over 3 x 3 blocks, twice.
void smoothMask(BlockField& f) {
    // Cells off the grid count toward all but never toward on, so borders lean to background. A
    // corner block has at most 4 cells on out of 9 (8 > 9 fails), so it always ends as background;
    // an edge block needs 5 of its 6.
    const int nb = f.bw * f.bh;
    for (int round = 0; round < 2; ++round) {
        // Each round reads the previous round's mask and writes a fresh one, so updates within a
        // round do not cascade.
        std::vector<std::uint8_t> next(nb);
        for (int by = 0; by < f.bh; ++by)
            for (int bx = 0; bx < f.bw; ++bx) {
                int on = 0, all = 0;
                for (int j = by - 1; j <= by + 1; ++j)
                    for (int i = bx - 1; i <= bx + 1; ++i) {
                        ++all;
                        if (i >= 0 && j >= 0 && i < f.bw && j < f.bh)
                            on += f.foreground[f.at(i, j)];
                    }
                next[f.at(bx, by)] = on * 2 > all;
            }
        f.foreground.swap(next);
    }
}

// Depth of each block inside the print: blocks to the nearest background
// block. The image's edge is not the print's: a finger larger than the sensor
// runs off it with whole ridges, and the ridge ends the edge cuts lie inside
// the margin findMinutiae keeps clear.
void measureDepth(BlockField& f) {
    // Depth grows from 1 while the (2d + 1)-wide square around the block holds no background
    // block; cells off the grid are ignored. A block with a background neighbour gets 1.
    // Foreground blocks end in 1 to 6 (6 when no background lies within 5 blocks), and background
    // blocks get 0.
    f.depth.assign(static_cast<std::size_t>(f.bw) * f.bh, 0);
    for (int by = 0; by < f.bh; ++by)
        for (int bx = 0; bx < f.bw; ++bx) {
            const int k = f.at(bx, by);
            if (!f.foreground[k])
                continue;
            int d = 1;
            for (; d < 6; ++d) {
                bool inside = true;
                for (int j = by - d; j <= by + d && inside; ++j)
                    for (int i = bx - d; i <= bx + d && inside; ++i)
                        if (i >= 0 && j >= 0 && i < f.bw && j < f.bh && !f.foreground[f.at(i, j)])
                            inside = false;
                if (!inside)
                    break;
            }
            f.depth[k] = d;
        }
}

} // namespace

// A block is print when its grey levels spread and its gradients mostly agree
// in direction. Ridges turn sharply around cores and deltas, and wet or
// smudged skin blurs them, so the coherence asked for stays low: a stricter
// one cut notches into the print just where its most telling minutiae lie.
constexpr float kMinDeviation = 9.0f;
constexpr float kMinCoherence = 0.2f;

// The first pass sums, per block, the grey values, their squares, the pixel count and
// doubled-angle gradient terms: gx² - gy² and 2·gx·gy turn opposite gradients into the same
// vector. The second pass pools these over each block and its neighbours into mean, deviation,
// coherence and a first mask. The mask is then smoothed, cut to one filled region and measured for
// depth, in that order, so depth matches the final mask.
BlockField segment(const Image& image) {
    const int w = image.width, h = image.height;
    const std::uint8_t* px = image.pixels.data();
    BlockField f;
    // Rounding up keeps the partial blocks at the right and bottom edges; cnt records how many
    // pixels each actually has.
    f.bw = (w + kBlock - 1) / kBlock;
    f.bh = (h + kBlock - 1) / kBlock;
    const int nb = f.bw * f.bh;
    std::vector<double> sxx(nb), sxy(nb), see(nb), sum(nb), sum2(nb), cnt(nb);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int b = (y / kBlock) * f.bw + x / kBlock;
            const double v = px[y * w + x];
            sum[b] += v;
            sum2[b] += v * v;
            cnt[b] += 1;
            // Pixels on the image's outer frame add to the grey statistics but not to the
            // gradients, which need all eight neighbours.
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                continue;
            const std::uint8_t* r = px + y * w + x;
            // Sobel derivatives: right column minus left column for gx, bottom row minus top row
            // for gy.
            const double gx =
                (r[-w + 1] + 2.0 * r[1] + r[w + 1]) - (r[-w - 1] + 2.0 * r[-1] + r[w - 1]);
            const double gy =
                (r[w - 1] + 2.0 * r[w] + r[w + 1]) - (r[-w - 1] + 2.0 * r[-w] + r[-w + 1]);
            sxx[b] += gx * gx - gy * gy;
            sxy[b] += 2 * gx * gy;
            see[b] += gx * gx + gy * gy;
        }
    }
    f.mean.assign(nb, 0);
    f.deviation.assign(nb, 0);
    f.coherence.assign(nb, 0);
    f.foreground.assign(nb, 0);
    f.gradXX.assign(nb, 0);
    f.gradXY.assign(nb, 0);
    for (int by = 0; by < f.bh; ++by)
        for (int bx = 0; bx < f.bw; ++bx) {
            double a = 0, b = 0, e = 0, s = 0, s2 = 0, c = 0;
            f.forEachAround(bx, by, 1, [&](int i, int j) {
                const int k = f.at(i, j);
                a += sxx[k];
                b += sxy[k];
                e += see[k];
                s += sum[k];
                s2 += sum2[k];
                c += cnt[k];
            });
            const int k = f.at(bx, by);
            const double mean = s / c;
            f.mean[k] = static_cast<float>(mean);
            // Clamping at zero stops rounding from making the variance slightly negative.
            f.deviation[k] = static_cast<float>(std::sqrt(std::max(0.0, s2 / c - mean * mean)));
            // Coherence is the length of the summed doubled-angle vector divided by the summed
            // magnitudes: 1 when all gradients are parallel, near 0 when they point every way.
            f.coherence[k] = e > 0 ? static_cast<float>(std::sqrt(a * a + b * b) / e) : 0.0f;
            f.gradXX[k] = a;
            f.gradXY[k] = b;
            f.foreground[k] =
                f.deviation[k] > kMinDeviation && f.coherence[k] > kMinCoherence && mean < 250.0;
        }

    smoothMask(f);
    keepLargestRegionFilled(f);
    for (int k = 0; k < nb; ++k)
        f.foregroundBlocks += f.foreground[k];
    measureDepth(f);
    return f;
}

// Pools the stored doubled-angle sums over neighbours within radius 2, with the block's own sums
// counted twice, then halves the angle. For example, vertical ridges give horizontal gradients (b
// = 0, a > 0), so atan2 is 0 and the orientation is π/2. Background blocks get an orientation too.
std::vector<float> orient(const BlockField& f) {
    std::vector<float> orientation(static_cast<std::size_t>(f.bw) * f.bh, 0.0f);
    for (int by = 0; by < f.bh; ++by)
        for (int bx = 0; bx < f.bw; ++bx) {
            double a = 0, b = 0;
            f.forEachAround(bx, by, 2, [&](int i, int j) {
                const int k = f.at(i, j);
                const double wgt = (i == bx && j == by) ? 2.0 : 1.0;
                a += wgt * f.gradXX[k];
                b += wgt * f.gradXY[k];
            });
            // Gradient direction is across the ridges; the ridge runs at right angles.
            orientation[f.at(bx, by)] = static_cast<float>(0.5 * std::atan2(b, a) + kPi / 2);
        }
    return orientation;
}

std::vector<float> normalise(const Image& image, const BlockField& f) {
    const int w = image.width, h = image.height;
    const std::uint8_t* px = image.pixels.data();
    std::vector<float> norm(static_cast<std::size_t>(w) * h, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int k = (y / kBlock) * f.bw + x / kBlock;
            const float d = std::max(f.deviation[k], 4.0f);
            // Ridges are darker than the mean, so they come out positive. Flooring the deviation
            // at 4 keeps flat blocks from being blown up; mean 120, pixel 80 and deviation 20 give
            // 2.0.
            norm[y * w + x] = (f.mean[k] - px[y * w + x]) / d;
        }
    return norm;
}

// Periods are measured only on foreground blocks; 0 marks a block not measured.
std::vector<float> ridgePeriods(const std::vector<float>& norm, int w, int h, const BlockField& f,
                                const std::vector<float>& orientation) {
    const int nb = f.bw * f.bh;
    std::vector<float> period(nb, 0.0f);
    std::vector<float> periods; // the measured ones
    for (int by = 0; by < f.bh; ++by)
        for (int bx = 0; bx < f.bw; ++bx) {
            const int k = f.at(bx, by);
            if (!f.foreground[k])
                continue;
            const float th = orientation[k];
            const float ax = std::cos(th), ay = std::sin(th); // along the ridge
            const float nx = -ay, ny = ax;                    // across
            const float cx = bx * kBlock + kBlock / 2.0f, cy = by * kBlock + kBlock / 2.0f;
            float profile[32];
            // Samples 32 points across the ridges, centred on the block. Each sample averages 7
            // points along the ridge (offsets -6 to 6, step 2), which evens out breaks and noise.
            // Points off the image are skipped.
            for (int i = 0; i < 32; ++i) {
                float s = 0;
                int c = 0;
                for (int j = -6; j <= 6; j += 2) {
                    const int sx = static_cast<int>(cx + (i - 16) * nx + j * ax);
                    const int sy = static_cast<int>(cy + (i - 16) * ny + j * ay);
                    if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                        continue;
                    s += norm[sy * w + sx];
                    ++c;
                }
                profile[i] = c ? s / c : 0;
            }
            float smooth[32];
            for (int i = 0; i < 32; ++i)
                smooth[i] =
                    (profile[std::max(0, i - 1)] + profile[i] + profile[std::min(31, i + 1)]) / 3;
            int first = -1, last = -1, peaks = 0;
            for (int i = 1; i < 31; ++i)
                if (smooth[i] > smooth[i - 1] && smooth[i] >= smooth[i + 1] && smooth[i] > 0.1f) {
                    if (first < 0)
                        first = i;
                    last = i;
                    ++peaks;
                }
            if (peaks >= 2) {
                // The mean spacing between the first and last peak. For example, peaks at 4, 13
                // and 22 give (22 - 4) / 2 = 9.
                const float t = static_cast<float>(last - first) / (peaks - 1);
                if (t >= kMinPeriod && t <= kMaxPeriod) {
                    period[k] = t;
                    periods.push_back(t);
                }
            }
        }
    float globalPeriod = 9.0f;
    if (!periods.empty()) {
        // The median of the accepted measurements (the upper middle one when their count is even);
        // 9 is used when none were accepted.
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        globalPeriod = periods[periods.size() / 2];
    }
    {
        std::vector<float> smoothed(nb, globalPeriod);
        for (int by = 0; by < f.bh; ++by)
            for (int bx = 0; bx < f.bw; ++bx) {
                float s = 0;
                int c = 0;
                f.forEachAround(bx, by, 2, [&](int i, int j) {
                    const float t = period[f.at(i, j)];
                    // Only measured periods within 3.5 of the global one are averaged. With fewer
                    // than 3 of them in the radius-2 neighbourhood, the block keeps the global
                    // period, background blocks included.
                    if (t > 0 && std::fabs(t - globalPeriod) < 3.5f) {
                        s += t;
                        ++c;
                    }
                });
                if (c >= 3)
                    smoothed[f.at(bx, by)] = s / c;
            }
        period.swap(smoothed);
    }
    return period;
}

// Each foreground pixel is filtered with the kernel matching its block's orientation and period.
// Background pixels stay 0.
std::vector<float> enhance(const std::vector<float>& norm, int w, int h, const BlockField& f,
                           const std::vector<float>& orientation,
                           const std::vector<float>& period) {
    std::vector<float> enhanced(static_cast<std::size_t>(w) * h, 0.0f);
    const auto& bank = gaborBank();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int k = (y / kBlock) * f.bw + x / kBlock;
            if (!f.foreground[k])
                continue;
            float th = std::fmod(orientation[k], kPi);
            if (th < 0)
                th += kPi;
            // The orientation is mapped onto the 16 steps; % 16 folds angles rounding up to π back
            // onto index 0. For example, 1.6 rad gives 1.6 / π * 16 ≈ 8.15, so index 8.
            const int o = static_cast<int>(std::lround(th / kPi * kOrientations)) % kOrientations;
            const int t =
                std::clamp(static_cast<int>(std::lround(period[k])), kMinPeriod, kMaxPeriod);
            const Kernel& ker = bank[o * (kMaxPeriod - kMinPeriod + 1) + (t - kMinPeriod)];
            float acc = 0;
            // Away from the frame the window is read directly. Nearer the edge, coordinates are
            // clamped, which repeats the edge pixels outward.
            if (x >= kRadius && y >= kRadius && x < w - kRadius && y < h - kRadius) {
                for (int j = 0; j < kSide; ++j) {
                    const float* row = &norm[(y - kRadius + j) * w + x - kRadius];
                    const float* tap = &ker.taps[j * kSide];
                    for (int i = 0; i < kSide; ++i)
                        acc += row[i] * tap[i];
                }
            } else {
                for (int j = 0; j < kSide; ++j)
                    for (int i = 0; i < kSide; ++i) {
                        const int sx = std::clamp(x - kRadius + i, 0, w - 1);
                        const int sy = std::clamp(y - kRadius + j, 0, h - 1);
                        acc += norm[sy * w + sx] * ker.taps[j * kSide + i];
                    }
            }
            enhanced[static_cast<std::size_t>(y) * w + x] = acc;
        }
    return enhanced;
}

// The clearer blocks are those at this share of the print's blocks, ranked by
// the filtered ridges' energy.
constexpr float kClearShare = 0.75f;

// Mean squared filter response per block, compared with a reference taken from the print's own
// blocks and pooled over each block's neighbours. Empty print gives all zeros.
std::vector<float> ridgeClarity(const std::vector<float>& enhanced, int w, int h,
                                const BlockField& f) {
    const int nb = f.bw * f.bh;
    std::vector<float> energy(nb, 0.0f), pixels(nb, 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = enhanced[static_cast<std::size_t>(y) * w + x];
            energy[f.ofPixel(x, y)] += v * v;
            pixels[f.ofPixel(x, y)] += 1;
        }
    std::vector<float> print;
    for (int k = 0; k < nb; ++k) {
        energy[k] /= std::max(pixels[k], 1.0f);
        if (f.foreground[k])
            print.push_back(energy[k]);
    }
    std::vector<float> clarity(nb, 0.0f);
    if (print.empty())
        return clarity;
    const auto clear =
        print.begin() + static_cast<std::ptrdiff_t>(kClearShare * (print.size() - 1));
    std::nth_element(print.begin(), clear, print.end());
    const float reference = std::max(*clear, 1e-6f);
    for (int by = 0; by < f.bh; ++by)
        for (int bx = 0; bx < f.bw; ++bx) {
            float sum = 0;
            int blocks = 0;
            f.forEachAround(bx, by, 1, [&](int i, int j) {
                sum += energy[f.at(i, j)];
                ++blocks;
            });
            // Amplitude, not energy: the square root of the energies' ratio.
            clarity[f.at(bx, by)] = std::min(1.0f, std::sqrt(sum / blocks / reference));
        }
    return clarity;
}

namespace {

// Pores, sweat and specks of dirt leave small holes in the ridges; thinned,
// each would become a ring of two false bifurcations.
constexpr std::size_t kLargestHole = 50; // pixels

// Fills every connected run of valley pixels (4-connected) of at most
// kLargestHole pixels that touches neither the image's edge nor the background.
void fillSmallHoles(std::vector<std::uint8_t>& ridge, const BlockField& f, int w, int h) {
    // seen keeps each valley region from being flooded more than once.
    std::vector<std::uint8_t> seen(ridge.size(), 0);
    std::vector<int> hole, stack;
    auto valley = [&](int at) { return !ridge[at]; };
    for (int start = 0; start < w * h; ++start) {
        if (seen[start] || ridge[start])
            continue;
        hole.clear();
        bool open = false; // reaches the edge or the background: a valley, not a hole
        floodFill(w, h, start, seen, stack, valley, [&](int at) {
            // The list stops growing at 51 entries, enough to tell a small region from a larger
            // one without storing it all. The flood still runs on and marks the whole region as
            // seen.
            if (hole.size() <= kLargestHole)
                hole.push_back(at);
            const int x = at % w, y = at / w;
            open = open || x == 0 || y == 0 || x == w - 1 || y == h - 1 ||
                   !f.foreground[f.ofPixel(x, y)];
        });
        // A closed region of 51 pixels or more is left alone, as is any open one.
        if (!open && hole.size() <= kLargestHole)
            for (const int at : hole)
                ridge[at] = 1;
    }
}

} // namespace

// A pixel is ridge (1) where its block is print and the filter response is positive; thin relies
// on these 0/1 values.
std::vector<std::uint8_t> binarise(const std::vector<float>& enhanced, const BlockField& f, int w,
                                   int h) {
    std::vector<std::uint8_t> ridge(static_cast<std::size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ridge[static_cast<std::size_t>(y) * w + x] =
                f.foreground[f.ofPixel(x, y)] && enhanced[static_cast<std::size_t>(y) * w + x] > 0;
    fillSmallHoles(ridge, f, w, h);
    return ridge;
}

// thin never examines the outer frame, so any ridge pixels there would stay unthinned; they are
// cleared afterwards.
std::vector<std::uint8_t> thinned(const std::vector<std::uint8_t>& ridge, int w, int h) {
    std::vector<std::uint8_t> skeleton = ridge;
    thin(skeleton, w, h);
    for (int x = 0; x < w; ++x)
        skeleton[x] = skeleton[static_cast<std::size_t>(h - 1) * w + x] = 0;
    for (int y = 0; y < h; ++y)
        skeleton[static_cast<std::size_t>(y) * w] =
            skeleton[static_cast<std::size_t>(y) * w + w - 1] = 0;
    return skeleton;
}

// Counts the print pixels whose grey level is within 6 of either end of the byte range. Integer
// cross-multiplication tests for a share of at least 92%: 920 of 1000 gives 92000 >= 92000, so
// true. An image with no print pixels is never flagged.
bool looksFake(const Image& image, const BlockField& f) {
    const int w = image.width, h = image.height;
    const std::uint8_t* px = image.pixels.data();
    std::size_t extreme = 0, all = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!f.foreground[(y / kBlock) * f.bw + x / kBlock])
                continue;
            const std::uint8_t v = px[y * w + x];
            extreme += (v <= 6 || v >= 249);
            ++all;
        }
    return all > 0 && extreme * 100 >= all * 92;
}

// The first pass records every skeleton pixel with crossing number 1 or 3 as a candidate. It keeps
// 10 pixels from the image's edge and uses only blocks at depth 2 or more, so ends cut by the
// border are not kept. candidateAt maps a pixel to its candidate's index, which lets follow stop
// when it reaches another minutia.
std::vector<Candidate> findMinutiae(const std::vector<std::uint8_t>& skeleton, int w, int h,
                                    const BlockField& f, const std::vector<float>& orientation,
                                    const std::vector<float>& clarity) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<Candidate> cands;
    std::vector<int> candidateAt(n, -1);
    const int margin = 10;
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x) {
            if (!skeleton[y * w + x])
                continue;
            const int k = (y / kBlock) * f.bw + x / kBlock;
            if (!f.foreground[k] || f.depth[k] < 2)
                continue;
            const int cn = crossingNumber(skeleton, w, x, y);
            if (cn != 1 && cn != 3)
                continue;
            candidateAt[y * w + x] = static_cast<int>(cands.size());
            Candidate c;
            c.x = x;
            c.y = y;
            c.kind = cn;
            cands.push_back(c);
        }

    // Directions from the traced branches, and the structural false minutiae.
    for (std::size_t ci = 0; ci < cands.size(); ++ci) {
        Candidate& c = cands[ci];
        float sx = 0, sy = 0;
        candidateAt[c.y * w + c.x] = -1; // do not stop on ourselves
        // Each branch leaving the candidate is traced up to 14 steps. The unit vectors to the
        // branch ends are summed to find which way the ridge lies.
        for (int k = 0; k < 8; ++k) {
            const int qx = c.x + kDx[k], qy = c.y + kDy[k];
            // Neighbour reads stay in bounds because candidates sit at least 10 pixels from the
            // edge.
            if (!skeleton[qy * w + qx])
                continue;
            // Skip a diagonal neighbour when an adjacent straight one leads the same way.
            if (kDx[k] != 0 && kDy[k] != 0 && (skeleton[c.y * w + qx] || skeleton[qy * w + c.x]))
                continue;
            const Trace t = follow(skeleton, candidateAt, w, h, c.x, c.y, qx, qy, 14);
            const float dx = static_cast<float>(t.endX - c.x),
                        dy = static_cast<float>(t.endY - c.y);
            const float len = std::sqrt(dx * dx + dy * dy);
            if (len > 0) {
                sx += dx / len;
                sy += dy / len;
            }
            if (t.hit >= 0) {
                Candidate& o = cands[t.hit];
                // Reaching another minutia within these step counts marks both as removed, even
                // when the link is found from both ends.
                const bool shortLink = (c.kind == 1 && o.kind == 3 && t.steps <= 8) ||
                                       (c.kind == 1 && o.kind == 1 && t.steps <= 14) ||
                                       (c.kind == 3 && o.kind == 3 && t.steps <= 8);
                if (shortLink) {
                    c.removed = true;
                    o.removed = true;
                }
            }
        }
        // The entry is restored so that later candidates' traces can stop here.
        candidateAt[c.y * w + c.x] = static_cast<int>(ci);
        const int k = (c.y / kBlock) * f.bw + c.x / kBlock;
        const float axis = orientation[k];
        const float traced = std::atan2(-sy, -sx);
        // The axis or its reverse is chosen, whichever points away from the summed branch vectors;
        // for an ending, that is away from the ridge it ends. Adding 4π before fmod brings any
        // result into [0, 2π).
        c.direction = angleGap(axis, traced) <= kPi / 2 ? axis : axis + kPi;
        c.direction = std::fmod(c.direction + 4 * kPi, 2 * kPi);
        const float depth = std::min(1.0f, static_cast<float>(f.depth[k]) / 4.0f);
        // A minutia is surer where the ridges flow evenly, away from the
        // print's border, and where they stand out clearly; its weight takes
        // all three. Its rank leaves the clarity out: ranked by it too, the
        // minutiae that anchor alignments served worse.
        c.rank = 100 * std::min(1.0f, f.coherence[k] * 1.3f) * (0.5f + 0.5f * depth);
        c.quality = static_cast<int>(std::lround(c.rank * clarity[k]));
    }
    return cands;
}

// Removed candidates still take part in both checks below, so they can remove others and they
// lower their neighbours' quality.
std::vector<Point> filterMinutiae(std::vector<Candidate> cands) {
    // Broken ridges (facing endings) and clusters.
    for (std::size_t i = 0; i < cands.size(); ++i)
        for (std::size_t j = i + 1; j < cands.size(); ++j) {
            const float dx = static_cast<float>(cands[i].x - cands[j].x);
            const float dy = static_cast<float>(cands[i].y - cands[j].y);
            const float d2 = dx * dx + dy * dy;
            // Pairs exactly 14 pixels apart are still checked.
            if (d2 > 14 * 14)
                continue;
            const bool facing = cands[i].kind == 1 && cands[j].kind == 1 &&
                                angleGap(cands[i].direction, cands[j].direction) > 2 * kPi / 3;
            if (facing || d2 < 6 * 6) {
                cands[i].removed = true;
                cands[j].removed = true;
            }
        }
    // Where the skeleton broke up into false minutiae, the ones left standing
    // are less sure too: each discarded candidate nearby lowers their weight.
    constexpr float kNoisyReach = 20; // pixels
    constexpr float kNoiseCost = 0.4f;
    for (Candidate& kept : cands) {
        if (kept.removed)
            continue;
        int discardedNear = 0;
        for (const Candidate& other : cands) {
            const float dx = static_cast<float>(kept.x - other.x);
            const float dy = static_cast<float>(kept.y - other.y);
            discardedNear += other.removed && dx * dx + dy * dy <= kNoisyReach * kNoisyReach;
        }
        kept.quality = static_cast<int>(
            std::lround(kept.quality / (1 + kNoiseCost * static_cast<float>(discardedNear))));
    }
    std::erase_if(cands, [](const Candidate& c) { return c.removed; });
    // Sorted by rank, highest first. Ties keep the scan order of findMinutiae, row by row from the
    // top. The points carry quality, not rank.
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank > b.rank; });
    std::vector<Point> points;
    for (const Candidate& c : cands) {
        Point p;
        p.x = static_cast<float>(c.x);
        p.y = static_cast<float>(c.y);
        p.direction = c.direction;
        p.quality = c.quality;
        p.kind = c.kind;
        points.push_back(p);
    }
    return points;
}

Analysis analyse(const Image& image) {
    Analysis out;
    const int w = image.width, h = image.height;
    out.width = std::max(w, 0);
    out.height = std::max(h, 0);
    // The pixels must hold exactly width * height bytes. Otherwise the image is rejected with
    // width and height reported as 0 and no masks allocated.
    if (w <= 0 || h <= 0 || image.pixels.size() != static_cast<std::size_t>(w) * h) {
        out.code = 0x15;
        out.width = out.height = 0;
        return out;
    }
    const std::size_t n = static_cast<std::size_t>(w) * h;
    out.ridge.assign(n, 0);
    // From here on, ridge and skeleton hold one zeroed byte per pixel even when the image is
    // rejected just below.
    out.skeleton.assign(n, 0);
    // Images with a side below 48 or above 4095 pixels are rejected before any filtering.
    if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide) {
        out.code = 0x07;
        return out;
    }
    const BlockField field = segment(image);
    // Too small a print area (blank, saturated, noise) has no usable minutiae.
    if (field.foregroundBlocks * kBlock * kBlock < 6000) {
        out.code = 0x07;
        return out;
    }
    const std::vector<float> orientation = orient(field);
    const std::vector<float> norm = normalise(image, field);
    const std::vector<float> period = ridgePeriods(norm, w, h, field, orientation);
    const std::vector<float> enhanced = enhance(norm, w, h, field, orientation, period);
    const std::vector<float> clarity = ridgeClarity(enhanced, w, h, field);
    out.ridge = binarise(enhanced, field, w, h);
    // This only sets a code: thinning and minutiae extraction still run, so points are returned as
    // well.
    if (looksFake(image, field))
        out.code = 0x36;
    out.skeleton = thinned(out.ridge, w, h);
    out.points = filterMinutiae(findMinutiae(out.skeleton, w, h, field, orientation, clarity));
    return out;
}

} // namespace dactyl::fingerprint::detail
