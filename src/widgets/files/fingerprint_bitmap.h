#pragma once
// Fingerprint images the tool holds and files it writes itself: the shared
// image buffer with its byte count, the current image size, the temporary
// image file, and the BMP routines (size, pixels, fingerprint BMP, row flip).
// Qt-free; any thread.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace dactyl::files {

// Room of every image buffer: 640 x 480 grey pixels.
constexpr int kImageBufferBytes = 307200;

// The last image captured, downloaded or processed: 8-bit grey, one byte a
// pixel, rows top first, no padding. Lock `mutex` while reading or writing.
struct SharedImageBuffer {
    std::mutex mutex;
    std::uint8_t data[kImageBufferBytes] = {};
    std::int32_t byteCount = 0; // filled in by library calls
};
SharedImageBuffer& sharedImage();

// The size of the module's images: the image size of the current sensor
// settings (device/sensor_settings.h), set when a sensor type or the module's
// parameters are applied.
struct ImageSize {
    std::int32_t width = 256;
    std::int32_t height = 288;
    std::int32_t bytes = 73728; // width x height
};
ImageSize currentImageSize();
// False (and nothing changed) for a size that does not fit the image buffer.
bool setCurrentImageSize(int width, int height);

// How a BMP read ended.
enum class BmpRead {
    Ok,          // also for 16- and 24-bit files, whose pixels are not read
    CannotOpen,  // missing or unreadable file
    Malformed,   // no BMP header, empty size, or the file ends before its pixels
    TooLarge,    // width x height does not fit the destination
    Unsupported, // compressed or an unknown depth
};

// Width and height from the 54-byte header.
BmpRead ReadBmpSize(const std::string& path, int& width, int& height);

// Pixels of an 8-bit file (the stored value is the grey value) or an
// uncompressed 32-bit file (grey = (b + g + r) / 3), top row first, into
// `dest` of `destBytes` room. 16- and 24-bit files report Ok and leave `dest`
// as it was. Nothing is written to `dest` unless the whole image fits it and
// the file holds every pixel.
BmpRead ReadBmpPixels(const std::string& path, std::uint8_t* dest, std::size_t destBytes,
                      int& width, int& height);

// Writes top-row-first pixels as an 8-bit grey BMP: 1078-byte header with a
// grey palette, rows bottom first, each padded with 255 to a multiple of 4.
// False when the file cannot be created (nothing is left under that name).
bool WriteFingerprintBmp(const std::string& path, const std::uint8_t* pixels, int width,
                         int height);

// Reverses the order of the rows in place.
void FlipImageRows(std::uint8_t* buffer, int width, int height);
// The shared-buffer form: with `flag` set, flips the rows of the current image
// size; nothing when the flag is zero or the buffer is missing.
void FlipImage(std::uint8_t* buffer, int flag);

} // namespace dactyl::files
