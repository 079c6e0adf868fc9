#include "fingerprint/matcher.h"

#include "fingerprint/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace dactyl::fingerprint::detail {
namespace {

constexpr float kRadius = 70.0f; // cylinder radius in pixels
constexpr int kCells = 8;        // cells per side
constexpr float kCell = 2 * kRadius / kCells;
constexpr float kReach = 15.0f;    // a neighbour marks cells this close
constexpr float kBinReach = 0.96f; // and direction bins this close (radians, ~55 degrees)
constexpr float kHullMargin = 12.0f;
constexpr int kMinSharedCells = 20;    // cells both cylinders cover, of about 52
constexpr int kMinNeighbours = 10;     // direction bits set on both sides together
constexpr float kMinSimilar = 0.35f;   // a pair this similar may anchor an alignment
constexpr int kAnchors = 6;            // alignments tried in full
constexpr std::size_t kShortlist = 24; // most similar pairs, ranked by their agreement
constexpr int kAnchorPool = 30;        // minutiae of each side that may anchor one
constexpr float kRefineShare = 0.8f;   // of the best alignment's similarity, to be refined
constexpr float kMinRefine = 3.0f;     // a few pairs only: too few to fit a transform to
constexpr int kRefineRounds = 2;       // further fits of the best alignment to its own pairs
constexpr int kPairTurn = 12;          // ~17 degrees between paired minutiae after alignment
constexpr float kPairReach = 9.0f;     // pixels, plus kPairSlope of the distance to the anchor
constexpr float kPairSlope = 0.08f;
// Pairs made by chance lie anywhere inside the tolerance, true ones mostly near
// its centre: a pair at the tolerance's edge counts this much less than one
// where the alignment puts it.
constexpr float kOffCentreCost = 0.75f;
// Dry skin breaks ridges and wet skin joins them, so an ending may show as a
// bifurcation in another impression (its direction stays); but unrelated
// prints that pair by chance pair either kind as often. A pair of different
// kinds counts less the clearer both minutiae lie, down to 1 - kOtherKindCost
// where both are of full quality: where ridges are unclear the kind is not.
constexpr float kOtherKindCost = 0.2f;
// Where two minutiae's neighbourhoods share too little of the print to be
// compared (near the edge of a small overlap, most of them), the pair is taken
// to be as alike as pairs usually are, not as unlike as can be: small
// overlaps would otherwise lose most of their weight.
constexpr float kUncomparedLikeness = 0.45f;
constexpr float kMinInside = 12; // the fewest minutiae a score is normalised by
// Unrelated prints still pair some minutiae by chance, the more the denser
// their minutiae lie in the area both share: about inA * inB * kChanceArea /
// shared area of similarity, kChanceArea being about the area of the tolerance
// around a minutia. Without taking it off, prints with many minutiae (large,
// or with many broken ridges) would match strangers more easily.
constexpr float kChanceArea = 300.0f;  // square pixels
constexpr float kMinSharedArea = 4000; // square pixels; smaller overlaps count as this
// Minutiae in smudged, blurred or edge areas are less sure: in the score they
// weigh from kQualityFloor (quality 0) to 1 (quality 100), both as pairs and
// as minutiae that should have paired.
constexpr float kQualityFloor = 0.25f;
// Impressions taken on one module seldom turn by more than about 60 degrees
// against each other; alignments turned further still match, at a small cost
// that keeps impostors from gaining by the wider search.
constexpr float kFreeTurn = 1.05f;
constexpr float kFarTurnCost = 0.2f; // of the similarity, at a half turn
constexpr int kLanes = 8;            // partner search: minutiae of b looked at together
constexpr int kBand = 8;             // and the rows of pixels it indexes them by
constexpr int kQuickPool = 24;       // minutiae of each side a quick look compares
constexpr std::size_t kQuickShortlist = 16;
// A merged template's press scored alone counts this much of its score: the
// best of several scores rises for strangers too.
constexpr float kPressShare = 0.95f;
// and from the fourth press on, each press this much less again.
constexpr float kPressShareStep = 0.05f;
// Below this raw score (0..1; about the calibrated score 5) of the whole
// template its presses are not scored alone.
constexpr float kPressFrom = 0.027f;
// Raw scores (0..1) between which a press's own pairs are fitted again: about
// the calibrated scores 10 and 80.
constexpr float kRefitFrom = 0.054f;
constexpr float kRefitUpTo = 0.141f;

float wrapPi(float a) {
    a = std::fmod(a, 2 * kPi);
    if (a > kPi)
        a -= 2 * kPi;
    if (a < -kPi)
        a += 2 * kPi;
    return a;
}

} // namespace

std::vector<std::pair<float, float>> convexHull(const std::vector<Point>& points) {
    std::vector<std::pair<float, float>> p;
    p.reserve(points.size());
    for (const Point& q : points)
        p.emplace_back(q.x, q.y);
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() < 3)
        return p;
    auto cross = [](const auto& o, const auto& a, const auto& b) {
        return (a.first - o.first) * (b.second - o.second) -
               (a.second - o.second) * (b.first - o.first);
    };
    std::vector<std::pair<float, float>> hull(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p[i]) <= 0)
            --k;
        hull[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], p[i - 1]) <= 0)
            --k;
        hull[k++] = p[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

// Inside the hull grown by `margin` (roughly: each edge moved outwards).
bool insideHull(const std::vector<std::pair<float, float>>& hull, float x, float y, float margin) {
    if (hull.size() < 3)
        return false;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const auto& a = hull[i];
        const auto& b = hull[(i + 1) % hull.size()];
        const float ex = b.first - a.first, ey = b.second - a.second;
        const float len = std::sqrt(ex * ex + ey * ey);
        if (len <= 0)
            continue;
        const float c = (ex * (y - a.second) - ey * (x - a.first)) / len;
        if (c < -margin)
            return false;
    }
    return true;
}

