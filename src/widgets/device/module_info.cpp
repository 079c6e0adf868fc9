/*
 * Turns a module's 512-byte information page into a Chinese and an English display text plus the
 * indices the parameter combos should select, and maps combo indices back to baud multiples,
 * packet sizes and security values. Numbers on the page are big-endian 16-bit words at fixed
 * offsets, names are 8-byte GBK fields, and the image size is a "W*H" text at offset 68. Every
 * function reads only the caller's bytes and returns values, keeping no state; page pointers must
 * cover kInfoPageBytes bytes.
 */
#include "device/module_info.h"

#include "platform/gbk.h"

#include <cstring>
#include <string>

namespace dactyl::device {

namespace {

// Big-endian: bytes 0x01 0x00 at the offset give 256; the result is always 0..65535.
int word(const std::uint8_t* page, int offset) {
    return (page[offset] << 8) | page[offset + 1];
}

// An 8-byte GBK text field of the page. Zero bytes are padding on modules in
// the field; they are left out so the tabs after the field still line up.
QString field(const std::uint8_t* page, int offset) {
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        if (page[offset + i] != 0)
            bytes += static_cast<char>(page[offset + i]);
    return QString::fromStdString(platform::gbkToUtf8(bytes));
}

// "%d" of one side, as sscanf would read its leading digits.
int leadingNumber(const char* text, std::size_t length) {
    // Stops at the first non-digit or at length, so "12a" gives 12 and "abc" or "-5" gives 0.
    int value = 0;
    for (std::size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

} // namespace

ModuleInfo BuildModuleInfo(const std::uint8_t* page) {
    ModuleInfo info;
    info.capacity = word(page, 4);
    const int score = word(page, 6);
    // Scores 1..5 become combo indices 0..4; any other score gives -1 (no combo selection), while
    // the texts below still show the raw score.
    info.scoreIndex = score >= 1 && score <= 5 ? score - 1 : -1;
    const int packet = word(page, 12);
    // A word is never negative, so 0..3 pass through and anything larger gives -1.
    info.packetIndex = packet <= 3 ? packet : -1;
    // Multiples outside 2, 4, 6 and 12 fall back to index 0, the multiple 1.
    info.baudIndex = BaudIndexOfMultiple(word(page, 14));

    QString address;
    // Bytes 8..11 as eight uppercase hex digits, first byte leftmost: 00 00 00 01 gives
    // "00000001".
    for (int i = 8; i < 12; ++i)
        address += QStringLiteral("%1").arg(page[i], 2, 16, QLatin1Char('0')).toUpper();

    QString& zh = info.chinese;
    // Both texts show the same fields in the same order; the double tabs pair fields into two
    // columns per line.
    zh += QStringLiteral("指纹库大小: %1\t\t").arg(info.capacity);
    zh += QStringLiteral("安全等级: %1\r\n").arg(score);
    zh += QStringLiteral("设备地址: 0x") + address + QStringLiteral("\t");
    zh += QStringLiteral("图像模式: %1\r\n").arg(word(page, 24));
    zh += QStringLiteral("产品型号: ") + field(page, 28) + QStringLiteral("\t\t");
    zh += QStringLiteral("注册次数: %1\n").arg(word(page, 0));
    zh += QStringLiteral("软件版本: ") + field(page, 36) + QStringLiteral("\t\t");
    zh += QStringLiteral("模版大小: %1\n").arg(word(page, 2));
    zh += QStringLiteral("注册逻辑: %1\n").arg(word(page, 22));
    zh += QStringLiteral("传感器名称: ") + field(page, 52) + QStringLiteral("\t\t");

    QString& en = info.english;
    en += QStringLiteral("DataBaseSize: %1\t\t").arg(info.capacity);
    en += QStringLiteral("ScoreLevel: %1\r\n").arg(score);
    en += QStringLiteral("Address:  0x") + address + QStringLiteral("\t");
    en += QStringLiteral("FgFormat: %1\r\n").arg(word(page, 24));
    en += QStringLiteral("ProductSN: ") + field(page, 28) + QStringLiteral("\t\t");
    en += QStringLiteral("EnrollNm: %1\n").arg(word(page, 0));
    en += QStringLiteral("SoftwareVer:") + field(page, 36) + QStringLiteral("\t\t");
    en += QStringLiteral("TempLen: %1\n").arg(word(page, 2));
    en += QStringLiteral("ImageFmt: %1\n").arg(word(page, 22));
    en += QStringLiteral("SensorName: ") + field(page, 52) + QStringLiteral("\t\t");
    return info;
}

bool ParseSizeText(const char* text, std::size_t length, int& width, int& height) {
    // Only the first '*' splits: in "256*288" left is 3, and the right side is the 3 characters
    // after it.
    const void* star = std::memchr(text, '*', length);
    if (!star)
        return false;
    const std::size_t left = static_cast<const char*>(star) - text;
    const std::size_t right = length - left - 1;
    // Each side has room for 9 characters; a longer side is not a size.
    if (left > 9 || right > 9)
        return false;
    // A side is read only up to its first non-digit, so "256*abc" gives 256 and 0 and still
    // returns true.
    width = leadingNumber(text, left);
    height = leadingNumber(text + left + 1, right);
    return true;
}

bool ParseSizeText(const std::uint8_t* page, int& width, int& height) {
    const char* text = reinterpret_cast<const char*>(page + 68);
    // 444 bytes of room; with no zero byte the whole rest of the page is the text, which then
    // fails the 9-character limit unless the '*' sits near its middle.
    const std::size_t room = kInfoPageBytes - 68;
    const void* end = std::memchr(text, 0, room);
    const std::size_t length = end ? static_cast<const char*>(end) - text : room;
    return ParseSizeText(text, length, width, height);
}

// Inverse of BaudMultipleOfIndex for the five listed multiples: 6 gives index 3, and index 3 gives
// 6 again.
int BaudIndexOfMultiple(int multiple) {
    switch (multiple) {
    case 2:
        return 1;
    case 4:
        return 2;
    case 6:
        return 3;
    case 12:
        return 4;
    default:
        return 0;
    }
}

int BaudMultipleOfIndex(int index) {
    switch (index) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 6;
    case 4:
        return 12;
    default:
        return 1;
    }
}

int PacketBytesOfIndex(int index) {
    // Index 0 gives 32 and 3 gives 256; an index outside 0..3 gives 0.
    return index >= 0 && index <= 3 ? 32 << index : 0;
}

int SecurityValueOfIndex(int index) {
    // No selection (-1) passes through as -1; 0..4 map to themselves.
    if (index < 0)
        return -1;
    if (index <= 4)
        return index;
    if (index == 5)
        return 20;
    if (index == 6)
        return 21;
    return 0;
}

} // namespace dactyl::device
