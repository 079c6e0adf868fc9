// The image routines: BMP size and pixels (bounded), the fingerprint BMP writer
// and the row flip.
#include "files/fingerprint_bitmap.h"
#include "platform/bmp.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

using namespace dactyl;

namespace {

// Each pixel is x*7 + y*13 truncated to a byte, so neighbouring pixels and rows differ and any
// shift shows; for example (2,1) holds 27.
std::vector<std::uint8_t> ramp(int width, int height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[std::size_t(y) * width + x] = std::uint8_t(x * 7 + y * 13);
    return pixels;
}

// Writes v little-endian into four bytes at `at`, the byte order of BMP header fields; the caller
// must keep at+4 within the vector.
void putLe32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        file[at + i] = std::uint8_t(v >> (8 * i));
}

// Each test gets its own temporary directory; `write` stores the bytes there and returns the path,
// and a failed write is recorded without stopping the test.
class FingerprintBitmap : public testing::Test {
protected:
    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    std::string write(const char* name, const std::vector<std::uint8_t>& bytes) {
        EXPECT_TRUE(platform::writeFileBytes(path(name), bytes));
        return path(name);
    }
};

TEST_F(FingerprintBitmap, PaddedRowsReadWithoutShift) {
    // 225 % 4 = 1: every stored row carries 3 padding bytes.
    const auto pixels = ramp(225, 313);
    const std::string file = write("padded.bmp", platform::encodeFingerprintBmp(pixels, 225, 313));
    int w = 0, h = 0;
    ASSERT_EQ(files::ReadBmpSize(file, w, h), files::BmpRead::Ok);
    EXPECT_EQ(w, 225);
    EXPECT_EQ(h, 313);
    // The destination is the full image buffer, larger than this image, so only the first 225*313
    // bytes are compared.
    std::vector<std::uint8_t> dest(files::kImageBufferBytes, 0);
    ASSERT_EQ(files::ReadBmpPixels(file, dest.data(), dest.size(), w, h), files::BmpRead::Ok);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), dest.begin()));
}

TEST_F(FingerprintBitmap, WriterProducesTheFingerprintLayout) {
    const auto pixels = ramp(256, 288);
    const std::string file = path("finger.bmp");
    ASSERT_TRUE(files::WriteFingerprintBmp(file, pixels.data(), 256, 288));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(platform::readFileBytes(file, bytes));
    // 74806 is the 1078-byte header (14 + 40 + 256 palette entries of 4 bytes) plus 256*288 =
    // 73728 pixel bytes.
    ASSERT_EQ(bytes.size(), 74806u);
    EXPECT_EQ(bytes[0], 'B');
    // Offset 10 holds the pixel data offset and offset 34 the image size, both little-endian.
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 1078);
    EXPECT_EQ(bytes[34] | bytes[35] << 8 | bytes[36] << 16, 73728);
    EXPECT_EQ(bytes[54 + 4 * 200], 200); // grey palette
    // The first stored row is the buffer's last row.
    EXPECT_TRUE(
        std::equal(bytes.begin() + 1078, bytes.begin() + 1078 + 256, pixels.begin() + 287 * 256));

    // Odd widths are padded with 255.
    const auto odd = ramp(225, 2);
    ASSERT_TRUE(files::WriteFingerprintBmp(file, odd.data(), 225, 2));
    ASSERT_TRUE(platform::readFileBytes(file, bytes));
    // The 225-byte rows are rounded up to 228, so bytes 225 to 227 of each stored row are padding.
    ASSERT_EQ(bytes.size(), 1078u + 2 * 228);
    EXPECT_EQ(bytes[1078 + 225], 255);
    EXPECT_EQ(bytes[1078 + 227], 255);

    // A path in a directory that does not exist makes the writer report failure.
    EXPECT_FALSE(files::WriteFingerprintBmp(dir.filePath("no/such/dir.bmp").toStdString(),
                                            pixels.data(), 256, 288));
}

TEST_F(FingerprintBitmap, ThirtyTwoBitPixelsAreAveraged) {
    // A hand-built 2x1 32-bit BMP: data offset 54, info header 40, width 2, height 1, bit count 32
    // at byte 28.
    std::vector<std::uint8_t> file(54 + 2 * 4, 0);
    file[0] = 'B';
    file[1] = 'M';
    putLe32(file, 10, 54);
    putLe32(file, 14, 40);
    putLe32(file, 18, 2);
    putLe32(file, 22, 1);
    file[28] = 32;
    // The first pixel averages (30+60+90)/3 = 60; the second gives 764/3, truncated to 254; the
    // fourth byte of each pixel plays no part.
    const std::uint8_t px[] = {30, 60, 90, 0, 255, 255, 254, 0};
    std::copy(std::begin(px), std::end(px), file.begin() + 54);
    std::vector<std::uint8_t> dest(4, 0);
    int w = 0, h = 0;
    ASSERT_EQ(files::ReadBmpPixels(write("c.bmp", file), dest.data(), dest.size(), w, h),
              files::BmpRead::Ok);
    EXPECT_EQ(dest[0], 60);
    EXPECT_EQ(dest[1], 254);
}