namespace {

const std::array<float, 257> kRoot = [] {
    std::array<float, 257> r{};
    for (int i = 0; i <= 256; ++i)
        r[i] = std::sqrt(static_cast<float>(i));
    return r;
}();

[[gnu::always_inline]] inline float localSimilarity(const Prepared::Cylinder& a,
                                                    const Prepared::Cylinder& b) {
    // Too little shared area says nothing.
    if (std::popcount(a.cells & b.cells) < kMinSharedCells)
        return 0;
    int na = 0, nb = 0, diff = 0;
    for (int w = 0; w < 4; ++w) {
        // Each side's bits lie inside its own cells already.
        const std::uint64_t x = a.bits[w] & b.cells, y = b.bits[w] & a.cells;
        na += std::popcount(x);
        nb += std::popcount(y);
        diff += std::popcount(x ^ y);
    }
    // Too few neighbours says nothing either.
    if (na + nb < kMinNeighbours)
        return 0;
    return 1.0f - kRoot[diff] / (kRoot[na] + kRoot[nb]);
}

// localSimilarity of one cylinder of a with the first `count` of b, into
// out[0 .. count); `out` holds count rounded up to a whole vector, which the
// vector version writes.
void similarityRowPlain(const Prepared::Cylinder& a, const Prepared& b, int count, float* out) {
    for (int j = 0; j < count; ++j)
        out[j] = localSimilarity(a, b.cylinder(j));
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx512f,avx512dq,avx512vpopcntdq")]] inline __m256 floats(__m512i v) {
    return _mm512_cvtepi64_ps(v);
}

// The same for eight of b at once, with the bit count of 64-bit lanes; the
// same arithmetic in the same order, so the very same values.
[[gnu::target("avx512f,avx512dq,avx512vpopcntdq")]] void
similarityRowWide(const Prepared::Cylinder& a, const Prepared& b, int count, float* out) {
    const __m512i aCells = _mm512_set1_epi64(static_cast<long long>(a.cells));
    __m512i aBits[4];
    for (int w = 0; w < 4; ++w)
        aBits[w] = _mm512_set1_epi64(static_cast<long long>(a.bits[w]));
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int j = 0; j < count; j += kLanes) {
        const __m512i bCells = _mm512_loadu_si512(b.cylinderCells() + j);
        const __m512i shared = _mm512_popcnt_epi64(_mm512_and_si512(aCells, bCells));
        __m512i na = _mm512_setzero_si512(), nb = na, diff = na;
        for (int w = 0; w < 4; ++w) {
            const __m512i x = _mm512_and_si512(aBits[w], bCells);
            const __m512i y = _mm512_and_si512(_mm512_loadu_si512(b.cylinderBits(w) + j), aCells);
            na = _mm512_add_epi64(na, _mm512_popcnt_epi64(x));
            nb = _mm512_add_epi64(nb, _mm512_popcnt_epi64(y));
            diff = _mm512_add_epi64(diff, _mm512_popcnt_epi64(_mm512_xor_si512(x, y)));
        }
        const __m256 fa = floats(na), fb = floats(nb);
        const __m256 s = _mm256_sub_ps(
            one, _mm256_div_ps(_mm256_sqrt_ps(floats(diff)),
                               _mm256_add_ps(_mm256_sqrt_ps(fa), _mm256_sqrt_ps(fb))));
        const __m256 enough = _mm256_and_ps(
            _mm256_cmp_ps(floats(shared), _mm256_set1_ps(kMinSharedCells), _CMP_GE_OQ),
            _mm256_cmp_ps(_mm256_add_ps(fa, fb), _mm256_set1_ps(kMinNeighbours), _CMP_GE_OQ));
        _mm256_storeu_ps(out + j, _mm256_and_ps(enough, s));
    }
}
#endif

void similarityRow(const Prepared::Cylinder& a, const Prepared& b, int count, float* out) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512dq") &&
                             __builtin_cpu_supports("avx512vpopcntdq");
    if (wide)
        return similarityRowWide(a, b, count, out);
#endif
    similarityRowPlain(a, b, count, out);
}

} // namespace

Prepared prepare(Features features) {
    Prepared p;
    auto& pts = features.points;
    if (pts.size() > kMaxPoints)
        pts.resize(kMaxPoints);
    const std::vector<std::pair<float, float>> hull = convexHull(pts);
    if (hull.size() >= 3)
        for (std::size_t i = 0; i < hull.size(); ++i) {
            const auto& h0 = hull[i];
            const auto& h1 = hull[(i + 1) % hull.size()];
            const float ex = h1.first - h0.first, ey = h1.second - h0.second;
            const float len = std::sqrt(ex * ex + ey * ey);
            if (len > 0)
                p.edges.push_back({h0.first, h0.second, -ey / len, ex / len});
        }
    p.edges.shrink_to_fit();
    const std::size_t n = pts.size();
    p.minutiae.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        Prepared::Minutia& m = p.minutiae[k];
        m.turn = static_cast<std::uint8_t>(std::lround(pts[k].direction * 128 / kPi) & 255);
        m.quality = static_cast<std::uint8_t>(std::clamp(pts[k].quality, 0, 100));
        m.kind = static_cast<std::uint8_t>(pts[k].kind);
    }
    // Each press's own part of a merged template, for scoring against it alone.
    const bool masked =
        features.presses >= 2 && features.presses <= kMaxMaskedPresses && n > 0 &&
        std::all_of(pts.begin(), pts.end(), [](const Point& q) { return q.pressMask != 0; });
    for (int press = 0; masked && press < features.presses; ++press) {
        std::vector<Point> own;
        std::vector<std::size_t> index;
        for (std::size_t k = 0; k < n; ++k)
            if (pts[k].pressMask & (1u << press)) {
                own.push_back(pts[k]);
                index.push_back(k);
            }
        const std::vector<std::pair<float, float>> corners = convexHull(own);
        if (corners.size() < 3)
            continue;
        p.pressHulls.push_back(static_cast<std::uint8_t>(press));
        p.pressHulls.push_back(static_cast<std::uint8_t>(corners.size()));
        for (const auto& corner : corners)
            for (std::size_t k = 0; k < own.size(); ++k)
                if (own[k].x == corner.first && own[k].y == corner.second) {
                    p.pressHulls.push_back(static_cast<std::uint8_t>(index[k]));
                    break;
                }
    }
    p.pressHulls.shrink_to_fit();
    if (!p.pressHulls.empty())
        for (std::size_t k = 0; k < n; ++k)
            p.pressesOf.push_back(pts[k].pressMask);
    p.pressesOf.shrink_to_fit();
    // The partner search looks at the minutiae of a band of rows, a whole
    // vector at a time: top to bottom, and padding past the end that lies
    // out of anyone's reach.
    std::vector<int> order(n);
    for (std::size_t k = 0; k < n; ++k)
        order[k] = static_cast<int>(k);
    std::stable_sort(order.begin(), order.end(), [&](int u, int v) { return pts[u].y < pts[v].y; });
    p.lanePoint.assign(n, 0);
    p.laneX.assign(n + kLanes, 1e9f);
    p.laneY.assign(n + kLanes, 1e9f);
    p.laneTurn.assign(n + kLanes, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const auto point = static_cast<std::size_t>(order[k]);
        p.lanePoint[k] = static_cast<std::uint8_t>(point);
        p.minutiae[point].lane = static_cast<std::uint8_t>(k);
        p.laneX[k] = pts[point].x;
        p.laneY[k] = pts[point].y;
        p.laneTurn[k] = p.minutiae[point].turn;
    }
    float lowest = static_cast<float>(features.height);
    for (const Point& q : pts)
        lowest = std::max(lowest, q.y);
    const int rows = static_cast<int>(std::max(0.0f, lowest)) / kBand + 1;
    p.bandStart.assign(static_cast<std::size_t>(rows) + 1, static_cast<std::uint8_t>(n));
    for (int r = rows - 1, k = static_cast<int>(n); r >= 0; --r) {
        while (k > 0 && p.laneY[k - 1] >= static_cast<float>(r * kBand))
            --k;
        p.bandStart[r] = static_cast<std::uint8_t>(k);
    }
    // The cylinders are built one at a time and stored word by word, side by
    // side and padded with empty ones to whole vectors.
    p.stride = (n + kLanes - 1) / kLanes * kLanes;
    p.cylinderWords.assign(5 * p.stride, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Point& m = pts[i];
        Prepared::Cylinder cyl;
        const float c = std::cos(m.direction), s = std::sin(m.direction);
        for (int cj = 0; cj < kCells; ++cj)
            for (int ci = 0; ci < kCells; ++ci) {
                const float lx = (ci - (kCells - 1) / 2.0f) * kCell;
                const float ly = (cj - (kCells - 1) / 2.0f) * kCell;
                if (lx * lx + ly * ly > kRadius * kRadius)
                    continue;
                const float gx = m.x + c * lx - s * ly, gy = m.y + s * lx + c * ly;
                if (!insideHull(hull, gx, gy, kHullMargin))
                    continue;
                cyl.cells |= 1ull << (cj * kCells + ci);
            }
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const float dx = pts[j].x - m.x, dy = pts[j].y - m.y;
            if (dx * dx + dy * dy > (kRadius + kReach) * (kRadius + kReach))
                continue;
            // Neighbour in the minutia's own frame.
            const float lx = c * dx + s * dy, ly = -s * dx + c * dy;
            const float dphi = wrapPi(pts[j].direction - m.direction); // -pi..pi
            const float fx = lx / kCell + (kCells - 1) / 2.0f,
                        fy = ly / kCell + (kCells - 1) / 2.0f;
            const int x0 = std::max(0, static_cast<int>(std::floor(fx - kReach / kCell)));
            const int x1 = std::min(kCells - 1, static_cast<int>(std::ceil(fx + kReach / kCell)));
            const int y0 = std::max(0, static_cast<int>(std::floor(fy - kReach / kCell)));
            const int y1 = std::min(kCells - 1, static_cast<int>(std::ceil(fy + kReach / kCell)));
            for (int cj = y0; cj <= y1; ++cj)
                for (int ci = x0; ci <= x1; ++ci) {
                    const float ex = (ci - fx) * kCell, ey = (cj - fy) * kCell;
                    if (ex * ex + ey * ey > kReach * kReach)
                        continue;
                    const int cell = cj * kCells + ci;
                    for (int k = 0; k < 4; ++k) {
                        const float centre = -kPi + (k + 0.5f) * kPi / 2;
                        if (std::fabs(wrapPi(dphi - centre)) > kBinReach)
                            continue;
                        cyl.bits[k] |= 1ull << cell;
                    }
                }
        }
        for (int w = 0; w < 4; ++w)
            p.cylinderWords[w * p.stride + i] = cyl.bits[w] & cyl.cells;
        p.cylinderWords[4 * p.stride + i] = cyl.cells;
    }
    return p;
}

