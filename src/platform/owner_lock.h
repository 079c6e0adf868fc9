#pragma once
// Keeps a file to one owner at a time, across processes: an advisory lock on
// "<file>.lock" beside it, held while the OwnerLock lives and dropped by the
// system when the process ends, however it ends (exit, kill, crash). The lock
// file names the holder's process, so a refused owner can say who has it.
//
// The lock sits on a file of its own because files we own are replaced by
// renaming a new one over them, and a lock stays with the old one.
#include <memory>
#include <string>

namespace dactyl::platform {

class OwnerLock {
public:
    enum class Outcome {
        Taken, // `lock` holds it now
        Held,  // another owner has it; `why` names its process
        Failed // no lock could be made (read-only folder, ...); `why` says why
    };
    // Tries once, without waiting. Another owner in this process is refused
    // too. `why`: "process 1234 (name)" for Held, "<lock path>: <reason>" for
    // Failed.
    static Outcome take(const std::string& file, std::unique_ptr<OwnerLock>& lock,
                        std::string& why);

    ~OwnerLock();
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;

private:
    explicit OwnerLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace dactyl::platform
