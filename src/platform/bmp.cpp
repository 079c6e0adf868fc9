#include "platform/bmp.h"

#include "platform/replacing_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>

namespace dactyl::platform {
namespace {

std::uint16_t le16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
void putLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
    putLe16(p, v & 0xFFFF);
    putLe16(p + 2, v >> 16);
}

} // namespace

BmpStatus parseBmpHeader(std::span<const std::uint8_t> file, BmpHeader& out) {
    if (file.size() >= 2 && (file[0] != 'B' || file[1] != 'M'))
        return BmpStatus::NotBmp;
    if (file.size() < kBmpHeaderBytes)
        return file.size() < 2 ? BmpStatus::NotBmp : BmpStatus::Truncated;
    const std::uint8_t* p = file.data();
    out.pixelOffset = le32(p + 10);
    out.width = static_cast<std::int32_t>(le32(p + 18));
    out.height = static_cast<std::int32_t>(le32(p + 22));
    out.bitsPerPixel = le16(p + 28);
    out.compression = le32(p + 30);
    // INT32_MIN has no positive counterpart; treat it and empty images as garbage.
    if (out.width <= 0 || out.height == 0 || out.height == INT32_MIN)
        return BmpStatus::NotBmp;
    return BmpStatus::Ok;
}

BmpStatus decodeGreyBmp(std::span<const std::uint8_t> file, GreyImage& out, std::size_t maxPixels) {
    BmpHeader h;
    if (const BmpStatus s = parseBmpHeader(file, h); s != BmpStatus::Ok)
        return s;
    if (h.compression != 0 || (h.bitsPerPixel != 8 && h.bitsPerPixel != 32))
        return BmpStatus::UnsupportedFormat;
    const bool bottomUp = h.height > 0;
    const std::uint64_t width = static_cast<std::uint64_t>(h.width);
    const std::uint64_t height = bottomUp ? static_cast<std::uint64_t>(h.height)
                                          : static_cast<std::uint64_t>(-std::int64_t(h.height));
    if (width * height > maxPixels)
        return BmpStatus::TooLarge;

    const std::uint64_t bytesPerPixel = h.bitsPerPixel / 8;
    const std::uint64_t stride = (width * bytesPerPixel + 3) / 4 * 4;
    // Writers commonly leave the last row unpadded; only the pixels must be present.
    const std::uint64_t needed =
        std::uint64_t(h.pixelOffset) + stride * (height - 1) + width * bytesPerPixel;
    if (h.pixelOffset < kBmpHeaderBytes)
        return BmpStatus::NotBmp;
    if (needed > file.size())
        return BmpStatus::Truncated;

    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.assign(width * height, 0);
    for (std::uint64_t stored = 0; stored < height; ++stored) {
        const std::uint8_t* row = file.data() + h.pixelOffset + stored * stride;
        const std::uint64_t y = bottomUp ? height - 1 - stored : stored;
        std::uint8_t* dst = out.pixels.data() + y * width;
        if (bytesPerPixel == 1) {
            std::copy(row, row + width, dst);
        } else {
            for (std::uint64_t x = 0; x < width; ++x) {
                const std::uint8_t* px = row + 4 * x;
                dst[x] = static_cast<std::uint8_t>((unsigned(px[0]) + px[1] + px[2]) / 3);
            }
        }
    }
    return BmpStatus::Ok;
}

std::vector<std::uint8_t> encodeFingerprintBmp(std::span<const std::uint8_t> pixels, int width,
                                               int height) {
    const std::size_t w = width > 0 ? std::size_t(width) : 0;
    const std::size_t h = height > 0 ? std::size_t(height) : 0;
    const std::size_t stride = bmpRowStride8(w);
    const std::size_t dataBytes = stride * h;
    std::vector<std::uint8_t> out(kFingerprintBmpPixelOffset + dataBytes, 255);
    std::uint8_t* p = out.data();
    p[0] = 'B';
    p[1] = 'M';
    putLe32(p + 2, static_cast<std::uint32_t>(out.size()));
    putLe32(p + 6, 0);
    putLe32(p + 10, kFingerprintBmpPixelOffset);
    putLe32(p + 14, kBmpInfoHeaderBytes);
    putLe32(p + 18, static_cast<std::uint32_t>(w));
    putLe32(p + 22, static_cast<std::uint32_t>(h));
    putLe16(p + 26, 1);
    putLe16(p + 28, 8);
    putLe32(p + 30, 0);
    putLe32(p + 34, static_cast<std::uint32_t>(dataBytes));
    for (std::size_t off = 38; off < kBmpHeaderBytes; off += 4)
        putLe32(p + off, 0);
    for (std::size_t i = 0; i < 256; ++i) {
        std::uint8_t* entry = p + kBmpHeaderBytes + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(i);
        entry[3] = 0;
    }
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t srcRow = h - 1 - y;
        std::uint8_t* dst = p + kFingerprintBmpPixelOffset + y * stride;
        const std::size_t available =
            pixels.size() > srcRow * w ? std::min(w, pixels.size() - srcRow * w) : 0;
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(srcRow * w), available, dst);
        std::fill(dst + available, dst + w, 0);
    }
    return out;
}

bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& out, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.clear();
    std::uint8_t chunk[65536];
    while (out.size() < maxBytes) {
        const std::size_t want = std::min(sizeof chunk, maxBytes - out.size());
        in.read(reinterpret_cast<char*>(chunk), static_cast<std::streamsize>(want));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        out.insert(out.end(), chunk, chunk + got);
    }
    return !in.bad();
}

bool writeFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    ReplacingFile file(path);
    return file.write(bytes) && file.commit();
}

} // namespace dactyl::platform
