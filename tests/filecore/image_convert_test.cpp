// The 225 x 313 to 256 x 288 conversion, pinned pixel by pixel against values
// worked out by hand from the scaling rules.
#include "filecore/image_convert.h"
#include "platform/bmp.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>

namespace dactyl::filecore {
namespace {

// Fills a source-sized buffer with (x + 2*y) % 251, so neighbouring pixels differ and every value
// stays below 251; for example x = 10, y = 3 gives 16. The hand-worked pins below rely on this
// exact formula.
std::vector<std::uint8_t> uruPattern() {
    std::vector<std::uint8_t> px(std::size_t(kUruWidth) * kUruHeight);
    for (int y = 0; y < kUruHeight; ++y)
        for (int x = 0; x < kUruWidth; ++x)
            px[std::size_t(y) * kUruWidth + x] = static_cast<std::uint8_t>((x + 2 * y) % 251);
    return px;
}

// Compares the raw bit patterns rather than the float values, so the scale factors must match bit
// for bit, not just within a tolerance.
TEST(UruConversion, FactorsAreTheSinglePrecisionConstants) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kUruScaleX), 0x3FA0CB1Cu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kUruScaleY), 0x3F6A68DEu);
}

TEST(UruConversion, PinnedPixelsWhiteFrameAndVerticalMirror) {
    const auto source = uruPattern();
    const auto out = ConvertUruToFpc(
        std::span<const std::uint8_t, kUruWidth * kUruHeight>(source.data(), source.size()));
    ASSERT_EQ(out.size(), std::size_t(kFpcWidth) * kFpcHeight);
    const auto at = [&](int row, int col) { return int(out[std::size_t(row) * kFpcWidth + col]); };
    // Each pin is an output row, column and the value worked out by hand from uruPattern; rows 1
    // and 286 are the first and last rows inside the white frame.
    struct Pin {
        int row, col, value;
    } pins[] = {{1, 0, 132},  {1, 255, 84},    {143, 100, 153}, {200, 37, 229},
                {286, 0, 12}, {286, 128, 114}, {286, 255, 215}};
    for (const Pin& p : pins)
        EXPECT_EQ(at(p.row, p.col), p.value) << "row " << p.row << " column " << p.col;
    // Rows 0 and 287 form the white frame above and below the image, so every column there must be
    // 255.
    for (int col = 0; col < kFpcWidth; ++col) {
        EXPECT_EQ(at(0, col), 255);
        EXPECT_EQ(at(287, col), 255);
    }
    // Output row 286 is the scaled image's first row, columns 13 on.
    std::vector<std::uint8_t> scaled(std::size_t(kScaledWidth) * kScaledHeight);
    // Rebuilds the scaled image on its own to show that output row 286 comes from scaled row 0,
    // which checks both the vertical mirror and the column offset.
    ScaleImage(source.data(), kUruWidth, kUruHeight, scaled.data(), kScaledWidth, kScaledHeight,
               kUruScaleX, kUruScaleY);
    for (int col = 0; col < kFpcWidth; ++col)
        EXPECT_EQ(at(286, col), scaled[std::size_t(col + kScaledColumnOffset)]);
}

TEST(UruConversion, BilinearSampleAtTheEdges) {
    // 3 x 2 source: 10 20 30 / 40 50 60
    const std::uint8_t src[] = {10, 20, 30, 40, 50, 60};
    // Traced by hand: (1.5, 0) lies halfway between 20 and 30, giving 25; (0.5, 0.5) averages 10,
    // 20, 40 and 50 to 30; (1.25, 0) gives 22.5, which rounds to 23. A u of 3.0 or a v of 2.0, one
    // past the grid, or any negative coordinate gives white 255.
    struct Case {
        double u, v;
        int expected;
    } cases[] = {
        {0, 0, 10},      {1.5, 0, 25},  {0, 0.5, 25},   {2.5, 0, 30}, // x1 limited to the last
                                                                      // column
        {2.5, 1.5, 60},  {3.0, 0, 255}, {-0.1, 0, 255}, {0, 2.0, 255}, {0.5, 0.5, 30},
        {1.25, 0.0, 23},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BilinearSample(src, 3, 2, c.u, c.v), c.expected) << c.u << "," << c.v;
}

