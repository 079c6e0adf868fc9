#pragma once
// The frame every worker operation runs in.
//
// A start handler (interface thread):
//     auto device = ops::TakeValuesAndSelectedDevice(host);  // steps 1-2
//     if (!device) return;                                    // text shown
//     ... operation-specific checks and dialogs ...
//     ops::StartWorker(host, ops::RunOnce::Set, [](ops::Operation& op) {
//         while (!op.Cancelled()) { ... PSGetImage(op.handle(), op.address()) ... }
//     });
// StartWorker cancels every operation still running, sets the flags
// (bCancelOp false, bRunOnce as asked), gives the new operation its cancel
// token and context, copies the selected device and starts the thread. On
// the thread the frame disables the operation and connection controls, waits
// until no earlier worker drives a device, opens a COM device (the COM
// bracket), runs the body, closes the COM device and enables the controls
// again, on every way out of the body. A COM port that cannot be opened ends
// the worker without a text.
//
// The body reaches the window only through op.context() (ops/worker_context.h).
// The device library's reads on the worker thread observe the operation's
// cancel token: a cancel ends a blocked call within a fraction of a second
// with result::kCancelled.
#include "device/device_list.h"
#include "ops/worker_context.h"
#include "ops/worker_flags.h"
#include "tavr/transfer_progress.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace dactyl::ui {
class TemplateDialog;
}

namespace dactyl::ops {

// One running operation as its worker sees it.
class Operation {
public:
    Operation(std::shared_ptr<WorkerContext> context, device::DeviceEntry device, PSHANDLE handle)
        : context_(std::move(context)), device_(std::move(device)), handle_(handle) {}

    // The window as this operation may use it.
    WorkerContext& context() const { return *context_; }
    // The same, for a helper thread of the operation that may outlive a call.
    const std::shared_ptr<WorkerContext>& sharedContext() const { return context_; }
    const WorkerSettings& settings() const { return context_->settings(); }
    // The selected entry as copied at the start (kind, port, capacity, ...).
    const device::DeviceEntry& device() const { return device_; }
    // USB, UDisk, IS917: the entry's handle; COM: the one the frame opened.
    PSHANDLE handle() const { return handle_; }
    std::uint32_t address() const { return device_.address; }
    int capacity() const { return device_.capacity; }
    // A check point: true once this operation was cancelled.
    bool Cancelled() const { return context_->Cancelled(); }
    const CancelTokenPtr& token() const { return context_->token(); }

private:
    std::shared_ptr<WorkerContext> context_;
    device::DeviceEntry device_;
    PSHANDLE handle_;
};

using WorkerBody = std::function<void(Operation&)>;

// The error text of a result, as the loops show a failure; a call that a
// cancel interrupted (result::kCancelled) shows nothing, so the pane keeps
// the cancel text.
void ShowResultError(WorkerContext& window, int code);

// How a start handler sets bRunOnce (button 2008 leaves it as it is).
enum class RunOnce { Set, Clear, Keep };

// "未选择要操作的设备! ×" / "Please choose a device to operate. "
QString NoDeviceTextChinese();
QString NoDeviceTextEnglish();

// Start handler steps 1-2: takes the control values into the window's fields
// and copies the selected device; none selected: the no-device error text,
// nullopt, nothing else changes.
std::optional<device::DeviceEntry> TakeValuesAndSelectedDevice(OperationHost& host);

// Start handler steps 4-5: cancels the running operations, flags, token,
// context, thread; returns at once. The worker settings are taken from the
// window now.
void StartWorker(OperationHost& host, RunOnce runOnce, WorkerBody body);

// The frame itself, on the calling thread (StartWorker's thread runs this).
// `device`: the entry selected when the operation started (none: the frame
// only passes the controls through their busy state).
void RunWorkerFrame(const std::shared_ptr<WorkerContext>& context,
                    const std::optional<device::DeviceEntry>& device, const WorkerBody& body);

// Starts fn on a tracked worker thread without the frame (CancelWorker, the
// status poller of the module-driven operations, and the like).
void StartThread(std::function<void()> fn);

// A data-stream observer (tavr/transfer_progress.h) that passes the bytes on
// as whole percents, each once: `show(percent, 100)`. The worker frame shows
// them through WorkerContext::TransferProgress.
tavr::TransferObserver TransferPercents(std::function<void(int step, int total)> show);

// The cancel button 2001: bCancelOp and the token, controls enabled at once,
// "操作被取消!" / "The operation was canceled.", and CancelWorker during a
// module-driven operation in the automatic mode.
void OnCancelOperation(OperationHost& host);
// Sends PS_Cancel to hAutoOpDevice (address 0xFFFFFFFF) and clears nAutoOpState.
void CancelWorker();

// Window start-up: no operation running (bCancelOp true, bRunOnce true,
// Flags().autoMode off, nAutoOpState 0, hAutoOpDevice null).
void ResetOperationFlags();
// Window ending: cancels whatever runs (blocked library reads end) and waits
// until every worker has ended, serving their calls meanwhile; false when
// one still runs after `timeout`.
bool CancelAndWaitWorkers(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// Attaches button 2001 to the window (done by the device component).
void AttachWorkerControls(ui::TemplateDialog& dialog, OperationHost& host);

} // namespace dactyl::ops