// Files that must never reach the destination.
TEST_F(FingerprintBitmap, BadFilesLeaveTheDestinationAlone) {
    // A valid 16x8 file that each case copies and then spoils in one way.
    const auto good = platform::encodeFingerprintBmp(ramp(16, 8), 16, 8);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        files::BmpRead expected;
    } cases[] = {
        {"24-bit is recognised, not read", [](auto& f) { f[28] = 24; }, files::BmpRead::Ok},
        {"16-bit is recognised, not read", [](auto& f) { f[28] = 16; }, files::BmpRead::Ok},
        {"short header", [](auto& f) { f.resize(40); }, files::BmpRead::Malformed},
        {"no signature", [](auto& f) { f[0] = 'X'; }, files::BmpRead::Malformed},
        {"zero width", [](auto& f) { putLe32(f, 18, 0); }, files::BmpRead::Malformed},
        {"pixels cut off", [](auto& f) { f.resize(f.size() - 20); }, files::BmpRead::Malformed},
        {"more pixels than the buffer",
         [](auto& f) {
             // 4000*4000 = 16,000,000 pixels, which the test expects to exceed the buffer.
             putLe32(f, 18, 4000);
             putLe32(f, 22, 4000);
         },
         files::BmpRead::TooLarge},
        {"width x height overflows 32 bits",
         [](auto& f) {
             // 0x10000*0x10000 is 2^32, which wraps to 0 in 32 bits; the reader must still answer
             // TooLarge.
             putLe32(f, 18, 0x10000);
             putLe32(f, 22, 0x10000);
         },
         files::BmpRead::TooLarge},
        {"header claims more rows than the file has", [](auto& f) { putLe32(f, 22, 300); },
         files::BmpRead::Malformed},
        {"24-bit header too large",
         [](auto& f) {
             // The 24-bit size check answers TooLarge before the missing rows are noticed.
             f[28] = 24;
             putLe32(f, 22, 100000);
         },
         files::BmpRead::TooLarge},
        {"compressed", [](auto& f) { putLe32(f, 30, 1); }, files::BmpRead::Unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = good;
        c.spoil(bytes);
        const std::string file = write("bad.bmp", bytes);
        // The destination is filled with 0x5A so that any byte written by a refused read shows.
        std::vector<std::uint8_t> dest(files::kImageBufferBytes, 0x5A);
        int w = -1, h = -1;
        EXPECT_EQ(files::ReadBmpPixels(file, dest.data(), dest.size(), w, h), c.expected);
        EXPECT_TRUE(std::all_of(dest.begin(), dest.end(), [](auto v) { return v == 0x5A; }));
    }
    int w = 0, h = 0;
    // 16 bytes is less than the 16*8 = 128 the good image needs.
    std::vector<std::uint8_t> dest(16);
    EXPECT_EQ(files::ReadBmpSize(path("missing.bmp"), w, h), files::BmpRead::CannotOpen);
    EXPECT_EQ(files::ReadBmpPixels(path("missing.bmp"), dest.data(), dest.size(), w, h),
              files::BmpRead::CannotOpen);
    // A destination smaller than the image is refused, not overrun.
    EXPECT_EQ(files::ReadBmpPixels(write("ok.bmp", good), dest.data(), dest.size(), w, h),
              files::BmpRead::TooLarge);
}

TEST_F(FingerprintBitmap, RowFlipUsesTheCurrentImageSize) {
    // 4x3 gives 12 bytes; the buffer's 13th byte, 9, shows that the flip stops at the image size.
    ASSERT_TRUE(files::setCurrentImageSize(4, 3));
    std::vector<std::uint8_t> buffer = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 9};
    // A zero flag leaves the buffer as it is.
    files::FlipImage(buffer.data(), 0);
    EXPECT_EQ(buffer[0], 1);
    // A null buffer is passed to check that the flip tolerates it.
    files::FlipImage(nullptr, 1);
    files::FlipImage(buffer.data(), 1);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 9}));

    // A width of 641 and a width of 0 are both refused, and the size set before, 12 bytes, stays.
    EXPECT_FALSE(files::setCurrentImageSize(641, 480));
    EXPECT_FALSE(files::setCurrentImageSize(0, 10));
    EXPECT_EQ(files::currentImageSize().bytes, 12);
    ASSERT_TRUE(files::setCurrentImageSize(256, 288));
    // 256*288 = 73728 bytes.
    EXPECT_EQ(files::currentImageSize().bytes, 73728);
}

} // namespace