namespace {

bool kindsDiffer(const Prepared::Minutia& a, const Prepared::Minutia& b) {
    return a.kind != kUnknownKind && b.kind != kUnknownKind && a.kind != b.kind;
}

int turnGap(int a, int b) {
    const int d = (a - b) & 255;
    return d > 128 ? 256 - d : d;
}

// How far (x, y) lies inside the edge's half-plane (negative: outside); for
// one point or a vector of them.
template <typename Coordinate>
Coordinate depthInside(const Prepared::Edge& e, Coordinate x, Coordinate y) {
    return (x - e.x) * e.nx + (y - e.y) * e.ny;
}

} // namespace

// The polygon clipped by every edge of the hull.
float sharedArea(std::span<const std::pair<float, float>> corners,
                 const std::vector<Prepared::Edge>& edges) {
    // Every comparison clips one polygon: keep the thread's buffers.
    thread_local std::vector<std::pair<float, float>> polygon, clipped;
    polygon.assign(corners.begin(), corners.end());
    for (const Prepared::Edge& e : edges) {
        if (polygon.empty())
            break;
        clipped.clear();
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const auto& p = polygon[i];
            const auto& q = polygon[(i + 1) % polygon.size()];
            const float dp = depthInside(e, p.first, p.second);
            const float dq = depthInside(e, q.first, q.second);
            if (dp >= 0)
                clipped.push_back(p);
            if ((dp >= 0) != (dq >= 0)) {
                const float t = dp / (dp - dq);
                clipped.emplace_back(p.first + t * (q.first - p.first),
                                     p.second + t * (q.second - p.second));
            }
        }
        polygon.swap(clipped);
    }
    float twice = 0;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto& p = polygon[i];
        const auto& q = polygon[(i + 1) % polygon.size()];
        twice += p.first * q.second - q.first * p.second;
    }
    return std::fabs(twice) / 2;
}

namespace {

// The shortlisted pairs side by side, padded to whole vectors, for telling
// which of them agree with one another.
struct Candidates {
    static constexpr int kMost = 32; // whole vectors, and one bit each in a 32-bit mask
    std::array<float, kMost> ax{}, ay{}, bx{}, by{};
    std::array<int, kMost> i{}, j{}, rotation{};
    int count = 0;
};
static_assert(kShortlist <= Candidates::kMost && kQuickShortlist <= Candidates::kMost);

// Pairs t and u agree when they share no minutia, imply about the same
// rotation and keep their distance apart (both ways alike: symmetric).
bool pairsAgree(const Candidates& c, int t, int u) {
    if (c.i[t] == c.i[u] || c.j[t] == c.j[u] || turnGap(c.rotation[t], c.rotation[u]) > kPairTurn)
        return false;
    const float ax = c.ax[t] - c.ax[u], ay = c.ay[t] - c.ay[u];
    const float bx = c.bx[t] - c.bx[u], by = c.by[t] - c.by[u];
    const float da = std::sqrt(ax * ax + ay * ay), db = std::sqrt(bx * bx + by * by);
    return std::fabs(da - db) <= 8.0f + 0.08f * da;
}

// Bit u of agree[t] is set when pairs t and u agree.
void agreementPlain(const Candidates& c, std::uint32_t* agree) {
    for (int t = 0; t < c.count; ++t) {
        agree[t] = 0;
        for (int u = 0; u < c.count; ++u)
            if (pairsAgree(c, t, u))
                agree[t] |= 1u << u;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] inline __m256i loadInts(const int* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The same eight pairs at a time, with the same arithmetic.
[[gnu::target("avx2")]] void agreementWide(const Candidates& c, std::uint32_t* agree) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i lane0 = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int t = 0; t < c.count; ++t) {
        const __m256 tax = _mm256_set1_ps(c.ax[t]), tay = _mm256_set1_ps(c.ay[t]);
        const __m256 tbx = _mm256_set1_ps(c.bx[t]), tby = _mm256_set1_ps(c.by[t]);
        std::uint32_t bits = 0;
        for (int u = 0; u < c.count; u += 8) {
            const __m256 ax = _mm256_sub_ps(tax, _mm256_loadu_ps(c.ax.data() + u));
            const __m256 ay = _mm256_sub_ps(tay, _mm256_loadu_ps(c.ay.data() + u));
            const __m256 bx = _mm256_sub_ps(tbx, _mm256_loadu_ps(c.bx.data() + u));
            const __m256 by = _mm256_sub_ps(tby, _mm256_loadu_ps(c.by.data() + u));
            const __m256 da =
                _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(ax, ax), _mm256_mul_ps(ay, ay)));
            const __m256 db =
                _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(bx, bx), _mm256_mul_ps(by, by)));
            const __m256 most =
                _mm256_add_ps(_mm256_set1_ps(8.0f), _mm256_mul_ps(_mm256_set1_ps(0.08f), da));
            const __m256 near =
                _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(da, db), absMask), most, _CMP_LE_OQ);
            // Ruled out: a minutia shared, rotations further apart than
            // kPairTurn either way, lanes past the end.
            const __m256i gap = _mm256_and_si256(
                _mm256_sub_epi32(loadInts(c.rotation.data() + u), _mm256_set1_epi32(c.rotation[t])),
                _mm256_set1_epi32(255));
            const __m256i turned =
                _mm256_and_si256(_mm256_cmpgt_epi32(gap, _mm256_set1_epi32(kPairTurn)),
                                 _mm256_cmpgt_epi32(_mm256_set1_epi32(256 - kPairTurn), gap));
            const __m256i shared = _mm256_or_si256(
                _mm256_cmpeq_epi32(loadInts(c.i.data() + u), _mm256_set1_epi32(c.i[t])),
                _mm256_cmpeq_epi32(loadInts(c.j.data() + u), _mm256_set1_epi32(c.j[t])));
            const __m256i past = _mm256_cmpgt_epi32(_mm256_add_epi32(lane0, _mm256_set1_epi32(u)),
                                                    _mm256_set1_epi32(c.count - 1));
            const __m256i out = _mm256_or_si256(_mm256_or_si256(shared, turned), past);
            const int ok = _mm256_movemask_ps(_mm256_andnot_ps(_mm256_castsi256_ps(out), near));
            bits |= static_cast<std::uint32_t>(ok) << u;
        }
        agree[t] = bits;
    }
}
#endif

