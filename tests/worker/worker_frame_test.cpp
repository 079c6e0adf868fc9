// The worker frame with a test worker: busy controls, the COM bracket, the
// cancel button and what a cancelled worker does after a new start.
#include "device/fixture.h"
#include "ops/option_flags.h"
#include "ops/worker.h"
#include "ui/ui_bridge.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

using namespace dactyl;
using devtest::DeviceWindowTest;

namespace {

// Adds two helpers to the device window fixture: waiting for every worker to end, and reading
// control states on the interface thread.
class WorkerFrameTest : public DeviceWindowTest {
public:
    // Waits (serving the workers' calls into the window) until no worker runs.
    static bool workersEnded() {
        // qWaitFor keeps the event loop running while it waits, so workers that call into the
        // window through the interface thread can finish instead of blocking. It returns false
        // after 10000 ms.
        return QTest::qWaitFor([] { return ops::workerThreads().running() == 0; }, 10000);
    }
    // Control states as a worker sees them, read on the interface thread.
    struct Controls {
        // operation is control 2002, cancel is 2001 and connection is 1, in the order that
        // controls() reads them.
        bool operation, cancel, connection;
    };
    Controls controls() {
        // The read goes through callOnInterfaceThread, so a worker thread sees the same state as
        // the window. The call blocks until the lambda has run, which is why this may be captured.
        return ui::callOnInterfaceThread([this] {
            return Controls{dlg->isControlEnabled(2002), dlg->isControlEnabled(2001),
                            dlg->isControlEnabled(1)};
        });
    }
    void TearDown() override {
        // Cancel and wait for all workers before resetting the flags and the window, so no worker
        // is still running when the flags and the window go. If the wait times out, the
        // expectation fails but teardown still goes on.
        ops::OperationCancel::Cancel();
        EXPECT_TRUE(workersEnded());
        ops::ResetOperationFlags();
        DeviceWindowTest::TearDown();
    }
};

} // namespace

TEST_F(WorkerFrameTest, ControlsAreBusyWhileItRunsAndBackOnEveryWayOut) {
    attachUsb();
    window();
    click(1);
    ASSERT_EQ(deviceNames(), QStringList{"USB_No.0"});

    enum class Exit { Done, FatalResult, Cancelled };
    // Each exit is a separate way for the worker to end. Done returns at once. FatalResult returns
    // after a non-zero PSGetImage at an address with no reply. Cancelled loops until the cancel
    // button is clicked. After every exit, all three controls must be enabled again.
    for (Exit exit : {Exit::Done, Exit::FatalResult, Exit::Cancelled}) {
        SCOPED_TRACE(int(exit));
        std::atomic<bool> sawBusy{false};
        std::atomic<bool> running{false};
        ops::StartWorker(*dlg, ops::RunOnce::Set, [&](ops::Operation& op) {
            const Controls c = controls();
            // Busy means the operation and connection controls are disabled while cancel is
            // enabled, as seen from inside the worker.
            sawBusy = !c.operation && c.cancel && !c.connection;
            running = true;
            if (exit == Exit::FatalResult && PSGetImage(op.handle(), 0x12345678) != 0)
                return; // a module at another address: no reply
            while (exit == Exit::Cancelled && !op.Cancelled())
                PSGetImage(op.handle(), op.address());
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return running.load(); }, 5000));
        if (exit == Exit::Cancelled)
            click(2001);
        ASSERT_TRUE(workersEnded());
        EXPECT_TRUE(sawBusy.load());
        const Controls after = controls();
        EXPECT_TRUE(after.operation && after.cancel && after.connection);
    }
    // Only the last case clicks cancel, so the text and bCancelOp == 1 come from it. bRunOnce
    // stays 1 because every start used RunOnce::Set.
    EXPECT_EQ(info(), QStringLiteral("The operation was canceled."));
    EXPECT_EQ(ops::bCancelOp.load(), 1);
    EXPECT_EQ(ops::bRunOnce.load(), 1);
}

