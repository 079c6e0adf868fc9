#include "ops/worker.h"

#include "app/main_window.h"
#include "ui/ui_bridge.h"

#include <QCoreApplication>

namespace dactyl::ops {

QString NoDeviceTextChinese() {
    return QStringLiteral("未选择要操作的设备! ×");
}

QString NoDeviceTextEnglish() {
    return QStringLiteral("Please choose a device to operate. ");
}

std::optional<device::DeviceEntry> TakeValuesAndSelectedDevice(app::CDactylDlg& dlg) {
    dlg.TakeValues();
    device::DeviceEntry entry;
    if (!device::GetSelectedDevice(dlg, entry)) {
        dlg.ShowInfoLang(NoDeviceTextChinese(), NoDeviceTextEnglish(), false);
        return std::nullopt;
    }
    return entry;
}

void StartThread(std::function<void()> fn) {
    workerThreads().start(std::move(fn));
}

void StartWorker(app::CDactylDlg& dlg, RunOnce runOnce, WorkerBody body) {
    if (runOnce == RunOnce::Set)
        bRunOnce.store(1);
    else if (runOnce == RunOnce::Clear)
        bRunOnce.store(0);
    CancelTokenPtr token = OperationCancel::Begin();
    StartThread([&dlg, token, body = std::move(body)] { RunWorkerFrame(dlg, token, body); });
}

void RunWorkerFrame(app::CDactylDlg& dlg, const CancelTokenPtr& token, const WorkerBody& body) {
    // Opening half.
    dlg.EnableControls(false, true, false);
    device::DeviceEntry entry;
    if (!device::GetSelectedDevice(dlg, entry)) {
        dlg.EnableControls(true, true, true);
        return;
    }
    {
        device::DeviceConnection connection(entry);
        if (!connection.ok()) {
            dlg.EnableControls(true, true, true);
            return;
        }
        Operation op(dlg, entry, connection.handle(), token);
        body(op);
        // Closing half: the connection closes as it goes out of scope.
    }
    dlg.EnableControls(true, true, true);
}

void OnCancelOperation(app::CDactylDlg& dlg) {
    OperationCancel::Cancel();
    dlg.EnableControls(true, true, true);
    dlg.ShowInfoLang(QStringLiteral("操作被取消!"), QStringLiteral("The operation was canceled."),
                     true);
    const int state = nAutoOpState.load();
    if (bAutoMode.load() && (state == 16 || state == 32))
        StartThread([] { CancelWorker(); });
}

void CancelWorker() {
    PSHANDLE handle = hAutoOpDevice.load();
    if (handle != nullptr && handle != invalidHandleValue())
        PS_Cancel(handle, 0xFFFFFFFFu);
    nAutoOpState.store(0);
}

void ResetOperationFlags() {
    OperationCancel::Reset();
    bRunOnce.store(1);
    bAutoMode.store(0);
    nAutoOpState.store(0);
    hAutoOpDevice.store(nullptr);
}

bool CancelAndWaitWorkers(std::chrono::milliseconds timeout) {
    OperationCancel::Cancel();
    if (!ui::onInterfaceThread() || !QCoreApplication::instance())
        return workerThreads().waitIdle(timeout);
    // Workers call into the window and wait for this thread: keep serving them.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!workerThreads().waitIdle(std::chrono::milliseconds(5))) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

void AttachWorkerControls(app::CDactylDlg& dlg) {
    dlg.onClicked(2001, [&dlg] { OnCancelOperation(dlg); });
}

} // namespace dactyl::ops
