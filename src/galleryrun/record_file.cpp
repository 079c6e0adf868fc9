#include "galleryrun/record_file.h"

#include "platform/gbk.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dactyl::galleryrun {

namespace {

std::atomic<std::int64_t> g_writeLimit{-1};

std::mutex& appendMutex() {
    static std::mutex m;
    return m;
}

std::string reasonFor(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// Writes all of `bytes` to `fd`; the errno of the failure otherwise.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t chunk = bytes.size();
        const std::int64_t limit = g_writeLimit.load();
        if (limit >= 0 && std::int64_t(chunk) > limit)
            chunk = std::size_t(limit);
        if (chunk == 0)
            return ENOSPC;
        const ssize_t n = ::write(fd, bytes.data(), chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (limit >= 0)
            g_writeLimit.fetch_sub(n);
        bytes.remove_prefix(std::size_t(n));
    }
    return 0;
}

} // namespace

bool AppendRecord(const std::string& path, std::string_view utf8, std::string& error) {
    const std::string bytes = platform::utf8ToGbk(utf8);
    std::lock_guard lock(appendMutex());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = reasonFor(path, errno);
        return false;
    }
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    int failure = writeAll(fd, bytes);
    if (failure != 0 && sized)
        (void)!::ftruncate(fd, before.st_size); // whole lines or nothing
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        error = reasonFor(path, failure);
        return false;
    }
    return true;
}

bool WriteReportFile(const std::string& path, std::string_view bytes, std::string& error) {
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = reasonFor(path, errno);
        return false;
    }
    int failure = writeAll(fd, bytes);
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        error = reasonFor(path, failure);
        return false;
    }
    return true;
}

bool CopyRecordFile(const std::string& from, const std::string& to, std::string& error) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = reasonFor(from, errno);
        return false;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = reasonFor(from, errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return WriteReportFile(to, bytes, error);
}

std::string FolderWriteProblem(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return reasonFor(folder, errno);
    if (!S_ISDIR(info.st_mode))
        return reasonFor(folder, ENOTDIR);
    std::string probe = folder + "/.dactyl-write-test-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return reasonFor(folder, errno);
    ::close(fd);
    ::unlink(name.data());
    return {};
}

namespace detail {
void SetWriteLimitForTesting(std::int64_t bytes) {
    g_writeLimit.store(bytes);
}
} // namespace detail

} // namespace dactyl::galleryrun
