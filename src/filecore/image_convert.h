#pragma once
// Rescaling a 225 x 313 image of another sensor into the module's 256 x 288
// format: bilinear scaling by fixed factors to 282 x 286, cropped to 256
// columns, framed by white rows, mirrored vertically.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dactyl::filecore {

inline constexpr int kUruWidth = 225;
inline constexpr int kUruHeight = 313;
inline constexpr int kFpcWidth = 256;
inline constexpr int kFpcHeight = 288;
inline constexpr int kScaledWidth = 282;
inline constexpr int kScaledHeight = 286;
// Single-precision on purpose: the scaled size and every sample position
// follow from these exact float values (0x3FA0CB1C and 0x3F6A68DE).
inline constexpr float kUruScaleX = 1.2561984f;
inline constexpr float kUruScaleY = 0.91566265f;
inline constexpr int kScaledColumnOffset = 13;
inline constexpr int kOutputRowOffset = 1;
inline constexpr std::uint8_t kBackground = 255;

// Grey value at (u, v) of a width x height image, top row first: 255 outside
// the image, else the bilinear mix of the four neighbours (clamped at the
// last row and column), rounded.
std::uint8_t BilinearSample(const std::uint8_t* source, int width, int height, double u, double v);

// Scales source (ws x hs) by fx, fy into dest (wd x hd), centred: cropped
// equally on both sides when larger, bordered with 255 when smaller. Factors
// below 0.0001 leave dest all 255.
void ScaleImage(const std::uint8_t* source, int ws, int hs, std::uint8_t* dest, int wd, int hd,
                float fx, float fy);

// The 256 x 288 image (top row first) for 225 x 313 pixels (top row first).
std::vector<std::uint8_t>
ConvertUruToFpc(std::span<const std::uint8_t, kUruWidth * kUruHeight> source);

// Reading the input file of the conversion.
struct UruInput {
    enum class Status {
        Ok,
        CannotOpen, // unreadable file or no BMP header
        WrongSize,  // width and height say which
        Unreadable, // the pixels cannot be read (truncated, compressed, odd depth)
    };
    Status status = Status::CannotOpen;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    std::vector<std::uint8_t> pixels; // 225 x 313, top row first, when Ok
};
UruInput ReadUruImage(const std::string& path);
UruInput ReadUruImage(std::span<const std::uint8_t> file);

// "FPC_" and the input's file name: "/x/a.bmp" -> "FPC_a.bmp".
std::string FpcOutputName(const std::string& inputPath);

} // namespace dactyl::filecore
