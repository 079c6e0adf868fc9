#pragma once
// Process-wide flags of the worker operations and the per-operation cancel
// token. Qt-free, so the cancel logic can be checked under ThreadSanitizer.
//
// bCancelOp is the flag every part of the tool knows; each started operation
// also gets its own token. A cancel request sets both; a later start clears
// bCancelOp again but never un-cancels an earlier token, so a worker that was
// still inside a slow library call when it was cancelled ends at its next
// check point instead of running on beside the new one.
#include "tavr/tavr_api.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace dactyl::ops {

// --- process-wide flags (single words, shared without a lock) ---------------
inline std::atomic<int> bCancelOp{1};    // a running worker ends at its next check point
inline std::atomic<int> bRunOnce{1};     // one cycle, or repeat until cancelled
inline std::atomic<int> nAutoOpState{0}; // 16 enrolling, 32 identifying, 0 otherwise
inline std::atomic<PSHANDLE> hAutoOpDevice{nullptr}; // handle of the module-driven operation

// The handle value that means "no device" besides null (all ones).
inline PSHANDLE invalidHandleValue() {
    return reinterpret_cast<PSHANDLE>(~std::uintptr_t{0});
}

class CancelToken {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }
    // The flag itself, for the device library's reads (tavr/cancel.h).
    const std::atomic<bool>& flag() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};
using CancelTokenPtr = std::shared_ptr<CancelToken>;

// The token of the operation started last, mirrored from bCancelOp.
class OperationCancel {
public:
    // A start handler: bCancelOp := false and a fresh token for the new
    // operation. A token whose cancel was pending stays cancelled.
    static CancelTokenPtr Begin() {
        std::lock_guard lock(mutex());
        if (current() && bCancelOp.load())
            current()->cancel();
        current() = std::make_shared<CancelToken>();
        bCancelOp.store(0);
        return current();
    }
    // The cancel button (or anything else that stops the running operation):
    // bCancelOp := true and the current token cancelled.
    static void Cancel() {
        std::lock_guard lock(mutex());
        bCancelOp.store(1);
        if (current())
            current()->cancel();
    }
    // Back to "no operation" (window start-up): bCancelOp true, no token.
    static void Reset() {
        std::lock_guard lock(mutex());
        if (current())
            current()->cancel();
        current().reset();
        bCancelOp.store(1);
    }
    static CancelTokenPtr Current() {
        std::lock_guard lock(mutex());
        return current();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static CancelTokenPtr& current() {
        static CancelTokenPtr token;
        return token;
    }
};

// A worker's check point: its own token, or bCancelOp set directly by a part
// that does not know about tokens.
inline bool CancelRequested(const CancelToken& token) {
    return token.cancelled() || bCancelOp.load() != 0;
}

// The worker threads that are running, so that the end of the program can
// cancel them and wait a bounded time before the window and library go away.
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { detachAll(); }

    // Runs fn on a new thread at once.
    void start(std::function<void()> fn) {
        auto state = std::make_shared<Running>();
        std::lock_guard lock(mutex_);
        reapLocked();
        ++active_;
        Running* raw = state.get();
        state->thread = std::thread([this, raw, fn = std::move(fn)] {
            fn();
            std::lock_guard inner(mutex_);
            raw->done = true;
            --active_;
            ended_.notify_all();
        });
        threads_.push_back(std::move(state));
    }

    int running() const {
        std::lock_guard lock(mutex_);
        return active_;
    }

    // Waits until no worker runs; true when that happened within the timeout.
    bool waitIdle(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const bool idle = ended_.wait_for(lock, timeout, [this] { return active_ == 0; });
        reapLocked();
        return idle;
    }

    // Cancel request, then a bounded wait.
    bool cancelAndWait(std::chrono::milliseconds timeout) {
        OperationCancel::Cancel();
        return waitIdle(timeout);
    }

private:
    struct Running {
        std::thread thread;
        bool done = false;
    };
    void reapLocked() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if ((*it)->done) {
                if ((*it)->thread.joinable()) {
                    // It has finished its work; only the return is left.
                    (*it)->thread.join();
                }
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void detachAll() {
        std::lock_guard lock(mutex_);
        for (auto& r : threads_)
            if (r->thread.joinable()) {
                if (r->done)
                    r->thread.join();
                else
                    r->thread.detach(); // the process is ending; it ends with it
            }
        threads_.clear();
    }

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::list<std::shared_ptr<Running>> threads_;
    int active_ = 0;
};

// The tool's worker threads.
inline WorkerThreads& workerThreads() {
    // Never destroyed: a worker left running at exit must not meet a dead mutex.
    static WorkerThreads* threads = new WorkerThreads;
    return *threads;
}

} // namespace dactyl::ops
