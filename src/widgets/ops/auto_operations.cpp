#include "ops/auto_operations.h"

#include "ops/enroll.h"
#include "ops/template_list.h"
#include "platform/clock.h"
#include "tavr/cancel.h"
#include "tavr/tavr_api.h"

namespace dactyl::ops {

namespace {

QString errorCode(int code) {
    return QString::number(static_cast<unsigned>(code), 16).toUpper();
}

// hAutoOpDevice and nAutoOpState for the time an automatic operation runs.
class AutoOperationScope {
public:
    explicit AutoOperationScope(PSHANDLE handle) { hAutoOpDevice.store(handle); }
    ~AutoOperationScope() {
        hAutoOpDevice.store(nullptr);
        nAutoOpState.store(0);
    }
    AutoOperationScope(const AutoOperationScope&) = delete;
    AutoOperationScope& operator=(const AutoOperationScope&) = delete;
};

// Runs one blocking module-driven call with a poller beside it; the poller is
// silenced before the call's result is shown.
template <typename Call> int PolledCall(Operation& op, Call&& call) {
    const std::shared_ptr<StatusPollGate> gate = StartStatusPoll(op.sharedContext());
    int r;
    {
        // Only PS_Cancel ends this call: a read interrupted by the operation's
        // cancel token would leave the module running its sequence.
        tavr::CancelScope moduleEndsIt(nullptr);
        r = call();
    }
    gate->Close();
    return r;
}

} // namespace

// --- the status poller --------------------------------------------------------

StatusPollSteps::Action StatusPollSteps::next(int status, int param) {
    switch (status) {
    case PS_STATUS_CHECKING:
        reported_ = true;
        return {QStringLiteral("指令检测中..."), true};
    case PS_STATUS_PLACE_FINGER:
        reported_ = true;
        return {QStringLiteral("%1.请放手指...").arg(param), true};
    case PS_STATUS_FEATURE:
        reported_ = true;
        return {{}, true};
    case PS_STATUS_LIFT_FINGER:
        reported_ = true;
        return {QStringLiteral("%1.请拿开手指!").arg(param), true};
    case 4:
    case 5:
    case 6:
        reported_ = true;
        return {QStringLiteral("合并存储中..."), true};
    case PS_STATUS_SEARCHING:
        reported_ = true;
        return {QStringLiteral("搜索中..."), true};
    case PS_STATUS_CANCELLING:
        reported_ = true;
        return {QStringLiteral("取消操作中..."), true};
    case PS_STATUS_BUSY:
        return {{}, ++busy_ < 8};
    case PS_STATUS_END:
        // Before any step of this call, the end is the previous call's; the
        // worker closes the gate if this call ends that quickly.
        return {{}, !reported_ && busy_ == 0};
    default:
        return {{}, false};
    }
}

void StatusPollWorker(WorkerContext& window, StatusPollGate& gate) {
    platform::clock().sleepMs(50);
    StatusPollSteps steps;
    int param = 0;
    for (;;) {
        const PSHANDLE handle = hAutoOpDevice.load();
        if (handle == nullptr || gate.closed())
            return;
        // The status first: only then does `param` hold this answer's value.
        const int status = PS_GetStatusEx(handle, &param);
        const StatusPollSteps::Action action = steps.next(status, param);
        if (!action.text.isEmpty() && !gate.Show([&] { window.ShowInfo(action.text, true); }))
            return;
        if (!action.goOn)
            return;
        platform::clock().sleepMs(10);
    }
}

std::shared_ptr<StatusPollGate> StartStatusPoll(std::shared_ptr<WorkerContext> context) {
    auto gate = std::make_shared<StatusPollGate>();
    StartThread([context = std::move(context), gate] { StatusPollWorker(*context, *gate); });
    return gate;
}

// --- the workers --------------------------------------------------------------

void AutoEnrollWorker(Operation& op, const AutoEnrollSettings& settings) {
    WorkerContext& window = op.context();
    const auto first = window.AskNumber(NumberDialog::UserAddress, unsigned(UserAddress().load()));
    if (!first)
        return;
    UserAddress() = int(*first);
    AutoOperationScope running(nullptr);
    for (;;) {
        if (op.Cancelled())
            return;
        window.ShowLogo();
        bAddrOverwrite = false;
        const OverwriteAnswer answer =
            AskOverwrite(window, settings.list, op.settings().keepOverwrite);
        if (answer == OverwriteAnswer::End)
            return;
        if (answer == OverwriteAnswer::NewAddress)
            continue;
        const int address = UserAddress();
        const int flags = bAddrOverwrite ? kAutoOverwriteFlag : 0;

        nAutoOpState.store(kAutoEnrolling);
        window.ShowInfo(QStringLiteral("指纹录入中..."), true);
        hAutoOpDevice.store(op.handle());
        if (op.Cancelled())
            return; // cancelled before the handle was there to send PS_Cancel to
        const int r = PolledCall(op, [&] {
            return PS_AutoEnrollEx(op.handle(), op.address(), address, settings.presses, flags);
        });
        if (r == 0) {
            window.ShowInfo(QStringLiteral("录入成功！nFingerID=%1").arg(address), true);
            if (!bAddrOverwrite && settings.list)
                window.RunOnWindow([&] { settings.list->InsertFingerID(address); });
            UserAddress() = address + 1;
        } else {
            window.ShowInfo(QStringLiteral("录入失败! ErrCode=0x%1").arg(errorCode(r)), false);
        }
        if (bRunOnce.load())
            return;
        platform::clock().sleepMs(480);
    }
}

void AutoIdentifyWorker(Operation& op, TemplateList* list) {
    WorkerContext& window = op.context();
    AutoOperationScope running(op.handle());
    nAutoOpState.store(kAutoIdentifying);
    window.ShowLogo();
    if (op.Cancelled())
        return;
    for (;;) {
        const int fingerId = list ? list->nSelFingerID.load() : -1;
        const bool search = fingerId < 0;
        window.ShowInfo(
            search ? QStringLiteral("指纹搜索中...") : QStringLiteral("指纹1:1比对中..."), true);
        int found = 0, score = 0;
        const int r = PolledCall(op, [&] {
            return PS_AutoIdentifyEx(op.handle(), op.address(), 3, fingerId, 0, &found, &score);
        });
        if (r == 0)
            window.ShowInfo((search ? QStringLiteral("搜索成功! nID=%1, Score=%2")
                                    : QStringLiteral("1:1比对成功! nID=%1, Score=%2"))
                                .arg(found)
                                .arg(score),
                            true);
        else if (search)
            window.ShowInfo(QStringLiteral("搜索失败! ErrCode=0x%1").arg(errorCode(r)), false);
        else
            window.ShowInfo(
                QStringLiteral("1:1比对失败! nID=%1, ErrCode=0x%2").arg(fingerId).arg(errorCode(r)),
                false);
        if (bRunOnce.load())
            return;
        platform::clock().sleepMs(12);
        if (op.Cancelled())
            return;
    }
}

// --- start handlers -------------------------------------------------------------

void StartAutoEnroll(OperationHost& host, TemplateList& list, int presses) {
    AutoEnrollSettings settings;
    settings.presses = presses;
    settings.list = &list;
    StartWorker(host, RunOnce::Set, [settings](Operation& op) { AutoEnrollWorker(op, settings); });
}

void StartAutoIdentify(OperationHost& host, TemplateList& list) {
    StartWorker(host, RunOnce::Set,
                [list = &list](Operation& op) { AutoIdentifyWorker(op, list); });
}

} // namespace dactyl::ops
