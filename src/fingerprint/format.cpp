// Our template format. Characters and templates share it:
//   0..1  marker 0xD7 0x5C (compact layout) or 0xD7 0x5D (wide layout)
//   2     kind: 1 character, 2 merged template
//   3     number of points
//   4..5  image width, 6..7 image height (most significant byte first)
//   8     presses merged into it
//   9     flags: bit 0 set when every point records its kind; bit 1 set when
//         every point records the presses that saw it; others 0
//   10..11 CRC-16 (CCITT) of the header and of the points and press table, with
//         these two bytes zero
// then the points, best first:
//   compact (5 bytes): x 12 bits, y 12 bits, direction 8 bits (1/256 turn), quality
//   wide    (7 bytes): x 16 bits, y 16 bits, direction 8 bits, quality, support
// With flag bit 1 (merged templates of 2 to 8 presses) each point also says
// which presses saw it, bit k for press k: in the compact layout of a frame
// no wider or higher than 1024 and of up to 4 presses in the top two bits of x
// (bits 0..1) and of y (bits 2..3), which such a frame leaves free; otherwise
// in a table after the points, 4 bits a point (high nibble first) for up to 4
// presses, a byte for more. Then zero padding up to the requested length.
// The quality is 0..100; with flag bit 0 its top bit tells a bifurcation (1)
// from a ridge ending (0). Characters from before the flag have none and read
// as of unknown kind; templates from before flag bit 1 read as one whole.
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
constexpr std::uint8_t kMasksFlag = 0x02;
constexpr int kBifurcationBit = 0x80;

std::size_t entryBytes(Layout layout) {
    return layout == Layout::Compact ? 5 : 7;
}

int maskBits(int presses) {
    return presses <= 4 ? 4 : 8;
}

constexpr int kInlineMaskFrom = 10; // the bit of x and y the masks start at
constexpr int kInlineCoordinate = (1 << kInlineMaskFrom) - 1;

bool inlineMasks(Layout layout, int width, int height, int presses) {
    return layout == Layout::Compact && width <= kInlineCoordinate + 1 &&
           height <= kInlineCoordinate + 1 && presses <= 4;
}

