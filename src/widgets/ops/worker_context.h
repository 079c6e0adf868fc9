#pragma once
// What a worker sees of the window, and what the window offers the start
// handlers and the worker frame.
//
// A worker never holds the window. It gets a WorkerContext (through
// Operation::context()) that the window implements: texts for the
// information pane, the picture, the control states, the operator's
// questions, progress, a snapshot of the settings taken when the operation
// started, and the operation's cancel token. Every call may come from any
// thread and returns when the window has done it.
//
// Once the window is gone, or a newer operation has started, the context
// drops every call: texts and pictures are not shown, questions answer
// "cancelled" (Answer::Cancel, an empty path, nullopt), RunOnWindow returns
// false without running. A cancel request alone does not drop calls: a
// cancelled worker may still show the text its operation specifies for a
// cancel, but it must not report success (test Cancelled() before reporting).
//
// Gallery runs, file operations and tools write their workers against this
// interface only; a command-line program or a test may implement it too.
#include "app/settings.h"
#include "app/ui_language.h"
#include "device/device_list.h"
#include "ops/worker_flags.h"
#include "ui/prompts.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace dactyl::ops {

// The values a worker reads, copied from the window's controls and settings
// on the interface thread when its start handler ran.
struct WorkerSettings {
    bool chinese = false;       // interface language at the start
    bool showImage = true;      // check 1037
    bool keepOverwrite = false; // check 1059
    bool falseAccept = false;   // check 1080
    bool falseReject = false;   // check 1083
    app::SensorOptions options; // the options of TypeConfig.dll
    app::TempPaths tempPaths;   // Finger.bmp, Finger.dat, FGTemplet.mb
    std::string programFolder;  // where the tool's own files live
};

// The small number dialogs a worker may open.
enum class NumberDialog {
    UserAddress, // "User Address": a FingerID 0..99999
    PressCount,  // "值设定": a number 1..99 with a prompt
};

class WorkerContext {
public:
    virtual ~WorkerContext() = default;

    // --- the information pane (success: blue, else red; both go to the log) ---
    virtual void ShowInfo(const QString& text, bool success) = 0;
    // The text of the interface language (chosen when the call is made).
    virtual void ShowInfoLang(const QString& chinese, const QString& english, bool success) = 0;
    // A message box with the text of the interface language.
    virtual void MessageBoxLang(const QString& chinese, const QString& english,
                                ui::MessageIcon icon = ui::MessageIcon::Standard) = 0;
    // The text of control `id` (a statistics line and the like).
    virtual void SetControlText(int id, const QString& text) = 0;

    // --- the picture ----------------------------------------------------------
    virtual void ShowLogo() = 0;
    // Shows the temporary image file (settings().tempPaths.bmp) without
    // waiting; with `enableSave` button 2004 "保存图像" is enabled too.
    virtual void ShowImage(bool enableSave) = 0;
    // Shows an image file (a gallery image, a converted file); waits.
    virtual void ShowImageFile(const QString& path) = 0;

    // --- controls ----------------------------------------------------------
    // The window's EnableControls: operation buttons, cancel button,
    // connection controls.
    virtual void EnableControls(bool operations, bool cancel, bool connection) = 0;

    // --- the operator -----------------------------------------------------------
    // Message boxes and file or folder dialogs (see ui/prompts.h).
    virtual ui::Prompts& prompts() = 0;
    // One of the small number dialogs, with `value` shown first; nullopt when
    // the operator cancelled (or the context drops calls).
    virtual std::optional<unsigned> AskNumber(NumberDialog dialog, unsigned value,
                                              const QString& prompt = {}) = 0;

    // --- progress ------------------------------------------------------------
    // Step `step` of `total` is done (0 <= step <= total; total > 0). The
    // window passes it on to whatever shows progress; it never blocks long.
    virtual void Progress(int step, int total) = 0;
    // Step `step` of `total` of a data stream on a serial line (an image
    // crossing at 57600 baud takes seconds); shown only while the operation
    // reports no steps of its own through Progress.
    virtual void TransferProgress(int step, int total) {}

    // Runs fn on the interface thread while the window lives and the
    // operation is current, and waits; false when it was dropped. For parts
    // that live with the window (the template list) and that a start handler
    // handed to the worker.
    virtual bool RunOnWindow(const std::function<void()>& fn) = 0;

    // --- the operation ---------------------------------------------------------
    virtual const WorkerSettings& settings() const = 0;
    virtual const CancelTokenPtr& token() const = 0;
    // A check point: this operation was cancelled (or bCancelOp is set).
    bool Cancelled() const { return CancelRequested(*token()); }
    // False once a newer operation started or the window went away.
    virtual bool Current() const = 0;

    // The text of the interface language, as ShowInfoLang picks it.
    static const QString& Pick(const QString& chinese, const QString& english) {
        return app::PickLanguage(chinese, english);
    }
};

// The window as the start handlers and the worker frame see it. The start
// handler calls these on the interface thread; only NewWorkerContext's
// result is handed to the worker thread.
class OperationHost {
public:
    virtual ~OperationHost() = default;
    // Control values into the window's fields; false when one was rejected
    // (the toolkit's message was shown).
    virtual bool TakeValues() = 0;
    // A copy of the selected entry of combo 1036; false when none is selected.
    virtual bool SelectedDevice(device::DeviceEntry& entry) = 0;
    // What a worker reads, from the fields as the last TakeValues left them.
    virtual WorkerSettings TakeWorkerSettings() = 0;
    // The context of a new operation with this token.
    virtual std::shared_ptr<WorkerContext> NewWorkerContext(CancelTokenPtr token,
                                                            WorkerSettings settings) = 0;
    // The pane, message boxes and the controls, for start handlers.
    virtual void ShowInfo(const QString& text, bool success) = 0;
    virtual void ShowInfoLang(const QString& chinese, const QString& english, bool success) = 0;
    virtual void MessageBoxLang(const QString& chinese, const QString& english,
                                ui::MessageIcon icon = ui::MessageIcon::Standard) = 0;
    virtual void EnableControls(bool operations, bool cancel, bool connection) = 0;
};

} // namespace dactyl::ops
