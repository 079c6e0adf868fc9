#pragma once
// Enrollment (buttons 2006 and 2007): presses as the selected sensor profile
// says, merge, store at the user address, list row; continuous enrollment at
// consecutive FingerIDs. Also the two small number dialogs CDlgUser (the user
// address) and CDlgNum (presses of a sensor type that asks for them).
#include "app/settings.h"
#include "ui/template_dialog.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace dactyl::device {
struct DeviceListHooks;
}

namespace dactyl::ops {

class Operation;
class OperationHost;
class TemplateList;
class WorkerContext;

// The FingerID of the next enrollment; 0 at start. Any thread.
std::atomic<int>& UserAddress();
// The current user address was listed and overwriting it was accepted.
inline std::atomic<bool> bAddrOverwrite{false};

// The overwrite question of an enrollment at UserAddress(): a listed FingerID
// is overwritten (bAddrOverwrite) with check 1059 or the operator's Yes; No
// asks for another address (Cancel there ends the enrollment).
enum class OverwriteAnswer { Go, NewAddress, End };
OverwriteAnswer AskOverwrite(WorkerContext& window, TemplateList* list, bool keepOverwrite);

// "User Address": one FingerID, 0..99999.
class CDlgUser : public ui::TemplateDialog {
public:
    explicit CDlgUser(unsigned fingerId, QWidget* parent = nullptr);
    unsigned fingerId() const { return fingerId_; }

    // Opens the dialog modally on the interface thread (any thread may ask);
    // nullopt when cancelled.
    static std::optional<unsigned> Ask(QWidget* parent, unsigned fingerId);

private:
    void OnOK();
    unsigned fingerId_;
};

// "值设定": a number 1..99 with a prompt.
class CDlgNum : public ui::TemplateDialog {
public:
    explicit CDlgNum(const QString& prompt, QWidget* parent = nullptr);
    unsigned number() const { return number_; }

    static std::optional<unsigned> Ask(QWidget* parent, const QString& prompt);

private:
    void OnOK();
    unsigned number_ = 4;
};

// What one enrollment run uses, copied when its button was pressed.
struct EnrollSettings {
    app::SensorProfile profile;
    bool showImage = true;      // check 1037
    bool keepOverwrite = false; // check 1059
    bool runOnce = true;
    bool conEnrollTip = true; // bConEnrollTip
    bool saveEnrollImage = false;
    std::string temporaryImage; // Finger.bmp
    // The window's template list (rows checked and added through the worker
    // context); null: no list.
    TemplateList* list = nullptr;
};

// The worker body (frame around it: StartWorker).
void EnrollWorker(Operation& op, const EnrollSettings& settings);

// Enrollment image records in <program folder>/IMG_Enroll: a copy of the press
// image and a result.log line (only with bSaveEnrollImg) ...
void SaveEnrollImage(const std::string& imageFile, int fingerId, int press, int result, bool shown,
                     bool saveEnrollImage);
// ... and a merge failure line, whatever the settings.
void LogMergeFailure(int fingerId, int press, int result);

class Enrollment : public QObject {
public:
    // `dialog` holds the buttons; `host` is the window; `list` its template list.
    Enrollment(ui::TemplateDialog& dialog, OperationHost& host, TemplateList& list);

    // Buttons 2006 (once) and 2007 (continuous).
    void OnEnroll(bool runOnce);

    // Starts the module-driven enrollment instead of 2006 in the automatic
    // mode; unset: the ordinary enrollment runs.
    std::function<void()> startAutoEnroll;

private:
    OperationHost& host_;
    TemplateList& list_;
};

// Creates the window's enrollment component, attaches buttons 2006, 2007 and
// gives the device component its hook.
Enrollment& AttachEnrollment(ui::TemplateDialog& dialog, OperationHost& host, TemplateList& list,
                             device::DeviceListHooks& hooks);

} // namespace dactyl::ops
