#pragma once
// Minutiae extraction as a pipeline of stages, each a function of the
// previous stages' results, so a test, a benchmark or a demonstration can run
// and show any one of them:
//   segment -> orient -> normalise -> ridgePeriods -> enhance -> ridgeClarity
//   -> binarise -> thinned -> findMinutiae -> filterMinutiae
#include "fingerprint/features.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace dactyl::fingerprint::detail {

constexpr int kBlock = 8; // pixels per side of a block of the block fields

// Per-block statistics and the print's area (segmentation).
struct BlockField {
    int bw = 0, bh = 0; // blocks across and down
    std::vector<float> mean, deviation, coherence;
    std::vector<double> gradXX, gradXY; // doubled-angle gradient sums over 3 x 3 blocks
    std::vector<std::uint8_t> foreground;
    std::vector<int> depth; // blocks to the nearest background block
    int foregroundBlocks = 0;
    int at(int bx, int by) const { return by * bw + bx; }
    int ofPixel(int x, int y) const { return (y / kBlock) * bw + x / kBlock; }
    // Calls visit(i, j) for the blocks up to `radius` away from (bx, by) that
    // lie in the field, row by row.
    template <typename Visit> void forEachAround(int bx, int by, int radius, Visit visit) const {
        for (int j = std::max(0, by - radius); j <= std::min(bh - 1, by + radius); ++j)
            for (int i = std::max(0, bx - radius); i <= std::min(bw - 1, bx + radius); ++i)
                visit(i, j);
    }
};
BlockField segment(const Image& image);

// Ridge direction per block, radians (0..pi up to a half turn), smoothed.
std::vector<float> orient(const BlockField& field);

// Grey levels made zero-mean and unit-spread per block, ridges positive.
std::vector<float> normalise(const Image& image, const BlockField& field);

// Ridge period in pixels per block, filled in from the neighbourhood where
// it cannot be measured.
std::vector<float> ridgePeriods(const std::vector<float>& normalised, int width, int height,
                                const BlockField& field, const std::vector<float>& orientation);

// Contextual (Gabor) filtering along the ridges; zero outside the print.
std::vector<float> enhance(const std::vector<float>& normalised, int width, int height,
                           const BlockField& field, const std::vector<float>& orientation,
                           const std::vector<float>& period);

// How clearly the filtered ridges stand out, per block, 0..1: their amplitude
// over 3 x 3 blocks against that of the print's clearer blocks. Dry breaks,
// wet smears and scars leave the filter little to follow.
std::vector<float> ridgeClarity(const std::vector<float>& enhanced, int width, int height,
                                const BlockField& field);

// 1 = ridge pixel; small holes inside ridges (pores, specks) are filled.
std::vector<std::uint8_t> binarise(const std::vector<float>& enhanced, const BlockField& field,
                                   int width, int height);

// One-pixel-wide skeleton of the ridges (1 = skeleton), clear at the image border.
std::vector<std::uint8_t> thinned(const std::vector<std::uint8_t>& ridge, int width, int height);

// A live finger shows shades of grey on its ridge flanks; a printed or cast
// copy is nearly all pure black and pure white.
bool looksFake(const Image& image, const BlockField& field);

// Ridge endings and bifurcations of the skeleton inside the print.
struct Candidate {
    int x = 0, y = 0;
    int kind = 0; // kEnding or kBifurcation: the skeleton's crossing number
    float direction = 0;
    int quality = 0; // 0..100, how much the minutia weighs when prints are compared
    float rank = 0;  // orders the minutiae, best first
    bool removed = false;
};
std::vector<Candidate> findMinutiae(const std::vector<std::uint8_t>& skeleton, int width,
                                    int height, const BlockField& field,
                                    const std::vector<float>& orientation,
                                    const std::vector<float>& clarity);

// Drops the usual false minutiae (short spurs, bridges, broken ridges,
// clusters); the rest best first.
std::vector<Point> filterMinutiae(std::vector<Candidate> candidates);

} // namespace dactyl::fingerprint::detail
