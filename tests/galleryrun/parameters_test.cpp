// Gallery parameters in TypeConfig.dll and the image naming scheme.
#include "galleryrun/gallery_run.h"
#include "platform/gbk.h"
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dactyl::galleryrun {
namespace {

TEST(ImageNaming, SplitsFingerAndSampleOrRefusesNamesThatDoNotFit) {
    struct Case {
        const char* file;
        int digits;
        std::optional<ImageName> expected;
    };
    const Case cases[] = {
        {"0010003.bmp", 4, ImageName{"001", 3}},
        {"0010003.BMP", 4, ImageName{"001", 3}},
        {"000123.bmp", 1, ImageName{"00012", 3}}, // captured images: five-digit finger
        {"左手0010002.bmp", 4, ImageName{"左手001", 2}},
        {"x9999.bmp", 4, ImageName{"x", 9999}},
        {"0003.bmp", 4, std::nullopt},      // no finger name in front
        {"003.bmp", 4, std::nullopt},       // shorter than the sample digits
        {"001abcd.bmp", 4, std::nullopt},   // not a sample number
        {"001 a0001.bmp", 4, std::nullopt}, // a blank would end the recorded name
        {"0010003.png", 4, std::nullopt},
        {"0010003.bmp", 0, std::nullopt},
        {"a99999999999.bmp", 11, std::nullopt}, // beyond an int
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto got = SplitImageName(c.file, c.digits);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->finger, c.expected->finger);
            EXPECT_EQ(got->sample, c.expected->sample);
        }
    }
}

class GalleryParametersTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("dactyl-gallery-params-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        path = (folder / "TypeConfig.dll").string();
        std::filesystem::remove(path);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::string path;
};

TEST_F(GalleryParametersTest, DefaultsDifferForAMissingFileAndAMissingKey) {
    EXPECT_EQ(LoadGalleryParameters(path), GalleryParameters{});
    EXPECT_EQ(LoadGalleryParameters(path).nFgN_Search_End, 30);
    ASSERT_TRUE(platform::writeGbkText(path, "[GallerySet]\r\nnFgNLen=1\r\n"));
    const GalleryParameters p = LoadGalleryParameters(path);
    EXPECT_EQ(p.nFgN_Search_End, 100);
    EXPECT_EQ(p.nFgNLen, 1);
    EXPECT_EQ(p.nFg_W, 256);
}

TEST_F(GalleryParametersTest, EveryValueRoundTripsAndOtherLinesStayByteForByte) {
    const std::string before = "; sensors\r\n[Normal_Secsor]\r\nnEnrollMode=1\r\n"
                               "[GallerySet]\r\nodd line\r\nnFg_W=1\r\n";
    ASSERT_TRUE(platform::writeGbkText(path, before));
    GalleryParameters p;
    p.strBmpDir = "/data/图库";
    p.nFgNLen = 3;
    p.nFgN_Enroll_Beg = -2;
    p.nFgN_Enroll_End = 7;
    p.nFgN_Enroll_ValidNum = 6;
    p.nFgN_Search_Beg = 8;
    p.nFgN_Search_End = 200;
    p.nFg_W = 192;
    p.nFg_H = 192;
    p.nFg_Search_MaxNum = 12;
    p.nFg_Enroll_MaxNum = 34;
    ASSERT_TRUE(SaveGalleryParameters(path, p));
    EXPECT_EQ(LoadGalleryParameters(path), p);
    std::string after;
    ASSERT_TRUE(platform::readGbkText(path, after));
    EXPECT_EQ(
        after.rfind("; sensors\r\n[Normal_Secsor]\r\nnEnrollMode=1\r\n[GallerySet]\r\nodd line\r\n",
                    0),
        0u);
    EXPECT_NE(after.find("nFg_W=192\r\n"), std::string::npos);
    EXPECT_EQ(after.find("nFg_W=1\r\n"), std::string::npos);
    // The folder is kept in GBK on disk.
    std::string raw;
    ASSERT_TRUE(platform::readGbkText(path, raw));
    EXPECT_NE(raw.find("strBmpDir=/data/图库"), std::string::npos);
}

TEST(GalleryParametersCheck, RefusesWhatARunCannotUse) {
    struct Case {
        const char* what;
        void (*change)(GalleryParameters&);
        const char* message; // empty: accepted
    };
    const Case cases[] = {
        {"defaults with a folder", [](GalleryParameters&) {}, ""},
        {"crossed ranges",
         [](GalleryParameters& p) { p.nFgN_Enroll_Beg = 9, p.nFgN_Enroll_End = 1; }, ""},
        {"no folder", [](GalleryParameters& p) { p.strBmpDir.clear(); },
         "ERR: 图库路径不能为空!!!"},
        {"folder of 260 GBK bytes",
         [](GalleryParameters& p) { p.strBmpDir = std::string(256, 'a') + "图库"; },
         "ERR: 图库路径太长(最多259字节)!!!"},
        {"folder of 259 GBK bytes, more in UTF-8",
         [](GalleryParameters& p) { p.strBmpDir = std::string(255, 'a') + "图库"; }, ""},
        {"no sample digits", [](GalleryParameters& p) { p.nFgNLen = 0; },
         "ERR: 手指编号长度应为1到9!!!"},
        {"image too large", [](GalleryParameters& p) { p.nFg_W = 640, p.nFg_H = 481; },
         "ERR: 指纹图像宽度或高度不正确(宽×高最多307200)!!!"},
        {"no image", [](GalleryParameters& p) { p.nFg_H = 0; },
         "ERR: 指纹图像宽度或高度不正确(宽×高最多307200)!!!"},
        {"largest image", [](GalleryParameters& p) { p.nFg_W = 640, p.nFg_H = 480; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GalleryParameters p;
        p.strBmpDir = "/g";
        c.change(p);
        EXPECT_EQ(ValidateGalleryParameters(p), c.message);
    }
}

} // namespace
} // namespace dactyl::galleryrun
