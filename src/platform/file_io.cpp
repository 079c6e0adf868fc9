#include "platform/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dactyl::platform {
namespace {

std::string systemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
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

bool replaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           const ReplaceOptions& options, std::string& error) {
    std::filesystem::path temp = path;
    temp += options.tempSuffix;

    // The mode the new file must have exactly, when there is one.
    std::optional<mode_t> exactMode = options.mode;
    if (struct stat old{}; !exactMode && ::stat(path.c_str(), &old) == 0)
        exactMode = old.st_mode & 07777;

    // unlink removes a link itself, never what it points at.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
        error = systemError("cannot remove the stale temporary file", temp);
        return false;
    }
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          exactMode ? 0600 : 0666);
    if (fd < 0) {
        error = systemError("cannot create", temp);
        return false;
    }
    auto fail = [&](const std::string& what) {
        error = systemError(what, temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    // Private while written; the umask must not narrow a mode given or kept.
    if (exactMode && ::fchmod(fd, *exactMode) != 0)
        return fail("cannot set the permissions of");
    if (!writeAll(fd, bytes))
        return fail("cannot write");
    if (::fsync(fd) != 0)
        return fail("cannot flush");
    if (::close(fd) != 0) {
        error = systemError("cannot flush", temp);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = systemError("cannot replace", path);
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace dactyl::platform
