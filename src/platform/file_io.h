#pragma once
// Reading and replacing files that anyone may have put in our way.
//
// Reads take regular files only, up to a size the caller names: a device
// (/dev/zero), a FIFO or a huge file gets a message, never a hang or an
// exhausted memory.
//
// Replacing a file's contents in one call goes through ReplacingFile (see
// replacing_file.h): after a crash the old or the new file, never a broken one.
#include "platform/replacing_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace dactyl::platform {

// The whole file; false with `error` ("<path>: <why>") when it is missing, not
// a regular file, larger than maxBytes or unreadable.
bool readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                     std::vector<std::uint8_t>& bytes, std::string& error);

// True on success; otherwise `error` says what failed and the old file stays.
bool replaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           const ReplaceOptions& options, std::string& error);

} // namespace dactyl::platform