std::size_t maskTableBytes(std::size_t count, int presses) {
    return (count * static_cast<std::size_t>(maskBits(presses)) + 7) / 8;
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

std::size_t capacity(std::size_t bytes, int presses) {
    if (bytes < kMinBytes)
        return 0;
    const std::size_t bits = entryBytes(layoutFor(bytes)) * 8 + maskBits(presses);
    return std::min(kMaxPoints, (bytes - kHeaderBytes) * 8 / bits);
}

Bytes encode(const Features& features, std::size_t bytes, bool merged) {
    // Not even a header fits: nothing to write (callers ask capacity() first).
    if (bytes < kMinBytes)
        return Bytes(bytes, 0);
    const Layout layout = layoutFor(bytes);
    // A merged template records which presses saw each point when every point
    // it keeps says so.
    const bool inlined = inlineMasks(layout, features.width, features.height, features.presses);
    const std::size_t maskedCount = std::min(
        inlined ? capacity(bytes) : capacity(bytes, features.presses), features.points.size());
    const bool masked =
        merged && features.presses >= 2 && features.presses <= kMaxMaskedPresses &&
        maskedCount > 0 &&
        std::all_of(features.points.begin(), features.points.begin() + maskedCount,
                    [&](const Point& p) {
                        return p.pressMask != 0 && p.pressMask < (1u << features.presses);
                    });
    const std::size_t count =
        masked ? maskedCount : std::min(capacity(bytes), features.points.size());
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
    out[9] = static_cast<std::uint8_t>((kinds ? kKindsFlag : 0) | (masked ? kMasksFlag : 0));
    std::size_t at = kHeaderBytes;
    const int maxCoord = layout == Layout::Compact ? 4095 : 65535;
    for (std::size_t i = 0; i < count; ++i) {
        const Point& p = features.points[i];
        // Points stay inside the image (a merged average may round onto its edge).
        int x = std::clamp(static_cast<int>(std::lround(p.x)), 0,
                           std::min(maxCoord, std::max(features.width - 1, 0)));
        int y = std::clamp(static_cast<int>(std::lround(p.y)), 0,
                           std::min(maxCoord, std::max(features.height - 1, 0)));
        const int dir = static_cast<int>(std::lround(p.direction * 256.0f / (2 * kPi))) & 0xFF;
        const int quality =
            std::clamp(p.quality, 0, 100) | (kinds && p.kind == kBifurcation ? kBifurcationBit : 0);
        if (layout == Layout::Compact) {
            if (masked && inlined) {
                x |= (p.pressMask & 3) << kInlineMaskFrom;
                y |= (p.pressMask >> 2) << kInlineMaskFrom;
            }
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
    if (masked && !inlined) {
        const int bits = maskBits(features.presses);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t mask = features.points[i].pressMask;
            if (bits == 8)
                out[at + i] = mask;
            else
                out[at + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? mask << 4 : mask);
        }
        at += maskTableBytes(count, features.presses);
    }
    const std::uint16_t crc = checkValue(out.data(), at);
    out[10] = static_cast<std::uint8_t>(crc >> 8);
    out[11] = static_cast<std::uint8_t>(crc);
    return out;
}

std::size_t announcedBytes(const std::uint8_t* header, Layout layout) {
    const std::size_t count = header[3];
    const bool masked = (header[9] & kMasksFlag) != 0;
    const int presses = std::max<int>(1, header[8]);
    const bool table = masked && !inlineMasks(layout, (header[4] << 8) | header[5],
                                              (header[6] << 8) | header[7], presses);
    return kHeaderBytes + count * entryBytes(layout) + (table ? maskTableBytes(count, presses) : 0);
}

std::optional<Features> decodeLayout(const std::uint8_t* data, std::size_t size, Layout layout) {
    if (data == nullptr || size < kHeaderBytes || data[0] != kMarker0)
        return std::nullopt;
    if (data[1] != (layout == Layout::Compact ? kCompactMarker : kWideMarker))
        return std::nullopt;
    if (data[2] != 1 && data[2] != 2)
        return std::nullopt;
    const std::size_t count = data[3];
    const bool kinds = (data[9] & kKindsFlag) != 0;
    const bool masked = (data[9] & kMasksFlag) != 0;
    const int presses = std::max<int>(1, data[8]);
    if (masked && (data[2] != 2 || presses < 2 || presses > kMaxMaskedPresses))
        return std::nullopt;
    const std::size_t points = kHeaderBytes + count * entryBytes(layout);
    const std::size_t used = announcedBytes(data, layout);
    if (count > kMaxPoints || used > size || (data[9] & ~(kKindsFlag | kMasksFlag)) != 0)
        return std::nullopt;
    const std::uint16_t stored = static_cast<std::uint16_t>((data[10] << 8) | data[11]);
    if (stored != checkValue(data, used))
        return std::nullopt;
    Features f;
    f.width = (data[4] << 8) | data[5];
    f.height = (data[6] << 8) | data[7];
    f.presses = presses;
    // No sensor gives more than a module's 307 200-byte image buffer; a larger
    // claim would make every comparison with it cost memory and time.
    if (f.width <= 0 || f.height <= 0 || std::int64_t(f.width) * f.height > kMaxImagePixels)
        return std::nullopt;
    const bool inlined = masked && inlineMasks(layout, f.width, f.height, presses);
    f.points.reserve(count);
    const std::uint8_t* e = data + kHeaderBytes;
    for (std::size_t i = 0; i < count; ++i) {
        Point p;
        int dir = 0;
        if (layout == Layout::Compact) {
            int x = (e[0] << 4) | (e[1] >> 4);
            int y = ((e[1] & 0xF) << 8) | e[2];
            if (inlined) {
                p.pressMask =
                    static_cast<std::uint8_t>((x >> kInlineMaskFrom) | (y >> kInlineMaskFrom) << 2);
                x &= kInlineCoordinate;
                y &= kInlineCoordinate;
            }
            p.x = static_cast<float>(x);
            p.y = static_cast<float>(y);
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
        if (masked && !inlined) {
            const std::uint8_t* table = data + points;
            p.pressMask = maskBits(presses) == 8
                              ? table[i]
                              : static_cast<std::uint8_t>(i % 2 == 0 ? table[i / 2] >> 4
                                                                     : table[i / 2] & 0x0F);
        }
        if (masked && (p.pressMask == 0 || p.pressMask >= (1u << presses)))
            return std::nullopt;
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
