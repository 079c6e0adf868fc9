// Our template format. Characters and templates share it:
//   0..1  marker 0xD7 0x5C (compact layout) or 0xD7 0x5D (wide layout)
//   2     kind: 1 character, 2 merged template
//   3     number of points
//   4..5  image width, 6..7 image height (most significant byte first)
//   8     presses merged into it
//   9     flags: bit 0 set when every point records its kind; others 0
//   10..11 CRC-16 (CCITT) of the header with these two bytes zero and of the points
// then the points, best first:
//   compact (5 bytes): x 12 bits, y 12 bits, direction 8 bits (1/256 turn), quality
//   wide    (7 bytes): x 16 bits, y 16 bits, direction 8 bits, quality, support
// and zero padding up to the requested length. The quality is 0..100; with
// flag bit 0 its top bit tells a bifurcation (1) from a ridge ending (0).
// Characters from before the flag have none and read as of unknown kind.
#include "fingerprint/features.h"

#include <algorithm>
#include <cmath>

namespace dactyl::fingerprint::detail {
namespace {

constexpr std::uint8_t kMarker0 = 0xD7;
constexpr std::uint8_t kCompactMarker = 0x5C;
constexpr std::uint8_t kWideMarker = 0x5D;
constexpr std::int64_t kMaxImagePixels = 307200;
constexpr std::uint8_t kKindsFlag = 0x01;
constexpr int kBifurcationBit = 0x80;

std::size_t entryBytes(Layout layout) {
    return layout == Layout::Compact ? 5 : 7;
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::uint16_t checkValue(const std::uint8_t* data, std::size_t used) {
    std::uint8_t header[kHeaderBytes];
    std::copy(data, data + kHeaderBytes, header);
    header[10] = header[11] = 0;
    std::uint16_t crc = crc16(header, kHeaderBytes);
    // Continue the CRC over the points without copying them.
    for (std::size_t i = kHeaderBytes; i < used; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

Layout layoutFor(std::size_t bytes) {
    return bytes >= kWideFrom ? Layout::Wide : Layout::Compact;
}

} // namespace

std::size_t capacity(std::size_t bytes) {
    if (bytes < kMinBytes)
        return 0;
    return std::min(kMaxPoints, (bytes - kHeaderBytes) / entryBytes(layoutFor(bytes)));
}

Bytes encode(const Features& features, std::size_t bytes, bool merged) {
    // Not even a header fits: nothing to write (callers ask capacity() first).
    if (bytes < kMinBytes)
        return Bytes(bytes, 0);
    const Layout layout = layoutFor(bytes);
    const std::size_t count = std::min(capacity(bytes), features.points.size());
    Bytes out(bytes, 0);
    out[0] = kMarker0;
    out[1] = layout == Layout::Compact ? kCompactMarker : kWideMarker;
    out[2] = merged ? 2 : 1;
    out[3] = static_cast<std::uint8_t>(count);
    out[4] = static_cast<std::uint8_t>(features.width >> 8);
    out[5] = static_cast<std::uint8_t>(features.width);
    out[6] = static_cast<std::uint8_t>(features.height >> 8);
    out[7] = static_cast<std::uint8_t>(features.height);
    out[8] = static_cast<std::uint8_t>(std::clamp(features.presses, 1, 255));
    const bool kinds =
        count > 0 && std::all_of(features.points.begin(), features.points.begin() + count,
                                 [](const Point& p) { return p.kind != kUnknownKind; });
    out[9] = kinds ? kKindsFlag : 0;
    std::size_t at = kHeaderBytes;
    const int maxCoord = layout == Layout::Compact ? 4095 : 65535;
    for (std::size_t i = 0; i < count; ++i) {
        const Point& p = features.points[i];
        // Points stay inside the image (a merged average may round onto its edge).
        const int x = std::clamp(static_cast<int>(std::lround(p.x)), 0,
                                 std::min(maxCoord, std::max(features.width - 1, 0)));
        const int y = std::clamp(static_cast<int>(std::lround(p.y)), 0,
                                 std::min(maxCoord, std::max(features.height - 1, 0)));
        const int dir = static_cast<int>(std::lround(p.direction * 256.0f / (2 * kPi))) & 0xFF;
        const int quality =
            std::clamp(p.quality, 0, 100) | (kinds && p.kind == kBifurcation ? kBifurcationBit : 0);
        if (layout == Layout::Compact) {
            out[at++] = static_cast<std::uint8_t>(x >> 4);
            out[at++] = static_cast<std::uint8_t>(((x & 0xF) << 4) | (y >> 8));
            out[at++] = static_cast<std::uint8_t>(y);
            out[at++] = static_cast<std::uint8_t>(dir);
            out[at++] = static_cast<std::uint8_t>(quality);
        } else {
            out[at++] = static_cast<std::uint8_t>(x >> 8);
            out[at++] = static_cast<std::uint8_t>(x);
            out[at++] = static_cast<std::uint8_t>(y >> 8);
            out[at++] = static_cast<std::uint8_t>(y);
            out[at++] = static_cast<std::uint8_t>(dir);
            out[at++] = static_cast<std::uint8_t>(quality);
            out[at++] = static_cast<std::uint8_t>(std::clamp(p.support, 1, 255));
        }
    }
    const std::uint16_t crc = checkValue(out.data(), at);
    out[10] = static_cast<std::uint8_t>(crc >> 8);
    out[11] = static_cast<std::uint8_t>(crc);
    return out;
}

std::optional<Features> decodeLayout(const std::uint8_t* data, std::size_t size, Layout layout) {
    if (data == nullptr || size < kHeaderBytes || data[0] != kMarker0)
        return std::nullopt;
    if (data[1] != (layout == Layout::Compact ? kCompactMarker : kWideMarker))
        return std::nullopt;
    if (data[2] != 1 && data[2] != 2)
        return std::nullopt;
    const std::size_t count = data[3];
    const std::size_t used = kHeaderBytes + count * entryBytes(layout);
    if (count > kMaxPoints || used > size || (data[9] & ~kKindsFlag) != 0)
        return std::nullopt;
    const bool kinds = (data[9] & kKindsFlag) != 0;
    const std::uint16_t stored = static_cast<std::uint16_t>((data[10] << 8) | data[11]);
    if (stored != checkValue(data, used))
        return std::nullopt;
    Features f;
    f.width = (data[4] << 8) | data[5];
    f.height = (data[6] << 8) | data[7];
    f.presses = std::max<int>(1, data[8]);
    // No sensor gives more than a module's 307 200-byte image buffer; a larger
    // claim would make every comparison with it cost memory and time.
    if (f.width <= 0 || f.height <= 0 || std::int64_t(f.width) * f.height > kMaxImagePixels)
        return std::nullopt;
    f.points.reserve(count);
    const std::uint8_t* e = data + kHeaderBytes;
    for (std::size_t i = 0; i < count; ++i) {
        Point p;
        int dir = 0;
        if (layout == Layout::Compact) {
            p.x = static_cast<float>((e[0] << 4) | (e[1] >> 4));
            p.y = static_cast<float>(((e[1] & 0xF) << 8) | e[2]);
            dir = e[3];
            p.quality = e[4];
        } else {
            p.x = static_cast<float>((e[0] << 8) | e[1]);
            p.y = static_cast<float>((e[2] << 8) | e[3]);
            dir = e[4];
            p.quality = e[5];
            p.support = std::max<int>(1, e[6]);
        }
        e += entryBytes(layout);
        if (kinds) {
            p.kind = (p.quality & kBifurcationBit) ? kBifurcation : kEnding;
            p.quality &= ~kBifurcationBit;
        }
        if (p.x >= static_cast<float>(f.width) || p.y >= static_cast<float>(f.height) ||
            p.quality > 100)
            return std::nullopt;
        p.direction = static_cast<float>(dir) * (2 * kPi) / 256.0f;
        f.points.push_back(p);
    }
    return f;
}

std::optional<Features> decode(const std::uint8_t* data, std::size_t size) {
    if (auto f = decodeLayout(data, size, Layout::Compact))
        return f;
    return decodeLayout(data, size, Layout::Wide);
}

} // namespace dactyl::fingerprint::detail

namespace dactyl::fingerprint {

bool hasOurMarker(const Bytes& bytes) {
    return bytes.size() >= 2 && bytes[0] == detail::kMarker0 &&
           (bytes[1] == detail::kCompactMarker || bytes[1] == detail::kWideMarker);
}

} // namespace dactyl::fingerprint
