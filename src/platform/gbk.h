#pragma once
// The tool's text files are GBK on disk; text in memory is UTF-8. Every
// conversion goes through these functions so byte limits are counted the same
// way everywhere.
#include <cstddef>
#include <string>
#include <string_view>

namespace dactyl::platform {

// UTF-8 to GBK. Characters GBK cannot hold, and malformed UTF-8, become '?'.
std::string utf8ToGbk(std::string_view utf8);

// GBK to UTF-8. Bytes that do not form a GBK character become U+FFFD.
std::string gbkToUtf8(std::string_view gbk);

// Length of the longest prefix of `gbk` that holds whole characters and is at
// most `maxBytes` long.
std::size_t gbkPrefixLength(std::string_view gbk, std::size_t maxBytes);

// Number of bytes the UTF-8 text takes in GBK.
std::size_t gbkByteCount(std::string_view utf8);

// The UTF-8 text cut so that its GBK form is at most `maxBytes` long, never
// splitting a character.
std::string truncateToGbkBytes(std::string_view utf8, std::size_t maxBytes);

} // namespace dactyl::platform
