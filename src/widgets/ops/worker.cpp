#include "ops/worker.h"

#include "ops/option_flags.h"
#include "ops/results.h"
#include "tavr/cancel.h"
#include "ui/template_dialog.h"
#include "ui/ui_bridge.h"

#include <QCoreApplication>
#include <mutex>

namespace dactyl::ops {

namespace {

// Held by a frame while its worker drives a device: a new operation starts
// only once the cancelled one before it has let go of its device.
std::mutex& deviceSlot() {
    static std::mutex slot;
    return slot;
}

} // namespace

QString NoDeviceTextChinese() {
    return QStringLiteral("未选择要操作的设备! ×");
}

QString NoDeviceTextEnglish() {
    return QStringLiteral("Please choose a device to operate. ");
}

std::optional<device::DeviceEntry> TakeValuesAndSelectedDevice(OperationHost& host) {
    host.TakeValues();
    device::DeviceEntry entry;
    if (!host.SelectedDevice(entry)) {
        host.ShowInfoLang(NoDeviceTextChinese(), NoDeviceTextEnglish(), false);
        return std::nullopt;
    }
    return entry;
}

void ShowResultError(WorkerContext& window, int code) {
    if (code != result::kCancelled)
        window.ShowInfo(ResultText(code), false);
}

tavr::TransferObserver TransferPercents(std::function<void(int step, int total)> show) {
    return [show = std::move(show), shown = -1](std::size_t done, std::size_t total) mutable {
        const int percent = int(done * 100 / total);
        if (percent != shown) {
            shown = percent;
            show(percent, 100);
        }
    };
}

void StartThread(std::function<void()> fn) {
    workerThreads().start(std::move(fn));
}

void StartWorker(OperationHost& host, RunOnce runOnce, WorkerBody body) {
    if (runOnce == RunOnce::Set)
        bRunOnce.store(1);
    else if (runOnce == RunOnce::Clear)
        bRunOnce.store(0);
    // Whatever still runs ends: two workers never drive a device at once, and
    // an older one must not report over the new one.
    if (const CancelTokenPtr previous = OperationCancel::Current())
        previous->cancel();
    CancelTokenPtr token = OperationCancel::Begin();
    std::shared_ptr<WorkerContext> context =
        host.NewWorkerContext(token, host.TakeWorkerSettings());
    std::optional<device::DeviceEntry> device;
    if (device::DeviceEntry entry; host.SelectedDevice(entry))
        device = std::move(entry);
    StartThread([context, device = std::move(device), body = std::move(body)] {
        RunWorkerFrame(context, device, body);
    });
}

void RunWorkerFrame(const std::shared_ptr<WorkerContext>& context,
                    const std::optional<device::DeviceEntry>& device, const WorkerBody& body) {
    WorkerContext& window = *context;
    // Opening half.
    window.EnableControls(false, true, false);
    if (!device) {
        window.EnableControls(true, true, true);
        return;
    }
    {
        std::unique_lock slot(deviceSlot());
        if (!window.Current())
            return; // a newer operation started while this one waited
        tavr::CancelScope cancelReads(&context->token()->flag());
        tavr::TransferProgressScope showTransfers(TransferPercents(
            [&window](int step, int total) { window.TransferProgress(step, total); }));
        device::DeviceConnection connection(*device);
        if (!connection.ok()) {
            window.EnableControls(true, true, true);
            return;
        }
        Operation op(context, *device, connection.handle());
        body(op);
        // Closing half: the connection closes as it goes out of scope.
    }
    window.EnableControls(true, true, true);
}

void OnCancelOperation(OperationHost& host) {
    OperationCancel::Cancel();
    host.EnableControls(true, true, true);
    host.ShowInfoLang(QStringLiteral("操作被取消!"), QStringLiteral("The operation was canceled."),
                      true);
    const int state = nAutoOpState.load();
    if (Flags().autoMode.load() && (state == 16 || state == 32))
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
    Flags().autoMode.store(0);
    nAutoOpState.store(0);
    hAutoOpDevice.store(nullptr);
}

bool CancelAndWaitWorkers(std::chrono::milliseconds timeout) {
    OperationCancel::Cancel();
    // A module-driven call ends only when the module abandons its sequence.
    const int state = nAutoOpState.load();
    if (state == 16 || state == 32)
        CancelWorker();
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

void AttachWorkerControls(ui::TemplateDialog& dialog, OperationHost& host) {
    dialog.onClicked(2001, [&host] { OnCancelOperation(host); });
}

} // namespace dactyl::ops
