#pragma once
// Reading and writing the grey fingerprint bitmaps the tool exchanges with
// users and modules. Qt-free, and careful with every number in a file header:
// files come from anywhere.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dactyl::platform {

// The layout written for a fingerprint image: 8-bit grey, 1078-byte header
// (54 bytes plus a 256-entry grey palette), rows bottom first, each padded
// with 255 to a multiple of 4 bytes.
constexpr std::size_t kBmpFileHeaderBytes = 14;
constexpr std::size_t kBmpInfoHeaderBytes = 40;
constexpr std::size_t kBmpHeaderBytes = kBmpFileHeaderBytes + kBmpInfoHeaderBytes; // 54
constexpr std::size_t kBmpPaletteBytes = 1024;
constexpr std::size_t kFingerprintBmpPixelOffset = kBmpHeaderBytes + kBmpPaletteBytes; // 1078

// Bytes of one stored 8-bit row: the width rounded up to a multiple of 4.
constexpr std::size_t bmpRowStride8(std::size_t width) {
    return (width + 3) / 4 * 4;
}

enum class BmpStatus {
    Ok,
    NotBmp,            // no "BM" signature or an impossible header
    Truncated,         // the file ends before its pixels do
    UnsupportedFormat, // a depth or compression this reader does not decode
    TooLarge,          // more pixels than the caller allows
};

struct BmpHeader {
    std::int32_t width = 0;
    std::int32_t height = 0; // as stored: positive = bottom row first
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t pixelOffset = 0;
};

// Reads the 54-byte header. NotBmp for a missing signature or a zero/negative
// width; Truncated when fewer than 54 bytes are given.
BmpStatus parseBmpHeader(std::span<const std::uint8_t> file, BmpHeader& out);

struct GreyImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height, top row first
};

// Decodes an 8-bit (palette ignored: the stored value is the grey value) or an
// uncompressed 32-bit file (grey = (b + g + r) / 3) into top-row-first grey
// pixels. Both row orders (positive and negative height) are honoured.
// `maxPixels` bounds width * height before anything is allocated.
BmpStatus decodeGreyBmp(std::span<const std::uint8_t> file, GreyImage& out, std::size_t maxPixels);

// The whole fingerprint BMP for top-row-first pixels of width * height bytes.
std::vector<std::uint8_t> encodeFingerprintBmp(std::span<const std::uint8_t> pixels, int width,
                                               int height);

// Reads a whole file; false when it cannot be opened or read. Files larger
// than `maxBytes` are read only up to that many bytes.
bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& out,
                   std::size_t maxBytes = 64u << 20);

// Replaces `path` with the bytes (ReplacingFile); false, and the old file
// unchanged, when it cannot.
bool writeFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

} // namespace dactyl::platform