void agreement(const Candidates& c, std::uint32_t* agree) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return agreementWide(c, agree);
#endif
    agreementPlain(c, agree);
}

// Full: keeps of found[0 .. count) only those that may still be among the
// best `keep`, and raises the bar later pairs must pass (among equals the
// earlier pair comes first). A histogram of the similarities finds the
// highest of a few dozen classes that with those above it holds `keep`;
// everything below goes, and so does whatever falls below it later.
std::size_t keepHighest(std::uint64_t* found, std::size_t count, std::size_t keep, float& floor) {
    constexpr int kClasses = 64;
    constexpr int kShift = 18; // kMinSimilar to 1 spans 52 classes
    const std::uint32_t base = std::bit_cast<std::uint32_t>(kMinSimilar);
    auto classOf = [&](std::uint64_t key) {
        const std::uint32_t bits = static_cast<std::uint32_t>(key >> 32);
        return std::min<std::uint32_t>((bits - base) >> kShift, kClasses - 1);
    };
    std::array<std::uint16_t, kClasses> inClass{};
    for (std::size_t k = 0; k < count; ++k)
        ++inClass[classOf(found[k])];
    std::uint32_t lowest = kClasses - 1;
    for (std::size_t above = inClass[lowest]; lowest > 0 && above < keep;)
        above += inClass[--lowest];
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
        found[kept] = found[k];
        kept += classOf(found[k]) >= lowest;
    }
    floor = std::max(floor, std::bit_cast<float>(base + (lowest << kShift) - 1));
    if (kept >= 2 * keep) {
        // Bunched in one class: the plain selection then.
        const auto last = found + keep - 1;
        std::nth_element(found, last, found + kept, std::greater<>());
        floor = std::bit_cast<float>(static_cast<std::uint32_t>(*last >> 32));
        kept = keep;
    }
    return kept;
}

// A pair as one integer to sort by: the similarity's bits (a positive float
// orders as its bits do) above the pair's place in the loop, inverted, so
// that among equals the earlier pair ranks higher.
std::uint64_t pairKey(float s, int i, int j) {
    const auto place = static_cast<std::uint32_t>(i << 16 | j);
    return std::uint64_t{std::bit_cast<std::uint32_t>(s)} << 32 | ~place;
}

// Appends to found[count..] the keys of the pairs (i, j0 + l), l < lanes,
// whose similarity row[j0 + l] lies above floor; returns the new count.
std::size_t gatherAbovePlain(const float* row, int i, int j0, int lanes, float floor,
                             std::uint64_t* found, std::size_t count) {
    // A plain append, no branch to mispredict.
    for (int l = 0; l < lanes; ++l) {
        const float s = row[j0 + l];
        found[count] = pairKey(s, i, j0 + l);
        count += s > floor;
    }
    return count;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same eight lanes at a time, in the same order.
[[gnu::target("avx512f,avx512vl,avx512dq")]] std::size_t
gatherAboveWide(const float* row, int i, int j0, int lanes, float floor, std::uint64_t* found,
                std::size_t count) {
    const __m256 s = _mm256_loadu_ps(row + j0);
    const __mmask8 above = static_cast<__mmask8>(
        _mm256_cmp_ps_mask(s, _mm256_set1_ps(floor), _CMP_GT_OQ) & ((1u << lanes) - 1));
    if (above == 0)
        return count;
    const __m256i place = _mm256_add_epi32(_mm256_set1_epi32(i << 16 | j0),
                                           _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // (The zero-masking forms: the plain ones leave GCC 12 warning of
    // uninitialised lanes.)
    const __m512i keys = _mm512_or_si512(
        _mm512_maskz_slli_epi64(0xFF, _mm512_maskz_cvtepu32_epi64(0xFF, _mm256_castps_si256(s)),
                                32),
        _mm512_maskz_cvtepu32_epi64(0xFF, _mm256_xor_si256(place, _mm256_set1_epi32(-1))));
    _mm512_mask_compressstoreu_epi64(found + count, above, keys);
    return count + static_cast<std::size_t>(std::popcount(static_cast<unsigned>(above)));
}
#endif

std::size_t gatherAbove(const float* row, int i, int j0, int lanes, float floor,
                        std::uint64_t* found, std::size_t count) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512vl") &&
                             __builtin_cpu_supports("avx512dq");
    if (wide)
        return gatherAboveWide(row, i, j0, lanes, floor, found, count);
#endif
    return gatherAbovePlain(row, i, j0, lanes, floor, found, count);
}

// The most similar pairs of minutiae of a and b, best first, and how much the
// others agree with the alignment each implies.
struct Shortlist {
    struct Pair {
        float s;
        int i, j;
    };
    std::vector<Pair> top;
    std::array<float, kShortlist> support{};
    std::vector<std::uint64_t> found; // scratch
    std::vector<float> row;           // scratch
    Candidates candidates;            // scratch
};

// Local similarities of the first `pool` minutiae of each side (the surest:
// points are stored best first); a module may be mounted any way round, and
// the cylinders themselves are rotation-invariant, so every rotation counts.
const Shortlist& shortlist(const Prepared& a, const Prepared& b, int pool, std::size_t keep,
                           Shortlist& out) {
    const int na = static_cast<int>(a.size()), nb = static_cast<int>(b.size());
    auto& top = out.top;
    top.clear();
    const int poolA = std::min(na, pool), poolB = std::min(nb, pool);
    // Only the most similar pairs are wanted: gather those similar enough to
    // anchor (when the buffer is full, only the best stay and set a higher
    // bar) and keep the best, the first found among equals.
    auto& found = out.found;
    const std::size_t full = 4 * keep;
    found.resize(full + kLanes); // room for one more whole vector
    std::size_t count = 0;
    float floor = kMinSimilar;
    auto& row = out.row;
    row.resize(static_cast<std::size_t>(poolB + kLanes));
    for (int i = 0; i < poolA; ++i) {
        similarityRow(a.cylinder(i), b, poolB, row.data());
        for (int j = 0; j < poolB; j += kLanes) {
            count = gatherAbove(row.data(), i, j, std::min(kLanes, poolB - j), floor, found.data(),
                                count);
            if (count >= full)
                count = keepHighest(found.data(), count, keep, floor);
        }
    }
    const auto kept = static_cast<std::ptrdiff_t>(std::min(count, keep));
    std::partial_sort(found.begin(), found.begin() + kept,
                      found.begin() + static_cast<std::ptrdiff_t>(count), std::greater<>());
    for (std::ptrdiff_t t = 0; t < kept; ++t) {
        const auto key = found[static_cast<std::size_t>(t)];
        const auto place = ~static_cast<std::uint32_t>(key);
        top.push_back({std::bit_cast<float>(static_cast<std::uint32_t>(key >> 32)),
                       static_cast<int>(place >> 16), static_cast<int>(place & 0xFFFF)});
    }
    // How much the others agree with each: their similarities, summed in
    // the shortlist's order.
    Candidates& c = out.candidates;
    c.count = static_cast<int>(top.size());
    for (int t = 0; t < c.count; ++t) {
        const Shortlist::Pair& p = top[static_cast<std::size_t>(t)];
        c.ax[t] = a.x(p.i);
        c.ay[t] = a.y(p.i);
        c.bx[t] = b.x(p.j);
        c.by[t] = b.y(p.j);
        c.i[t] = p.i;
        c.j[t] = p.j;
        c.rotation[t] = (b.minutiae[p.j].turn - a.minutiae[p.i].turn) & 255;
    }
    std::array<std::uint32_t, Candidates::kMost> agree{};
    agreement(c, agree.data());
    out.support.fill(0);
    for (int t = 0; t < c.count; ++t)
        for (std::uint32_t bits = agree[t]; bits != 0; bits &= bits - 1)
            out.support[t] += top[static_cast<std::size_t>(std::countr_zero(bits))].s;
    return out;
}

} // namespace

