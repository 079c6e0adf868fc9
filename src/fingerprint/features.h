#pragma once
// Engine-internal pieces shared by extraction, the template format and the matcher.
#include "fingerprint/engine.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace dactyl::fingerprint::detail {

constexpr float kPi = 3.14159265358979f;

// What a minutia is, as the crossing number of the skeleton counts it.
constexpr int kUnknownKind = 0; // read from a character that does not say
constexpr int kEnding = 1;
constexpr int kBifurcation = 3;

struct Point {
    float x = 0;
    float y = 0;
    float direction = 0; // radians 0..2pi
    int quality = 0;     // 0..100
    int support = 1;     // presses that saw this minutia (templates)
    int kind = kUnknownKind;
    // Templates: bit k set when press k of those merged into it saw this
    // minutia; 0 where the template does not say (characters, older templates).
    std::uint8_t pressMask = 0;
};

struct Features {
    int width = 0;
    int height = 0;
    int presses = 1; // characters merged into it
    std::vector<Point> points;
};

// Template format.
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kMaxPoints = 120;
constexpr std::size_t kMinBytes = 64;
// From this length on the wide layout (16-bit coordinates) is written.
constexpr std::size_t kWideFrom = 1024;

// The most presses a template tells apart, one bit of a point's pressMask each.
constexpr int kMaxMaskedPresses = 8;

// How many points fit into `bytes`.
std::size_t capacity(std::size_t bytes);
// How many fit when each also records which presses saw it (4 bits a point
// for up to 4 presses, 8 for more).
std::size_t capacity(std::size_t bytes, int presses);
// Encodes the first capacity(bytes) points (callers sort by importance first);
// below kMinBytes only zeros, which no reader takes for a character.
Bytes encode(const Features& features, std::size_t bytes, bool merged);
// Decodes from a buffer of known length; nullopt when not ours.
std::optional<Features> decode(const std::uint8_t* data, std::size_t size);
enum class Layout { Compact, Wide };
// The bytes a template of this layout uses as its header (kHeaderBytes of it)
// announces: header, points and press table.
std::size_t announcedBytes(const std::uint8_t* header, Layout layout);
// Decodes one layout only, reading no further than its own header announces.
std::optional<Features> decodeLayout(const std::uint8_t* data, std::size_t size, Layout layout);

// All the stages of extraction (pipeline.h) run in turn; processed() shows
// their binary and thinned images.
struct Analysis {
    std::uint8_t code = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> ridge;    // 1 = ridge pixel (binary image)
    std::vector<std::uint8_t> skeleton; // 1 = skeleton pixel
    std::vector<Point> points;          // best first
};
Analysis analyse(const Image& image);

} // namespace dactyl::fingerprint::detail