TEST_F(WorkerFrameTest, ComDevicesAreOpenedAroundTheWorkerOnly) {
    attachCom(3);
    window();
    openCom(3);
    ASSERT_EQ(deviceNames(), QStringList{"Dev_COM3"}) << info().toStdString();

    std::atomic<PSHANDLE> used{nullptr};
    std::atomic<int> readResult{-100};
    // RunOnce::Keep is used here, and the worker records the handle it used so the test can check
    // it after the worker has ended.
    ops::StartWorker(*dlg, ops::RunOnce::Keep, [&](ops::Operation& op) {
        unsigned char params[16];
        readResult = PSReadSysPara(op.handle(), op.address(), params);
        used = op.handle();
    });
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(readResult.load(), 0);
    unsigned char params[16];
    // A read through the same handle after the worker must fail, which shows that the COM device
    // was closed once the worker ended.
    EXPECT_NE(PSReadSysPara(used.load(), 0xFFFFFFFF, params), 0) << "closed after the worker";

    // A port that cannot be opened: no worker body, no text, controls back.
    tavr::unmapComPort(3);
    const QString before = info();
    std::atomic<bool> ran{false};
    ops::StartWorker(*dlg, ops::RunOnce::Set, [&](ops::Operation&) { ran = true; });
    ASSERT_TRUE(workersEnded());
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(info(), before);
    EXPECT_TRUE(dlg->isControlEnabled(2002));
    EXPECT_TRUE(dlg->isControlEnabled(1));
}

TEST_F(WorkerFrameTest, ACancelledWorkerInsideASlowCallDoesNotResumeAfterANewStart) {
    attachUsb();
    window();
    click(1);
    ASSERT_EQ(deviceNames(), QStringList{"USB_No.0"});

    std::atomic<bool> inSlowCall{false};
    std::atomic<bool> release{false};
    std::atomic<int> firstCyclesAfterRelease{0};
    std::atomic<int> secondCycles{0};
    ops::StartWorker(*dlg, ops::RunOnce::Clear, [&](ops::Operation& op) {
        while (!op.Cancelled()) {
            inSlowCall = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (op.Cancelled())
                break;
            ++firstCyclesAfterRelease;
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return inSlowCall.load(); }, 5000));
    click(2001);
    // The cancel click re-enables the operation control at once, even though the first worker is
    // still stuck in its slow call.
    EXPECT_TRUE(dlg->isControlEnabled(2002)) << "enabled before the worker noticed";

    ops::StartWorker(*dlg, ops::RunOnce::Clear, [&](ops::Operation& op) {
        while (!op.Cancelled()) {
            ++secondCycles;
            PSGetImage(op.handle(), op.address());
        }
    });
    // The release happens after the second start. The first worker must then break out at its
    // Cancelled check instead of counting a cycle, even though a newer operation is running.
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondCycles.load() > 2; }, 5000));
    EXPECT_EQ(firstCyclesAfterRelease.load(), 0);
    click(2001);
    ASSERT_TRUE(workersEnded());
}

TEST_F(WorkerFrameTest, StartWithoutADeviceAndTheCancelButtonAlone) {
    window();
    EXPECT_FALSE(ops::TakeValuesAndSelectedDevice(*dlg));
    EXPECT_EQ(info(), QStringLiteral("Please choose a device to operate. "));

    // Nothing running: the flag, the text and every control enabled.
    ops::bCancelOp = 0;
    // Puts the controls in a busy state and the flag at 0 with no worker running. The cancel click
    // alone must then set the flag, show the text and enable everything again.
    dlg->EnableControls(false, true, false);
    click(2001);
    EXPECT_EQ(ops::bCancelOp.load(), 1);
    EXPECT_EQ(info(), QStringLiteral("The operation was canceled."));
    EXPECT_TRUE(dlg->isControlEnabled(1));
    EXPECT_TRUE(dlg->isControlEnabled(2002));
}

