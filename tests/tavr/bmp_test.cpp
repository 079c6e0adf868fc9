// The fingerprint BMP codec and the library's two BMP calls.
#include "platform/bmp.h"
#include "support.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace dactyl::tavr::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

Bytes gradient(int w, int h) {
    Bytes px(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[std::size_t(y) * w + x] = std::uint8_t(x * 7 + y * 3);
    return px;
}

// A 32-bit file: rows bottom first, pixel (b, g, r, a).
Bytes bmp32(int w, int h, const Bytes& grey) {
    Bytes f = platform::encodeFingerprintBmp(grey, w, h);
    f.resize(54);
    f[28] = 32;
    putLe32(f, 10, 54);
    for (int y = h - 1; y >= 0; --y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t v = grey[std::size_t(y) * w + x];
            f.insert(f.end(), {v, v, v, 0x7F});
        }
    return f;
}

class BmpTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        dir = fs::temp_directory_path() / ("tavr_bmp_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        LibraryFixture::TearDown();
    }
    std::string file(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(platform::writeFileBytes(path, bytes));
        return path;
    }
    fs::path dir;
};

TEST_F(BmpTest, WriterProducesTheFingerprintLayout) {
    const Bytes px = gradient(256, 288);
    const std::string path = (dir / "f.bmp").string();
    ASSERT_EQ(PSImgData2BMP(px.data(), path.c_str()), PS_OK);
    Bytes f;
    ASSERT_TRUE(platform::readFileBytes(path, f));
    ASSERT_EQ(f.size(), 74806u);
    EXPECT_EQ(le32(f, 2), 74806u);
    EXPECT_EQ(le32(f, 10), 1078u);
    EXPECT_EQ(le32(f, 14), 40u);
    EXPECT_EQ(le32(f, 18), 256u);
    EXPECT_EQ(le32(f, 22), 288u);
    EXPECT_EQ(f[28], 8);
    EXPECT_EQ(le32(f, 34), 73728u);
    EXPECT_EQ(le32(f, 54 + 4 * 200), 0x00C8C8C8u); // grey palette
    // The first stored row is the last buffer row.
    EXPECT_TRUE(std::equal(f.begin() + 1078, f.begin() + 1078 + 256, px.end() - 256));

    // Odd widths are padded with 255 to the stride.
    ASSERT_EQ(PSSetImgSize(225, 313, 225 * 313), PS_OK);
    const Bytes odd = gradient(225, 313);
    ASSERT_EQ(PSImgData2BMP(odd.data(), path.c_str()), PS_OK);
    ASSERT_TRUE(platform::readFileBytes(path, f));
    EXPECT_EQ(f.size(), 1078u + 228u * 313u);
    EXPECT_EQ(f[1078 + 225], 255);
    EXPECT_EQ(f[1078 + 227], 255);
    EXPECT_EQ(PSImgData2BMP(odd.data(), (dir / "missing" / "x.bmp").string().c_str()),
              PS_ERR_FILE_OPEN);
}

TEST_F(BmpTest, ReaderTakesEightAndThirtyTwoBitFilesOfTheCurrentSize) {
    ASSERT_EQ(PSSetImgSize(225, 313, 225 * 313), PS_OK);
    const Bytes px = gradient(225, 313);
    Bytes buffer(PS_IMAGE_BUFFER_BYTES, 0);
    int count = 0;
    for (const auto& [name, bytes] :
         {std::pair{"8.bmp", platform::encodeFingerprintBmp(px, 225, 313)},
          std::pair{"32.bmp", bmp32(225, 313, px)}}) {
        std::fill(buffer.begin(), buffer.end(), 0);
        const std::string path = file(name, bytes);
        ASSERT_EQ(PSGetImgDataFromBMP(nullptr, path.c_str(), buffer.data(), &count), PS_OK) << name;
        EXPECT_EQ(count, 225 * 313) << name;
        EXPECT_TRUE(std::equal(px.begin(), px.end(), buffer.begin())) << name;
    }
    // 32-bit grey is the mean of blue, green and red.
    Bytes one = bmp32(1, 1, {0});
    one[54] = 10, one[55] = 20, one[56] = 60;
    platform::GreyImage img;
    ASSERT_EQ(platform::decodeGreyBmp(one, img, 1), platform::BmpStatus::Ok);
    EXPECT_EQ(img.pixels, Bytes{30});

    // Top-down files (negative height) keep their order too.
    Bytes topDown = platform::encodeFingerprintBmp(px, 225, 313);
    putLe32(topDown, 22, std::uint32_t(-313));
    ASSERT_EQ(platform::decodeGreyBmp(topDown, img, PS_IMAGE_BUFFER_BYTES),
              platform::BmpStatus::Ok);
    EXPECT_EQ(img.pixels[0], px[std::size_t(312) * 225]);
}

TEST_F(BmpTest, ReaderRefusesWhatItCannotUseAndLeavesTheBufferAlone) {
    const Bytes good = platform::encodeFingerprintBmp(gradient(256, 288), 256, 288);
    auto with = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        putLe32(b, at, v);
        return b;
    };
    Bytes notBmp = good;
    notBmp[0] = 'P';
    Bytes depth24 = good;
    depth24[28] = 24;
    Bytes rle = with(30, 1);
    const Bytes huge = [] {
        Bytes b = platform::encodeFingerprintBmp(Bytes(64, 0), 8, 8);
        putLe32(b, 18, 100000);
        putLe32(b, 22, 100000);
        return b;
    }();
    struct Case {
        const char* what;
        Bytes bytes;
        int expected;
    } cases[] = {
        {"not a BMP", notBmp, PS_ERR_NOT_BMP},
        {"empty", {}, PS_ERR_NOT_BMP},
        {"header cut short", Bytes(good.begin(), good.begin() + 30), PS_ERR_BMP_TRUNCATED},
        {"pixels cut short", Bytes(good.begin(), good.end() - 100), PS_ERR_BMP_TRUNCATED},
        {"pixel offset past the end", with(10, 0xFFFFFF00u), PS_ERR_BMP_TRUNCATED},
        {"24 bits", depth24, PS_ERR_BMP_FORMAT},
        {"compressed", rle, PS_ERR_BMP_FORMAT},
        {"larger than the buffer", huge, PS_ERR_BMP_TOO_LARGE},
        {"zero width", with(18, 0), PS_ERR_NOT_BMP},
        {"another size", platform::encodeFingerprintBmp(gradient(256, 360), 256, 360),
         PS_ERR_BMP_SIZE},
    };
    Bytes buffer(PS_IMAGE_BUFFER_BYTES, 0xAB);
    for (const auto& c : cases) {
        int count = -7;
        const std::string path = file("case.bmp", c.bytes);
        EXPECT_EQ(PSGetImgDataFromBMP(nullptr, path.c_str(), buffer.data(), &count), c.expected)
            << c.what;
        EXPECT_EQ(count, -7) << c.what;
    }
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xAB; }));
    int count = 0;
    EXPECT_EQ(
        PSGetImgDataFromBMP(nullptr, (dir / "nope.bmp").string().c_str(), buffer.data(), &count),
        PS_ERR_FILE_OPEN);
    EXPECT_EQ(PSGetImgDataFromBMP(nullptr, dir.string().c_str(), buffer.data(), &count),
              PS_ERR_FILE_OPEN);
}

} // namespace
} // namespace dactyl::tavr::testing
