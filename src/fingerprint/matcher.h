#pragma once
// The matcher: a bit-coded local structure (cylinder) around every minutia,
// compared pairwise, consolidated by the best global alignment.
#include "fingerprint/features.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace dactyl::fingerprint {

struct Prepared {
    // A minutia's cylinder: 64 cells x 4 direction bins, one word per bin
    // (bit c of word k: a neighbour in cell c turned by about bin k), and the
    // cells inside the print, one bit each. A bin word holds no bit outside them.
    struct Cylinder {
        std::array<std::uint64_t, 4> bits{};
        std::uint64_t cells = 0;
    };
    // What the matcher needs of a minutia besides its place: its direction in
    // 1/256 turns, quality 0..100, kind, and which lane below holds its place.
    struct Minutia {
        std::uint8_t turn = 0;
        std::uint8_t quality = 0;
        std::uint8_t kind = 0;
        std::uint8_t lane = 0;
    };
    std::vector<Minutia> minutiae; // best first, as the template holds them
    // The cylinders word by word, side by side, padded to whole vectors: the
    // layout that compares one with many at once. Bin k's words start at
    // k * stride, the cells words at 4 * stride.
    std::vector<std::uint64_t> cylinderWords;
    std::size_t stride = 0;
    const std::uint64_t* cylinderBits(int bin) const { return cylinderWords.data() + bin * stride; }
    const std::uint64_t* cylinderCells() const { return cylinderWords.data() + 4 * stride; }
    // Minutia k's cylinder, gathered from the words above.
    Cylinder cylinder(std::size_t k) const {
        Cylinder c;
        for (int w = 0; w < 4; ++w)
            c.bits[w] = cylinderBits(w)[k];
        c.cells = cylinderCells()[k];
        return c;
    }
    struct Edge {
        float x, y;   // a corner
        float nx, ny; // unit normal pointing inwards
    };
    // Of the convex hull of the minutiae, counter-clockwise; none when they
    // span no area.
    std::vector<Edge> edges;
    // For the partner search: the minutiae's places and directions side by
    // side, top to bottom, padded by a whole vector; which minutia each is,
    // and where each band of rows starts. The places are kept only here.
    std::vector<float> laneX, laneY;
    std::vector<int> laneTurn; // whole ints: the search loads a vector of them at once
    std::vector<std::uint8_t> lanePoint;
    std::vector<std::uint8_t> bandStart;
    // Of a template that says which presses saw each minutia: the convex hull
    // of each press's own minutiae, press by press as the press's number, its
    // corner count and the corners (minutiae, counter-clockwise); empty otherwise.
    std::vector<std::uint8_t> pressHulls;
    // With them, which presses saw each minutia (bit k for press k), in the
    // order of `minutiae`.
    std::vector<std::uint8_t> pressesOf;
    std::size_t size() const { return minutiae.size(); }
    float x(std::size_t k) const { return laneX[minutiae[k].lane]; }
    float y(std::size_t k) const { return laneY[minutiae[k].lane]; }
};

namespace detail {

// Keeps the first kMaxPoints minutiae, as many as a template holds: a lane's
// index fits a byte.
static_assert(kMaxPoints <= 255);
Prepared prepare(Features features);

// Convex hull of the points, counter-clockwise, and whether (x, y) lies
// inside it grown by `margin` pixels.
std::vector<std::pair<float, float>> convexHull(const std::vector<Point>& points);
bool insideHull(const std::vector<std::pair<float, float>>& hull, float x, float y, float margin);
// Area of the convex polygon, of either winding, inside the hull whose edges
// are given: the area two prints share once aligned.
float sharedArea(std::span<const std::pair<float, float>> corners,
                 const std::vector<Prepared::Edge>& edges);

// A cheap look at how alike two prints are, for ranking a library before
// comparing its likeliest entries in full; higher is more alike.
float quickSimilarity(const Prepared& a, const Prepared& b);

// The best alignment of a onto b: b ~ rotate(a, angle) + (dx, dy).
struct Alignment {
    bool found = false;
    float angle = 0, dx = 0, dy = 0;
    float similarity = 0; // summed local similarity of the paired minutiae
    int score = 0;        // 0..1000
    std::vector<std::pair<int, int>> pairs;
};
Alignment compare(const Prepared& a, const Prepared& b);

} // namespace detail
} // namespace dactyl::fingerprint
