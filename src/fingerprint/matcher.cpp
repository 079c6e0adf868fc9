#include "fingerprint/matcher.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace dactyl::fingerprint::detail {
namespace {

constexpr float kRadius = 70.0f; // cylinder radius in pixels
constexpr int kCells = 8;        // cells per side
constexpr float kCell = 2 * kRadius / kCells;
constexpr float kReach = 15.0f;    // a neighbour marks cells this close
constexpr float kBinReach = 0.96f; // and direction bins this close (radians, ~55 degrees)
constexpr float kHullMargin = 12.0f;
constexpr float kMaxRotation = 1.05f; // ~60 degrees between impressions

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

float localSimilarity(const Prepared::Cylinder& a, const Prepared::Cylinder& b) {
    int common = 0, na = 0, nb = 0, diff = 0;
    for (int w = 0; w < 4; ++w) {
        const std::uint64_t v = a.valid[w] & b.valid[w];
        common += std::popcount(v);
        const std::uint64_t x = a.bits[w] & v, y = b.bits[w] & v;
        na += std::popcount(x);
        nb += std::popcount(y);
        diff += std::popcount(x ^ y);
    }
    // Too little shared area, or too few neighbours, says nothing.
    if (common < 4 * 30 || na + nb < 10)
        return 0;
    return 1.0f - std::sqrt(static_cast<float>(diff)) /
                      (std::sqrt(static_cast<float>(na)) + std::sqrt(static_cast<float>(nb)));
}

} // namespace

Prepared prepare(Features features) {
    Prepared p;
    p.features = std::move(features);
    const auto& pts = p.features.points;
    p.hull = convexHull(pts);
    p.cylinders.resize(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const Point& m = pts[i];
        Prepared::Cylinder& cyl = p.cylinders[i];
        const float c = std::cos(m.direction), s = std::sin(m.direction);
        for (int cj = 0; cj < kCells; ++cj)
            for (int ci = 0; ci < kCells; ++ci) {
                const float lx = (ci - (kCells - 1) / 2.0f) * kCell;
                const float ly = (cj - (kCells - 1) / 2.0f) * kCell;
                if (lx * lx + ly * ly > kRadius * kRadius)
                    continue;
                const float gx = m.x + c * lx - s * ly, gy = m.y + s * lx + c * ly;
                if (!insideHull(p.hull, gx, gy, kHullMargin))
                    continue;
                const int cell = cj * kCells + ci;
                for (int k = 0; k < 4; ++k) {
                    const int bit = cell * 4 + k;
                    cyl.valid[bit >> 6] |= 1ull << (bit & 63);
                }
                ++cyl.validCells;
            }
        for (std::size_t j = 0; j < pts.size(); ++j) {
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
                        const int bit = cell * 4 + k;
                        cyl.bits[bit >> 6] |= 1ull << (bit & 63);
                    }
                }
        }
        for (int w = 0; w < 4; ++w)
            cyl.bits[w] &= cyl.valid[w];
    }
    return p;
}

Alignment compare(const Prepared& a, const Prepared& b) {
    Alignment best;
    const auto& pa = a.features.points;
    const auto& pb = b.features.points;
    const std::size_t na = pa.size(), nb = pb.size();
    if (na < 3 || nb < 3)
        return best;

    // Local similarities of every plausible pair.
    std::vector<float> sim(na * nb, 0.0f);
    struct Candidate {
        float s;
        int i, j;
    };
    std::vector<Candidate> top;
    top.reserve(na * nb / 4);
    for (std::size_t i = 0; i < na; ++i)
        for (std::size_t j = 0; j < nb; ++j) {
            if (std::fabs(wrapPi(pb[j].direction - pa[i].direction)) > kMaxRotation)
                continue;
            const float s = localSimilarity(a.cylinders[i], b.cylinders[j]);
            sim[i * nb + j] = s;
            if (s > 0.25f)
                top.push_back({s, static_cast<int>(i), static_cast<int>(j)});
        }
    const std::size_t anchors = std::min<std::size_t>(top.size(), 12);
    std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(anchors), top.end(),
                      [](const Candidate& x, const Candidate& y) { return x.s > y.s; });

    std::vector<std::pair<float, float>> moved(na);
    std::vector<int> takenBy(nb);
    for (std::size_t t = 0; t < anchors; ++t) {
        const Point& a0 = pa[top[t].i];
        const Point& b0 = pb[top[t].j];
        const float angle = wrapPi(b0.direction - a0.direction);
        const float c = std::cos(angle), s = std::sin(angle);
        const float dx = b0.x - (c * a0.x - s * a0.y), dy = b0.y - (s * a0.x + c * a0.y);
        std::fill(takenBy.begin(), takenBy.end(), -1);
        float total = 0;
        std::vector<std::pair<int, int>> pairs;
        for (std::size_t i = 0; i < na; ++i) {
            const float x = c * pa[i].x - s * pa[i].y + dx, y = s * pa[i].x + c * pa[i].y + dy;
            moved[i] = {x, y};
            const float far = std::hypot(pa[i].x - a0.x, pa[i].y - a0.y);
            const float tol = 10.0f + 0.07f * far;
            int bestJ = -1;
            float bestD = tol * tol;
            for (std::size_t j = 0; j < nb; ++j) {
                const float ex = pb[j].x - x, ey = pb[j].y - y;
                const float d2 = ex * ex + ey * ey;
                if (d2 >= bestD || takenBy[j] >= 0)
                    continue;
                if (std::fabs(wrapPi(pb[j].direction - pa[i].direction - angle)) > 0.4f)
                    continue;
                bestD = d2;
                bestJ = static_cast<int>(j);
            }
            if (bestJ < 0)
                continue;
            takenBy[bestJ] = static_cast<int>(i);
            pairs.emplace_back(static_cast<int>(i), bestJ);
            total += 0.3f + 0.7f * sim[i * nb + bestJ];
        }
        if (total > best.similarity) {
            best.found = true;
            best.similarity = total;
            best.angle = angle;
            best.dx = dx;
            best.dy = dy;
            best.pairs = std::move(pairs);
        }
    }
    if (!best.found)
        return best;

    // Normalise by the minutiae each side has in the area both prints share.
    const float c = std::cos(best.angle), s = std::sin(best.angle);
    std::vector<std::pair<float, float>> hullA;
    hullA.reserve(a.hull.size());
    for (const auto& q : a.hull)
        hullA.emplace_back(c * q.first - s * q.second + best.dx,
                           s * q.first + c * q.second + best.dy);
    int inA = 0, inB = 0;
    for (std::size_t i = 0; i < na; ++i) {
        const float x = c * pa[i].x - s * pa[i].y + best.dx,
                    y = s * pa[i].x + c * pa[i].y + best.dy;
        inA += insideHull(b.hull, x, y, kHullMargin);
    }
    for (std::size_t j = 0; j < nb; ++j)
        inB += insideHull(hullA, pb[j].x, pb[j].y, kHullMargin);
    const float m = best.similarity;
    const float denom =
        static_cast<float>(std::max(inA, 12)) * static_cast<float>(std::max(inB, 12));
    const float raw = m * m / denom; // 0..1
    best.score = static_cast<int>(std::lround(std::clamp(raw, 0.0f, 1.0f) * 1000));
    return best;
}

} // namespace dactyl::fingerprint::detail
