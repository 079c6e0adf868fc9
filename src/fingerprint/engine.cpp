// Placeholder implementation; the real engine replaces it.
#include "fingerprint/engine.h"

namespace dactyl::fingerprint {

Extraction extract(const Image&, std::size_t) { return {0x07, {}}; }
Merge merge(std::span<const Bytes>, std::size_t, bool) { return {0x0A, {}}; }
int score(const Bytes&, const Bytes&) { return 0; }
int threshold(int, bool oneToMany) { return oneToMany ? 60 : 50; }
bool isOurs(const Bytes&) { return false; }
Image processed(const Image& image, ProcessedKind) { return image; }
std::vector<Minutia> minutiae(const Bytes&) { return {}; }
Image impression(const ImpressionRequest& request)
{
    Image image;
    image.width = request.width > 0 ? request.width : 0;
    image.height = request.height > 0 ? request.height : 0;
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 255);
    return image;
}

} // namespace dactyl::fingerprint
