#pragma once
// Lets a caller's cancel request end the library's blocked reads. A worker
// thread installs its operation's flag for the time it makes library calls;
// a read made on that thread then ends within one read slice (50 ms) once the
// flag is set, and the call returns PS_ERR_CANCELLED. The next call on the
// handle (or on a new connection to the same COM port) first lets the line
// fall quiet and drops what the module still sends of the cancelled reply.
#include <atomic>

namespace dactyl::tavr {

class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>* flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};

// True when the flag installed on this thread is set.
bool cancelRequestedOnThisThread();

} // namespace dactyl::tavr
