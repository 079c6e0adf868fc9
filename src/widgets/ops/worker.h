#pragma once
// The frame every worker operation runs in.
//
// A start handler (interface thread):
//     auto device = ops::TakeValuesAndSelectedDevice(dlg);   // steps 1-2
//     if (!device) return;                                    // text shown
//     ... operation-specific checks and dialogs ...
//     ops::StartWorker(dlg, ops::RunOnce::Set, [](ops::Operation& op) {
//         while (!op.Cancelled()) { ... PSGetImage(op.handle(), op.address()) ... }
//     });
// StartWorker sets the flags (bCancelOp false, bRunOnce as asked), gives the
// operation its cancel token and starts the thread. On the thread the frame
// disables the operation and connection controls, reads the selected device,
// opens a COM device (the COM bracket), runs the body, closes the COM device
// and enables the controls again, on every way out of the body. A COM port
// that cannot be opened ends the worker without a text.
#include "device/device_list.h"
#include "ops/worker_flags.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace dactyl::app {
class CDactylDlg;
}

namespace dactyl::ops {

// One running operation as its worker sees it.
class Operation {
public:
    Operation(app::CDactylDlg& dlg, device::DeviceEntry device, PSHANDLE handle,
              CancelTokenPtr token)
        : dlg_(dlg), device_(std::move(device)), handle_(handle), token_(std::move(token)) {}

    app::CDactylDlg& dlg() const { return dlg_; }
    // The selected entry as copied at the start (kind, port, capacity, ...).
    const device::DeviceEntry& device() const { return device_; }
    // USB, UDisk, IS917: the entry's handle; COM: the one the frame opened.
    PSHANDLE handle() const { return handle_; }
    std::uint32_t address() const { return device_.address; }
    int capacity() const { return device_.capacity; }
    // A check point: true once this operation was cancelled.
    bool Cancelled() const { return CancelRequested(*token_); }
    const CancelTokenPtr& token() const { return token_; }

private:
    app::CDactylDlg& dlg_;
    device::DeviceEntry device_;
    PSHANDLE handle_;
    CancelTokenPtr token_;
};

using WorkerBody = std::function<void(Operation&)>;

// How a start handler sets bRunOnce (button 2008 leaves it as it is).
enum class RunOnce { Set, Clear, Keep };

// "未选择要操作的设备! ×" / "Please choose a device to operate. "
QString NoDeviceTextChinese();
QString NoDeviceTextEnglish();

// Start handler steps 1-2: takes the control values into the window's fields
// and copies the selected device; none selected: the no-device error text,
// nullopt, nothing else changes.
std::optional<device::DeviceEntry> TakeValuesAndSelectedDevice(app::CDactylDlg& dlg);

// Start handler steps 4-5: flags, token, thread; returns at once.
void StartWorker(app::CDactylDlg& dlg, RunOnce runOnce, WorkerBody body);

// The frame itself, on the calling thread (StartWorker's thread runs this).
// The match worker and tests may call it directly.
void RunWorkerFrame(app::CDactylDlg& dlg, const CancelTokenPtr& token, const WorkerBody& body);

// Starts fn on a tracked worker thread without the frame (CancelWorker, the
// status poller of the module-driven operations, and the like).
void StartThread(std::function<void()> fn);

// The cancel button 2001: bCancelOp and the token, controls enabled at once,
// "操作被取消!" / "The operation was canceled.", and CancelWorker during a
// module-driven operation in the automatic mode.
void OnCancelOperation(app::CDactylDlg& dlg);
// Sends PS_Cancel to hAutoOpDevice (address 0xFFFFFFFF) and clears nAutoOpState.
void CancelWorker();

// Window start-up: no operation running (bCancelOp true, bRunOnce true,
// bAutoMode false, nAutoOpState 0, hAutoOpDevice null).
void ResetOperationFlags();
// Window ending: cancel whatever runs and wait at most `timeout` for it.
bool CancelAndWaitWorkers(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

// Attaches button 2001 to the window (done by the device component).
void AttachWorkerControls(app::CDactylDlg& dlg);

} // namespace dactyl::ops
