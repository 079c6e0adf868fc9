#pragma once
// The fingerprint engine the virtual module runs: characters from images,
// templates merged from several characters, 1:1 scores and 1:N search, the
// processed images of instruction 0x1C, and synthetic fingers to feed the
// virtual sensor.
//
// Result codes are the module's confirmation codes (protocol/protocol.h, cc::),
// so the firmware can answer with them as they are.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dactyl::fingerprint {

// An 8-bit grey image, rows top first, 0 = black ridge, 255 = white background.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height
};

using Bytes = std::vector<std::uint8_t>;

struct Extraction {
    std::uint8_t code = 0; // 0 ok, 0x06 disorderly, 0x07 too few points, 0x15 no valid image,
                           // 0x36 false finger
    Bytes character;       // exactly the requested length when code is 0
};

struct Merge {
    std::uint8_t code = 0; // 0 ok, 0x0A merge failed, 0x46 / 0x47 wants another moved press
    Bytes templ;           // exactly the requested length when code is 0
};

enum class ProcessedKind { Binary = 0, Thinned = 1, Minutiae = 2 };

// Extraction and merge keep no state between calls; the engine is safe to use
// from several threads.
// Bytes are read as characters or templates only when isOurs() accepts them;
// anything else is refused with code 0x0C (bad template) or scores 0.
Extraction extract(const Image& image, std::size_t characterBytes);

// Merges 1..6 characters (or templates) into one template of templateBytes.
// With `accumulating` set (the module's incremental merge) an overlap that is
// too small asks for a moved press (0x46 too little new area, 0x47 too far off).
Merge merge(std::span<const Bytes> characters, std::size_t templateBytes, bool accumulating);

// Similarity of two characters or templates, 0 (different) .. 1000 (identical).
// The tool treats 50 as a match.
int score(const Bytes& a, const Bytes& b);

// Minimum score for a match at a module security level 1..5 (higher is
// stricter), one-to-one or one-to-many (stricter).
int threshold(int securityLevel, bool oneToMany);

bool isOurs(const Bytes& bytes);
// Whether the bytes open as our format does, readable or not (damaged, or
// claiming more than a sensor gives).
bool hasOurMarker(const Bytes& bytes);

// A character or template decoded and made ready for many comparisons; the
// 1:N search keeps one per library entry instead of decoding on every score.
struct Prepared;
// Null when the bytes are not ours.
std::shared_ptr<const Prepared> prepare(const Bytes& bytes);
int score(const Prepared& a, const Prepared& b);
// The memory a prepared template holds: itself and what it allocates.
std::size_t preparedBytes(const Prepared& p);

// 1:N search: the best-scoring entry of the library (null entries are
// skipped), or nullopt when there is none. A quick look ranks the library
// and only its likeliest entries are scored in full; a mate the quick look
// does not rank near the top may be missed, as a module's fast search does.
// Uses up to `threads` threads.
struct SearchHit {
    std::size_t index = 0;
    int score = 0;
};
std::optional<SearchHit> search(const Prepared& probe,
                                std::span<const std::shared_ptr<const Prepared>> library,
                                int threads = 2);

// Binary, thinned, or thinned with minutiae marked, at the input's size.
Image processed(const Image& image, ProcessedKind kind);

// A minutia in image pixels, direction in degrees 0..359.
struct Minutia {
    int x = 0;
    int y = 0;
    int direction = 0;
    int quality = 0;
};
// The minutiae stored in a character or template (at most 120); empty when not ours.
std::vector<Minutia> minutiae(const Bytes& bytes);

// Synthetic fingers. Standard: careful presses; Hard: careless ones, still
// clean (both are references of earlier calibration figures and stay as they
// are); Field: a small sensor in daily use, whose genuine scores spread as
// real crops of the sensor's size do (partial overlap, dry and wet skin,
// creases, smudges), failures included.
enum class ImpressionProfile { Standard, Hard, Field };
// "standard", "hard", "field"; nullopt for any other name.
std::optional<ImpressionProfile> impressionProfileNamed(std::string_view name);
const char* impressionProfileName(ImpressionProfile profile);

struct ImpressionRequest {
    int finger = 0;     // finger number, any non-negative value
    int impression = 0; // impression number of that finger
    std::uint32_t seed = 1;
    ImpressionProfile profile = ImpressionProfile::Standard;
    int width = 256;
    int height = 288;
    // A two-tone copy of the finger (ridges 0, everything else 255), as a
    // printed or cast fake shows on the sensor. Extraction answers 0x36 to any
    // print whose area is nearly all pure black and pure white.
    bool fake = false;
};

// The ridge pattern of one finger before any impression is taken: about
// 18 x 21 mm at 500 dpi, ridges > 0. Generating it is the costly part; keep
// it when taking several impressions of the same finger.
enum class PatternClass { Arch, TentedArch, LeftLoop, RightLoop, Whorl };
struct MasterPrint {
    int finger = 0;
    std::uint32_t seed = 1;
    PatternClass pattern = PatternClass::Arch;
    int width = 0;
    int height = 0;
    std::vector<float> ridges;                                // width * height, -1 .. 1
    float centreX = 0, centreY = 0, radiusX = 0, radiusY = 0; // the fingertip's outline
};
MasterPrint masterPrint(int finger, std::uint32_t seed);

// Deterministic: the same request gives the same image.
Image impression(const ImpressionRequest& request);
// The same, from a master made with masterPrint(request.finger, request.seed).
Image impression(const MasterPrint& master, const ImpressionRequest& request);

} // namespace dactyl::fingerprint
