// Arbitrary bytes as a character or template (header and points): they are
// either refused or read as at most 120 minutiae inside a possible image, and
// comparing them with themselves and with a real template stays in range.
#include "fingerprint/engine.h"

#include <cstdlib>

using namespace dactyl::fingerprint;

namespace {
const Bytes& realTemplate() {
    static const Bytes t = [] {
        ImpressionRequest request;
        request.finger = 3;
        return extract(impression(request), 512).character;
    }();
    return t;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    const bool ours = isOurs(bytes);
    const auto points = minutiae(bytes);
    const auto prepared = prepare(bytes);
    if (ours != bool(prepared) || (!ours && !points.empty()) || points.size() > 120)
        std::abort();
    for (const Minutia& m : points)
        if (m.x < 0 || m.y < 0 || m.x >= 65536 || m.y >= 65536 || m.direction < 0 ||
            m.direction >= 360)
            std::abort();
    for (const Bytes* other : {&bytes, &realTemplate()}) {
        const int s = score(bytes, *other);
        if (s < 0 || s > 1000)
            std::abort();
    }
    return 0;
}
