#include "platform/owner_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace dactyl::platform {
namespace {

// "process <pid> (<name>)" from what the holder wrote into the lock file.
std::string describeHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    const long pid = n > 0 ? std::strtol(text, nullptr, 10) : 0;
    if (pid <= 0)
        return "another process";
    if (pid == long(::getpid()))
        return "this process (" + std::to_string(pid) + ")";
    // The program's name as started (the kernel's short name may be cut).
    std::string name;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::getline(cmdline, name, '\0');
    name = name.substr(name.find_last_of('/') + 1);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

} // namespace

OwnerLock::Outcome OwnerLock::take(const std::string& file, std::unique_ptr<OwnerLock>& lock,
                                   std::string& why) {
    lock.reset();
    const std::string path = file + ".lock";
    // Never through a link planted at the lock's name.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    const bool writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS)) // a lock file left in a read-only folder
        fd = ::open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        why = error == EWOULDBLOCK ? describeHolder(fd) : path + ": " + std::strerror(error);
        ::close(fd);
        return error == EWOULDBLOCK ? Outcome::Held : Outcome::Failed;
    }
    if (writable) {
        // Should this fail, the lock holds all the same; only the name is missing.
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) == 0)
            (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    }
    lock.reset(new OwnerLock(fd));
    return Outcome::Taken;
}

OwnerLock::~OwnerLock() {
    ::close(fd_); // drops the lock
}

} // namespace dactyl::platform