float quickSimilarity(const Prepared& a, const Prepared& b) {
    if (a.size() < 3 || b.size() < 3)
        return 0;
    thread_local Shortlist pairs;
    const Shortlist& listed = shortlist(a, b, kQuickPool, kQuickShortlist, pairs);
    float most = 0;
    for (std::size_t t = 0; t < listed.top.size(); ++t)
        most = std::max(most, listed.support[t] + listed.top[t].s);
    return most;
}

namespace {

// GCC's vector types, four or eight lanes wide.
template <int lanes> struct Vectors;
template <> struct Vectors<4> {
    using Floats = float __attribute__((vector_size(16)));
    using Ints = int __attribute__((vector_size(16)));
};
template <> struct Vectors<8> {
    using Floats = float __attribute__((vector_size(32)));
    using Ints = int __attribute__((vector_size(32)));
};

// Whether each of n points lies inside the hull that `edges` bound, grown
// by `margin`: inside[k] is 1 or 0. Four points at a time, each against every
// edge, which costs less than a branch per edge and point; xs and ys hold n
// rounded up to whole vectors.
void insideEach(const std::vector<Prepared::Edge>& edges, const float* xs, const float* ys, int n,
                float margin, std::uint8_t* inside) {
    using Floats = Vectors<4>::Floats;
    using Ints = Vectors<4>::Ints;
    for (int k = 0; k < n; k += 4) {
        Floats x, y;
        std::memcpy(&x, xs + k, sizeof x);
        std::memcpy(&y, ys + k, sizeof y);
        Ints in = Ints{} + (edges.size() < 3 ? 0 : -1);
        for (const Prepared::Edge& e : edges)
            in &= ~(depthInside(e, x, y) < -margin);
        for (int l = 0; l < 4 && k + l < n; ++l)
            inside[k + l] = in[l] != 0;
    }
}

// Bit l set when lane l holds a partner (an index, not -1).
[[gnu::always_inline]] inline unsigned lanesFound(Vectors<4>::Ints k) {
#if defined(__x86_64__) && defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ia32_movmskps(reinterpret_cast<Vectors<4>::Floats>(~k)));
#else
    unsigned bits = 0;
    for (int l = 0; l < 4; ++l)
        bits |= (k[l] >= 0 ? 1u : 0u) << l;
    return bits;
#endif
}
// Two halves, so that no more than the baseline instruction set is needed.
[[gnu::always_inline]] inline unsigned lanesFound(Vectors<8>::Ints k) {
    return lanesFound(__builtin_shufflevector(k, k, 0, 1, 2, 3)) |
           lanesFound(__builtin_shufflevector(k, k, 4, 5, 6, 7)) << 4;
}

// For each of a's minutiae in turn, the nearest of b's minutiae that lies
// within reach, turns alike and is not taken yet; it is taken then. The
// minutiae of the rows within reach are looked at a vector at a time: that
// costs less than the branches of a search over the few that lie near.
template <int kWidth>
[[gnu::always_inline]] inline void pairNearestBy(const Prepared& b, int na, const float* movedX,
                                                 const float* movedY, const float* reach,
                                                 const std::uint8_t* turnA, int rotation,
                                                 int* taken, int* chosen, float* chosenD2) {
    using Floats = typename Vectors<kWidth>::Floats;
    using Ints = typename Vectors<kWidth>::Ints;
    const float* bx = b.laneX.data();
    const float* by = b.laneY.data();
    const int* bt = b.laneTurn.data();
    const std::uint8_t* band = b.bandStart.data();
    const int bands = static_cast<int>(b.bandStart.size()) - 1;
    Ints index0;
    for (int l = 0; l < kWidth; ++l)
        index0[l] = l;
    for (int i = 0; i < na; ++i) {
        const float tol = reach[i], tol2 = tol * tol;
        const int turn = (turnA[i] + rotation) & 255;
        // The minutiae of the rows within reach (floor, also of negative rows).
        const int r0 = static_cast<int>(std::floor((movedY[i] - tol) / kBand));
        const int r1 = static_cast<int>(std::floor((movedY[i] + tol) / kBand)) + 1;
        const int from = band[std::clamp(r0, 0, bands)], to = band[std::clamp(r1, 0, bands)];
        chosen[i] = -1;
        if (from >= to)
            continue;
        Floats bestD = Floats{} + tol2;
        Ints bestK = Ints{} - 1;
        const Floats x = Floats{} + movedX[i], y = Floats{} + movedY[i];
        for (int k = from; k < to; k += kWidth) {
            Floats px, py;
            Ints pt, pk;
            std::memcpy(&px, bx + k, sizeof px);
            std::memcpy(&py, by + k, sizeof py);
            std::memcpy(&pt, bt + k, sizeof pt);
            std::memcpy(&pk, taken + k, sizeof pk);
            const Floats ex = px - x, ey = py - y;
            const Floats d2 = ex * ex + ey * ey;
            const Ints gap = (pt - turn) & 255;
            const Ints better =
                (d2 < bestD) & ((gap <= kPairTurn) | (gap >= 256 - kPairTurn)) & (pk < 0);
            bestD = better ? d2 : bestD;
            bestK = better ? index0 + k : bestK;
        }
        // The nearest of the lanes that found one, the first in b's order
        // among equals. Most minutiae find none at all.
        float d = tol2;
        int pick = -1;
        for (unsigned found = lanesFound(bestK); found != 0; found &= found - 1) {
            const int l = std::countr_zero(found);
            if (bestD[l] < d || (bestD[l] == d && bestK[l] < pick)) {
                d = bestD[l];
                pick = bestK[l];
            }
        }
        chosen[i] = pick;
        chosenD2[i] = d;
        if (pick >= 0)
            taken[pick] = i;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void pairNearestWide(const Prepared& b, int na, const float* movedX,
                                             const float* movedY, const float* reach,
                                             const std::uint8_t* turnA, int rotation, int* taken,
                                             int* chosen, float* chosenD2) {
    pairNearestBy<8>(b, na, movedX, movedY, reach, turnA, rotation, taken, chosen, chosenD2);
}
#endif

void pairNearest(const Prepared& b, int na, const float* movedX, const float* movedY,
                 const float* reach, const std::uint8_t* turnA, int rotation, int* taken,
                 int* chosen, float* chosenD2) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide)
        return pairNearestWide(b, na, movedX, movedY, reach, turnA, rotation, taken, chosen,
                               chosenD2);
#endif
    pairNearestBy<4>(b, na, movedX, movedY, reach, turnA, rotation, taken, chosen, chosenD2);
}

} // namespace

