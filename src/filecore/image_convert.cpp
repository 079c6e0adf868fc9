/*
 * Converts a 225 x 313 grey BMP into the module's 256 x 288 layout. ReadUruImage parses the file
 * and checks its size. ConvertUruToFpc resamples the pixels with ScaleImage, which takes each
 * destination pixel from BilinearSample, and then crops, frames and mirrors the result. Positions
 * outside the source and unfilled rows are 255 throughout. FpcOutputName derives the output name
 * from the input path.
 */
#include "filecore/image_convert.h"

#include "platform/bmp.h"

#include <algorithm>
#include <cmath>

namespace dactyl::filecore {

// x1 and y1 clamp to the last column and row, so a sample in the last column mixes that pixel with
// itself. Example: u = 2.25, v = 0 takes 0.75 of column 2 and 0.25 of column 3. With 100 and 200
// that gives 125 + 0.5, which truncates to 125; adding 0.5 before truncating rounds halves up.
std::uint8_t BilinearSample(const std::uint8_t* source, int width, int height, double u, double v) {
    // The negated tests also turn NaN away.
    if (!(u >= 0 && u < width && v >= 0 && v < height))
        return kBackground;
    const int x0 = static_cast<int>(u);
    const int y0 = static_cast<int>(v);
    const int x1 = std::min(x0 + 1, width - 1);
    const int y1 = std::min(y0 + 1, height - 1);
    const double a = u - x0;
    const double b = v - y0;
    const auto at = [&](int x, int y) { return double(source[std::size_t(y) * width + x]); };
    const double value = (1 - a) * (1 - b) * at(x0, y0) + a * (1 - b) * at(x1, y0) +
                         (1 - a) * b * at(x0, y1) + a * b * at(x1, y1) + 0.5;
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
}

void ScaleImage(const std::uint8_t* source, int ws, int hs, std::uint8_t* dest, int wd, int hd,
                float fx, float fy) {
    std::fill_n(dest, std::size_t(wd) * std::size_t(hd), kBackground);
    if (fx < 0.0001f || fy < 0.0001f)
        return;
    // The scaled size is truncated. With the conversion's factors, 225 x 1.2561984 = 282.6 becomes
    // 282, and 313 x 0.91566265 = 286.6 becomes 286.
    const int scaledW = static_cast<int>(fx * static_cast<float>(ws));
    const int scaledH = static_cast<int>(fy * static_cast<float>(hs));
    // The offsets centre the image. A scaled width of 300 into 256 gives ox = 22, so 22 columns
    // are skipped on the left. A width of 250 gives ox = -3, so the first 3 destination columns
    // stay 255.
    const int ox = (scaledW - wd) / 2;
    const int oy = (scaledH - hd) / 2;
    const int firstY = oy >= 0 ? oy : 0;
    const int firstX = ox >= 0 ? ox : 0;
    const int destY0 = oy >= 0 ? 0 : -oy;
    const int destX0 = ox >= 0 ? 0 : -ox;
    for (int y = firstY, dy = destY0; y < scaledH && dy < hd; ++y, ++dy) {
        // Destination row y maps back to source row y / fy + 0.5. Samples past the source edge
        // come back as 255.
        const double v = y / double(fy) + 0.5;
        for (int x = firstX, dx = destX0; x < scaledW && dx < wd; ++x, ++dx)
            dest[std::size_t(dy) * wd + dx] =
                BilinearSample(source, ws, hs, x / double(fx) + 0.5, v);
    }
}

std::vector<std::uint8_t>
ConvertUruToFpc(std::span<const std::uint8_t, kUruWidth * kUruHeight> source) {
    // The scale goes to exactly kScaledWidth x kScaledHeight, so ScaleImage's offsets are zero
    // here and it only resamples.
    std::vector<std::uint8_t> scaled(std::size_t(kScaledWidth) * kScaledHeight);
    ScaleImage(source.data(), kUruWidth, kUruHeight, scaled.data(), kScaledWidth, kScaledHeight,
               kUruScaleX, kUruScaleY);
    std::vector<std::uint8_t> out(std::size_t(kFpcWidth) * kFpcHeight, kBackground);
    // Scaled columns 13 to 268 fill the 256 output columns. The 286 scaled rows land on output
    // rows 1 to 286, which leaves rows 0 and 287 white.
    for (int y = 0; y < kScaledHeight; ++y)
        std::copy_n(scaled.begin() + std::ptrdiff_t(y) * kScaledWidth + kScaledColumnOffset,
                    kFpcWidth, out.begin() + std::ptrdiff_t(y + kOutputRowOffset) * kFpcWidth);
    // The module's row order: the saved image is the vertical mirror.
    for (int y = 0; y < kFpcHeight / 2; ++y)
        std::swap_ranges(out.begin() + std::ptrdiff_t(y) * kFpcWidth,
                         out.begin() + std::ptrdiff_t(y + 1) * kFpcWidth,
                         out.begin() + std::ptrdiff_t(kFpcHeight - 1 - y) * kFpcWidth);
    return out;
}

// The status stays CannotOpen when the header does not parse. Width, height and depth are filled
// before the size check, so a WrongSize result can report them.
UruInput ReadUruImage(std::span<const std::uint8_t> file) {
    UruInput in;
    platform::BmpHeader header;
    if (platform::parseBmpHeader(file, header) != platform::BmpStatus::Ok)
        return in;
    in.width = header.width;
    in.height = header.height;
    in.bitsPerPixel = header.bitsPerPixel;
    if (in.width != kUruWidth || in.height != kUruHeight) {
        in.status = UruInput::Status::WrongSize;
        return in;
    }
    platform::GreyImage image;
    if (platform::decodeGreyBmp(file, image, std::size_t(kUruWidth) * kUruHeight) !=
        platform::BmpStatus::Ok) {
        in.status = UruInput::Status::Unreadable;
        return in;
    }
    in.pixels = std::move(image.pixels);
    in.status = UruInput::Status::Ok;
    return in;
}

// When readFileBytes fails (its limit here is 1 MiB), a default UruInput comes back, whose status
// is CannotOpen.
UruInput ReadUruImage(const std::string& path) {
    std::vector<std::uint8_t> file;
    // A 32-bit 225 x 313 file with headers is about 282 KB.
    if (!platform::readFileBytes(path, file, 1u << 20))
        return {};
    return ReadUruImage(file);
}

// Only '/' is taken as a separator. A path without one is prefixed whole: "a.bmp" gives
// "FPC_a.bmp".
std::string FpcOutputName(const std::string& inputPath) {
    const std::size_t slash = inputPath.find_last_of('/');
    return "FPC_" + (slash == std::string::npos ? inputPath : inputPath.substr(slash + 1));
}

} // namespace dactyl::filecore
