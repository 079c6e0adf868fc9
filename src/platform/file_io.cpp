#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace dactyl::platform {
namespace {

std::string systemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

} // namespace

bool readRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                     std::vector<std::uint8_t>& bytes, std::string& error) {
    // Non-blocking, so opening a FIFO with no writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot open", path);
        return false;
    }
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (std::uintmax_t(st.st_size) > maxBytes)
        why = "larger than " + std::to_string(maxBytes) + " bytes";
    if (!why.empty()) {
        ::close(fd);
        error = path.string() + ": " + why;
        return false;
    }
    bytes.assign(static_cast<std::size_t>(st.st_size), 0);
    std::size_t done = 0;
    // Stop at the size seen: a file that grows meanwhile is read as it was.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path.string() + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    ::close(fd);
    return true;
}

namespace {

std::mutex& fullMutex() {
    static std::mutex m;
    return m;
}
std::optional<DiskFull>& diskFull() {
    static std::optional<DiskFull> full;
    return full;
}

// Bytes the pretend full disk lets through for `path`; SIZE_MAX without one.
std::size_t roomFor(const std::string& path) {
    std::lock_guard lock(fullMutex());
    const auto& full = diskFull();
    if (full && path.find(full->pathPart) != std::string::npos)
        return full->room;
    return SIZE_MAX;
}

std::mutex& appendMutex() {
    static std::mutex m;
    return m;
}

} // namespace

void setDiskFullForTesting(std::optional<DiskFull> full) {
    std::lock_guard lock(fullMutex());
    diskFull() = std::move(full);
}

bool writeAllBytes(int fd, const std::string& path, std::span<const std::uint8_t> bytes,
                   std::string& error) {
    const std::size_t room = roomFor(path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = 0;
        if (done >= room) {
            n = -1;
            errno = ENOSPC;
        } else {
            n = ::write(fd, bytes.data() + done, std::min(bytes.size(), room) - done);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            error = systemError("cannot write", path);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool appendWhole(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
    std::lock_guard lock(appendMutex());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        error = systemError("cannot open", path);
        return false;
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const bool ok = writeAllBytes(fd, path, bytes, error);
    // Whole lines or nothing: take back what part of these bytes got in. (A
    // writer in another process appending meanwhile would lose its line too;
    // ours are serialised.)
    if (!ok && regular)
        (void)!::ftruncate(fd, st.st_size);
    ::close(fd);
    return ok;
}

bool replaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           const ReplaceOptions& options, std::string& error) {
    ReplacingFile file(path.string(), options);
    if (file.write(bytes) && file.commit())
        return true;
    error = file.error();
    return false;
}

} // namespace dactyl::platform
