#pragma once
// Whole-file helpers for the tool's GBK text files (records, lists, scripts).
// Texts in memory are UTF-8; line ends are written exactly as given.
#include <cstddef>
#include <string>
#include <string_view>

namespace dactyl::platform {

// Appends the text in GBK, creating the file when missing: all of it or
// nothing (see appendWhole in file_io.h). Appends from several threads of
// this process never interleave. False when the file cannot be opened or
// written, with `error` ("cannot write <path>: <why>") when given.
bool appendGbkText(const std::string& path, std::string_view utf8, std::string* error = nullptr);

// Replaces the file's content with the text in GBK: the old whole file stays
// when the new one cannot be written whole.
bool writeGbkText(const std::string& path, std::string_view utf8, std::string* error = nullptr);

// Reads the whole file into `utf8`; false (and `utf8` empty) when it is
// missing, unreadable or larger than `maxBytes`.
bool readGbkText(const std::string& path, std::string& utf8,
                 std::size_t maxBytes = std::size_t{64} << 20);

} // namespace dactyl::platform
