#pragma once
// Reading and replacing files that anyone may have put in our way.
//
// Reads take regular files only, up to a size the caller names: a device
// (/dev/zero), a FIFO or a huge file gets a message, never a hang or an
// exhausted memory.
//
// Replacing a file's contents leaves either the old or the new file after a
// crash, never a broken one: a temporary file beside it, written and flushed,
// renamed over it, and the folder flushed. The temporary file is always created anew (a stale one
// is removed first) and never opened through a link, so a link planted at its name cannot make us
// write elsewhere, and permissions left on an old one cannot leak into the new file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dactyl::platform {

struct ReplaceOptions {
    // Appended to the file's name for the temporary file.
    std::string tempSuffix = ".tmp";
    // Permissions of the new file; nullopt keeps the old file's (a file made
    // anew then gets 0666 less the umask).
    std::optional<mode_t> mode;
};

// The whole file; false with `error` ("<path>: <why>") when it is missing, not
// a regular file, larger than maxBytes or unreadable.
bool readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                     std::vector<std::uint8_t>& bytes, std::string& error);

// True on success; otherwise `error` says what failed and the old file stays.
bool replaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           const ReplaceOptions& options, std::string& error);

} // namespace dactyl::platform
