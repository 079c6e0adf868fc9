#pragma once
// The module's information page as the window shows it, and the value
// mappings of the parameter combos. Pure functions; any thread.
#include <QString>
#include <cstddef>
#include <cstdint>

namespace dactyl::device {

inline constexpr int kInfoPageBytes = 512;

struct ModuleInfo {
    QString chinese;
    QString english;
    int capacity = 0;
    int scoreIndex = -1;  // combo 1069
    int packetIndex = -1; // combo 1068
    int baudIndex = 0;    // combo 1067
};

// The two texts and the combo indices from a 512-byte information page.
ModuleInfo BuildModuleInfo(const std::uint8_t* page);

// "256*288" -> 256, 288. False without a "*" or when a side is longer than
// 9 characters; a side without leading digits gives 0.
bool ParseSizeText(const char* text, std::size_t length, int& width, int& height);
// The image-size text of a page (offset 68, up to the first zero byte).
bool ParseSizeText(const std::uint8_t* page, int& width, int& height);

// Combo 1067: index 0..4 <-> baud multiple 1, 2, 4, 6, 12.
int BaudIndexOfMultiple(int multiple); // unknown multiple -> 0
int BaudMultipleOfIndex(int index);    // outside 1..4 -> 1
// Combo 1068: packet size in bytes of an index (32 << index).
int PacketBytesOfIndex(int index);
// Combo 1070: 0..4 -> 0..4, 5 -> 20, 6 -> 21, 7 -> 0, none -> -1.
int SecurityValueOfIndex(int index);

} // namespace dactyl::device
