#pragma once
// Writing a file so that its name shows either the old whole file or the new
// whole one, never a half-written mix: the bytes go to a temporary file beside
// the target (same folder, so the rename stays on one file system), are
// flushed, and take the target's name only on commit; the folder is flushed
// too so the rename survives a crash.
//
// The temporary file is always created anew (O_EXCL, never through a link),
// so a link planted at its name cannot make us write elsewhere, and the
// permissions of a leftover cannot leak into the new file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace dactyl::platform {

struct ReplaceOptions {
    // Appended to the target's name for the temporary file; a leftover of that
    // name is removed first. Empty: a hidden name unique to this process and
    // call, so concurrent writers never meet.
    std::string tempSuffix = ".tmp";
    // Permissions of the new file; nullopt keeps the old file's (a file made
    // anew then gets 0666 less the umask).
    std::optional<mode_t> mode;
};

class ReplacingFile {
public:
    // Creates the temporary file; ok() is false when that is impossible (no
    // such folder, no permission) and error() says why. The target is not
    // touched yet. By default the temporary name is unique and the old file's
    // permissions are kept.
    explicit ReplacingFile(std::string target, const ReplaceOptions& options = ReplaceOptions{
                                                   .tempSuffix = {}, .mode = {}});
    // Removes the temporary file unless it was committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool ok() const { return fd_ >= 0 && error_.empty(); }
    const std::string& target() const { return target_; }
    // "<what> <path>: <why>" of the first failure; empty while all went well.
    const std::string& error() const { return error_; }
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
    bool fail(const std::string& what, const std::string& path);

    std::string target_;
    std::string temporary_;
    std::string error_;
    int fd_ = -1;
    bool replacesExisting_ = false;
    std::uint64_t written_ = 0;
};

} // namespace dactyl::platform
