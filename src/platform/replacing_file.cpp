#include "platform/replacing_file.h"

#include "platform/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dactyl::platform {

namespace {

// A hidden name beside the target, unique within this process and, with the
// process id, among processes.
std::string uniqueNameFor(const std::string& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name + ".part-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + "-" + std::to_string(attempt);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

ReplacingFile::ReplacingFile(std::string target, const ReplaceOptions& options)
    : target_(std::move(target)) {
    if (target_.empty() || target_.back() == '/') {
        errno = EISDIR;
        fail("cannot write", target_);
        return;
    }
    struct stat old {};
    replacesExisting_ = ::stat(target_.c_str(), &old) == 0;
    // The exact mode the new file must have, when there is one; otherwise the
    // usual 0666 less the umask.
    std::optional<mode_t> exactMode = options.mode;
    if (!exactMode && replacesExisting_)
        exactMode = old.st_mode & 07777;
    // Private while written, until the exact mode is set below.
    const mode_t createMode = exactMode ? 0600 : 0666;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

    if (!options.tempSuffix.empty()) {
        temporary_ = target_ + options.tempSuffix;
        // unlink removes a link itself, never what it points at.
        if (::unlink(temporary_.c_str()) != 0 && errno != ENOENT) {
            const std::string stale = temporary_;
            temporary_.clear();
            fail("cannot remove the stale temporary file", stale);
            return;
        }
        fd_ = ::open(temporary_.c_str(), flags, createMode);
    } else {
        for (unsigned attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            temporary_ = uniqueNameFor(target_, attempt);
            fd_ = ::open(temporary_.c_str(), flags, createMode);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
    }
    if (fd_ < 0) {
        const std::string attempted = temporary_;
        temporary_.clear();
        fail("cannot create", attempted);
        return;
    }
    // The umask must not narrow a mode given or kept.
    if (exactMode && ::fchmod(fd_, *exactMode) != 0)
        fail("cannot set the permissions of", temporary_);
}

ReplacingFile::~ReplacingFile() {
    discard();
}

bool ReplacingFile::fail(const std::string& what, const std::string& path) {
    if (error_.empty())
        error_ = what + " " + path + ": " + std::strerror(errno);
    return false;
}

bool ReplacingFile::write(std::span<const std::uint8_t> bytes) {
    if (!ok())
        return false;
    // A full disk is reported under the name the caller knows.
    if (!writeAllBytes(fd_, target_, bytes, error_))
        return false;
    written_ += bytes.size();
    return true;
}

bool ReplacingFile::commit() {
    if (!ok()) {
        discard();
        return false;
    }
    if (::fsync(fd_) != 0)
        fail("cannot flush", temporary_);
    if (::close(fd_) != 0)
        fail("cannot flush", temporary_);
    fd_ = -1;
    if (error_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        fail("cannot replace", target_);
    if (!error_.empty()) {
        discard();
        return false;
    }
    temporary_.clear();
    // Make the rename itself durable.
    if (const int dirFd = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void ReplacingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

} // namespace dactyl::platform
