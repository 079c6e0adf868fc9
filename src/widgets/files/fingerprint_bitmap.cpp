#include "files/fingerprint_bitmap.h"

#include "device/sensor_settings.h"
#include "platform/bmp.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

namespace dactyl::files {
namespace {

// The largest file worth reading: 32-bit pixels of a full buffer plus headers.
constexpr std::size_t kMaxBmpFileBytes =
    4 * std::size_t(kImageBufferBytes) + platform::kFingerprintBmpPixelOffset + 64 * 1024;

} // namespace

SharedImageBuffer& sharedImage() {
    static SharedImageBuffer buffer;
    return buffer;
}

// The sensor settings hold the size; a size that does not fit the buffer is
// never used here.
ImageSize currentImageSize() {
    const device::SensorSettings sensor = device::CurrentSensor();
    ImageSize size;
    if (sensor.imageWidth > 0 && sensor.imageHeight > 0 &&
        std::int64_t(sensor.imageWidth) * sensor.imageHeight <= kImageBufferBytes) {
        size.width = sensor.imageWidth;
        size.height = sensor.imageHeight;
    }
    size.bytes = size.width * size.height;
    return size;
}

bool setCurrentImageSize(int width, int height) {
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > kImageBufferBytes)
        return false;
    device::SensorSettings sensor = device::CurrentSensor();
    sensor.imageWidth = width;
    sensor.imageHeight = height;
    sensor.imageBytes = width * height;
    device::SetCurrentSensor(sensor);
    return true;
}

BmpRead ReadBmpSize(const std::string& path, int& width, int& height) {
    std::vector<std::uint8_t> head;
    if (!platform::readFileBytes(path, head, platform::kBmpHeaderBytes))
        return BmpRead::CannotOpen;
    platform::BmpHeader header;
    if (platform::parseBmpHeader(head, header) != platform::BmpStatus::Ok)
        return BmpRead::Malformed;
    width = header.width;
    height = int(std::abs(std::int64_t(header.height)));
    return BmpRead::Ok;
}

BmpRead ReadBmpPixels(const std::string& path, std::uint8_t* dest, std::size_t destBytes,
                      int& width, int& height) {
    std::vector<std::uint8_t> file;
    if (!platform::readFileBytes(path, file, kMaxBmpFileBytes))
        return BmpRead::CannotOpen;
    platform::BmpHeader header;
    if (platform::parseBmpHeader(file, header) != platform::BmpStatus::Ok)
        return BmpRead::Malformed;
    // Depths this reader knows but does not decode leave the destination alone.
    if (header.compression == 0 && (header.bitsPerPixel == 16 || header.bitsPerPixel == 24)) {
        const std::uint64_t pixels =
            std::uint64_t(header.width) * std::uint64_t(std::abs(std::int64_t(header.height)));
        if (pixels > destBytes)
            return BmpRead::TooLarge;
        width = header.width;
        height = int(std::abs(std::int64_t(header.height)));
        return BmpRead::Ok;
    }
    if (!dest)
        return BmpRead::TooLarge;
    platform::GreyImage image;
    switch (platform::decodeGreyBmp(file, image, destBytes)) {
    case platform::BmpStatus::Ok:
        break;
    case platform::BmpStatus::NotBmp:
    case platform::BmpStatus::Truncated:
        return BmpRead::Malformed;
    case platform::BmpStatus::UnsupportedFormat:
        return BmpRead::Unsupported;
    case platform::BmpStatus::TooLarge:
        return BmpRead::TooLarge;
    }
    std::copy(image.pixels.begin(), image.pixels.end(), dest);
    width = image.width;
    height = image.height;
    return BmpRead::Ok;
}

bool WriteFingerprintBmp(const std::string& path, const std::uint8_t* pixels, int width,
                         int height) {
    if (!pixels || width <= 0 || height <= 0)
        return false;
    const auto file = platform::encodeFingerprintBmp(
        std::span<const std::uint8_t>(pixels, std::size_t(width) * std::size_t(height)), width,
        height);
    return platform::writeFileBytes(path, file);
}

void FlipImageRows(std::uint8_t* buffer, int width, int height) {
    if (!buffer || width <= 0 || height <= 1)
        return;
    const std::size_t w = std::size_t(width);
    for (std::size_t top = 0, bottom = std::size_t(height) - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(buffer + top * w, buffer + top * w + w, buffer + bottom * w);
}

void FlipImage(std::uint8_t* buffer, int flag) {
    if (!flag || !buffer)
        return;
    const ImageSize size = currentImageSize();
    FlipImageRows(buffer, size.width, size.height);
}

} // namespace dactyl::files