TEST_F(WorkerFrameTest, CancelDuringAnAutomaticOperationSendsTheModuleCancel) {
    attachUsb();
    window();
    click(1);
    ASSERT_EQ(deviceNames(), QStringList{"USB_No.0"});
    const PSHANDLE handle = device::OpenDevices(*dlg).at(0)->handle;
    struct Case {
        int autoMode;
        int state;
        int stateAfter;
    } cases[] = {{1, 16, 0}, {1, 32, 0}, {0, 16, 16}, {1, 0, 0}};
    for (const Case& c : cases) {
        ops::Flags().autoMode = c.autoMode;
        ops::nAutoOpState = c.state;
        ops::hAutoOpDevice = handle;
        click(2001);
        ASSERT_TRUE(workersEnded());
        EXPECT_EQ(ops::nAutoOpState.load(), c.stateAfter);
    }
    // Clears the shared handle so that a later test does not send anything to this device.
    ops::hAutoOpDevice = nullptr;
}

TEST_F(WorkerFrameTest, AnOlderWorkerNeitherOverrulesANewerOneNorSharesItsDevice) {
    attachUsb();
    window();
    click(1);
    ASSERT_EQ(deviceNames(), QStringList{"USB_No.0"});

    // The first worker sits in something that does not look at the flags.
    std::atomic<bool> firstRunning{false}, release{false}, firstSawCancel{false};
    std::atomic<bool> secondStarted{false}, secondStartedBeforeFirstEnded{false};
    ops::StartWorker(*dlg, ops::RunOnce::Clear, [&](ops::Operation& op) {
        firstRunning = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        firstSawCancel = op.Cancelled();
        secondStartedBeforeFirstEnded = secondStarted.load();
        op.context().ShowInfo(QStringLiteral("from the first worker"), true);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstRunning.load(); }, 5000));
    // No cancel button: the next start alone ends the first operation.
    ops::StartWorker(*dlg, ops::RunOnce::Clear, [&](ops::Operation& op) {
        secondStarted = true;
        while (!op.Cancelled())
            PSGetImage(op.handle(), op.address());
    });
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return secondStarted.load(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return ops::workerThreads().running() == 1; }, 5000));
    EXPECT_TRUE(firstSawCancel.load());
    // If the second body had started while the first worker was still inside, both would share the
    // device; this check proves they ran one after the other.
    EXPECT_FALSE(secondStartedBeforeFirstEnded.load());
    const Controls c = controls();
    EXPECT_TRUE(!c.operation && c.cancel && !c.connection) << "the second one still runs";
    // The older worker's ShowInfo ran after it was overruled, and its text must not replace what
    // the newer operation shows.
    EXPECT_NE(info(), QStringLiteral("from the first worker"));
    click(2001);
    ASSERT_TRUE(workersEnded());
}

TEST_F(WorkerFrameTest, ClosingTheWindowEndsABlockedWorkerBeforeTheWindowGoes) {
    module::Module& module = attachUsb();
    window();
    click(1);
    ASSERT_EQ(deviceNames(), QStringList{"USB_No.0"});
    tavr::Timeouts slow = tavr::timeouts();
    // A 60000 ms reply timeout together with the Silence fault keeps PSGetImage blocked, so within
    // the test only a cancel can end the call.
    slow.replyMs = 60000; // only the cancel can end the call in time
    tavr::setTimeouts(slow);
    module.injectFault({module::FaultKind::Silence, 0, 1, std::nullopt});

    std::atomic<bool> calling{false};
    std::atomic<int> result{1000};
    ops::StartWorker(*dlg, ops::RunOnce::Set, [&](ops::Operation& op) {
        calling = true;
        result = PSGetImage(op.handle(), op.address());
        op.context().ShowInfo(QStringLiteral("after the window"), true);
        op.context().EnableControls(true, true, true);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return calling.load(); }, 5000));
    // Destroying the dialog must cancel and join the blocked worker before it returns. That is why
    // no worker is running right afterwards and the call's result is PS_ERR_CANCELLED.
    dlg.reset();
    EXPECT_EQ(ops::workerThreads().running(), 0);
    EXPECT_EQ(result.load(), PS_ERR_CANCELLED);
}
