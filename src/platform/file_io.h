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
#include <optional>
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

// Appends the bytes whole or not at all, creating the file when missing: when
// a write fails part way (a full disk), the file is cut back to where it
// ended, so no reader ever sees half a line and the next append does not glue
// onto one. False with `error` ("cannot write <path>: <why>"). Appends from
// several threads of this process never interleave.
bool appendWhole(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

// Writes all bytes to `fd` (the file `path`); false with `error` ("cannot
// write <path>: <why>") when the system refuses part of them.
bool writeAllBytes(int fd, const std::string& path, std::span<const std::uint8_t> bytes,
                   std::string& error);

// Tests only: a disk that fills. While set, each write by writeAllBytes (and
// so by appendWhole and ReplacingFile) of a file whose path contains
// `pathPart` stores at most `room` bytes and then fails as a full disk does.
struct DiskFull {
    std::string pathPart;
    std::size_t room = 0;
};
void setDiskFullForTesting(std::optional<DiskFull> full);

} // namespace dactyl::platform
