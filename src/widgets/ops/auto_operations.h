#pragma once
// Module-driven enrollment and identification: in the automatic mode (a hidden
// key) buttons 2006 and 2009 hand the whole sequence to the module, which
// prompts, captures, merges and stores or searches by itself while the worker
// waits in one library call. A status poller shows the module's steps
// meanwhile; the cancel button reaches the module through PS_Cancel.
#include "ops/worker.h"

#include <QString>
#include <memory>
#include <mutex>

namespace dactyl::ops {

class TemplateList;

// nAutoOpState while each operation runs.
inline constexpr int kAutoEnrolling = 16;
inline constexpr int kAutoIdentifying = 32;
// Enrollment flag that lets the module overwrite an occupied FingerID.
inline constexpr int kAutoOverwriteFlag = 8;

struct AutoEnrollSettings {
    int presses = 2; // nEn_Num of the applied sensor type
    // The window's template list (read and extended through the worker
    // context); null: none.
    TemplateList* list = nullptr;
};

// Asks for the user address, the overwrite question, then PS_AutoEnrollEx at
// it; success adds the row (unless overwriting) and proposes the next
// FingerID. Runs inside the worker frame.
void AutoEnrollWorker(Operation& op, const AutoEnrollSettings& settings);

// PS_AutoIdentifyEx: one-to-one against the selected row of `list`, or a
// search of the library when none is selected. Runs inside the worker frame.
void AutoIdentifyWorker(Operation& op, TemplateList* list);

// Start handlers of 2006 and 2009 in the automatic mode (interface thread,
// after the device check).
void StartAutoEnroll(OperationHost& host, TemplateList& list, int presses);
void StartAutoIdentify(OperationHost& host, TemplateList& list);

// --- the status poller ----------------------------------------------------

// What the poller makes of one PS_GetStatusEx answer: the text to show (empty:
// none) and whether it polls again. Counts the busy answers (255) of its run:
// the eighth ends it.
class StatusPollSteps {
public:
    struct Action {
        QString text;
        bool goOn = true;
    };
    Action next(int status, int param);

private:
    int busy_ = 0;
    bool reported_ = false; // a step of this call was seen
};

// Ties a poller to the library call it watches. The worker closes it once its
// call has returned, before it shows its result; from then on the poller shows
// nothing and ends, so a late step text never replaces the result.
class StatusPollGate {
public:
    // Runs show() unless the gate is closed; false when closed.
    template <typename Fn> bool Show(Fn&& show) {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false;
        show();
        return true;
    }
    // Waits for a text being shown to finish.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    bool closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
};

// The poller loop: while hAutoOpDevice is set and the gate open, the module's
// step as a text every 10 ms (first after 50 ms).
void StatusPollWorker(WorkerContext& window, StatusPollGate& gate);

// Starts StatusPollWorker on its own thread for the call about to be made.
std::shared_ptr<StatusPollGate> StartStatusPoll(std::shared_ptr<WorkerContext> context);

} // namespace dactyl::ops