Alignment compare(const Prepared& a, const Prepared& b) {
    Alignment best;
    const auto& pa = a.minutiae;
    const auto& pb = b.minutiae;
    const int na = static_cast<int>(pa.size()), nb = static_cast<int>(pb.size());
    if (na < 3 || nb < 3)
        return best;

    struct Scratch {
        std::vector<float> sim;
        Shortlist pairs;
        std::vector<int> takenBy, bestTaken, chosen;
        std::vector<int> taken;    // takenBy in b's lane order
        std::vector<float> coords; // a's and b's minutiae, and where an alignment puts a's
        std::vector<std::uint8_t> turnA;
        std::vector<float> closeness, bestCloseness; // of the pair b's minutia is in
        std::vector<std::pair<float, float>> hull;   // a's hull, moved into b's frame
        std::vector<float> hullX, hullY;             // minutiae, moved into the other's frame
        std::vector<std::uint8_t> inside;            // and whether inside its hull
    };
    thread_local Scratch scratch;
    Scratch& sc = scratch; // one look-up of the thread's copy, not one per use
    std::vector<float>& sim = sc.sim;
    // Not computed yet: NaN, all bits set, which memset writes fastest.
    sim.resize(static_cast<std::size_t>(na) * nb);
    std::memset(sim.data(), 0xFF, sim.size() * sizeof(float));
    const Shortlist& listed = shortlist(a, b, kAnchorPool, kShortlist, sc.pairs);
    const auto& top = listed.top;
    const float* support = listed.support.data();
    auto simAt = [&](int i, int j) {
        float& s = sim[i * nb + j];
        if (std::isnan(s))
            s = localSimilarity(a.cylinder(i), b.cylinder(j));
        return s;
    };
    // What a pair of minutiae adds to an alignment: something for lying where
    // the alignment puts it, more for a like neighbourhood. Neighbourhoods
    // that cannot be compared (0) count as neither alike nor unlike.
    auto pairWeight = [&](int i, int j) {
        const float s = simAt(i, j);
        return 0.3f + 0.7f * (s > 0 ? s : kUncomparedLikeness);
    };
    // Only the pairs most of the others agree with are tried in full.
    const std::size_t shortlisted = top.size();
    std::array<std::size_t, kShortlist> order{};
    for (std::size_t t = 0; t < shortlisted; ++t)
        order[t] = t;
    const std::size_t anchors = std::min<std::size_t>(shortlisted, kAnchors);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(anchors),
                      order.begin() + static_cast<std::ptrdiff_t>(shortlisted),
                      [&](std::size_t x, std::size_t y) {
                          return support[x] + top[x].s > support[y] + top[y].s;
                      });

    std::vector<int>& takenBy = sc.takenBy;
    std::vector<int>& bestTaken = sc.bestTaken;
    std::vector<float>& closeness = sc.closeness;
    std::vector<float>& bestCloseness = sc.bestCloseness;
    takenBy.resize(nb);
    sc.taken.resize(b.laneX.size()); // nb and padding
    const std::uint8_t* const lanePoint = b.lanePoint.data();
    bestTaken.assign(nb, -1);
    closeness.resize(nb);
    bestCloseness.assign(nb, 0);
    // Pairs every minutia of a with the nearest free one of b under the
    // transform; the tolerance grows with the distance from (ox, oy) in a,
    // where the transform is surest.
    sc.chosen.resize(na);
    int* const chosen = sc.chosen.data();
    sc.coords.resize(6 * static_cast<std::size_t>(na) + 2 * static_cast<std::size_t>(nb));
    float* const ax = sc.coords.data();
    float* const ay = ax + na;
    float* const movedX = ay + na;
    float* const movedY = movedX + na;
    float* const reach = movedY + na;
    float* const chosenD2 = reach + na;
    float* const bx = chosenD2 + na;
    float* const by = bx + nb;
    sc.turnA.resize(na);
    std::uint8_t* const turnA = sc.turnA.data();
    for (int i = 0; i < na; ++i) {
        ax[i] = a.x(i);
        ay[i] = a.y(i);
        turnA[i] = pa[i].turn;
    }
    for (int j = 0; j < nb; ++j) {
        bx[j] = b.x(j);
        by[j] = b.y(j);
    }
    auto pairUp = [&](float angle, float dx, float dy, float ox, float oy) {
        const float c = std::cos(angle), s = std::sin(angle);
        const int rotation = static_cast<int>(std::lround(angle * 128 / kPi)) & 255;
        std::fill(takenBy.begin(), takenBy.end(), -1);
        std::fill(sc.taken.begin(), sc.taken.end(), -1);
        // Where the transform puts each minutia, and how far off its partner
        // may lie: distortion moves minutiae further the further they lie
        // from the anchor. One pass over plain arrays for the search below.
        // (sqrt's error handling keeps the compiler from running it several
        // minutiae at a time; doing so by hand measured no faster.)
        for (int i = 0; i < na; ++i) {
            const float fx = ax[i] - ox, fy = ay[i] - oy;
            movedX[i] = c * ax[i] - s * ay[i] + dx;
            movedY[i] = s * ax[i] + c * ay[i] + dy;
            reach[i] = kPairReach + kPairSlope * std::sqrt(fx * fx + fy * fy);
        }
        pairNearest(b, na, movedX, movedY, reach, turnA, rotation, sc.taken.data(), chosen,
                    chosenD2);
        float total = 0;
        for (int i = 0; i < na; ++i) {
            if (chosen[i] < 0)
                continue;
            const int bestJ = lanePoint[chosen[i]];
            takenBy[bestJ] = i;
            const float bestD = chosenD2[i], tol = reach[i];
            closeness[bestJ] = 1 - kOffCentreCost * std::sqrt(bestD) / tol;
            if (kindsDiffer(pa[i], pb[bestJ]))
                closeness[bestJ] *=
                    1 - kOtherKindCost *
                            static_cast<float>(std::min(pa[i].quality, pb[bestJ].quality)) / 100;
            total += pairWeight(i, bestJ) * closeness[bestJ];
        }
        return total;
    };
    auto keepIfBetter = [&](float total, float angle, float dx, float dy) {
        if (total <= best.similarity)
            return;
        best.found = true;
        best.similarity = total;
        best.angle = angle;
        best.dx = dx;
        best.dy = dy;
        bestTaken = takenBy;
        bestCloseness = closeness;
    };
    // The rigid transform that lays a's minutiae of the pairs (pairedTo[j] = i)
    // best onto their partners in b, each pair weighed by its similarity, and
    // the pairs' centre in a; none for too little weight to fit to.
    struct RigidFit {
        bool found = false;
        float angle = 0, dx = 0, dy = 0, cx = 0, cy = 0;
    };
    auto fitRigid = [&](const std::vector<int>& pairedTo) {
        RigidFit fit;
        float sw = 0, pax = 0, pay = 0, pbx = 0, pby = 0;
        for (int j = 0; j < nb; ++j)
            if (pairedTo[j] >= 0) {
                const float wgt = pairWeight(pairedTo[j], j);
                sw += wgt;
                pax += wgt * ax[pairedTo[j]];
                pay += wgt * ay[pairedTo[j]];
                pbx += wgt * bx[j];
                pby += wgt * by[j];
            }
        if (sw < 2.5f)
            return fit;
        pax /= sw;
        pay /= sw;
        pbx /= sw;
        pby /= sw;
        float sxx = 0, sxy = 0;
        for (int j = 0; j < nb; ++j)
            if (pairedTo[j] >= 0) {
                const float wgt = pairWeight(pairedTo[j], j);
                const float ux = ax[pairedTo[j]] - pax, uy = ay[pairedTo[j]] - pay;
                const float vx = bx[j] - pbx, vy = by[j] - pby;
                sxx += wgt * (ux * vx + uy * vy);
                sxy += wgt * (ux * vy - uy * vx);
            }
        const float angle = std::atan2(sxy, sxx);
        const float c = std::cos(angle), s = std::sin(angle);
        fit = {true, angle, pbx - (c * pax - s * pay), pby - (s * pax + c * pay), pax, pay};
        return fit;
    };
    // One minutia's direction is a rough guide to the rotation: fit the rigid
    // transform to all the pairs of a pairing (pairedTo[j] = i) and pair again
    // around their centre, where the new transform is surest.
    // Anchors often end in the same pairing: refining it again would only
    // repeat the same fit, so each pairing (by a hash) is refined once.
    std::array<std::uint64_t, kAnchors + kRefineRounds> refined{};
    std::size_t refinedCount = 0;
    auto refine = [&](const std::vector<int>& pairedTo) {
        std::uint64_t hash = 14695981039346656037ull;
        for (int j = 0; j < nb; ++j)
            hash = (hash ^ static_cast<std::uint64_t>(pairedTo[j] + 1)) * 1099511628211ull;
        if (std::find(refined.begin(), refined.begin() + refinedCount, hash) !=
            refined.begin() + refinedCount)
            return false;
        if (refinedCount < refined.size())
            refined[refinedCount++] = hash;
        const RigidFit fit = fitRigid(pairedTo);
        if (!fit.found)
            return false;
        const float before = best.similarity;
        keepIfBetter(pairUp(fit.angle, fit.dx, fit.dy, fit.cx, fit.cy), fit.angle, fit.dx, fit.dy);
        return best.similarity > before;
    };
    for (std::size_t t = 0; t < anchors; ++t) {
        const Shortlist::Pair& anchor = top[order[t]];
        const float a0x = ax[anchor.i], a0y = ay[anchor.i];
        const float b0x = bx[anchor.j], b0y = by[anchor.j];
        const int rotation = (pb[anchor.j].turn - pa[anchor.i].turn) & 255;
        const float angle = static_cast<float>(rotation) * kPi / 128;
        const float c = std::cos(angle), s = std::sin(angle);
        const float dx = b0x - (c * a0x - s * a0y), dy = b0y - (s * a0x + c * a0y);
        const float first = pairUp(angle, dx, dy, a0x, a0y);
        keepIfBetter(first, angle, dx, dy);
        // Refining is worth its time only for an alignment near the best so far.
        if (first < kRefineShare * best.similarity || first < kMinRefine)
            continue;
        refine(takenBy);
    }
    // The best alignment's own pairs fit it more closely again.
    for (int round = 0; round < kRefineRounds && best.found; ++round) {
        const std::vector<int> pairing = bestTaken;
        if (!refine(pairing))
            break;
    }

    if (!best.found)
        return best;
    for (int j = 0; j < nb; ++j)
        if (bestTaken[j] >= 0)
            best.pairs.emplace_back(bestTaken[j], j);

    // Normalise by the minutiae each side has in the area both prints share.
    auto weight = [](const Prepared::Minutia& p) {
        return kQualityFloor + (1 - kQualityFloor) * static_cast<float>(p.quality) / 100;
    };
    const std::size_t most = static_cast<std::size_t>(std::max(na, nb) + 4);
    sc.hullX.resize(4 * most);
    sc.hullY.resize(4 * most);
    sc.inside.resize(3 * most);
    // a's minutiae in b's frame, b's in a's, and which lie inside the other's hull.
    float* const aInBX = sc.hullX.data();
    float* const aInBY = sc.hullY.data();
    float* const bInAX = aInBX + most;
    float* const bInAY = aInBY + most;
    float* const pairedOf = bInAX + most; // what each of b's minutiae adds as a pair
    std::uint8_t* const inOfA = sc.inside.data();
    std::uint8_t* const inOfB = inOfA + most;
    std::uint8_t* const inPress = inOfB + most;
    // A template merged from presses also scores as each press alone, by the
    // same pairs: joining distorted presses rigidly grows the area and the
    // minutiae the probe must explain faster than the pairs it gains.
    const bool templateB = !b.pressHulls.empty();
    const Prepared& merged = templateB ? b : a;
    int pressCount = 0;
    for (std::size_t at = 0; at + 1 < merged.pressHulls.size(); at += 2 + merged.pressHulls[at + 1])
        ++pressCount;
    const float pressShare =
        kPressShare - kPressShareStep * static_cast<float>(std::max(0, pressCount - 3));
    thread_local std::vector<Prepared::Edge> pressEdges;
    thread_local std::vector<std::pair<float, float>> pressCorners;
    struct Scored {
        float raw = 0;
        int press = -1; // the press that scored it, or -1 for the whole
    };
    // The score of an alignment and its pairs (taken[j]: a's minutia paired
    // with b's j): of the whole and of each press, or of press `only` alone.
    auto evaluate = [&](float angle, float dx, float dy, const std::vector<int>& taken,
                        const std::vector<float>& close, int only) {
        const float c = std::cos(angle), s = std::sin(angle);
        for (int i = 0; i < na; ++i) {
            aInBX[i] = c * ax[i] - s * ay[i] + dx;
            aInBY[i] = s * ax[i] + c * ay[i] + dy;
        }
        insideEach(b.edges, aInBX, aInBY, na, kHullMargin, inOfA);
        float inA = 0, inB = 0;
        for (int i = 0; i < na; ++i)
            if (inOfA[i])
                inA += weight(pa[i]);
        for (int j = 0; j < nb; ++j) {
            // Back into a's frame.
            const float ex = bx[j] - dx, ey = by[j] - dy;
            bInAX[j] = c * ex + s * ey;
            bInAY[j] = -s * ex + c * ey;
        }
        insideEach(a.edges, bInAX, bInAY, nb, kHullMargin, inOfB);
        float paired = 0;
        for (int j = 0; j < nb; ++j) {
            if (inOfB[j])
                inB += weight(pb[j]);
            pairedOf[j] = 0;
            if (const int i = taken[j]; i >= 0)
                pairedOf[j] =
                    pairWeight(i, j) * close[j] * std::sqrt(weight(pa[i]) * weight(pb[j]));
            paired += pairedOf[j];
        }
        const float turnedAway =
            std::max(0.0f, std::fabs(wrapPi(angle)) - kFreeTurn) / (kPi - kFreeTurn);
        auto rawScore = [&](float pairedWeight, float inAWeight, float inBWeight, float shared) {
            const float similarity = pairedWeight * (1 - kFarTurnCost * turnedAway);
            const float area = std::max(shared, kMinSharedArea);
            const float chance = kChanceArea * inAWeight * inBWeight / area;
            // Beyond chance, with a soft knee so that weak matches keep their order.
            const float m = similarity * similarity / (similarity + chance);
            // 0..1: the share of each side's minutiae that pair beyond chance
            // (their geometric mean), which keeps the low scores where impostors
            // and weak genuine pairs meet apart in whole points of the scale.
            const float inBoth =
                std::sqrt(std::max(inAWeight, kMinInside) * std::max(inBWeight, kMinInside));
            return m / inBoth;
        };
        sc.hull.clear();
        for (const Prepared::Edge& e : a.edges)
            sc.hull.emplace_back(c * e.x - s * e.y + dx, s * e.x + c * e.y + dy);
        Scored scored;
        if (only < 0)
            scored.raw = rawScore(paired, inA, inB, sharedArea(sc.hull, b.edges));
        // Strangers far below every threshold stay there press by press too.
        const std::size_t hulls =
            only >= 0 || scored.raw >= kPressFrom ? merged.pressHulls.size() : 0;
        for (std::size_t at = 0; at + 1 < hulls;) {
            const int press = merged.pressHulls[at];
            const unsigned bit = 1u << press;
            const std::size_t corners = merged.pressHulls[at + 1];
            const std::uint8_t* corner = merged.pressHulls.data() + at + 2;
            at += 2 + corners;
            if (only >= 0 && press != only)
                continue;
            const float* mx = templateB ? bx : ax;
            const float* my = templateB ? by : ay;
            pressEdges.clear();
            pressCorners.clear();
            for (std::size_t k = 0; k < corners; ++k) {
                const int u = corner[k], v = corner[(k + 1) % corners];
                const float ex = mx[v] - mx[u], ey = my[v] - my[u];
                const float len = std::sqrt(ex * ex + ey * ey);
                if (len > 0)
                    pressEdges.push_back({mx[u], my[u], -ey / len, ex / len});
                if (!templateB)
                    pressCorners.emplace_back(aInBX[u], aInBY[u]);
            }
            float pressPaired = 0, pressInA = 0, pressInB = 0, area = 0;
            if (templateB) {
                insideEach(pressEdges, aInBX, aInBY, na, kHullMargin, inPress);
                for (int i = 0; i < na; ++i)
                    if (inPress[i])
                        pressInA += weight(pa[i]);
                for (int j = 0; j < nb; ++j)
                    if (b.pressesOf[j] & bit) {
                        pressInB += inOfB[j] ? weight(pb[j]) : 0;
                        pressPaired += pairedOf[j];
                    }
                area = sharedArea(sc.hull, pressEdges);
            } else {
                insideEach(pressEdges, bInAX, bInAY, nb, kHullMargin, inPress);
                for (int j = 0; j < nb; ++j) {
                    if (inPress[j])
                        pressInB += weight(pb[j]);
                    if (const int i = taken[j]; i >= 0 && (a.pressesOf[i] & bit))
                        pressPaired += pairedOf[j];
                }
                for (int i = 0; i < na; ++i)
                    if ((a.pressesOf[i] & bit) && inOfA[i])
                        pressInA += weight(pa[i]);
                area = sharedArea(pressCorners, b.edges);
            }
            const float pressRaw = pressShare * rawScore(pressPaired, pressInA, pressInB, area);
            if (pressRaw > scored.raw)
                scored = Scored{pressRaw, press};
        }
        return scored;
    };
    const Scored whole = evaluate(best.angle, best.dx, best.dy, bestTaken, bestCloseness, -1);
    float raw = whole.raw;
    // The press that scored best fits its own pairs more closely again, where
    // that may still change a decision: not for strangers far below every
    // threshold, nor for clear matches.
    if (whole.press >= 0 && whole.raw >= kRefitFrom && raw < kRefitUpTo) {
        const unsigned bit = 1u << whole.press;
        std::vector<int> own(nb, -1);
        for (int j = 0; j < nb; ++j)
            if (const int i = bestTaken[j];
                i >= 0 && ((templateB ? b.pressesOf[j] : a.pressesOf[i]) & bit))
                own[j] = i;
        if (const RigidFit fit = fitRigid(own); fit.found) {
            pairUp(fit.angle, fit.dx, fit.dy, fit.cx, fit.cy);
            raw = std::max(
                raw, evaluate(fit.angle, fit.dx, fit.dy, takenBy, closeness, whole.press).raw);
        }
    }
    best.score = static_cast<int>(std::lround(std::clamp(raw, 0.0f, 1.0f) * 1000));
    return best;
}

} // namespace dactyl::fingerprint::detail

namespace dactyl::fingerprint {

std::size_t preparedBytes(const Prepared& p) {
    const auto held = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return sizeof(Prepared) + held(p.minutiae) + held(p.cylinderWords) + held(p.edges) +
           held(p.laneX) + held(p.laneY) + held(p.laneTurn) + held(p.lanePoint) +
           held(p.bandStart) + held(p.pressHulls) + held(p.pressesOf);
}

} // namespace dactyl::fingerprint
