// Arbitrary files given as fingerprint images: decoding must stay inside the
// file and the pixel limit, and what it accepts must survive a round trip.
#include "platform/bmp.h"

#include <cstdlib>

using namespace dactyl::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    BmpHeader header;
    parseBmpHeader(file, header);

    constexpr std::size_t kLimit = 307200;
    GreyImage image;
    if (decodeGreyBmp(file, image, kLimit) != BmpStatus::Ok)
        return 0;
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    if (image.width <= 0 || image.height <= 0 || pixels > kLimit || image.pixels.size() != pixels)
        std::abort();

    // What we write, we read back unchanged.
    const auto written = encodeFingerprintBmp(image.pixels, image.width, image.height);
    GreyImage again;
    if (decodeGreyBmp(written, again, kLimit) != BmpStatus::Ok || again.pixels != image.pixels)
        std::abort();
    return 0;
}
