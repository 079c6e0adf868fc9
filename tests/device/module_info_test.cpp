// The information page as text, the size text and the combo value mappings.
#include "device/module_info.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace dactyl::device;

// Builds a page of 16-bit fields with put, then checks the numbers and the two texts that
// BuildModuleInfo derives from it.
TEST(ModuleInfo, PageBecomesBothTexts) {
    std::uint8_t page[kInfoPageBytes] = {};
    // Stores the value high byte first: 512 becomes 0x02 followed by 0x00.
    auto put = [&](int offset, int value) {
        page[offset] = std::uint8_t(value >> 8);
        page[offset + 1] = std::uint8_t(value);
    };
    put(0, 2);
    put(2, 512);
    put(4, 300);
    // Score level 3 gives scoreIndex 2. The multiple 12 at offset 14 gives baudIndex 4, and the 1
    // at offset 12 gives packetIndex 1.
    put(6, 3);
    // Printed in order as 0x0AB000FF in both texts.
    const std::uint8_t address[] = {0x0A, 0xB0, 0x00, 0xFF};
    std::memcpy(page + 8, address, 4);
    put(12, 1);
    put(14, 12);
    put(22, 1);
    put(24, 0);
    std::memcpy(page + 28, "PROD", 4);
    std::memcpy(page + 36, "V2.10abc", 8);
    std::memcpy(page + 52, "S256", 4);

    const ModuleInfo info = BuildModuleInfo(page);
    EXPECT_EQ(info.capacity, 300);
    EXPECT_EQ(info.scoreIndex, 2);
    EXPECT_EQ(info.packetIndex, 1);
    EXPECT_EQ(info.baudIndex, 4);
    EXPECT_EQ(info.english.toStdString(),
              "DataBaseSize: 300\t\tScoreLevel: 3\r\nAddress:  0x0AB000FF\tFgFormat: 0\r\n"
              "ProductSN: PROD\t\tEnrollNm: 2\nSoftwareVer:V2.10abc\t\tTempLen: 512\n"
              "ImageFmt: 1\nSensorName: S256\t\t");
    EXPECT_EQ(info.chinese,
              QStringLiteral("指纹库大小: 300\t\t安全等级: 3\r\n设备地址: 0x0AB000FF\t图像模式: "
                             "0\r\n产品型号: PROD\t\t注册次数: 2\n软件版本: V2.10abc\t\t模版大小: "
                             "512\n注册逻辑: 1\n传感器名称: S256\t\t"));
}

TEST(ModuleInfo, SizeText) {
    struct Case {
        const char* text;
        bool ok;
        int width, height;
    } cases[] = {
        {"256*360", true, 256, 360},
        {"256x360", false, 0, 0},
        {"*288", true, 0, 288},
        {"192*", true, 192, 0},
        {"12ab*34", true, 12, 34},
        {"1234567890*5", false, 0, 0},
        {"123456789*5", true, 123456789, 5},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(ParseSizeText(c.text, std::strlen(c.text), w, h), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w, c.width) << c.text;
            EXPECT_EQ(h, c.height) << c.text;
        }
    }
    // A page whose text runs to its end without a zero byte stays inside the page.
    std::uint8_t page[kInfoPageBytes];
    std::memset(page, '7', sizeof page);
    int w = 0, h = 0;
    // Parsing the whole page of '7' bytes, with no '*' and no zero byte, returns false.
    EXPECT_FALSE(ParseSizeText(page, w, h));
}

TEST(ModuleInfo, ComboMappings) {
    const int multiples[] = {1, 2, 4, 6, 12};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(BaudMultipleOfIndex(i), multiples[i]);
        EXPECT_EQ(BaudIndexOfMultiple(multiples[i]), i);
    }
    // A multiple that is not in the table falls back to index 0, and index -1 falls back to
    // multiple 1. Security index -1 gives -1 and index 7 gives 0.
    EXPECT_EQ(BaudIndexOfMultiple(3), 0);
    EXPECT_EQ(BaudMultipleOfIndex(-1), 1);
    const int security[] = {-1, 0, 1, 2, 3, 4, 20, 21, 0};
    for (int i = -1; i <= 7; ++i)
        EXPECT_EQ(SecurityValueOfIndex(i), security[i + 1]) << i;
    EXPECT_EQ(PacketBytesOfIndex(3), 256);
}

// Product and sensor bytes that are not ASCII are decoded as GBK into both the Chinese and the
// English text.
TEST(ModuleInfo, TextFieldsAreGbk) {
    std::uint8_t page[kInfoPageBytes] = {};
    const std::uint8_t product[] = {0xD6, 0xB8, 0xCE, 0xC6, 'A', '1'}; // "指纹A1"
    std::memcpy(page + 28, product, sizeof product);
    const std::uint8_t sensor[] = {0xB9, 0xE2, 0xD1, 0xA7}; // "光学"
    std::memcpy(page + 52, sensor, sizeof sensor);
    const ModuleInfo info = BuildModuleInfo(page);
    EXPECT_TRUE(info.chinese.contains(QStringLiteral("产品型号: 指纹A1\t\t")))
        << info.chinese.toStdString();
    EXPECT_TRUE(info.english.contains(QStringLiteral("SensorName: 光学\t\t")))
        << info.english.toStdString();
}
