#pragma once
// Writing a file so that its name shows either the old whole file or the new
// whole one, never a half-written mix: the bytes go to a temporary file beside
// the target (same folder, so the rename stays on one file system) and take
// the target's name only on commit.
#include <cstdint>
#include <span>
#include <string>

namespace dactyl::platform {

class ReplacingFile {
public:
    // Creates the temporary file; ok() is false when that is impossible (no
    // such folder, no permission). The target is not touched yet.
    explicit ReplacingFile(std::string target);
    // Removes the temporary file unless it was committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool ok() const { return fd_ >= 0 && !failed_; }
    const std::string& target() const { return target_; }
    // Whether a file stood under the target's name when this one was created.
    bool replacesExisting() const { return replacesExisting_; }
    std::uint64_t written() const { return written_; }

    // Appends the bytes; false (and every later call fails) on a write error.
    bool write(std::span<const std::uint8_t> bytes);
    // Flushes and renames the temporary file over the target. False when any
    // write failed or the rename is refused; the target then stays as it was.
    bool commit();
    // Drops the temporary file; the target stays as it was.
    void discard();

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
    bool failed_ = false;
    bool replacesExisting_ = false;
    std::uint64_t written_ = 0;
};

} // namespace dactyl::platform
