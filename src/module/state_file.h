#pragma once
// The module's flash kept in a file: parameters, notepad and template library.
// Written atomically (temporary file, fsync, rename) so a crash leaves either
// the old or the new file, never a broken one.
#include "module/module.h"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dactyl::module {

constexpr int kNotepadPages = 16;
// The largest character a host may download, and so the largest page.
constexpr std::size_t kMaxCharacterBytes = 8192;
constexpr std::size_t kNotepadPageBytes = 32;

struct FlashState {
    Parameters parameters;
    std::array<std::uint8_t, kNotepadPages * kNotepadPageBytes> notepad{};
    std::vector<Bytes> library; // one entry per page; empty = unused
};

enum class LoadOutcome { Missing, Loaded, Refused };

// Reads `path` into `state` for a module of the given capacity and template
// length. Refused: `message` says why (corrupt, foreign, another module's).
LoadOutcome loadFlash(const std::filesystem::path& path, int capacity, std::size_t templateBytes,
                      FlashState& state, std::string& message);

// The library capacity a state file was written with; nullopt when the file
// is missing or no state file.
std::optional<int> stateFileCapacity(const std::filesystem::path& path);

// The same for a file's bytes already in memory; `name` is the file's name in
// messages.
LoadOutcome decodeFlash(std::span<const std::uint8_t> bytes, const std::string& name, int capacity,
                        std::size_t templateBytes, FlashState& state, std::string& message);

// Writes the file atomically; false and `message` on failure (the old file stays).
bool saveFlash(const std::filesystem::path& path, int capacity, std::size_t templateBytes,
               const FlashState& state, std::string& message);

// The bytes of a state file, for tests of the format.
Bytes encodeFlash(int capacity, std::size_t templateBytes, const FlashState& state);

} // namespace dactyl::module
