/*
 * Lets worker operations reach the main window through a context whose every call runs on the
 * interface thread via Call, which waits for the call and reports whether it ran. A call runs only
 * while the shared WindowLink still names a window and the context's token is the current
 * operation's token. So a context left over from a replaced or cancelled operation, or one that
 * outlives the window, does nothing. GuardedPrompts sends every operator prompt through the same
 * Call, so a dropped prompt gets a neutral answer instead of a dialog. MakeWindowContext, the one
 * function outside the anonymous namespace, hands the context out as a shared WorkerContext.
 */
#include "app/window_context.h"

#include "app/main_window.h"
#include "ops/enroll.h"
#include "ui/prompts.h"
#include "ui/ui_bridge.h"

#include <QCoreApplication>
#include <QDialog>
#include <QMetaObject>

namespace dactyl::app {
namespace {

// Declared ahead because GuardedPrompts keeps a reference to it; the prompt methods are defined
// after WindowContext because they need the body of Call.
class WindowContext;

// The operator's prompts, answering "cancelled" once the context drops calls.
class GuardedPrompts final : public ui::Prompts {
public:
    explicit GuardedPrompts(const WindowContext& context) : context_(context) {}
    ui::Answer message(const QString& text, ui::MessageButtons buttons, const QString& caption,
                       ui::MessageIcon icon) override;
    QStringList openFiles(const ui::FileDialogRequest& request) override;
    QString saveFile(const ui::FileDialogRequest& request) override;
    QString browseFolder(const QString& title, const QString& prompt,
                         const QString& startFolder) override;
    int runDialog(QDialog& dialog) override;
    void showProgress(QDialog& progress) override;

private:
    // Points at the context that owns this object as its prompts_ member, so the reference lives
    // exactly as long as this object.
    const WindowContext& context_;
};

class WindowContext final : public ops::WorkerContext {
public:
    // prompts_ is declared last, so it is built after link_, token_ and settings_; its constructor
    // only stores the reference to this half-built context.
    WindowContext(std::shared_ptr<WindowLink> link, ops::CancelTokenPtr token,
                  ops::WorkerSettings settings)
        : link_(std::move(link)), token_(std::move(token)), settings_(std::move(settings)),
          prompts_(*this) {}

    // Runs fn with the window on the interface thread and waits; false when
    // the call was dropped.
    bool Call(const std::function<void(CDactylDlg&)>& fn) const {
        // Checked first on the calling thread, so a dropped call skips the trip to the interface
        // thread.
        if (!Current())
            return false;
        bool ran = false;
        // The lambda captures fn and ran by reference; that works only because the call waits for
        // the lambda to finish before returning.
        ui::runOnInterfaceThread([&] {
            // Checked again here: the window ends on this thread.
            if (CDactylDlg* window = link_->window.load(); window && Current()) {
                fn(*window);
                ran = true;
            }
        });
        // False when either check failed, on the calling thread or on the interface thread.
        return ran;
    }

