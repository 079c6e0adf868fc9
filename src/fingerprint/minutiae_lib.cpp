#include "fingerprint/minutiae_lib.h"

#include "fingerprint/features.h"

#include <cmath>

namespace {

using dactyl::fingerprint::detail::Layout;

// The longest a template header may announce for either layout: points and
// at most a byte each of press table.
constexpr std::size_t kLongestRead =
    dactyl::fingerprint::detail::kHeaderBytes + dactyl::fingerprint::detail::kMaxPoints * (7 + 1);

int toPoints(const unsigned char* templ, uint16_t* points, int32_t* count, Layout layout) {
    if (templ == nullptr || points == nullptr || count == nullptr)
        return 0;
    // Read the header alone first, so a short buffer is never read past the
    // length its own header announces.
    const std::size_t announced = dactyl::fingerprint::detail::announcedBytes(templ, layout);
    if (templ[3] > dactyl::fingerprint::detail::kMaxPoints || announced > kLongestRead)
        return 0;
    const auto features = dactyl::fingerprint::detail::decodeLayout(templ, announced, layout);
    if (!features)
        return 0;
    int32_t n = 0;
    for (const auto& p : features->points) {
        points[2 * n] = static_cast<uint16_t>(std::lround(p.x));
        points[2 * n + 1] = static_cast<uint16_t>(std::lround(p.y));
        ++n;
    }
    *count = n;
    return 1;
}

} // namespace

extern "C" int VUVEV_FtrToPoints(const unsigned char* templ, uint16_t* points, int32_t* count) {
    return toPoints(templ, points, count, Layout::Compact);
}

extern "C" int VUVEV_FtrToPoints2(const unsigned char* templ, uint16_t* points, int32_t* count) {
    return toPoints(templ, points, count, Layout::Wide);
}
