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
    struct Cylinder {
        std::array<std::uint64_t, 4> bits{};  // 64 cells x 4 direction bins
        std::array<std::uint64_t, 4> valid{}; // the same layout, cells inside the print
        std::uint64_t cells = 0;              // the valid cells, one bit each
    };
    detail::Features features;
    // The cylinder of every minutia, kept only word by word, side by side,
    // padded to whole vectors: the layout that compares one with many at once.
    std::array<std::vector<std::uint64_t>, 4> cylinderBits, cylinderValid;
    std::vector<std::uint64_t> cylinderCells;
    // Minutia k's cylinder, gathered from the words above.
    Cylinder cylinder(std::size_t k) const {
        Cylinder c;
        for (int w = 0; w < 4; ++w) {
            c.bits[w] = cylinderBits[w][k];
            c.valid[w] = cylinderValid[w][k];
        }
        c.cells = cylinderCells[k];
        return c;
    }
    std::vector<std::pair<float, float>> hull; // convex hull of the minutiae, counter-clockwise
    struct Edge {
        float x, y;   // a corner
        float nx, ny; // unit normal pointing inwards
    };
    std::vector<Edge> edges;        // of the hull
    std::vector<std::uint8_t> turn; // minutia directions in 1/256 turns
    // For the partner search: the minutiae's positions and directions side
    // by side, top to bottom, padded by a whole vector; which point each is,
    // and where each band of rows starts.
    std::vector<float> laneX, laneY;
    std::vector<int> laneTurn;
    std::vector<int> lanePoint;
    std::vector<int> bandStart;
};

namespace detail {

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