    void ShowInfo(const QString& text, bool success) override {
        Call([&](CDactylDlg& w) { w.ShowInfo(text, success); });
    }
    void ShowInfoLang(const QString& chinese, const QString& english, bool success) override {
        Call([&](CDactylDlg& w) { w.ShowInfoLang(chinese, english, success); });
    }
    void MessageBoxLang(const QString& chinese, const QString& english,
                        ui::MessageIcon icon = ui::MessageIcon::Standard) override {
        Call([&](CDactylDlg& w) { w.MessageBoxLang(chinese, english, icon); });
    }
    void SetControlText(int id, const QString& text) override {
        // Works on a copy because text is const; "a\r\nb" is shown as "a\nb".
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        Call([&](CDactylDlg& w) { w.setCaption(id, shown); });
    }
    void ShowLogo() override {
        Call([](CDactylDlg& w) { w.ShowLogo(); });
    }
    void ShowImage(bool enableSave) override {
        // Without an application object there is nothing to post to, so the image is not shown at
        // all.
        if (!Current() || !QCoreApplication::instance())
            return;
        // Posted, not waited for (the window's message 0x0414).
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [link = link_, token = token_] {
                if (CDactylDlg* window = link->window.load();
                    window && ops::OperationCancel::Current() == token)
                    window->ShowImageFile();
            },
            Qt::QueuedConnection);
        // Control 2004 is enabled through a waiting Call, only when enableSave is set.
        if (enableSave)
            Call([](CDactylDlg& w) { w.setControlEnabled(2004, true); });
    }
    void ShowImageFile(const QString& path) override {
        Call([&](CDactylDlg& w) { w.ShowImageFile(path); });
    }
    void EnableControls(bool operations, bool cancel, bool connection) override {
        Call([&](CDactylDlg& w) { w.EnableControls(operations, cancel, connection); });
    }
    ui::Prompts& prompts() override { return prompts_; }
    std::optional<unsigned> AskNumber(ops::NumberDialog dialog, unsigned value,
                                      const QString& prompt) override {
        std::optional<unsigned> answer;
        Call([&](CDactylDlg& w) {
            // UserAddress asks with the current value, any other dialog with the prompt text;
            // answer stays empty when the call is dropped.
            answer = dialog == ops::NumberDialog::UserAddress ? ops::CDlgUser::Ask(&w, value)
                                                              : ops::CDlgNum::Ask(&w, prompt);
        });
        return answer;
    }
    void Progress(int step, int total) override {
        Call([&](CDactylDlg& w) { emit w.operationProgress(step, total); });
    }
    void TransferProgress(int step, int total) override {
        Call([&](CDactylDlg& w) { emit w.transferProgress(step, total); });
    }
    bool RunOnWindow(const std::function<void()>& fn) override {
        // Returns whether fn ran, so the caller can tell a dropped call from one that ran.
        return Call([&](CDactylDlg&) { fn(); });
    }
    const ops::WorkerSettings& settings() const override { return settings_; }
    const ops::CancelTokenPtr& token() const override { return token_; }
    bool Current() const override {
        // Both must hold: the window still exists and no later operation has replaced this
        // context's token.
        return link_->window.load() != nullptr && ops::OperationCancel::Current() == token_;
    }

private:
    std::shared_ptr<WindowLink> link_;
    ops::CancelTokenPtr token_;
    ops::WorkerSettings settings_;
    GuardedPrompts prompts_;
};

ui::Answer GuardedPrompts::message(const QString& text, ui::MessageButtons buttons,
                                   const QString& caption, ui::MessageIcon icon) {
    ui::Answer answer = ui::Answer::Cancel;
    if (context_.Call(
            [&](CDactylDlg&) { answer = ui::prompts().message(text, buttons, caption, icon); }))
        return answer;
    // A dropped question never reads as consent: a YesNo prompt gives No, any other gives Cancel.
    return buttons == ui::MessageButtons::YesNo ? ui::Answer::No : ui::Answer::Cancel;
}

QStringList GuardedPrompts::openFiles(const ui::FileDialogRequest& request) {
    QStringList files;
    context_.Call([&](CDactylDlg&) { files = ui::prompts().openFiles(request); });
    // Empty when the call is dropped.
    return files;
}

QString GuardedPrompts::saveFile(const ui::FileDialogRequest& request) {
    QString file;
    context_.Call([&](CDactylDlg&) { file = ui::prompts().saveFile(request); });
    return file;
}

QString GuardedPrompts::browseFolder(const QString& title, const QString& prompt,
                                     const QString& startFolder) {
    QString folder;
    context_.Call(
        [&](CDactylDlg&) { folder = ui::prompts().browseFolder(title, prompt, startFolder); });
    return folder;
}

int GuardedPrompts::runDialog(QDialog& dialog) {
    int result = QDialog::Rejected;
    // Stays Rejected when the call is dropped, so a dropped dialog reads as cancelled.
    context_.Call([&](CDactylDlg&) { result = ui::prompts().runDialog(dialog); });
    return result;
}

void GuardedPrompts::showProgress(QDialog& progress) {
    context_.Call([&](CDactylDlg&) { ui::prompts().showProgress(progress); });
}

} // namespace

// Moves the three arguments into a new WindowContext that shares the link with the window.
std::shared_ptr<ops::WorkerContext> MakeWindowContext(std::shared_ptr<WindowLink> link,
                                                      ops::CancelTokenPtr token,
                                                      ops::WorkerSettings settings) {
    return std::make_shared<WindowContext>(std::move(link), std::move(token), std::move(settings));
}

} // namespace dactyl::app