TEST(UruConversion, ScaleCentresAndBordersWithWhite) {
    // An all-black 2 x 2 source with unit factors keeps its size, so it lands in the middle of the
    // 4 x 4 destination with a one-pixel white ring.
    const std::uint8_t src[] = {0, 0, 0, 0}; // 2 x 2 black
    std::uint8_t dest[16];
    ScaleImage(src, 2, 2, dest, 4, 4, 1.0f, 1.0f); // smaller: centred, white border
    const std::uint8_t expected[16] = {255, 255, 255, 255, 255, 0,   0,   255,
                                       255, 0,   0,   255, 255, 255, 255, 255};
    EXPECT_TRUE(std::equal(dest, dest + 16, expected));
    // A near-zero horizontal factor leaves no source pixel in the destination, and every byte is
    // expected to be white.
    ScaleImage(src, 2, 2, dest, 4, 4, 0.00001f, 1.0f);
    EXPECT_TRUE(std::all_of(dest, dest + 16, [](std::uint8_t b) { return b == 255; }));
}

TEST(UruConversion, InputFilesOfAnotherSizeOrFormatAreRefusedWithTheirFigures) {
    // Builds an 8-bit fingerprint BMP of any size filled with 7, so only the dimensions differ
    // between cases.
    const auto bmp = [](int w, int h) {
        std::vector<std::uint8_t> px(std::size_t(w) * h, 7);
        return platform::encodeFingerprintBmp(px, w, h);
    };
    const auto ok = ReadUruImage(bmp(225, 313));
    EXPECT_EQ(ok.status, UruInput::Status::Ok);
    EXPECT_EQ(ok.pixels.size(), 225u * 313u);

    // Both the swapped dimensions and the output size are refused, and the result carries the
    // file's own width and height for the error text.
    for (auto [w, h] : {std::pair{313, 225}, std::pair{256, 288}}) {
        const auto in = ReadUruImage(bmp(w, h));
        EXPECT_EQ(in.status, UruInput::Status::WrongSize);
        EXPECT_EQ(in.width, w);
        EXPECT_EQ(in.height, h);
    }
    auto truncated = bmp(225, 313);
    // Cutting the file to 5000 bytes keeps the header but not all 225 x 313 pixels.
    truncated.resize(5000);
    EXPECT_EQ(ReadUruImage(truncated).status, UruInput::Status::Unreadable);
    // Offset 28 is the bits-per-pixel field of the standard BMP info header; the reader still
    // reports the depth it found.
    auto deep = bmp(225, 313);
    deep[28] = 24; // a 24-bit header: the pixels would be garbage, so no image
    const auto in24 = ReadUruImage(deep);
    EXPECT_EQ(in24.status, UruInput::Status::Unreadable);
    EXPECT_EQ(in24.bitsPerPixel, 24);
    // Three bytes are too short to be a BMP at all and count as CannotOpen, the same status that a
    // missing path gets.
    EXPECT_EQ(ReadUruImage(std::vector<std::uint8_t>{'B', 'M', 1}).status,
              UruInput::Status::CannotOpen);
    EXPECT_EQ(ReadUruImage(std::string("/no/such/file.bmp")).status, UruInput::Status::CannotOpen);
}

TEST(UruConversion, OutputNameIsPrefixedFileName) {
    // The folder is dropped, "FPC_" is prefixed, and the extension keeps its case.
    EXPECT_EQ(FpcOutputName("/data/imgs/a.bmp"), "FPC_a.bmp");
    EXPECT_EQ(FpcOutputName("b.BMP"), "FPC_b.BMP");
}

} // namespace
} // namespace dactyl::filecore
