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
    ReplacingFile file(path.string(), options);
    if (file.write(bytes) && file.commit())
        return true;
    error = file.error();
    return false;
}

} // namespace dactyl::platform
